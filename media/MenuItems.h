// The media menu tree shared by the web remote and the UPnP media server:
// folders and song entries that clients browse entry by entry. An entry's
// object ID comes from its place in the tree (the path of what it and the
// entries above it show), so the entry a reload makes at the same place has
// the same ID, and an ID never names another place.
//
// Every operation on the tree, its tables and the current menu runs under
// the engine lock (Quillwater::innerLock): folders read the library while
// they refresh, and clients on several connections share the tree. Changes
// hold it alone; a folder's listing read ahead in pieces (MenuGathering)
// only finds its entry under each shared hold.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QWServer;
namespace Quillwater {
class Engine;
class Song;
}  // namespace Quillwater

// Item type codes.
enum MenuItemType : int {
    songItemType = 0,
    genreItemType = 1,
    artistItemType = 2,
    albumItemType = 3,
    filterItemType = 4,
    playlistItemType = 5,
    mixItemType = 6,
    folderItemType = 7,
    tracksItemType = 8,
};

// Lock site of the menu tree in the lock log.
inline constexpr int menuTreeLockSite = 90;
// A mix folder's mix, made with the lock shared.
inline constexpr int menuMixLockSite = 91;
// What a folder lists, read a piece per shared hold ahead of its refresh.
inline constexpr int menuListingLockSite = 79;

using MenuEntryKey = std::pair<long, long>;

class QW_EXPORT PlayerItem {
public:
    explicit PlayerItem(PlayerItem* parent);
    virtual ~PlayerItem();
    PlayerItem(const PlayerItem&) = delete;
    PlayerItem& operator=(const PlayerItem&) = delete;

    virtual std::wstring getName() const = 0;
    virtual bool isSong() const { return false; }
    virtual int size() const { return 0; }
    virtual void refresh(Quillwater::Engine*) {}
    virtual int getItemType() const = 0;

    // The object ID, entered in upnptree when first asked for. Entries at
    // the same place share the place's ID one after the other (never two live
    // ones: a second live entry at a place, a song listed twice, gets an ID of
    // its own).
    long getId() const;
    // The path that gives the ID: the places above it and its own key.
    const std::string& place() const;

    PlayerItem* parent;  // not owned
    bool menuOwned = false;
    // Made and owned by the folder that lists it (not shared).
    bool folderOwned = false;
    // Out of every table (retireItems); reached only through parent links.
    bool retired = false;
    // Its key in mdmap, when sharedItem entered it there: a retirement takes
    // it out without reading the whole table.
    bool shared = false;
    MenuEntryKey sharedAs{0, 0};

    // Retiring: lets go of every library object the entry shows, which may
    // be freed from now on. A retired entry lists nothing.
    virtual void letGoOfLibrary() {}
    // Whether the entry still shows what it showed when its ID was given:
    // the same object in the same words and title, in a folder that still
    // lists it. A change that frees nothing (an artist's last song of a
    // genre gone, an album's artist changed) leaves the entry stale.
    bool standsAsGiven(Quillwater::Engine* engine) const;
    // The entries this one owns, which are freed with it.
    virtual void ownedEntries(std::vector<PlayerItem*>&) const {}

protected:
    // The entry shows or is restricted by this library object, so it must go
    // when that object is freed (retireItemsOf).
    void refer(const void* object);
    // What tells the entry from the others its parent lists: what it shows,
    // in words that stay the same when a reload makes the library anew.
    virtual std::string placeKey() const = 0;
    // The title an entry made now would have.
    virtual std::wstring currentName() const { return getName(); }

private:
    friend void retireItems(std::set<PlayerItem*> gone);
    void forgetReferences();
    std::vector<const void*> references;
    mutable long id = 0;
    mutable std::string placeText;
    mutable std::string keyGiven;  // placeKey() when placeText was made
};

class QW_EXPORT FolderItem : public PlayerItem {
public:
    FolderItem(FolderItem* parent, std::wstring name);
    // Deletes the entries this folder owns.
    ~FolderItem() override;

