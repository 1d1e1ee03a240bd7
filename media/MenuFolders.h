// The folder kinds of the media menu tree: what each lists when a client
// opens it (refresh) and which songs lie below it (getAll). A retired folder
// holds no library object and lists nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/model/LibraryMarks.h"
#include "library/model/PieceRead.h"
#include "library/model/SongWalk.h"
#include "media/MenuItems.h"

namespace Quillwater {
class Album;
class Artist;
class Genre;
class ScoringGap;
class SongFilter;
class UserPlaylist;
}  // namespace Quillwater

// A folder whose refresh shows a mix. A refresh never mixes: it runs under
// the engine lock held alone, as the menu does. A browse, or the web remote
// opening it or going back into it, has the mix made ahead of the refresh
// (MixOutsideTheLock) and hands the songs over; a folder refreshed without
// them shows none.
class QW_EXPORT MixFolder {
public:
    virtual ~MixFolder() = default;
    // Whether the next refresh would mix.
    virtual bool mixesOnRefresh() const = 0;
    // The songs of the mix a refresh makes. With a gap, the caller holds the
    // engine lock shared and the mix lets go of it through the gap while it
    // scores; the folder is not read once the mix has begun.
    virtual void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                          std::vector<Quillwater::Song*>& out) const = 0;
    // Whether its songs (getAll) are a new mix each time, made as mixSongs
    // makes it.
    virtual bool songsAreItsMix() const { return false; }
    // Under the lock alone: the songs the next refresh shows. Dropped when
    // the folder shows a mix already (another browse's), as that refresh
    // will not mix: kept, they would be shown by one long after, when the
    // library may have freed some of them.
    void useMix(std::vector<Quillwater::Song*> songs) {
        if (mixesOnRefresh()) handed = std::move(songs);
    }

protected:
    // For a refresh: the songs handed over, else none.
    void songsForRefresh(std::vector<Quillwater::Song*>& out);

private:
    std::optional<std::vector<Quillwater::Song*>> handed;
};

// What a folder that lists a kind of the library's objects lists, with the
// keys it sorts them by, gathered a piece at a time.
struct MenuListing {
    struct Entry {
        void* object;
        std::wstring key;
        // Albums of one title sort by their common artist; one without comes first.
        std::wstring artistKey;
        bool hasArtist = false;
    };
    std::vector<Entry> entries;
    bool byArtistToo = false;
    // Where the gathering stands: the songs' walk, or the next object of a
    // list and the list's length when it began.
    Quillwater::SongWalkPlace place;
    size_t next = 0;
    size_t total = 0;
    // Objects read per piece.
    size_t piece = 4096;
    // What is listed cannot be read under a shared hold (a playlist not
    // loaded yet): only the one hold of the lock alone reads it.
    bool unread = false;
    // The folder's entries for them, in their order, made a piece per hold
    // of the lock alone (MenuGathering::makeEntries); they stand while no
    // entry was retired since (menuRetirements() was madeAt).
    std::vector<PlayerItem*> made;
    uint64_t madeAt = 0;
    // The entries in the folder's order (std::sort, as the folder sorted its
    // entries, so that ties fall the same way).
    void sort();
};

// A folder whose listing grows with the library. Its objects and sort keys
// are read a piece per shared hold and sorted without the lock
// (MenuGathering), and their entries made or found a piece per hold of the
// lock alone; a refresh handed them only lists them. A refresh with nothing
// gathered reads the library whole, in the one hold.
class GatheredFolder {
public:
    virtual ~GatheredFolder() = default;
    // Under a hold of the engine lock, shared or alone: adds the next piece
    // of what the folder lists to `listing`; false once nothing is left.
    virtual bool gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const = 0;
    // Under the lock alone: for the next refresh, or none.
    void useListing(const MenuListing* gathered) { handed = gathered; }

protected:
    // For a refresh: the entries of what was gathered, else of the whole
    // library read now.
    void listEntries(Quillwater::Engine& engine);

private:
    friend class MenuGathering;
    // Under the lock alone: the folder's entry for one object listed, made
    // on the first call.
    virtual PlayerItem* entryFor(void* object) = 0;
    const MenuListing* handed = nullptr;
};

// A folder whose songs (getAll) are those of the whole library that it lets
// through, read a piece at a time.
class GatheredSongs {
public:
    virtual ~GatheredSongs() = default;
    // Under a hold of the engine lock, shared or alone: adds the next piece
    // of the folder's songs, in getAll's order, to `listing`; false once
    // nothing is left.
    virtual bool songsPiece(Quillwater::Engine& engine, MenuListing& listing) const = 0;

protected:
    // getAll's songs, read in the one hold.
    void allSongs(Quillwater::Engine& engine, std::vector<Quillwater::Song*>& out) const;
};

