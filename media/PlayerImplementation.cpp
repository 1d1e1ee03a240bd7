#include "media/PlayerImplementation.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <utility>

#include "foundation/Encoders.h"
#include "foundation/FileCopy.h"
#include "foundation/FileHandles.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"
#include "foundation/QueryArguments.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "http/ApiParameters.h"
#include "http/QWServer.h"
#include "http/RequestOrigin.h"
#include "http/Routes.h"
#include "http/SocketSend.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/filters/GenreFilter.h"
#include "library/model/QuillwaterMixer.h"
#include "library/model/RemovalListener.h"
#include "media/MenuFolders.h"
#include "media/MixOutsideTheLock.h"
#include "services/Scheduler.h"
#include "media/SkinConfig.h"
#include "mix/MixFunctions.h"
#include "mix/MixSettings.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
PlayerImplementation& playerImplementation = *new PlayerImplementation;
FolderItem* playerRoot = nullptr;

namespace {

// Every mix the remote makes from the entry at the cursor.
constexpr int remoteMixSize = 10;
constexpr int remoteMixStyle = 40;
// A program list before its arguments change it.
constexpr int programSize = 12;
constexpr int programStyle = 20;

constexpr size_t commandOffset = 6;  // after "webui/"
// A command mixes once: a round after the mix that finds it made for
// another entry than the one at the cursor now (another remote moved it)
// drops it, and the menu stays as that remote left it.
constexpr int webRemoteRounds = 2;
// The name of the program list's mix, which names no entry.
constexpr const char* programMixName = "program";

// The head of every reply of the remote. Its pages send their commands with
// the Referer that shows they are the server's own.
std::string replyHead(const char* contentType) {
    const bool page = strncmp(contentType, "text/html", 9) == 0;
    return std::string("HTTP/1.0 200 OK\r\n") + (page ? ownPageReferrerPolicy : "") + "Content-Type: " + contentType +
           "\r\n\r\n";
}

bool sameWord(const std::string& word, const char* other) {
    return strcasecmp(word.c_str(), other) == 0;
}

// The remote's rows: every page names its skin (player, or ui as older
// skins send it); the program list reads its seeds and its mix, the numbers
// in the ranges the API's mix takes them.
namespace remote {
inline constexpr Parameter skin{"player", ValueKind::text};
inline constexpr Parameter skinAsUi{"ui", ValueKind::text};
inline constexpr Parameter song{"song", ValueKind::text};
inline constexpr Parameter artist{"artist", ValueKind::text};
inline constexpr Parameter album{"album", ValueKind::text};
inline constexpr Parameter sizeType{"sizetype", ValueKind::text};
inline constexpr Parameter filter{"filter", ValueKind::text};

using Rows = const Parameter* const[];
inline constexpr Rows everyPage = {&skin, &skinAsUi};
inline constexpr Rows program = {&song, &artist, &album, &apiparameter::mixSize, &apiparameter::style,
                                 &apiparameter::variety, &sizeType, &filter};
}  // namespace remote

// True when the key is the row's, in any letter case: a page reads only
// the rows of its table, or the build fails.
template <const auto& table, const Parameter& row>
bool keyIs(const std::string& key) {
    static_assert(declares(table, row), "a /webui page reads only the parameters of its table");
    return sameWord(key, row.name);
}

// Why one of the program list's numbers is none it takes, naming it; empty
// when every one (each of repeated keys too) is read whole.
std::string unreadableProgramNumber(const std::vector<QueryArgument>& args) {
    for (const auto& [key, value, hasValue] : args) {
        for (const Parameter* parameter : remote::program) {
            if (parameter->kind != ValueKind::number || !sameWord(key, parameter->name)) continue;
            const WholeNumber number = readWholeNumber(value, parameter->lowest, parameter->highest);
            if (!number) return numberRefusal(*parameter, value, number.problem);
        }
    }
    return std::string();
}

// A number of the program list, read before the command ran
// (unreadableProgramNumber); the value it had otherwise.
void readProgramNumber(const std::string& value, int& number) {
    const WholeNumber read = readWholeNumber(value, INT_MIN, INT_MAX);
    if (read) number = static_cast<int>(read.value);
}

// Where the menu is, kept for a reload that retires its entries with the
// library they showed: the folder it lists (or the songs of which it was
// made, a selection or a mix) by its ID, and the entry at the cursor. Read
// and written under the engine lock held alone.
struct MenuPlace {
    long folder = 0;
    std::wstring entry;
    int cursor = 1;
};
MenuPlace menuPlace;
// A reload replaced the library the menu showed.
bool menuLibraryReplaced = false;

class MenuOnReload : public Quillwater::RemovalListener {
public:
    void libraryReplaced(Quillwater::Engine&, Quillwater::Engine*) override { menuLibraryReplaced = true; }
};
constinit Quillwater::LastingListener<MenuOnReload> menuOnReload;

// The entry at the cursor, or null when the cursor is off the menu.
PlayerItem* entryAtCursor() {
    if (playerMenuIndex < 1 || playerMenuIndex > static_cast<int>(playerMenu.size())) return nullptr;
    return playerMenu[static_cast<size_t>(playerMenuIndex - 1)];
}

void goHome() {
    setPlayerMenu(playerRoot);
    playerMenuIndex = 1;
}

// The folder's entries as the menu, listed as they stand now, the cursor on
// `entry`, by its name only when that is no longer listed, else at
// `otherwise` (1-based) or the last entry; home when the folder lists
// nothing now.
void listAgain(Quillwater::Engine* engine, FolderItem& folder, const PlayerItem* entry, const std::wstring& name,
               int otherwise) {
    clearPlayerMenu();
    playerMenuIndex = 1;
    refreshAsItStands(folder, engine);
    if (folder.children.empty()) {
        goHome();
        return;
    }
    setPlayerMenu(&folder);
    auto& children = folder.children;
    auto at = std::find(children.begin(), children.end(), entry);
    if (at == children.end())
        at = std::find_if(children.begin(), children.end(),
                          [&](PlayerItem* child) { return child->getName() == name; });
    const int listed = static_cast<int>(children.size());
    playerMenuIndex = at != children.end() ? static_cast<int>(at - children.begin()) + 1 : std::min(otherwise, listed);
}

// Whether the entry is a folder whose next refresh makes a mix.
bool mixesWhenOpened(PlayerItem* entry) {
    const auto* folder = dynamic_cast<const MixFolder*>(entry);
    return folder != nullptr && folder->mixesOnRefresh();
}

// Back to the level above; true when that level is a mix made anew that
// came out empty (the way back then leads home).
bool goBack(Quillwater::Engine* engine, PlayerItem* entry, MixOutsideTheLock& mixed) {
    PlayerItem* parent = entry->parent;
    if (parent == nullptr) {
        goHome();
        return false;
    }
    PlayerItem* grand = parent->parent;
    if (grand == nullptr || grand->getItemType() == songItemType) {
        playerMenuIndex = 1;
        return false;
    }
    std::wstring name = parent->getName();
    auto* folder = dynamic_cast<FolderItem*>(grand);
    // The folder went with the library, or lists nothing now: the way back
    // leads home.
    if (folder == nullptr || folder->retired) {
        goHome();
        return false;
    }
    // A folder that would mix is refreshed only on the mix made for it
    // outside the lock: without it the round gives up to have it made.
    if (!mixed.readyToRefresh(folder, engine)) return false;
    const bool mixes = mixesWhenOpened(folder);
    listAgain(engine, *folder, parent, name, 1);
    return mixes && folder->children.empty();
}

// Opens the folder at the cursor; true when it is a mix that came out
// empty, the menu kept.
bool openFolder(Quillwater::Engine* engine, PlayerItem* entry, MenuGathering& gathered) {
    auto* folder = dynamic_cast<FolderItem*>(entry);
    if (folder == nullptr) return false;
    const bool mixes = mixesWhenOpened(folder);
    const auto handed = gathered.handTo(entry, engine);
    refreshAsItStands(*folder, engine);
    if (folder->size() > 0) setPlayerMenu(folder);
    return mixes && folder->size() == 0;
}

// The menu a folder listed, as it stands now: when a change since (a song
// renamed, an album's title now another) left an entry of it stale, the
// folder lists what stands there now, the cursor on the entry it was on (by
// name when that entry went).
void menuAsItStands(Quillwater::Engine* engine) {
    if (engine == nullptr || playerMenu.empty()) return;
    auto* folder = dynamic_cast<FolderItem*>(playerMenu.front()->parent);
    if (folder == nullptr || folder->retired || playerMenu != folder->children ||
        dynamic_cast<MixFolder*>(folder) != nullptr)
        return;
    if (std::all_of(playerMenu.begin(), playerMenu.end(),
                    [engine](const PlayerItem* entry) { return entry->standsAsGiven(engine); }))
        return;
    const PlayerItem* atCursor = entryAtCursor();
    listAgain(engine, *folder, atCursor, atCursor != nullptr ? atCursor->getName() : std::wstring(),
              std::max(playerMenuIndex, 1));
}

void noteMenuPlace() {
    menuPlace = {};
    if (playerMenu.empty()) return;
    PlayerItem* above = playerMenu.front()->parent;
    while (above != nullptr && dynamic_cast<FolderItem*>(above) == nullptr) above = above->parent;
    if (above == nullptr || above->retired) return;
    menuPlace.folder = above->getId();
    if (const PlayerItem* atCursor = entryAtCursor()) menuPlace.entry = atCursor->getName();
    menuPlace.cursor = std::max(playerMenuIndex, 1);
}

// After a reload, the menu's folder found again in the library in service,
// as a held UPnP ID is, and listed as it stands there, the cursor on the
// entry of the same name; the top, saying why, when it holds it no more.
void findMenuAgain(Quillwater::Engine* engine, std::string& notice) {
    const MenuPlace place = menuPlace;
    PlayerItem* found = place.folder != 0 && engine != nullptr ? findItemAgain(place.folder, engine) : nullptr;
    auto* folder = dynamic_cast<FolderItem*>(found);
    if (folder != nullptr && !folder->retired) {
        listAgain(engine, *folder, nullptr, place.entry, place.cursor);
        if (!playerMenu.empty() && playerMenu == folder->children) return;
    }
    goHome();
    notice = "The library was reloaded, and it no longer holds what this menu showed: back at the top.";
}

// Lists the songs of the folder at the cursor; true when they are a mix
// that came out empty, the menu kept.
bool selectSongs(Quillwater::Engine* engine, PlayerItem* entry, MixOutsideTheLock& mixed, MenuGathering& gathered) {
    auto* folder = dynamic_cast<FolderItem*>(entry);
    if (folder == nullptr || engine == nullptr) return false;
    std::vector<Quillwater::Song*> songs;
    // Songs that are a mix are those mixed for this entry outside the lock;
    // others were read ahead in pieces, unless the library changed since.
    const bool aMix = mixed.selectionSongs(entry, engine, songs);
    if (!aMix) {
        // Their menu entries were made ahead too, unless the menu changed since.
        if (gathered.takeMenu(entry, engine)) return false;
        if (!gathered.takeSongs(entry, engine, songs)) folder->getAll(engine, songs);
    }
    else if (mixed.wanted())
        return false;
    setPlayerMenu(songs, folder);
    return aMix && songs.empty();
}

// A browse filter for an entry's genre restriction; none without one.
std::unique_ptr<Quillwater::EngineFilter> genreRestriction(Quillwater::Engine* engine, const Quillwater::Genre* genre) {
    if (genre == nullptr) return nullptr;
    return std::make_unique<Quillwater::EngineFilter>(engine, nullptr, genre);
}

// A mix that came out empty says why, the menu kept: mixes take analysed
// songs alone, and an analysis that could not run is named.
std::string emptyMixNotice(const char* mixOf = "this entry's mix") {
    std::string text = std::string("Nothing was mixed: no analysed song fits ") + mixOf +
                       ". \"Start Validation\" on the /server page analyses the songs.";
    const std::wstring problem = analysisProblem();
    if (!problem.empty()) text += " The last validation could not analyse: " + toUTF8(problem.c_str()) + ".";
    return stringToHTML(text.c_str());
}

// Why Mix made nothing from an entry it does not mix from, naming the way
// to the mix the entry leads to.
std::string noMixFrom(const PlayerItem* entry) {
    if (entry == nullptr) return "Nothing was mixed: no entry is at the cursor.";
    if (entry->getItemType() == songItemType)
        return "Nothing was mixed: the song at the cursor is no longer in the library.";
    const std::string name = "&quot;" + stringToHTML(toUTF8(entry->getName().c_str()).c_str()) + "&quot;";
    const std::string what = "Nothing was mixed: Mix makes a mix from the song, artist, album, genre or filter at "
                             "the cursor. ";
    if (entry->getItemType() == mixItemType) return what + name + " is a mix of its own: open it with &#9654;.";
    return what + name + " is none of them: open it with &#9654; and mix from one of its entries.";
}

// Whether the remote mixes from the entry.
bool makesAMix(const PlayerItem* entry) {
    switch (entry->getItemType()) {
        case songItemType:
            return static_cast<const SongItem*>(entry)->song != nullptr;
        case genreItemType:
        case filterItemType:
            return true;
        case artistItemType:
            return static_cast<const ArtistItem*>(entry)->artist != nullptr;
        case albumItemType:
            return static_cast<const AlbumItem*>(entry)->album != nullptr;
        default:
            return false;
    }
}

// The songs of the remote's mix from the entry; false for an entry that
// makes none. With a gap, the caller holds the engine lock shared and the
// mix lets go of it through the gap while it scores.
bool mixFrom(const PlayerItem* entry, Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
             std::vector<Quillwater::Song*>& songs) {
    if (entry == nullptr || engine == nullptr || !makesAMix(entry)) return false;
    Quillwater::MixSettings settings;
    settings.style = remoteMixStyle;
    settings.size = remoteMixSize;
    settings.gap = gap;
    switch (entry->getItemType()) {
        case songItemType: {
            std::vector<Quillwater::MusicData*> seeds{static_cast<const SongItem*>(entry)->song};
            settings.keepSeeds = true;
            Quillwater::mix(engine, seeds, songs, settings);
            return true;
        }
        case genreItemType:
        case filterItemType: {
            std::vector<std::string> noSeeds;
            PlayerImplementation::getPlaylist(engine, songs, noSeeds, menuSongSeeds, remoteMixSize, 0,
                                              remoteMixStyle, 0, toUTF8(entry->getName().c_str()), gap);
            return true;
        }
        case artistItemType: {
            const auto* item = static_cast<const ArtistItem*>(entry);
            std::unique_ptr<Quillwater::EngineFilter> browse = genreRestriction(engine, item->genre);
            settings.filter = browse.get();
            std::vector<const Quillwater::Artist*> seeds{item->artist};
            Quillwater::mix(engine, seeds, songs, settings);
            return true;
        }
        case albumItemType: {
            const auto* item = static_cast<const AlbumItem*>(entry);
            std::unique_ptr<Quillwater::EngineFilter> browse = genreRestriction(engine, item->genre);
            settings.filter = browse.get();
            std::vector<const Quillwater::Album*> seeds{item->album};
            Quillwater::mix(engine, seeds, songs, settings);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

bool PlayerImplementation::changesState(const std::string& path) {
    std::vector<QueryArgument> args;
    std::string target = path;
    parseArgs(args, target);
    // "/webui" and "/webui/" only lead to a start page.
    return target.size() > commandOffset && target.compare(commandOffset, 4, "src/") != 0;
}

void PlayerImplementation::parseArgs(std::vector<QueryArgument>& args, std::string& path) {
    size_t question = path.find('?');
    if (question == std::string::npos) {
        path = URLDecode(path);
        return;
    }
    args = readQueryArguments(std::string_view(path).substr(question + 1)).arguments;
    path = URLDecode(path.substr(0, question));
}

bool PlayerImplementation::program(Quillwater::Engine* engine, std::vector<QueryArgument>& args,
                                   Quillwater::ScoringGap* gap, std::vector<Quillwater::Song*>& songs) {
    int size = programSize, unit = 0, style = programStyle, variety = 0, kind = menuSongSeeds;
    std::string filter;
    std::vector<std::string> seeds;
    for (const auto& [key, value, hasValue] : args) {
        int seedKind = keyIs<remote::program, remote::song>(key)     ? menuSongSeeds
                       : keyIs<remote::program, remote::artist>(key) ? menuArtistSeeds
                       : keyIs<remote::program, remote::album>(key)  ? menuAlbumSeeds
                                                                     : -1;
        if (seedKind >= 0) {
            if (value.empty()) continue;
            // The first seed fixes the kind.
            if (seeds.empty() || kind == seedKind) {
                seeds.push_back(value);
                kind = seedKind;
            }
        } else if (keyIs<remote::program, apiparameter::mixSize>(key)) {
            readProgramNumber(value, size);
        } else if (keyIs<remote::program, apiparameter::style>(key)) {
            readProgramNumber(value, style);
        } else if (keyIs<remote::program, apiparameter::variety>(key)) {
            readProgramNumber(value, variety);
        } else if (keyIs<remote::program, remote::sizeType>(key)) {
            if (sameWord(value, "tracks")) unit = 0;
            else if (sameWord(value, "min")) unit = 1;
            else if (sameWord(value, "mbytes")) unit = 2;
        } else if (keyIs<remote::program, remote::filter>(key) && !value.empty()) {
            filter = value;
        }
    }
    return getPlaylist(engine, songs, seeds, kind, size, unit, style, variety, filter, gap);
}

bool PlayerImplementation::runCommand(Quillwater::Engine* engine, const std::string& command,
                                      const std::vector<QueryArgument>& args, MixOutsideTheLock& mixed,
                                      MenuGathering& gathered, ConfigInfo* settings, std::string& page) {
    std::string notice;  // what the command did, shown under the menu
    if (std::exchange(menuLibraryReplaced, false)) findMenuAgain(engine, notice);
    menuAsItStands(engine);
    PlayerItem* entry = entryAtCursor();
    int count = static_cast<int>(playerMenu.size());
    if (command == "top") {
        goHome();
    } else if (command == "left") {
        if (entry != nullptr && goBack(engine, entry, mixed)) notice = emptyMixNotice();
    } else if (command == "right") {
        // A mix folder that would mix opens only on the mix made for it
        // outside the lock.
        if (entry != nullptr && mixed.readyToRefresh(entry, engine) && openFolder(engine, entry, gathered))
            notice = emptyMixNotice();
    } else if (command == "up") {
        if (playerMenuIndex > 1) --playerMenuIndex;
    } else if (command == "down") {
        if (playerMenuIndex < count) ++playerMenuIndex;
    } else if (command == "select") {
        if (entry != nullptr && selectSongs(engine, entry, mixed, gathered)) notice = emptyMixNotice();
    } else if (command == "mix") {
        std::vector<Quillwater::Song*> songs;
        // Shown only when made for the entry still at the cursor, of the library still in service.
        if (entry == nullptr || !makesAMix(entry)) {
            notice = noMixFrom(entry);
        } else if (const long id = entry->getId(); mixed.takeSongs(MixOutsideTheLock::entryName(id), engine, songs)) {
            // The new entries replace a listed song, so they hang below its folder.
            const bool replaces = entry->getItemType() == songItemType && entry->menuOwned;
            if (songs.empty())
                notice = emptyMixNotice();
            else
                setPlayerMenu(songs, replaces ? entry->parent : entry);
        } else if (mixed.mayPlan()) {
            mixed.plan(engine, MixOutsideTheLock::entryName(id),
                       [id](Quillwater::Engine* library, Quillwater::ScoringGap* gap,
                            std::vector<Quillwater::Song*>& mix) {
                           // Entries change only under the lock alone.
                           return mixFrom(findItem(id), library, gap, mix);
                       });
        }
    } else if (command == "play") {
        Quillwater::Song* song = entry != nullptr && entry->isSong() ? static_cast<SongItem*>(entry)->song : nullptr;
        if (song == nullptr)
            notice = "Nothing was played: the entry at the cursor is not a song.";
        else if (client == nullptr || playsNothing)
            notice = "Nothing was played: this server has no player of its own. A player on the network can "
                     "play the library's songs through /api/getAudio on a server started with -remoteaccess.";
        else {
            client->playSong(song);
            notice = "Playing " + stringToHTML(toUTF8(song->title != nullptr ? song->title : L"").c_str()) + ".";
        }
    } else if (command == "program") {
        playerMenuIndex = 1;
        std::vector<Quillwater::Song*> songs;
        if (mixed.takeSongs(programMixName, engine, songs)) {
            if (songs.empty()) notice = emptyMixNotice("the list's seeds and filter");
            setPlayerMenu(songs, nullptr);
        } else if (!mixed.mayPlan()) {
            notice = "Nothing was mixed: no seed or filter the list names is in the library.";
        } else
            mixed.plan(engine, programMixName,
                       [arguments = args](Quillwater::Engine* library, Quillwater::ScoringGap* gap,
                                          std::vector<Quillwater::Song*>& mix) mutable {
                           return program(library, arguments, gap, mix);
                       });
    } else {
        return false;
    }
    // The round gave up to have a mix made: the next one shows the page.
    if (!mixed.wanted()) {
        noteMenuPlace();
        page = getDisplay(playerMenu, playerMenuIndex, settings);
    }
    const size_t end = page.rfind("</CENTER>");
    if (!notice.empty() && end != std::string::npos) page.insert(end, "<P CLASS=notice>" + notice + "</P>");
    return true;
}

bool PlayerImplementation::process(Quillwater::ServerConnection* connection, std::string path, unsigned int socket,
                                   bool* stop) {
    std::vector<QueryArgument> args;
    parseArgs(args, path);
    if (path.size() <= commandOffset) {
        // The remote's start page: the first skin's, by name.
        const std::vector<std::string> skins = skinNames();
        if (skins.empty())
            sendText(static_cast<int>(socket), notFoundReply("The web remote's pages are at /webui/<page>?player=<skin>."));
        else
            sendText(static_cast<int>(socket), "HTTP/1.0 302 Found\r\nLocation: /webui/src/" +
                                                   percentEncodePath(*std::min_element(skins.begin(), skins.end())) +
                                                   "/index.html\r\nConnection: close\r\n\r\n");
        return true;
    }
    std::string command = path.substr(commandOffset);
    int fd = static_cast<int>(socket);
    if (command.compare(0, 4, "src/") == 0) return sendSkinFile(fd, command.substr(4));

    // A program list's number it cannot read is refused by name, the menu untouched.
    if (command == "program") {
        if (const std::string cause = unreadableProgramNumber(args); !cause.empty()) {
            sendText(fd, badRequestReply(cause));
            return true;
        }
    }

    Quillwater::Engine* engine = connection != nullptr ? connection->engine.get() : nullptr;
    // A command that mixes runs holding the lock alone up to the mix, which
    // is made holding it shared, letting go of it while the mix scores; the
    // command then runs again holding it alone and shows the mix.
    std::string page;
    bool known = true;
    std::string missing;  // why no page is shown, when it is not the page itself
    // What the entry at the cursor lists, or its songs, is read first a
    // piece per shared hold.
    MenuGathering gathering;
    if (command == "right" || command == "select") {
        QWServer* server = connection != nullptr ? connection->server : nullptr;
        gathering.gather(engine, server, entryAtCursor, command == "select");
        gathering.makeEntries(engine, server, entryAtCursor);
    }
    MixOutsideTheLock mixes(menuMixLockSite, stop);
    mixes.answerInRounds(menuTreeLockSite, [&](MixOutsideTheLock& mixed) {
        // The menus show the library in service only: a reload since the
        // connection was accepted put another one there. With none in service
        // the page shows the menu as it is.
        Quillwater::Engine* library = engine != nullptr ? libraryInService(engine, connection->server) : nullptr;
        ConfigInfo* settings = nullptr;
        missing = "The web remote's pages name their skin: /webui/<page>?player=<skin>.";
        for (const auto& [key, value, hasValue] : args) {
            if (!keyIs<remote::everyPage, remote::skin>(key) && !keyIs<remote::everyPage, remote::skinAsUi>(key))
                continue;
            // Only skins that exist get a settings record.
            settings = isSkinName(skinsFolder, value) ? getConfigInfo(skinsFolder, value) : nullptr;
            if (settings == nullptr) missing = "No skin named \"" + value.substr(0, 200) + "\".";
        }
        if (settings != nullptr) missing = "No page at \"/webui/" + command.substr(0, 200) + "\".";
        if (settings != nullptr && playerRoot == nullptr) missing = "The web remote has no menu yet.";
        if (settings == nullptr || playerRoot == nullptr)
            known = false;
        else if (engine != nullptr && library == nullptr)
            page = getDisplay(playerMenu, playerMenuIndex, settings);
        else
            known = runCommand(library, command, args, mixed, gathering, settings, page);
        return !mixed.wanted();
    }, webRemoteRounds);
    if (mixes.cutByStop()) {
        sendText(fd, stoppingReply());
        return true;
    }
    if (!known) {
        sendText(fd, notFoundReply(missing));
        return true;
    }
    sendText(fd, replyHead("text/html; charset=utf-8") + page);
    return true;
}

bool PlayerImplementation::show(unsigned int socket, int cursor, ConfigInfo* settings) {
    std::string page;
    {
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        page = getDisplay(playerMenu, cursor, settings);
    }
    sendText(static_cast<int>(socket), replyHead("text/html; charset=utf-8") + page);
    return true;
}

namespace {

const char* contentTypeOf(const std::string& name) {
    auto endsWith = [&](const char* ending) {
        std::string tail(ending);
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith(".gif")) return "image/gif";
    if (endsWith(".html")) return "text/html";
    return "text/plain";
}

// The file below the skins folder that a src/ request names, or empty when
// the request would reach outside it.
std::string confinedPath(const std::string& skinsFolder, const std::string& relative) {
    if (relative.empty() || relative[0] == '/' || containsNul(relative)) return "";
    size_t begin = 0;
    for (;;) {
        size_t slash = relative.find('/', begin);
        if (relative.compare(begin, slash == std::string::npos ? std::string::npos : slash - begin, "..") == 0)
            return "";
        if (slash == std::string::npos) break;
        begin = slash + 1;
    }
    std::unique_ptr<char, decltype(&free)> root(realpath(skinsFolder.c_str(), nullptr), &free);
    std::unique_ptr<char, decltype(&free)> file(realpath((skinsFolder + relative).c_str(), nullptr), &free);
    if (!root || !file) return "";
    std::string inside = std::string(root.get()) + "/";
    std::string resolved(file.get());
    if (resolved.compare(0, inside.size(), inside) != 0) return "";
    return resolved;
}

}  // namespace

bool PlayerImplementation::sendSkinFile(int socket, const std::string& relative) {
    std::string path = skinsFolder.empty() ? std::string() : confinedPath(skinsFolder, relative);
    const WholeFile file = readWholeFile(path.c_str(), INT_MAX);
    // Outside the skins folder counts as missing too: nothing there is served,
    // and neither is anything but a regular file.
    if (path.empty() || file.opened.kind() != FileKind::regular) {
        if (!path.empty() && !file.missing()) log(-1, ("Skin file not served: " + file.refusal(path)).c_str());
        sendText(socket, notFoundResponse());
        return true;
    }
    if (!file.ok()) return false;
    // An empty file is a reply with no body.
    const std::string& content = file.bytes;
    std::string head = replyHead(contentTypeOf(relative));
    if (sendText(socket, head) && !content.empty()) sendText(socket, content);
    return true;
}

PlayerImplementation* initializeWebUI(Quillwater::QuillwaterMixer*, const char* skinsFolder,
                                      Quillwater::Client* client) {
    {
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        auto* home = permanentItem<FolderItem>(nullptr, homeTopName);
        home->children = {permanentItem<InstantMixItem>(home, L"Instant Mix"),
                          permanentItem<PlaylistsItem>(home, L"Playlists"),
                          permanentItem<FiltersItem>(home, L"Filters"),
                          permanentItem<GenresItem>(home, L"Genres"),
                          permanentItem<ArtistsItem>(home, L"Artists"),
                          permanentItem<AlbumsItem>(home, L"Albums")};
        playerRoot = home;
        Quillwater::addRemovalListener(&menuOnReload.listener);
        std::string folder = skinsFolder != nullptr ? skinsFolder : "";
        // Without a folder nothing is served, rather than the root folder.
        if (!folder.empty() && folder.back() != '/') folder += '/';
        playerImplementation.skinsFolder = folder;
        playerImplementation.client = client;
    }
    Quillwater::QuillwaterMixer::addServer(&playerImplementation);
    addServiceRoute(&playerImplementation, "webui", Route::Match::Segment, true, "the web remote");
    return &playerImplementation;
}

PlayerImplementation* initializePlayer(Quillwater::QuillwaterMixer* mixer, const char* skinsFolder,
                                       Quillwater::Client* client) {
    return initializeWebUI(mixer, skinsFolder, client);
}