    std::wstring getName() const override { return name; }
    int size() const override { return static_cast<int>(children.size()); }
    int getItemType() const override { return folderItemType; }
    virtual void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const;
    void letGoOfLibrary() override { children.clear(); }
    void ownedEntries(std::vector<PlayerItem*>& out) const override;
    // Whether the song may stand in the folder though this opening did not
    // list it: a mix picks its songs anew each time, so a song an earlier
    // pick listed (its ID held by a client) still names that song there.
    virtual bool mayList(Quillwater::Engine*, const Quillwater::Song&) const {
        return getItemType() == mixItemType;
    }
    // Whether a refresh now would still list the entry it lists.
    virtual bool wouldList(Quillwater::Engine*, const PlayerItem&) const { return true; }

    std::wstring name;
    std::vector<PlayerItem*> children;

protected:
    std::string placeKey() const override;
    // Lists a new entry of the folder's own, which lives as long as the folder
    // or until dropOwnEntries.
    void addOwnEntry(std::unique_ptr<PlayerItem> entry);
    void dropOwnEntries();

private:
    friend void retireItems(std::set<PlayerItem*> gone);
    std::vector<std::unique_ptr<PlayerItem>> ownEntries;
};

class QW_EXPORT SongItem : public PlayerItem {
public:
    SongItem(PlayerItem* parent, Quillwater::Song* song);

    std::wstring getName() const override;
    bool isSong() const override { return true; }
    int getItemType() const override { return songItemType; }

    std::wstring getArtist() const;
    std::wstring getAlbum() const;
    std::wstring getGenre() const;
    std::wstring getTrackName() const;
    // "h:mm:ss".
    std::string getDuration() const;
    void letGoOfLibrary() override { song = nullptr; }

    Quillwater::Song* song;     // not owned; null once retired
    std::string extension = "mp3";
    std::string type = "mpeg";

protected:
    std::string placeKey() const override;
};

// The cover image in a song file's tags: the byte count (0 without one, or
// when no tag reader can be made), the bytes and the MIME type. Reads the
// file; call it without the engine lock, with a copy of the path.
int getImage(const std::wstring& fullPath, std::vector<unsigned char>& data, std::string& mime);
// type and extension of a song entry for the format that claims the path.
void mediaTypeOf(const std::wstring& fullPath, std::string& type, std::string& extension);
// The same for a format's description; false for one the table does not
// name, whose songs take their type from their paths.
bool mediaTypeOfFormat(const wchar_t* description, std::string& type, std::string& extension);

// The entry a folder lists for a library object, keyed by the folder's and
// the object's addresses. Each folder has entries of its own, so an entry's
// parent and restrictions are those of the one path that leads to it, whatever
// another client browsed first.
extern std::map<MenuEntryKey, PlayerItem*>& mdmap;
// The live entries whose IDs were handed out, by ID.
extern std::map<long, PlayerItem*>& upnptree;
// The web remote's current menu and its 1-based cursor.
extern std::vector<PlayerItem*>& playerMenu;
extern int playerMenuIndex;

// The library the tree shows: the connection's, or the one a reload put in
// service since the connection was accepted; null when none is. Call it
// under the engine lock, under which a library is replaced, so the one it
// answers stays alive while the lock is held.
Quillwater::Engine* libraryInService(Quillwater::Engine* engine, QWServer* server);

// The live entry with this ID, or null.
PlayerItem* findItem(long id);
// Under the engine lock: the ID of the entry above the place an ID named
// when its entry is gone (findItemAgain opens that folder again), else 0.
long heldAbove(long id);
// The same, and when a reload (or a folder that went) retired the entry an
// ID of this run named, the entry now at its place: the folders above it are
// opened again on the library. Null when nothing stands there any more.
PlayerItem* findItemAgain(long id, Quillwater::Engine* engine);

// The tops of the menu trees that list others: the UPnP roots (by these
// keys), the UPnP Tracks folder and the web remote's Home (by these names).
// Every held ID's way up ends at one of them.
inline constexpr const char* upnpRootKey = "upnp root";
inline constexpr const char* upnpTracksRootKey = "upnp tracks root";
inline constexpr const wchar_t* tracksTopName = L"Tracks";
inline constexpr const wchar_t* homeTopName = L"Home";
// Whether the ID and check are those getId gives one of these tops; a key
// (empty in a line written before keys were kept) must be that top's.
// isMenuTopId asks of the ID alone, ahead of reading the rest of a line.
// place, when given, is told that top's place.
bool isMenuTop(long id, uint64_t check, const std::string& key, std::string* place = nullptr);
bool isMenuTopId(long id);