// What a folder lists (GatheredFolder) or its songs (GatheredSongs), read
// with no lock held a piece per shared hold; when the library changed
// between two pieces (any object freed or any change), read again, at most
// `mostTries` times. Handed over under the lock alone only while the library
// stands as it was read; otherwise the folder reads it in its one hold.
class MenuGathering {
public:
    static constexpr int mostTries = Quillwater::piecesTries;

    MenuGathering() = default;
    // Reads `piece` objects per shared hold.
    explicit MenuGathering(size_t piece) : piece(piece) {}
    // With no lock held, or the lock held alone: frees the menu entries it
    // made or was handed back, a piece per hold.
    ~MenuGathering();
    MenuGathering(const MenuGathering&) = delete;
    MenuGathering& operator=(const MenuGathering&) = delete;

    // With no lock held: what the folder with this ID lists. `betweenHolds`
    // runs between two pieces.
    void gather(Quillwater::Engine* engine, QWServer* server, long id,
                const std::function<void()>& betweenHolds = {});
    // The same for the entry `find` answers under each shared hold (none:
    // nothing is read); its songs when `songs`, else what it lists.
    void gather(Quillwater::Engine* engine, QWServer* server, const std::function<const PlayerItem*()>& find,
                bool songs, const std::function<void()>& betweenHolds = {});
    // Under the lock alone, for the refresh of `entry` in `library` while
    // the object lives: hands it what was gathered when that still stands.
    class Handed {
    public:
        explicit Handed(GatheredFolder* folder) : folder(folder) {}
        Handed(const Handed&) = delete;
        Handed& operator=(const Handed&) = delete;
        ~Handed() {
            if (folder != nullptr) folder->useListing(nullptr);
        }
        // Whether the folder was handed the listing.
        explicit operator bool() const { return folder != nullptr; }

    private:
        GatheredFolder* folder;
    };
    [[nodiscard]] Handed handTo(PlayerItem* entry, const Quillwater::Engine* library);
    // Under the lock alone: the entry's songs as gathered, when they still
    // stand in `library`; false otherwise.
    bool takeSongs(const PlayerItem* entry, const Quillwater::Engine* library, std::vector<Quillwater::Song*>& out);
    // Under the lock alone: the entry's songs as gathered become the web
    // remote's menu, as setPlayerMenu(songs, entry) makes it, when they still
    // stand in `library` and their entries were made (makeEntries); false
    // otherwise, the menu untouched.
    bool takeMenu(PlayerItem* entry, const Quillwater::Engine* library);
    // Whether the last gather ended with a listing.
    bool gathered() const { return entry != nullptr; }
    // With no lock held, after gather: makes or finds the entries of what a
    // folder lists (or, for its songs, the web remote's menu entries of
    // them), a piece per hold of the lock alone, while the library and the
    // menu stand as they were read and `find` still answers the folder.
    // `betweenHolds` runs between two pieces.
    void makeEntries(Quillwater::Engine* engine, QWServer* server, const std::function<PlayerItem*()>& find,
                     const std::function<void()>& betweenHolds = {});

private:
    // Entries made or freed per hold of the lock alone: one costs more than
    // reading an object.
    size_t entriesPerHold() const { return std::max<size_t>(piece / 4, 1); }
    // Whether what was gathered is of this entry and library, as it stands.
    bool standsFor(const PlayerItem* entry, const Quillwater::Engine* library, bool songs) const;

    size_t piece = MenuListing().piece;
    const Quillwater::Engine* library = nullptr;
    const PlayerItem* entry = nullptr;
    bool ofSongs = false;
    Quillwater::LibraryMarks marks;
    MenuListing listing;
    std::shared_ptr<Quillwater::Engine> kept;
    // The menu entries of the songs gathered, while menuRetirements() is
    // menuMadeAt; and the entries of a menu they replaced.
    std::vector<std::unique_ptr<PlayerItem>> menuMade;
    uint64_t menuMadeAt = 0;
    std::vector<std::unique_ptr<PlayerItem>> replaced;
};

