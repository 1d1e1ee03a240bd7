// The web remote's menu page and its entry on the services index.
#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "media/MenuFolders.h"
#include "media/PlayerImplementation.h"
#include "media/SkinConfig.h"

namespace {

// Labels were formatted into a buffer of 4096 wide characters.
constexpr size_t labelCharacters = 4095;

// Counts wide characters, not bytes, and adds no mark where it cuts. A negative maxlen counts as 0
// and gives an empty text; without the clamp the cast to size_t would turn it into a huge limit.
std::wstring cut(const std::wstring& text, int maxlen) {
    size_t limit = static_cast<size_t>(std::max(maxlen, 0));
    return text.size() > limit ? text.substr(0, limit) : text;
}

// A null name becomes an empty text, since building a std::wstring from a null pointer is
// undefined.
std::wstring textOf(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// Text of a tag or the library as page text: cut first, then escaped, so an
// entity is never split.
std::string html(const std::wstring& text) {
    return stringToHTML(toUTF8(cut(text, static_cast<int>(labelCharacters)).c_str()).c_str());
}

std::string html(const std::string& text) {
    return stringToHTML(text.c_str());
}

// Each line is cut on its own, so a doubled label may hold twice maxlen characters. The markup
// joins them after the escaping, so it neither counts toward the limit nor gets escaped itself.
std::string twoLines(const std::wstring& first, const std::wstring& second, int maxlen) {
    return html(cut(first, maxlen)) + "<br> &nbsp;" + html(cut(second, maxlen));
}

// Picks the label by the entry's own type, not the menu's: in a doubled menu an entry that is
// neither a song nor an album still gets one line. The " by " counts toward maxlen, so with maxlen
// 10 six characters of the artist remain.
std::string labelOf(PlayerItem* entry, bool doubled, int maxlen) {
    if (doubled && entry->getItemType() == songItemType) {
        auto* item = static_cast<SongItem*>(entry);
        // An entry without its song has no track or artist to show; the trailing break keeps the
        // second line's place.
        if (item->song == nullptr) return html(entry->getName()) + "<br>";
        return twoLines(item->getTrackName(), L" by " + item->getArtist(), maxlen);
    }
    // An album entry without its album falls through to the one-line label at the end. An album
    // with no common artist is shown as by Various Artists.
    if (doubled && entry->getItemType() == albumItemType && static_cast<AlbumItem*>(entry)->album != nullptr) {
        const Quillwater::Album* album = static_cast<AlbumItem*>(entry)->album;
        Quillwater::Artist* common = album->getCommonArtist();
        std::wstring by = L" by " + (common != nullptr ? textOf(common->name) : std::wstring(L"Various Artists"));
        return twoLines(textOf(album->name), by, maxlen);
    }
    return html(cut(entry->getName(), maxlen));
}

// The title is the folder that holds the entry under the cursor, which counts from 1. An empty
// menu, a cursor outside it, or an entry whose parent is missing or is a song gives "Mix".
std::string titleOf(std::vector<PlayerItem*>& menu, int cursor) {
    if (cursor < 1 || cursor > static_cast<int>(menu.size())) return "Mix";
    PlayerItem* parent = menu[static_cast<size_t>(cursor - 1)]->parent;
    if (parent == nullptr || parent->getItemType() == songItemType) return "Mix";
    return html(parent->getName());
}

}  // namespace

// Builds the page in one string from the menu, the cursor (from 1) and the skin's settings. It
// takes no lock and follows entry pointers throughout, so the caller keeps the engine lock until
// it returns; settings must not be null.
std::string PlayerImplementation::getDisplay(std::vector<PlayerItem*>& menu, int cursor, ConfigInfo* settings) {
    const ConfigInfo& skin = *settings;
    const std::string name = html(skin.skin);
    std::string page = "<HTML><HEAD>";
    page += "<LINK REL=STYLESHEET TYPE=\"text/css\" HREF=\"/webui/src/" + name + "/style.css\">";
    page += "</HEAD><BODY";
    if (!skin.bgimage.empty()) page += " BACKGROUND=\"/webui/src/" + name + "/images/" + html(skin.bgimage) + "\"";
    if (!skin.bgcolor.empty()) page += " BGCOLOR=\"" + html(skin.bgcolor) + "\"";
    page += "><CENTER><TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0 WIDTH=90%>";
    if (skin.title) {
        page += "<TR><TD CLASS=title";
        if (skin.shownumbers) page += " COLSPAN=2";
        page += ">" + titleOf(menu, cursor) + "<HR></TD></TR>\n";
    }

    const int count = static_cast<int>(menu.size());
    // The first entry alone decides whether rows are doubled for the whole page.
    const bool doubled = skin.doublemode && !menu.empty() &&
                         (menu[0]->getItemType() == songItemType || menu[0]->getItemType() == albumItemType);
    // Below 0 rows means no limit, as 0 does.
    int rows = std::max(skin.rows, 0);
    int height = skin.height;
    // Twice the height with half the rows keeps the table about as tall: 10 rows of 20 become 5
    // rows of 40.
    if (doubled) {
        height *= 2;
        rows /= 2;
    }
    // The window starts one entry above the cursor, then is pulled back so that the last page is
    // full. With 20 entries and 8 rows, cursor 5 shows 4 to 11, while cursor 17 would start at 16
    // and run past the end, so it shows 13 to 20.
    int first = cursor - 1;
    if (cursor - 1 + rows > count) first = count - rows + 1;
    if (first < 1) first = 1;
    const char* const spacer = "<TR><TD CLASS=unselected HEIGHT=2></TD></TR>\n";
    for (int j = first, shown = 0; j <= count && (rows <= 0 || shown < rows); ++j, ++shown) {
        const char* sel = j == cursor ? " CLASS=selected" : " CLASS=unselected";
        // Only whether gap is above 0 matters, not its size. Each entry gets a spacer above and
        // below, so two neighbours have two spacers between them.
        if (skin.gap > 0) page += spacer;
        page += "<TR>";
        if (skin.shownumbers) {
            char number[32];
            std::snprintf(number, sizeof number, "%d - &nbsp;", j);
            page += std::string("<TD WIDTH=35 ALIGN=right") + sel + ">" + number + "</TD>";
        }
        page += "<TD ALIGN=left HEIGHT=" + std::to_string(height) + sel + ">" +
                labelOf(menu[static_cast<size_t>(j - 1)], doubled, skin.maxlen) + "</TD></TR>\n";
        if (skin.gap > 0) page += spacer;
    }
    page += "</TABLE></CENTER></BODY></HTML>";
    return page;
}

// Returns an empty list when the folder cannot be opened. The names are not sorted, and plain
// files are left out because isSkinName accepts folders only.
std::vector<std::string> PlayerImplementation::skinNames() const {
    std::vector<std::string> names;
    DIR* folder = opendir(skinsFolder.c_str());
    if (folder == nullptr) return names;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (!name.empty() && name[0] != '.' && isSkinName(skinsFolder, name)) names.push_back(name);
    }
    closedir(folder);
    return names;
}

std::string PlayerImplementation::index() {
    std::string fragment;
    // The name is percent-encoded for the URL first and then escaped for the attribute; the
    // visible text needs only the escaping.
    for (const std::string& name : skinNames())
        fragment += "<a href=\"/webui/src/" + html(percentEncodePath(name)) + "/index.html\">[" + html(name) +
                    "]</a> &nbsp; ";
    return fragment;
}