// The place of an entry with this key in the folder at `above`, and the
// number its `occurrence`-th entry there (from 1) first takes, with its
// check (getId): a held row is true only to the ID and check of its place.
std::string placeBelow(const std::string& above, const std::string& key);
long firstNumberAt(const std::string& place, int occurrence, uint64_t& check);

// Under the engine lock held alone: what an earlier run knew of an ID it
// handed out (HeldIds.h), so that the entry at its place can be made again.
void placeHeldId(long id, long above, bool keyed, std::string song);

// Keeps an entry until the process ends (shared entries, the static folder
// trees, retired entries) and answers it.
PlayerItem* keepItem(std::unique_ptr<PlayerItem> item);

template <typename Item, typename... Arguments>
Item* permanentItem(Arguments&&... arguments) {
    auto item = std::make_unique<Item>(std::forward<Arguments>(arguments)...);
    Item* kept = item.get();
    keepItem(std::move(item));
    return kept;
}

// The folder's entry for a library object: made by make() (a std::unique_ptr)
// with the folder as parent on the first call, the same entry afterwards, so
// identities handed to a client keep answering.
template <typename Make>
PlayerItem* sharedItem(const FolderItem* folder, const void* object, Make make) {
    MenuEntryKey key{reinterpret_cast<long>(folder), reinterpret_cast<long>(object)};
    auto found = mdmap.find(key);
    if (found != mdmap.end()) return found->second;
    PlayerItem* item = keepItem(make());
    mdmap.emplace(key, item);
    item->shared = true;
    item->sharedAs = key;
    return item;
}

struct PlayerItemCompare {
    bool operator()(const PlayerItem* a, const PlayerItem* b) const;
};

void clearPlayerMenu();
int setPlayerMenu(FolderItem* folder);
void setPlayerMenu(std::vector<Quillwater::Song*>& songs, PlayerItem* parent);
// A song entry of the menu's own, as setPlayerMenu makes them.
std::unique_ptr<PlayerItem> menuSongEntry(PlayerItem* parent, Quillwater::Song* song);
// Entries made ahead by menuSongEntry (none empty the menu) are the menu,
// the cursor on the first. The entries of the menu before are handed back
// to be freed a piece per hold (freeInPieces): in one they would keep the
// lock as long as the menu was long; those retired are kept as
// clearPlayerMenu keeps them.
[[nodiscard]] std::vector<std::unique_ptr<PlayerItem>> setPlayerMenu(std::vector<std::unique_ptr<PlayerItem>> made);
// With no lock held, or the lock held alone: frees the entries, `piece` per
// hold of the lock alone.
void freeInPieces(std::vector<std::unique_ptr<PlayerItem>>& entries, size_t piece);
bool isCurrent(PlayerItem* item);

// Refreshes the entry, which reuses the entries it listed before: one that
// no longer stands as it stood when its ID was given (a song renamed, an
// album's title now another) goes, and the folder lists what stands there
// now. A folder that shows a mix keeps its entries: listed again it would be
// another pick. Under the engine lock held alone.
void refreshAsItStands(PlayerItem& entry, Quillwater::Engine* library);

// The entries leave the tables, the folders and the menu, together with every
// entry listed below them, and let go of the library objects they show. They
// are kept aside (never used again) while another entry's parent link leads
// to them, and freed once none does.
void retireItems(std::set<PlayerItem*> gone);
// The entries in memory, live, kept or retired.
size_t menuEntryCount();
// Under the engine lock: how many times entries were retired. Entries found
// under an earlier hold are all still in memory while this has not moved.
uint64_t menuRetirements();
// Called when a library object is freed: retires every entry that shows it.
void retireItemsOf(const void* object);
// When another library replaces this one: every entry that shows one of its
// objects goes as with retireItemsOf. The static folder trees stay, empty
// until they are next opened.
void retireItemsOfLibrary(const Quillwater::Engine& library);