class QW_EXPORT TracksItem : public FolderItem, public GatheredFolder {
public:
    using FolderItem::FolderItem;
    int getItemType() const override { return tracksItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void clearMix() { children.clear(); }
    bool gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const override;

private:
    PlayerItem* entryFor(void* object) override;
};

class QW_EXPORT InstantMixItem : public FolderItem, public MixFolder {
public:
    using FolderItem::FolderItem;
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    void clearMix();
    bool mixesOnRefresh() const override { return children.empty(); }
    bool songsAreItsMix() const override { return true; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;
};

class PlaylistsItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
};

class FiltersItem : public FolderItem {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
};

class GenresItem : public FolderItem, public GatheredFolder {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
    bool gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const override;

private:
    PlayerItem* entryFor(void* object) override;
};

class ArtistsItem : public FolderItem, public GatheredFolder {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
    bool gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const override;

private:
    PlayerItem* entryFor(void* object) override;
};

class AlbumsItem : public FolderItem, public GatheredFolder {
public:
    using FolderItem::FolderItem;
    void refresh(Quillwater::Engine* engine) override;
    bool gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const override;

private:
    PlayerItem* entryFor(void* object) override;
};

class PlaylistItem : public FolderItem, public GatheredSongs {
public:
    PlaylistItem(FolderItem* parent, Quillwater::UserPlaylist* playlist);
    int getItemType() const override { return playlistItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    bool songsPiece(Quillwater::Engine& engine, MenuListing& listing) const override;
    void letGoOfLibrary() override;
    // A song stays only while the playlist, as it stands now, lists it.
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    Quillwater::UserPlaylist* playlist;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;
};

class QW_EXPORT FilterItem : public FolderItem, public MixFolder, public GatheredSongs {
public:
    FilterItem(FolderItem* parent, Quillwater::SongFilter* filter);
    int getItemType() const override { return filterItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    // Its listing is a mix of the songs the filter lets through.
    bool mayList(Quillwater::Engine* engine, const Quillwater::Song& song) const override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return filter != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;
    bool songsPiece(Quillwater::Engine& engine, MenuListing& listing) const override;

    Quillwater::SongFilter* filter;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;
};

class GenreItem : public FolderItem, public GatheredFolder, public GatheredSongs {
public:
    GenreItem(FolderItem* parent, Quillwater::Genre* genre);
    int getItemType() const override { return genreItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    bool gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const override;
    bool songsPiece(Quillwater::Engine& engine, MenuListing& listing) const override;
    void letGoOfLibrary() override;
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    Quillwater::Genre* genre;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;

private:
    PlayerItem* entryFor(void* object) override;
};

class QW_EXPORT ArtistMixItem : public FolderItem, public MixFolder {
public:
    ArtistMixItem(FolderItem* parent, const Quillwater::Artist* artist);
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return children.empty() && artist != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;

    const Quillwater::Artist* artist;
};

class QW_EXPORT AlbumMixItem : public FolderItem, public MixFolder {
public:
    AlbumMixItem(FolderItem* parent, const Quillwater::Album* album);
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return children.empty() && album != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;

    const Quillwater::Album* album;
};

class QW_EXPORT SongMixItem : public FolderItem, public MixFolder {
public:
    SongMixItem(FolderItem* parent, Quillwater::Song* song);
    int getItemType() const override { return mixItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void letGoOfLibrary() override;
    bool mixesOnRefresh() const override { return song != nullptr; }
    void mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                  std::vector<Quillwater::Song*>& out) const override;

    Quillwater::Song* song;
};

class ArtistItem : public FolderItem, public GatheredSongs {
public:
    ArtistItem(FolderItem* parent, Quillwater::Artist* artist, Quillwater::Genre* genre);
    int getItemType() const override { return artistItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    bool songsPiece(Quillwater::Engine& engine, MenuListing& listing) const override;
    void letGoOfLibrary() override;
    void ownedEntries(std::vector<PlayerItem*>& out) const override;
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    Quillwater::Genre* genre;
    Quillwater::Artist* artist;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;

private:
    // One "Mix" folder for the artist's lifetime, emptied at each refresh so
    // its mix is made again when it is next opened.
    std::unique_ptr<ArtistMixItem> mix;
};

class AlbumItem : public FolderItem, public GatheredSongs {
public:
    AlbumItem(FolderItem* parent, const Quillwater::Album* album, const Quillwater::Artist* artist,
              const Quillwater::Genre* genre);
    int getItemType() const override { return albumItemType; }
    void refresh(Quillwater::Engine* engine) override;
    void getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const override;
    bool songsPiece(Quillwater::Engine& engine, MenuListing& listing) const override;
    void letGoOfLibrary() override;
    void ownedEntries(std::vector<PlayerItem*>& out) const override;
    bool wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const override;

    const Quillwater::Genre* genre;
    const Quillwater::Artist* artist;
    const Quillwater::Album* album;

protected:
    std::string placeKey() const override;
    std::wstring currentName() const override;

private:
    // Whether getAll lists the album's song.
    bool albumLists(const Quillwater::Song* song) const;
    std::unique_ptr<AlbumMixItem> mix;
};

struct ArtistItemCompare {
    bool operator()(const PlayerItem* a, const PlayerItem* b) const;
};
struct AlbumItemCompare {
    bool operator()(const PlayerItem* a, const PlayerItem* b) const;
};
