#include "media/MenuItems.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/FileSystem.h"
#include "foundation/HomeDir.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TagScanner.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "http/QWServer.h"
#include "library/model/Artist.h"
#include "library/model/Album.h"
#include "library/model/Engine.h"
#include "library/scan/FileFormat.h"
#include "library/model/Genre.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "media/HeldIds.h"
#include "media/MenuFolders.h"
#include "media/StableNumbers.h"

// Never destroyed: library objects may still be freed (and reported) while
// the process ends.
std::map<MenuEntryKey, PlayerItem*>& mdmap = *new std::map<MenuEntryKey, PlayerItem*>;
std::map<long, PlayerItem*>& upnptree = *new std::map<long, PlayerItem*>;
std::vector<PlayerItem*>& playerMenu = *new std::vector<PlayerItem*>;
int playerMenuIndex = 1;

namespace {

// Never destroyed either, for the same reason. keptItems owns the shared
// entries, the static trees and the retired entries (out of every table,
// never used again, kept while a parent link elsewhere leads to them);
// menuEntries owns the menu-owned entries of playerMenu, retired or not
// (those retired move to keptItems when the menu is cleared).
std::vector<std::unique_ptr<PlayerItem>>& keptItems = *new std::vector<std::unique_ptr<PlayerItem>>;
// Every entry in memory, whoever owns it. A tree: entries made a piece per
// hold never rehash all of them in one.
std::set<PlayerItem*>& everyItem = *new std::set<PlayerItem*>;
// Retired entries in memory, and how many the last sweep left.
size_t retiredCount = 0;
size_t retiredAfterSweep = 0;
bool sweeping = false;
uint64_t retirements = 0;
// Never destroyed, like the tables above: exiting threads may still read them.
std::vector<std::unique_ptr<PlayerItem>>& menuEntries = *new std::vector<std::unique_ptr<PlayerItem>>;
std::set<FolderItem*>& liveFolders = *new std::set<FolderItem*>;
// The entries that show each library object.
std::multimap<const void*, PlayerItem*>& itemsOf = *new std::multimap<const void*, PlayerItem*>;
// What is known of an ID handed out, in this run or, once the held IDs are
// read, in earlier ones: enough to make the entry at its place again after
// a reload or a restart.
struct HeldPlace {
    long above = 0;     // the ID of the entry above it, 0 at the top
    bool keyed = false; // its line in the file says what the entry shows
    std::string song;   // a song entry's key: the song's identity
};
// By ID; never destroyed, like the tables above.
std::unordered_map<long, HeldPlace>& heldPlaces = *new std::unordered_map<long, HeldPlace>;

// The entry of the song that an ID named in a folder that picks its songs
// anew, made at its place whatever the folder picks now; null when the
// library no longer holds the song or the folder may not list it.
PlayerItem* heldSongIn(FolderItem& folder, long id, const std::string& key, Quillwater::Engine* engine) {
    if (!key.starts_with(songKeyKind)) return nullptr;
    Quillwater::Song* song = engine->getSong(expandUTF8(key.c_str() + songKeyKind.size()));
    if (song == nullptr || identityOf(*song) != key || !folder.mayList(engine, *song)) return nullptr;
    PlayerItem* entry = sharedItem(&folder, song, [&] { return std::make_unique<SongItem>(&folder, song); });
    return entry->getId() == id ? entry : nullptr;
}

// The song entry the folder lists at the place an ID named, found by its
// song; null when it lists none there. Handing out every ID of a long
// listing to find it would keep the lock as long.
PlayerItem* heldSongListed(const FolderItem& folder, long id, const std::string& key, Quillwater::Engine* engine) {
    if (!key.starts_with(songKeyKind)) return nullptr;
    Quillwater::Song* song = engine->getSong(expandUTF8(key.c_str() + songKeyKind.size()));
    if (song == nullptr || identityOf(*song) != key) return nullptr;
    auto found = mdmap.find({reinterpret_cast<long>(&folder), reinterpret_cast<long>(song)});
    if (found == mdmap.end() ||
        std::find(folder.children.begin(), folder.children.end(), found->second) == folder.children.end())
        return nullptr;
    return found->second->getId() == id ? found->second : nullptr;
}

// A place's path: the path above it, then its key, its length first, so
// no two paths read alike whatever the names hold.
std::string placeStep(const std::string& key) {
    return std::to_string(key.size()) + ":" + key;
}

// The text the ID of a place's entry is the number of: the second entry
// at one place (a song twice in a playlist) numbers another text.
std::string numberedText(const std::string& place, int occurrence = 1) {
    std::string text = "menu\n" + place;
    if (occurrence > 1) text += "\n" + std::to_string(occurrence);
    return text;
}

// Entries whose library objects a RemovalBatch freed: they let go of them
// at once and leave the folders and the menu together at the batch's end,
// each list read once however many songs went. Never destroyed, like the
// tables above.
std::unordered_set<PlayerItem*>& retiringAtBatchEnd = *new std::unordered_set<PlayerItem*>;

void retireAtBatchEnd(const void* object) {
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    auto [first, last] = itemsOf.equal_range(object);
    for (auto it = first; it != last; ++it) {
        PlayerItem* item = it->second;
        item->letGoOfLibrary();
        // A new object may take the freed one's address: no folder finds the entry by it.
        if (item->shared) {
            auto entered = mdmap.find(item->sharedAs);
            if (entered != mdmap.end() && entered->second == item) mdmap.erase(entered);
            item->shared = false;
        }
        retiringAtBatchEnd.insert(item);
    }
}

void retirePutOff() {
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    if (retiringAtBatchEnd.empty()) return;
    std::set<PlayerItem*> gone(retiringAtBatchEnd.begin(), retiringAtBatchEnd.end());
    retiringAtBatchEnd.clear();
    retireItems(std::move(gone));
}

class MenuItemRemoval : public Quillwater::RemovalListener {
public:
    void objectFreed(const void* object) override {
        if (object == nullptr) return;
        if (Quillwater::inRemovalBatch())
            retireAtBatchEnd(object);
        else
            retireItemsOf(object);
    }
    void batchEnded() override { retirePutOff(); }
    // The menus let go of the old library: its entries leave before it is
    // freed piece by piece, and folders list the new one when next opened.
    void libraryReplaced(Quillwater::Engine& old, Quillwater::Engine*) override { retireItemsOfLibrary(old); }
};

void observeRemovals() {
    static std::once_flag once;
    static constinit Quillwater::LastingListener<MenuItemRemoval> removal;
    std::call_once(once, [] { Quillwater::addRemovalListener(&removal.listener); });
}

struct FormatType {
    const wchar_t* description;
    const char* type;
    const char* extension;
};

constexpr FormatType formatTypes[] = {
    {L"MP3", "mpeg", "mp3"},  {L"Wave", "wave", "wav"},     {L"WMA", "wma", "wma"},
    {L"AIFF", "aiff", "aif"}, {L"AAC", "aac", "m4a"},       {L"Ogg Vorbis", "ogg", "ogg"},
    {L"FLAC", "flac", "flac"}, {L"QuickTime", "mpeg", "mp3"},
};

std::wstring textOrEmpty(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// Moves the owners of the entries that go out of the list into keptItems.
template <typename Gone>
void keepGoneFrom(std::vector<std::unique_ptr<PlayerItem>>& owners, const Gone& isGone) {
    std::erase_if(owners, [&](std::unique_ptr<PlayerItem>& owned) {
        if (!isGone(owned.get())) return false;
        keptItems.push_back(std::move(owned));
        return true;
    });
}

// The entry and every entry it owns (freed with it).
void groupOf(PlayerItem* item, std::vector<PlayerItem*>& group) {
    group.push_back(item);
    for (size_t at = group.size() - 1; at < group.size(); ++at) group[at]->ownedEntries(group);
}

// Frees the retired entries of keptItems that no other entry's parent link
// and no menu leads to. A sweep reads every entry, so it runs once the
// entries retired since the last one are as many as those it left and a
// third of the entries in service: its cost spreads over the retirements.
void freeUnlinkedRetired() {
    if (sweeping || retiredCount < 2 * retiredAfterSweep + 64) return;
    if (3 * (retiredCount - retiredAfterSweep) < everyItem.size() - retiredCount) return;
    sweeping = true;
    std::unordered_map<const PlayerItem*, size_t> links;
    for (const PlayerItem* item : everyItem)
        if (item->parent != nullptr) ++links[item->parent];
    for (const PlayerItem* item : playerMenu) ++links[item];
    for (bool freed = true; freed;) {
        freed = false;
        std::unordered_set<const PlayerItem*> going;
        std::vector<PlayerItem*> group;
        for (const auto& kept : keptItems) {
            if (!kept->retired) continue;
            group.clear();
            groupOf(kept.get(), group);
            std::unordered_set<const PlayerItem*> members(group.begin(), group.end());
            size_t from = 0, within = 0;
            bool allRetired = true;
            for (const PlayerItem* member : group) {
                auto found = links.find(member);
                if (found != links.end()) from += found->second;
                if (member->parent != nullptr && members.count(member->parent) != 0) ++within;
                allRetired = allRetired && member->retired;
            }
            // An entry it owns still in service, or a link from outside: kept.
            if (!allRetired || from != within) continue;
            for (const PlayerItem* member : group)
                if (member->parent != nullptr && members.count(member->parent) == 0) --links[member->parent];
            going.insert(kept.get());
            freed = true;
        }
        std::erase_if(keptItems, [&](const auto& kept) { return going.count(kept.get()) != 0; });
    }
    retiredAfterSweep = retiredCount;
    sweeping = false;
}

}  // namespace

long PlayerItem::getId() const {
    if (id != 0) return id;
    const long above = parent != nullptr ? parent->getId() : 0;
    for (int occurrence = 1;; ++occurrence) {
        uint64_t check = 0;
        long number = stableNumber(numberedText(place(), occurrence), &check);
        // A retired entry keeps out of the table: its place is another's now.
        if (!retired) {
            auto [at, added] = upnptree.emplace(number, const_cast<PlayerItem*>(this));
            if (!added && at->second != this) continue;
            auto [known, isNew] = heldPlaces.try_emplace(number);
            if (isNew || known->second.above != above || !known->second.keyed) {
                std::string key = placeKey();
                known->second = {above, true, isSong() ? key : std::string()};
                noteHeldId({number, above, check, std::move(key)});
            }
        }
        id = number;
        return id;
    }
}

bool PlayerItem::standsAsGiven(Quillwater::Engine* engine) const {
    if (retired) return false;
    if (!placeText.empty() && placeKey() != keyGiven) return false;
    // A song entry's name is read from its song each time.
    if (!isSong() && currentName() != getName()) return false;
    const auto* folder = dynamic_cast<const FolderItem*>(parent);
    return folder == nullptr || engine == nullptr || folder->wouldList(engine, *this);
}

const std::string& PlayerItem::place() const {
    if (placeText.empty()) {
        std::string key = placeKey();
        keyGiven = key;
        placeText = (parent != nullptr ? parent->place() : std::string()) + placeStep(key);
    }
    return placeText;
}

std::string FolderItem::placeKey() const {
    return "folder\n" + squash(name.c_str());
}

std::string SongItem::placeKey() const {
    return song != nullptr ? identityOf(*song) : std::string("song\n");
}

PlayerItem* keepItem(std::unique_ptr<PlayerItem> item) {
    keptItems.push_back(std::move(item));
    return keptItems.back().get();
}

PlayerItem::PlayerItem(PlayerItem* parent) : parent(parent) {
    observeRemovals();
    everyItem.insert(this);
}

namespace {

// Takes the entry out of upnptree, where another entry may have its ID now.
void dropId(const PlayerItem* item, long id) {
    auto entered = upnptree.find(id);
    if (entered != upnptree.end() && entered->second == item) upnptree.erase(entered);
}

}  // namespace

PlayerItem::~PlayerItem() {
    retiringAtBatchEnd.erase(this);
    forgetReferences();
    if (id != 0) dropId(this, id);
    everyItem.erase(this);
    if (retired) --retiredCount;
}

void PlayerItem::refer(const void* object) {
    if (object == nullptr) return;
    references.push_back(object);
    itemsOf.emplace(object, this);
}

void PlayerItem::forgetReferences() {
    for (const void* object : references) {
        auto [first, last] = itemsOf.equal_range(object);
        for (auto it = first; it != last; ++it) {
            if (it->second == this) {
                itemsOf.erase(it);
                break;
            }
        }
    }
    references.clear();
}

FolderItem::FolderItem(FolderItem* parent, std::wstring name) : PlayerItem(parent), name(std::move(name)) {
    liveFolders.insert(this);
}

FolderItem::~FolderItem() {
    liveFolders.erase(this);
    // Entries are keyed by their folder's address, which a new folder may reuse.
    const long self = reinterpret_cast<long>(this);
    std::set<PlayerItem*> listed;
    for (auto it = mdmap.lower_bound({self, LONG_MIN}); it != mdmap.end() && it->first.first == self; ++it)
        listed.insert(it->second);
    if (!listed.empty()) retireItems(std::move(listed));
}

void FolderItem::addOwnEntry(std::unique_ptr<PlayerItem> entry) {
    entry->folderOwned = true;
    children.push_back(entry.get());
    ownEntries.push_back(std::move(entry));
}

void FolderItem::dropOwnEntries() {
    std::erase_if(children, [](const PlayerItem* child) { return child->folderOwned; });
    ownEntries.clear();
}

void FolderItem::getAll(Quillwater::Engine*, std::vector<Quillwater::Song*>&) const {}

void FolderItem::ownedEntries(std::vector<PlayerItem*>& out) const {
    for (const auto& entry : ownEntries) out.push_back(entry.get());
}

uint64_t menuRetirements() {
    return retirements;
}

size_t menuEntryCount() {
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    return everyItem.size();
}

bool mediaTypeOfFormat(const wchar_t* description, std::string& type, std::string& extension) {
    std::wstring text = textOrEmpty(description);
    for (const FormatType& row : formatTypes) {
        if (text == row.description) {
            type = row.type;
            extension = row.extension;
            return true;
        }
    }
    return false;
}

void mediaTypeOf(const std::wstring& fullPath, std::string& type, std::string& extension) {
    type = "mpeg";
    extension = "mp3";
    Quillwater::FileFormat* format = Quillwater::getFormat(fullPath.c_str());
    if (format == nullptr || mediaTypeOfFormat(format->getDescription(), type, extension)) return;
    std::string path = squash(fullPath.c_str());
    size_t dot = path.find('.');
    type = dot == std::string::npos ? "na" : path.substr(dot + 1);
    extension = type;
}

SongItem::SongItem(PlayerItem* parent, Quillwater::Song* song) : PlayerItem(parent), song(song) {
    refer(song);
    if (song != nullptr) mediaTypeOf(song->getFull(), type, extension);
}

std::wstring SongItem::getArtist() const {
    if (song == nullptr || song->artist == nullptr) return {};
    return textOrEmpty(song->artist->name);
}

std::wstring SongItem::getAlbum() const {
    if (song == nullptr || song->album == nullptr) return {};
    return textOrEmpty(song->album->name);
}

std::wstring SongItem::getGenre() const {
    if (song == nullptr || song->genre == nullptr) return {};
    return textOrEmpty(song->genre->name);
}

std::wstring SongItem::getTrackName() const {
    return song != nullptr ? textOrEmpty(song->title) : std::wstring();
}

std::wstring SongItem::getName() const {
    return getTrackName() + L" / " + getArtist();
}

std::string SongItem::getDuration() const {
    int seconds = song != nullptr ? song->seconds : 0;
    int hours = seconds / 3600;
    int minutes = seconds / 60 - 60 * hours;
    int rest = seconds - 60 * minutes - 3600 * hours;
    char text[32];
    snprintf(text, sizeof text, "%d:%02d:%02d", hours, minutes, rest);
    return text;
}

int getImage(const std::wstring& fullPath, std::vector<unsigned char>& data, std::string& mime) {
    std::unique_ptr<Quillwater::TagWriter> reader(Quillwater::getTagWriter(fullPath.c_str(), true));
    if (reader == nullptr) return 0;
    int size = 0;
    std::unique_ptr<unsigned char[]> bytes(reader->getImage(&size, mime));
    if (bytes == nullptr || size <= 0) return 0;
    data.assign(bytes.get(), bytes.get() + size);
    return size;
}

Quillwater::Engine* libraryInService(Quillwater::Engine* engine, QWServer* server) {
    if (engine == nullptr || !engine->replaced) return engine;
    Quillwater::Engine* serving = server != nullptr ? server->getEngine() : nullptr;
    return serving != nullptr && !serving->replaced ? serving : nullptr;
}

PlayerItem* findItem(long id) {
    auto found = upnptree.find(id);
    return found != upnptree.end() ? found->second : nullptr;
}

long heldAbove(long id) {
    if (findItem(id) != nullptr) return 0;
    auto held = heldPlaces.find(id);
    return held != heldPlaces.end() ? held->second.above : 0;
}

namespace {

struct MenuTop {
    std::string key;
    long id;
    uint64_t check;
};

// Digested once: a file may hold many lines at the top.
const std::vector<MenuTop>& menuTops() {
    // Never freed, as the other statics menu threads read.
    static const std::vector<MenuTop>& tops = *new std::vector<MenuTop>([] {
        std::vector<MenuTop> digested;
        for (std::string top : {std::string(upnpRootKey), std::string(upnpTracksRootKey),
                                "folder\n" + squash(tracksTopName), "folder\n" + squash(homeTopName)}) {
            uint64_t topCheck = 0;
            const long number = firstNumberOf(numberedText(placeStep(top)), topCheck);
            digested.push_back({std::move(top), number, topCheck});
        }
        return digested;
    }());
    return tops;
}

}  // namespace

bool isMenuTopId(long id) {
    for (const MenuTop& top : menuTops())
        if (top.id == id) return true;
    return false;
}

bool isMenuTop(long id, uint64_t check, const std::string& key, std::string* place) {
    for (const MenuTop& top : menuTops()) {
        if (top.id != id || top.check != check || (!key.empty() && key != top.key)) continue;
        if (place != nullptr) *place = placeStep(top.key);
        return true;
    }
    return false;
}

std::string placeBelow(const std::string& above, const std::string& key) {
    return above + placeStep(key);
}

long firstNumberAt(const std::string& place, int occurrence, uint64_t& check) {
    return firstNumberOf(numberedText(place, occurrence), check);
}

void placeHeldId(long id, long above, bool keyed, std::string song) {
    heldPlaces[id] = {above, keyed, std::move(song)};
}

namespace {

// The entry, or the first entry on its way up, that no longer stands as it
// stood when its ID was given; null when all stand.
PlayerItem* staleOnTheWay(PlayerItem* entry, Quillwater::Engine* engine) {
    for (PlayerItem* at = entry; at != nullptr; at = at->parent)
        if (!at->standsAsGiven(engine)) return at;
    return nullptr;
}

}  // namespace

PlayerItem* findItemAgain(long id, Quillwater::Engine* engine) {
    PlayerItem* live = findItem(id);
    if (live != nullptr && engine != nullptr) {
        // A stale entry goes now, with all below it: its ID names what stands
        // at its place today, or nothing, as after a restart.
        if (PlayerItem* stale = staleOnTheWay(live, engine)) {
            retireItems({stale});
            live = findItem(id);
        }
    }
    if (live != nullptr) return live;
    auto held = heldPlaces.find(id);
    if (held == heldPlaces.end() || held->second.above == 0 || engine == nullptr) return nullptr;
    // Copied: finding the entries above hands out IDs, which adds to the table.
    const long above = held->second.above;
    const std::string song = held->second.song;
    // A place's path holds the path above it, so this ends at the top.
    PlayerItem* folder = findItemAgain(above, engine);
    if (folder == nullptr || folder->getItemType() == songItemType) return nullptr;
    auto* opened = static_cast<FolderItem*>(folder);
    if (PlayerItem* entry = heldSongIn(*opened, id, song, engine)) return entry;
    // A folder that shows a mix lists songs only (heldSongIn found them), and
    // a mix made now would be another pick, under the lock held alone.
    if (dynamic_cast<MixFolder*>(opened) != nullptr) return nullptr;
    opened->refresh(engine);
    if (PlayerItem* entry = heldSongListed(*opened, id, song, engine)) return entry;
    for (PlayerItem* child : opened->children) child->getId();
    return findItem(id);
}

void refreshAsItStands(PlayerItem& entry, Quillwater::Engine* library) {
    entry.refresh(library);
    if (library == nullptr || entry.getItemType() == songItemType || dynamic_cast<MixFolder*>(&entry) != nullptr)
        return;
    std::set<PlayerItem*> stale;
    for (PlayerItem* child : static_cast<FolderItem&>(entry).children)
        if (!child->standsAsGiven(library)) stale.insert(child);
    if (stale.empty()) return;
    retireItems(std::move(stale));
    entry.refresh(library);
}

bool PlayerItemCompare::operator()(const PlayerItem* a, const PlayerItem* b) const {
    return compareToIgnorePunctuation(a->getName().c_str(), b->getName().c_str()) < 0;
}

namespace {

// Empties the menu and hands back the entries it owned that are not retired.
std::vector<std::unique_ptr<PlayerItem>> emptyPlayerMenu() {
    playerMenu.clear();
    // A retired entry of the menu outlives it while a link leads to it.
    const size_t kept = keptItems.size();
    keepGoneFrom(menuEntries, [](const PlayerItem* item) { return item->retired; });
    std::vector<std::unique_ptr<PlayerItem>> owned = std::move(menuEntries);
    menuEntries.clear();
    // The last sweep could not free those: they no longer count as left by it.
    const size_t moved = keptItems.size() - kept;
    if (moved == 0) return owned;
    retiredAfterSweep -= std::min(moved, retiredAfterSweep);
    freeUnlinkedRetired();
    return owned;
}

}  // namespace

void clearPlayerMenu() {
    emptyPlayerMenu();
}

std::vector<std::unique_ptr<PlayerItem>> setPlayerMenu(std::vector<std::unique_ptr<PlayerItem>> made) {
    std::vector<std::unique_ptr<PlayerItem>> before = emptyPlayerMenu();
    menuEntries = std::move(made);
    playerMenu.reserve(menuEntries.size());
    for (const auto& entry : menuEntries) playerMenu.push_back(entry.get());
    playerMenuIndex = 1;
    return before;
}

void freeInPieces(std::vector<std::unique_ptr<PlayerItem>>& entries, size_t piece) {
    while (!entries.empty()) {
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        const size_t keep = entries.size() - std::min(entries.size(), std::max<size_t>(piece, 1));
        entries.resize(keep);
    }
}

std::unique_ptr<PlayerItem> menuSongEntry(PlayerItem* parent, Quillwater::Song* song) {
    auto item = std::make_unique<SongItem>(parent, song);
    item->menuOwned = true;
    return item;
}

int setPlayerMenu(FolderItem* folder) {
    if (folder == nullptr || folder->children.empty()) return 0;
    // Copied first: the folder may be one of the entries about to go.
    std::vector<PlayerItem*> entries = folder->children;
    clearPlayerMenu();
    playerMenu = std::move(entries);
    playerMenuIndex = 1;
    return 1;
}

void setPlayerMenu(std::vector<Quillwater::Song*>& songs, PlayerItem* parent) {
    if (songs.empty()) return;
    clearPlayerMenu();
    for (Quillwater::Song* song : songs) {
        menuEntries.push_back(menuSongEntry(parent, song));
        playerMenu.push_back(menuEntries.back().get());
    }
    playerMenuIndex = 1;
}

bool isCurrent(PlayerItem* item) {
    if (playerMenuIndex < 1 || playerMenuIndex > static_cast<int>(playerMenu.size())) return false;
    for (PlayerItem* at = playerMenu[playerMenuIndex - 1]; at != nullptr; at = at->parent)
        if (at == item) return true;
    return false;
}

namespace {

// Entries leave the menu: the cursor stays on its entry, or where that
// entry stood when it leaves too, not on the number it had.
template <typename Gone>
void keepCursorOnItsEntry(const Gone& isGone) {
    const int count = static_cast<int>(playerMenu.size());
    PlayerItem* atCursor =
        playerMenuIndex >= 1 && playerMenuIndex <= count ? playerMenu[static_cast<size_t>(playerMenuIndex - 1)] : nullptr;
    const int goneAbove = static_cast<int>(std::count_if(
        playerMenu.begin(), playerMenu.begin() + std::clamp(playerMenuIndex - 1, 0, count), isGone));
    std::erase_if(playerMenu, isGone);
    if (goneAbove == 0 && (atCursor == nullptr || !isGone(atCursor))) return;
    const auto kept = std::find(playerMenu.begin(), playerMenu.end(), atCursor);
    if (atCursor != nullptr && kept != playerMenu.end())
        playerMenuIndex = static_cast<int>(kept - playerMenu.begin()) + 1;
    else
        playerMenuIndex = std::clamp(playerMenuIndex - goneAbove, 1, std::max(1, static_cast<int>(playerMenu.size())));
}

}  // namespace

void retireItems(std::set<PlayerItem*> gone) {
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    ++retirements;
    // No path leads to the entries a retired folder lists any more.
    std::vector<PlayerItem*> pending(gone.begin(), gone.end());
    std::vector<PlayerItem*> owned;
    while (!pending.empty()) {
        PlayerItem* item = pending.back();
        auto id = reinterpret_cast<long>(item);
        pending.pop_back();
        for (auto it = mdmap.lower_bound({id, LONG_MIN}); it != mdmap.end() && it->first.first == id; ++it)
            if (gone.insert(it->second).second) pending.push_back(it->second);
        // Nor to the entries it owns (an artist's Mix folder, a mix's songs).
        owned.clear();
        item->ownedEntries(owned);
        for (PlayerItem* entry : owned)
            if (gone.insert(entry).second) pending.push_back(entry);
    }
    // The work below grows with the entries that go and the folders that
    // list them, not with the whole tree: a library freed object by object
    // retires its entries one call at a time.
    std::unordered_set<FolderItem*> listing;
    bool listedAnywhere = false;
    for (PlayerItem* item : gone) {
        item->forgetReferences();
        if (item->shared) {
            auto entered = mdmap.find(item->sharedAs);
            if (entered != mdmap.end() && entered->second == item) mdmap.erase(entered);
            item->shared = false;
        }
        if (item->menuOwned || item->retired) continue;
        // A folder lists its own entries; one whose parent is no live folder
        // may be listed anywhere.
        auto* above = dynamic_cast<FolderItem*>(item->parent);
        if (above != nullptr && liveFolders.count(above) != 0)
            listing.insert(above);
        else
            listedAnywhere = true;
    }
    auto isGone = [&](PlayerItem* item) { return gone.count(item) != 0; };
    if (listedAnywhere)
        for (FolderItem* folder : liveFolders) std::erase_if(folder->children, isGone);
    else
        for (FolderItem* folder : listing) std::erase_if(folder->children, isGone);
    keepCursorOnItsEntry(isGone);
    for (PlayerItem* item : gone) {
        if (item->id != 0) dropId(item, item->id);
        if (auto* folder = dynamic_cast<FolderItem*>(item)) liveFolders.erase(folder);
    }
    bool folderOwnedGo = false;
    for (PlayerItem* item : gone) {
        // The library objects it shows may be freed as soon as this returns.
        item->letGoOfLibrary();
        if (item->retired) continue;
        item->retired = true;
        ++retiredCount;
        folderOwnedGo = folderOwnedGo || (!item->menuOwned && item->folderOwned);
    }
    // An entry of a live folder's own outlives its owner from now on: moved
    // to keptItems in one pass over each list. The menu keeps its own until
    // it is cleared, so retiring one reads no list.
    if (folderOwnedGo)
        for (FolderItem* folder : liveFolders) keepGoneFrom(folder->ownEntries, isGone);
    freeUnlinkedRetired();
}

void retireItemsOf(const void* object) {
    if (object == nullptr) return;
    // A reader may look: an object no entry shows, such as a filter made
    // for one mix and freed under the mix's shared hold, needs no more.
    if (Quillwater::innerLock.sharedByThisThread() && itemsOf.count(object) == 0) return;
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    auto [first, last] = itemsOf.equal_range(object);
    std::set<PlayerItem*> gone;
    for (auto it = first; it != last; ++it) gone.insert(it->second);
    if (!gone.empty()) retireItems(std::move(gone));
}

void retireItemsOfLibrary(const Quillwater::Engine& library) {
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    if (itemsOf.empty()) return;
    std::unordered_set<const void*> objects;
    auto note = [&objects](const auto& list) { objects.insert(list.begin(), list.end()); };
    note(library.songs);
    note(library.albums);
    note(library.artists);
    note(library.genres);
    note(library.playlists);
    note(library.filters);
    note(library.serviceArtists);
    std::set<PlayerItem*> gone;
    for (const auto& [object, item] : itemsOf)
        if (objects.count(object) != 0) gone.insert(item);
    if (!gone.empty()) retireItems(std::move(gone));
}
