/*
 * Fills the media menu's folders from the library: songs, playlists, filters, genres, artists,
 * albums and mixes. A folder's refresh empties or keeps its children and then lists entries,
 * either straight from the library or from a listing gathered beforehand. MenuGathering makes such
 * a listing piece by piece, over several holds of the library's lock, through the folder's
 * gatherPiece or songsPiece; makeEntries may then make the entries, and handTo, takeMenu or
 * takeSongs pass the result on. It is passed on only while the entry, the library and its marks
 * are those it was read from. Mix folders differ: mixSongs makes the songs, and a later refresh
 * shows those handed over.
 */
#include "media/MenuFolders.h"

#include <algorithm>
#include <iterator>

#include "foundation/Lock.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/PieceRead.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/UserPlaylist.h"
#include "media/PlayerImplementation.h"
#include "media/StableNumbers.h"
#include "mix/MixFunctions.h"
#include "mix/MixSettings.h"

namespace {

// Mix settings of the folder kinds.
constexpr int quickMixSize = 12;
constexpr int quickMixStyle = 20;
constexpr int groupMixSize = 20;
constexpr int groupMixStyle = 40;

// Library names can be null, and building a std::wstring from a null pointer is undefined, so
// names of that kind go through here and come out empty instead.
std::wstring textOf(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// An album "Blue" whose common artist is "Ann" gives "Blue by Ann"; without a common artist the
// title stands alone.
std::wstring albumTitle(const Quillwater::Album* album) {
    std::wstring title = textOf(album->name);
    if (Quillwater::Artist* common = album->getCommonArtist()) title += L" by " + textOf(common->name);
    return title;
}

// The entry is made inside a function passed along, so a SongItem is built only if sharedItem
// calls for one.
PlayerItem* sharedSong(FolderItem* folder, Quillwater::Song* song) {
    return sharedItem(folder, song, [&] { return std::make_unique<SongItem>(folder, song); });
}

// Appends without clearing: each caller empties children first or runs only when they are empty,
// or songs would be listed twice.
void showSongs(FolderItem* folder, const std::vector<Quillwater::Song*>& songs) {
    for (Quillwater::Song* song : songs) folder->children.push_back(sharedSong(folder, song));
}

void quickMix(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out, std::string filter,
              Quillwater::ScoringGap* gap = nullptr) {
    // The seed list goes in empty; the callers differ only in the filter text and the gap they
    // pass.
    std::vector<std::string> noSeeds;
    PlayerImplementation::getPlaylist(engine, out, noSeeds, menuSongSeeds, quickMixSize, 0, quickMixStyle, 0,
                                      std::move(filter), gap);
}

// The settings of an artist's, an album's or a song's "Mix" folder: the
// result becomes the API's current playlist.
Quillwater::MixSettings folderMixSettings(bool keepSeeds, Quillwater::ScoringGap* gap) {
    Quillwater::MixSettings settings;
    settings.style = groupMixStyle;
    settings.size = groupMixSize;
    // The song mix passes true here, the artist and album mixes false.
    settings.keepSeeds = keepSeeds;
    settings.store = true;
    settings.gap = gap;
    return settings;
}

}  // namespace

// Gives the handed songs out once: they are moved into the caller's list, replacing what it held,
// and handed is reset. A second refresh without a new handover finds nothing and leaves the list
// as it was, so a folder that clears its children first then shows none.
void MixFolder::songsForRefresh(std::vector<Quillwater::Song*>& out) {
    if (!handed) return;
    out = std::move(*handed);
    handed.reset();
}

void MenuListing::sort() {
    std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
        const int byName = compareToIgnorePunctuation(a.key.c_str(), b.key.c_str());
        // Names settle the order unless they compare equal and the listing asks for artists too;
        // equal names otherwise count as equivalent, and std::sort promises no order among those.
        if (byName != 0 || !byArtistToo) return byName < 0;
        // Entries without an artist come before those with one, and two without are equivalent, as
        // the ordering must never put each before the other. Three albums "Hits" come out as the
        // one with no common artist, then Ann's, then Bob's.
        if (!a.hasArtist || !b.hasArtist) return !a.hasArtist && b.hasArtist;
        return compareToIgnorePunctuation(a.artistKey.c_str(), b.artistKey.c_str()) < 0;
    });
}

// Takes the cheapest source that still holds: entries already made, else the objects of a handed
// listing, else a walk of its own. The last two append, so refresh clears children before calling.
void GatheredFolder::listEntries(Quillwater::Engine& engine) {
    // GatheredFolder is not itself a FolderItem, so this casts across to the other base of the
    // same object; for an object that has no such base the reference cast throws std::bad_cast.
    auto& children = dynamic_cast<FolderItem&>(*this).children;
    // The made entries are plain pointers. They are used only when there is one for each listed
    // object and no entry was retired since they were made, as a retired one may have been freed.
    if (handed != nullptr && handed->made.size() == handed->entries.size() && handed->madeAt == menuRetirements()) {
        children.assign(handed->made.begin(), handed->made.end());
        return;
    }
    if (handed != nullptr) {
        for (const MenuListing::Entry& entry : handed->entries) children.push_back(entryFor(entry.object));
        return;
    }
    MenuListing whole;
    // The empty body is enough: each call moves the listing on by one piece and returns false with
    // the last. Sorting waits until then, because pieces arrive in the library's order.
    while (gatherPiece(engine, whole)) {
    }
    whole.sort();
    for (const MenuListing::Entry& entry : whole.entries) children.push_back(entryFor(entry.object));
}

void MenuGathering::gather(Quillwater::Engine* engine, QWServer* server, long id,
                           const std::function<void()>& betweenHolds) {
    // For ID 0 the null engine makes the other overload drop the result of an earlier gathering
    // and return at once.
    if (id == 0) {
        gather(nullptr, server, nullptr, false);
        return;
    }
    // The ID is looked up again at each hold instead of keeping the pointer, since the entry can
    // go away while the lock is free.
    gather(engine, server, [id] { return findItem(id); }, false, betweenHolds);
}

void MenuGathering::gather(Quillwater::Engine* engine, QWServer* server,
                           const std::function<const PlayerItem*()>& find, bool songs,
                           const std::function<void()>& betweenHolds) {
    // Everything known of an earlier gathering is dropped before any early return. With entry
    // null, standsFor refuses every request, so a gathering that fails cannot pass on old results.
    library = nullptr;
    entry = nullptr;
    ofSongs = songs;
    listing = {};
    kept.reset();
    if (engine == nullptr || !find) return;
    const std::function<Quillwater::Engine*()> inService = [engine, server] {
        return libraryInService(engine, server);
    };
    // A playlist's file is read before any hold, never under one.
    Quillwater::loadPlaylistsOutsideHold(menuListingLockSite, inService, [&find](Quillwater::Engine& now) {
        // Null for an entry that is no playlist, and then nothing is named. A playlist found is
        // only compared with the library's own list, not followed, until that list is seen to hold
        // it.
        const auto* item = dynamic_cast<const PlaylistItem*>(find());
        std::vector<Quillwater::UserPlaylist*> named;
        if (item != nullptr && item->playlist != nullptr &&
            std::find(now.playlists.begin(), now.playlists.end(), item->playlist) != now.playlists.end())
            named.push_back(item->playlist);
        return named;
    });
    const Quillwater::ReadMarks stood = Quillwater::readInPieces(
        menuListingLockSite, inService, betweenHolds, false, [&](Quillwater::PieceRead& read) {
            // Gathered into a local listing and moved to the member only after a complete walk, so
            // a walk broken off leaves no half listing behind.
            MenuListing gathering;
            gathering.piece = piece;
            const PlayerItem* from = nullptr;
            bool found = true;
            const bool walked = read.pieces([&](Quillwater::Engine& now) {
                // Found anew in each piece, because the lock was free in between and the entry may
                // have been replaced or may be gone.
                const PlayerItem* item = find();
                const auto* folder = dynamic_cast<const GatheredFolder*>(item);
                const auto* songsOf = dynamic_cast<const GatheredSongs*>(item);
                // The entry must offer the kind of listing asked for: its songs, or its child
                // entries. One that does not ends the walk with nothing kept.
                found = songs ? songsOf != nullptr : folder != nullptr;
                if (!found) return false;
                // The first piece fixes which entry is read; each later piece must meet the same
                // one.
                if (from == nullptr) {
                    from = item;
                    // No later library can take its address while the listing is kept.
                    kept = now.weak_from_this().lock();
                } else if (item != from) {
                    // What was gathered may have been freed meanwhile.
                    read.spoil();
                    return false;
                }
                return songs ? songsOf->songsPiece(now, gathering) : folder->gatherPiece(now, gathering);
            });
            if (!walked || !found) return false;
            // Songs keep the order they were walked in, such as a playlist's own order; child
            // entries are sorted by name.
            if (!songs) gathering.sort();
            listing = std::move(gathering);
            entry = from;
            return true;
        });
    // The library and marks the walk was made under are kept beside the listing; standsFor
    // compares both with the present ones before anything is handed on.
    library = stood.library;
    marks = stood.marks;
}

// The same entry is not enough: the kind of listing, the library and its marks must match too, or
// the listed object pointers might no longer belong to what the library holds now. Call it under
// the hold in which the result is used.
bool MenuGathering::standsFor(const PlayerItem* asked, const Quillwater::Engine* in, bool songs) const {
    return asked != nullptr && asked == entry && songs == ofSongs && in != nullptr && in == library &&
           in->marks() == marks;
}

// Entries that takeMenu took out of the player's menu are kept until here, so that call does not
// pay for freeing them; both lists are then freed a portion at a time.
MenuGathering::~MenuGathering() {
    freeInPieces(menuMade, entriesPerHold());
    freeInPieces(replaced, entriesPerHold());
}

// Makes the entries for a finished listing over several holds, so that no single hold grows with
// the length of the list. The result is whole or nothing: one failed check throws away all that
// was made.
void MenuGathering::makeEntries(Quillwater::Engine* engine, QWServer* server,
                                const std::function<PlayerItem*()>& find,
                                const std::function<void()>& betweenHolds) {
    // Entries of an earlier run go first, even when the next line returns, so none can be taken
    // for those of the present listing.
    listing.made.clear();
    freeInPieces(menuMade, entriesPerHold());
    if (entry == nullptr || listing.unread || !find) return;
    uint64_t madeAt = 0;
    bool whole = true;
    for (size_t at = 0; at < listing.entries.size();) {
        // Called before each piece but the first, while the lock is not held: the hold below ends
        // with each turn of the loop.
        if (at > 0 && betweenHolds) betweenHolds();
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        PlayerItem* found = find();
        auto* folder = dynamic_cast<GatheredFolder*>(found);
        // An entry retired since the last piece may have been freed.
        if ((ofSongs ? dynamic_cast<GatheredSongs*>(found) == nullptr : folder == nullptr) ||
            !standsFor(found, libraryInService(engine, server), ofSongs) ||
            (at > 0 && madeAt != menuRetirements())) {
            whole = false;
            break;
        }
        // The count of retirements at the first piece is the measure for all later ones, and is
        // kept so that listEntries and takeMenu can compare it again.
        if (at == 0) madeAt = menuRetirements();
        // The last piece is cut to what is left: with 25 entries and 10 per hold, the pieces end
        // at 10, 20 and 25.
        const size_t end = std::min(listing.entries.size(), at + entriesPerHold());
        for (; at < end; ++at) {
            void* object = listing.entries[at].object;
            // Song entries are made for the player's menu and owned here until takeMenu moves them
            // out. Folder entries come from entryFor and are noted as plain pointers only.
            if (ofSongs)
                menuMade.push_back(menuSongEntry(found, static_cast<Quillwater::Song*>(object)));
            else
                listing.made.push_back(folder->entryFor(object));
        }
    }
    listing.madeAt = menuMadeAt = madeAt;
    if (whole) return;
    // A partial list would pair entries with the wrong length of listing; emptied, it makes
    // listEntries fall back to the listed objects, if these still stand.
    listing.made.clear();
    freeInPieces(menuMade, entriesPerHold());
}

bool MenuGathering::takeMenu(PlayerItem* asked, const Quillwater::Engine* in) {
    // Refuses unless there is one entry for each listed song, none was retired since and the
    // listing still stands. An empty listing is refused too. On false nothing has changed.
    if (menuMade.empty() || menuMade.size() != listing.entries.size() || menuMadeAt != menuRetirements() ||
        !standsFor(asked, in, true))
        return false;
    // setPlayerMenu gives back the entries it replaces. They are stored, not freed here, and the
    // destructor frees them in portions.
    std::vector<std::unique_ptr<PlayerItem>> before = setPlayerMenu(std::move(menuMade));
    // A moved-from vector has no promised content; cleared, it makes a second call return false.
    menuMade.clear();
    replaced.insert(replaced.end(), std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
    return true;
}

MenuGathering::Handed MenuGathering::handTo(PlayerItem* asked, const Quillwater::Engine* in) {
    auto* target = dynamic_cast<GatheredFolder*>(asked);
    if (target == nullptr || !standsFor(asked, in, false)) return Handed(nullptr);
    // The folder is given the listing's address, not a copy, so this gathering has to stay alive
    // and in place while the folder uses it.
    target->useListing(&listing);
    return Handed(target);
}

bool MenuGathering::takeSongs(const PlayerItem* asked, const Quillwater::Engine* in,
                              std::vector<Quillwater::Song*>& out) {
    // An unread listing is refused, so a playlist that could not be read in pieces is not mistaken
    // for an empty one. Songs are appended to what the caller already has.
    if (listing.unread || !standsFor(asked, in, true)) return false;
    for (const MenuListing::Entry& each : listing.entries) out.push_back(static_cast<Quillwater::Song*>(each.object));
    return true;
}

// Walks all pieces in one go, under whatever hold the caller has. The cast back is right because
// songsPiece puts nothing but songs in the listing.
void GatheredSongs::allSongs(Quillwater::Engine& engine, std::vector<Quillwater::Song*>& out) const {
    MenuListing whole;
    while (songsPiece(engine, whole)) {
    }
    for (const MenuListing::Entry& each : whole.entries) out.push_back(static_cast<Quillwater::Song*>(each.object));
}

namespace {

// The next piece of a list of the library's objects; a list whose length
// changed meanwhile is read again from its start.
template <typename List, typename Add>
bool gatherList(const List& list, MenuListing& listing, const Add& add) {
    // Keeping the old position in a list that grew or shrank could skip or repeat items, so a
    // changed length drops the entries gathered so far and starts again.
    if (listing.total != list.size()) {
        listing.entries.clear();
        listing.next = 0;
        listing.total = list.size();
    }
    // A list of 250 with pieces of 100 is read up to 100, 200 and 250, and the third call returns
    // false. The piece must be above 0, or next would never move and the caller's loop never end.
    const size_t end = std::min(list.size(), listing.next + listing.piece);
    for (size_t i = listing.next; i < end; ++i) add(list[i]);
    // Counts items of the list, not entries: add may leave an item out or make several entries of
    // one.
    listing.next = end;
    return end < list.size();
}

}  // namespace

bool TracksItem::gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    // The position is kept in listing.place, which walkSongs moves on, not in the next and total
    // that gatherList uses.
    return Quillwater::walkSongs(engine, listing.place, listing.piece, [&](Quillwater::Song* song) {
        // As a song entry is named.
        std::wstring name = textOf(song->title) + L" / ";
        // A song "Home" by Ann is sorted as "Home / Ann"; without an artist the key ends after the
        // slash.
        if (song->artist != nullptr) name += textOf(song->artist->name);
        listing.entries.push_back({song, std::move(name), {}, false});
    });
}

// The pointer comes back untyped, so the cast must name the very type that gatherPiece stored.
// This holds for each entryFor here: change one of the pair and the other must follow.
PlayerItem* TracksItem::entryFor(void* object) {
    return sharedSong(this, static_cast<Quillwater::Song*>(object));
}

void TracksItem::refresh(Quillwater::Engine* engine) {
    // Cleared before the library is checked, so without a library the folder is empty instead of
    // showing old entries.
    children.clear();
    if (engine == nullptr) return;
    listEntries(*engine);
}

void InstantMixItem::refresh(Quillwater::Engine*) {
    // The mix shown stays the same over repeated refreshes until clearMix empties the folder.
    if (!children.empty()) return;
    std::vector<Quillwater::Song*> songs;
    songsForRefresh(songs);
    // These entries belong to this folder and are not shared through sharedItem, which is why
    // clearMix has to drop them itself.
    for (Quillwater::Song* song : songs) addOwnEntry(std::make_unique<SongItem>(this, song));
}

void InstantMixItem::mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                              std::vector<Quillwater::Song*>& out) const {
    quickMix(engine, out, "", gap);
}

void InstantMixItem::getAll(Quillwater::Engine*, std::vector<Quillwater::Song*>& out) const {
    // The songs it shows: a new mix is made only outside the lock.
    for (const PlayerItem* child : children)
        if (child->isSong() && static_cast<const SongItem*>(child)->song != nullptr)
            out.push_back(static_cast<const SongItem*>(child)->song);
}

// Leaves the folder empty, which is what lets the next refresh take newly handed songs.
void InstantMixItem::clearMix() {
    dropOwnEntries();
    children.clear();
}

void PlaylistsItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    if (engine == nullptr) return;
    // Playlists, like the filters below, stay in the library's own order; nothing sorts them.
    for (Quillwater::UserPlaylist* playlist : engine->playlists)
        children.push_back(sharedItem(this, playlist, [&] { return std::make_unique<PlaylistItem>(this, playlist); }));
}

void FiltersItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    if (engine == nullptr) return;
    for (Quillwater::SongFilter* filter : engine->filters)
        children.push_back(sharedItem(this, filter, [&] { return std::make_unique<FilterItem>(this, filter); }));
}

bool GenresItem::gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    return gatherList(engine.genres, listing, [&](Quillwater::Genre* genre) {
        listing.entries.push_back({genre, textOf(genre->name), {}, false});
    });
}

PlayerItem* GenresItem::entryFor(void* object) {
    auto* genre = static_cast<Quillwater::Genre*>(object);
    return sharedItem(this, genre, [&] { return std::make_unique<GenreItem>(this, genre); });
}

void GenresItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    if (engine == nullptr) return;
    listEntries(*engine);
}

bool ArtistsItem::gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    return gatherList(engine.artists, listing, [&](Quillwater::Artist* artist) {
        // Leaves out this artist only. It still counts as read in gatherList, so the position
        // moves past it.
        if ((artist->flags & Quillwater::artistHidden) != 0) return;
        listing.entries.push_back({artist, artist->getSortName(), {}, false});
    });
}

PlayerItem* ArtistsItem::entryFor(void* object) {
    auto* artist = static_cast<Quillwater::Artist*>(object);
    // No genre is given, so the artist's folder lists all of the artist's albums; GenreItem passes
    // its own genre instead.
    return sharedItem(this, artist, [&] { return std::make_unique<ArtistItem>(this, artist, nullptr); });
}

void ArtistsItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    if (engine == nullptr) return;
    listEntries(*engine);
}

bool AlbumsItem::gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    // Set with each piece because every gathering starts from a fresh listing; sort reads it once
    // the walk is done.
    listing.byArtistToo = true;
    return gatherList(engine.albums, listing, [&](Quillwater::Album* album) {
        const Quillwater::Artist* common = album->getCommonArtist();
        // The flag is kept apart from the key so that an album without a common artist differs
        // from one whose artist has an empty sort name.
        listing.entries.push_back(
            {album, album->getSortName(), common != nullptr ? common->getSortName() : std::wstring(), common != nullptr});
    });
}

PlayerItem* AlbumsItem::entryFor(void* object) {
    auto* album = static_cast<Quillwater::Album*>(object);
    // Null artist and genre mean no narrowing: the folder shows each song of the album.
    return sharedItem(this, album, [&] { return std::make_unique<AlbumItem>(this, album, nullptr, nullptr); });
}

void AlbumsItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    if (engine == nullptr) return;
    listEntries(*engine);
}

// The playlist must not be null, as its name is read at once for the base. That name is a copy;
// currentName asks the playlist again while it is held.
PlaylistItem::PlaylistItem(FolderItem* parent, Quillwater::UserPlaylist* playlist)
    : FolderItem(parent, textOf(playlist->name)), playlist(playlist) {
    refer(playlist);
}

void PlaylistItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    std::vector<Quillwater::Song*> songs;
    getAll(engine, songs);
    showSongs(this, songs);
}

void PlaylistItem::getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const {
    // Its file was read before the hold (MenuGathering::gather): one that
    // could not be read lists nothing.
    if (engine == nullptr || playlist == nullptr) return;
    // Read into a list of its own and then appended, so that what the caller's list already holds
    // stays, whatever getSongs does with the list it fills.
    std::vector<Quillwater::Song*> songs;
    playlist->getSongs(songs, engine);
    out.insert(out.end(), songs.begin(), songs.end());
}

bool PlaylistItem::songsPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    if (playlist == nullptr) return false;
    // Not loaded (its file could not be read before the holds): left to
    // getAll, under the lock alone.
    if (!playlist->isLoaded(false)) {
        // Marks the empty listing as not read: takeSongs then refuses it and makeEntries makes
        // nothing from it.
        listing.unread = true;
        return false;
    }
    return gatherList(playlist->references, listing, [&](const std::unique_ptr<Quillwater::SongReference>& reference) {
        // A reference that yields no song is passed over, so there may be fewer entries than
        // references.
        if (Quillwater::Song* song = reference->getSong(&engine)) listing.entries.push_back({song, {}, {}, false});
    });
}

bool PlaylistItem::wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const {
    const auto* listed = dynamic_cast<const SongItem*>(&entry);
    // An entry that is no song, or has no song any more, is not judged here and passes. A real
    // song without a library or playlist to ask does not.
    if (listed == nullptr || listed->song == nullptr) return true;
    if (engine == nullptr || playlist == nullptr) return false;
    return playlist->contains(listed->song);
}

FilterItem::FilterItem(FolderItem* parent, Quillwater::SongFilter* filter)
    : FolderItem(parent, filter->name), filter(filter) {
    refer(filter);
}

void FilterItem::refresh(Quillwater::Engine*) {
    children.clear();
    if (filter == nullptr) return;
    std::vector<Quillwater::Song*> songs;
    // The folder shows a short mix handed over beforehand, not all matching songs; getAll gives
    // those.
    songsForRefresh(songs);
    showSongs(this, songs);
}

void FilterItem::mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                          std::vector<Quillwater::Song*>& out) const {
    if (filter == nullptr) return;
    quickMix(engine, out, squash(filter->name.c_str()), gap);
}

// Walks the whole library for the songs the filter accepts, so the result is usually far longer
// than the mix the folder shows.
void FilterItem::getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const {
    if (engine != nullptr) allSongs(*engine, out);
}

bool FilterItem::songsPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    if (filter == nullptr) return false;
    return Quillwater::walkSongs(engine, listing.place, listing.piece, [&](Quillwater::Song* song) {
        if (filter->applyFilter(&engine, song)) listing.entries.push_back({song, {}, {}, false});
    });
}

GenreItem::GenreItem(FolderItem* parent, Quillwater::Genre* genre)
    : FolderItem(parent, textOf(genre->name)), genre(genre) {
    refer(genre);
}

void GenreItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    if (engine == nullptr || genre == nullptr) return;
    listEntries(*engine);
}

bool GenreItem::gatherPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    if (genre == nullptr) return false;
    // Made once for a piece and used for all its artists; the genre is its only narrowing.
    Quillwater::EngineFilter browse(&engine, nullptr, genre);
    return gatherList(engine.artists, listing, [&](Quillwater::Artist* artist) {
        if (browse.checkArtist(*artist)) listing.entries.push_back({artist, artist->getSortName(), {}, false});
    });
}

PlayerItem* GenreItem::entryFor(void* object) {
    auto* artist = static_cast<Quillwater::Artist*>(object);
    // The genre goes along, so the artist's folder below lists only albums that hold a song of
    // this artist in this genre.
    return sharedItem(this, artist, [&] { return std::make_unique<ArtistItem>(this, artist, genre); });
}

void GenreItem::getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const {
    if (engine != nullptr) allSongs(*engine, out);
}

bool GenreItem::songsPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    if (genre == nullptr) return false;
    return Quillwater::walkSongs(engine, listing.place, listing.piece, [&](Quillwater::Song* song) {
        if (song->genre == genre) listing.entries.push_back({song, {}, {}, false});
    });
}

ArtistItem::ArtistItem(FolderItem* parent, Quillwater::Artist* artist, Quillwater::Genre* genre)
    : FolderItem(parent, textOf(artist->name)), genre(genre), artist(artist) {
    refer(artist);
    refer(genre);
}

void ArtistItem::refresh(Quillwater::Engine*) {
    children.clear();
    if (artist == nullptr) return;
    for (Quillwater::Album* album : artist->albums) {
        if (genre != nullptr) {
            // One song must match both. An album with a rock song by this artist and a jazz song
            // by another is not listed for the artist under jazz.
            bool holds = std::any_of(album->songs.begin(), album->songs.end(), [&](const Quillwater::Song* song) {
                return song->artist == artist && song->genre == genre;
            });
            if (!holds) continue;
        }
        // The genre chose the album but is not passed on: the album's folder narrows by artist
        // alone.
        children.push_back(
            sharedItem(this, album, [&] { return std::make_unique<AlbumItem>(this, album, artist, nullptr); }));
    }
    // Sorted before the mix is put in, because AlbumItemCompare casts each child to AlbumItem and
    // the mix is not one.
    std::sort(children.begin(), children.end(), AlbumItemCompare());
    if (mix == nullptr) mix = std::make_unique<ArtistMixItem>(this, artist);
    // The mix folder is made once and reused. Its refresh returns early while it has children, so
    // without this it would go on showing its old songs.
    mix->children.clear();
    // Put first, ahead of the sorted albums. The list holds a plain pointer; the mix member keeps
    // the ownership.
    children.insert(children.begin(), mix.get());
}

void ArtistItem::getAll(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out) const {
    if (artist == nullptr) return;
    std::vector<Quillwater::Song*> songs;
    if (genre != nullptr) {
        Quillwater::EngineFilter browse(engine, nullptr, genre);
        // The filter is a local passed by address, which is enough since the songs are copied out
        // before it goes.
        songs = artist->getSongs(&browse);
    } else {
        songs = artist->getSongs(nullptr);
    }
    out.insert(out.end(), songs.begin(), songs.end());
}

bool ArtistItem::songsPiece(Quillwater::Engine& engine, MenuListing& listing) const {
    if (artist == nullptr) return false;
    std::unique_ptr<Quillwater::EngineFilter> browse;
    // Made only for a genre; when it is null, the test below lets songs of every genre through.
    if (genre != nullptr) browse = std::make_unique<Quillwater::EngineFilter>(&engine, nullptr, genre);
    // As getAll reads them: album by album.
    return gatherList(artist->albums, listing, [&](Quillwater::Album* album) {
        for (Quillwater::Song* song : album->songs)
            if (song->containsArtist(artist, Quillwater::showInArtistList) && (browse == nullptr || browse->checkSong(*song)))
                listing.entries.push_back({song, {}, {}, false});
    });
}

AlbumItem::AlbumItem(FolderItem* parent, const Quillwater::Album* album, const Quillwater::Artist* artist,
                     const Quillwater::Genre* genre)
    : FolderItem(parent, albumTitle(album)), genre(genre), artist(artist), album(album) {
    refer(album);
    refer(artist);
    refer(genre);
}

// The songs come from getAll, so the folder shows what it hands out for playing, in the album's
// order, with the mix set before them. The mix is emptied for the same reason as in
// ArtistItem::refresh.
void AlbumItem::refresh(Quillwater::Engine* engine) {
    children.clear();
    if (album == nullptr) return;
    std::vector<Quillwater::Song*> songs;
    getAll(engine, songs);
    showSongs(this, songs);
    if (mix == nullptr) mix = std::make_unique<AlbumMixItem>(this, album);
    mix->children.clear();
    children.insert(children.begin(), mix.get());
}

void AlbumItem::getAll(Quillwater::Engine*, std::vector<Quillwater::Song*>& out) const {
    if (album == nullptr) return;
    for (Quillwater::Song* song : album->songs)
        if (albumLists(song)) out.push_back(song);
}

// The one test behind both getAll and songsPiece, so the two cannot drift apart. A null artist or
// genre does not narrow; with both set, a song must match both.
bool AlbumItem::albumLists(const Quillwater::Song* song) const {
    return (artist == nullptr || song->artist == artist) && (genre == nullptr || song->genre == genre);
}

bool AlbumItem::songsPiece(Quillwater::Engine&, MenuListing& listing) const {
    if (album == nullptr) return false;
    return gatherList(album->songs, listing, [&](Quillwater::Song* song) {
        if (albumLists(song)) listing.entries.push_back({song, {}, {}, false});
    });
}

ArtistMixItem::ArtistMixItem(FolderItem* parent, const Quillwater::Artist* artist)
    : FolderItem(parent, L"Mix"), artist(artist) {
    refer(artist);
}

void ArtistMixItem::refresh(Quillwater::Engine* engine) {
    // Songs once shown stay until the artist's folder is refreshed, which empties this one.
    // AlbumMixItem works the same way under its album.
    if (!children.empty() || engine == nullptr || artist == nullptr) return;
    std::vector<Quillwater::Song*> songs;
    songsForRefresh(songs);
    showSongs(this, songs);
}

void ArtistMixItem::mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                             std::vector<Quillwater::Song*>& out) const {
    if (engine == nullptr || artist == nullptr) return;
    std::vector<const Quillwater::Artist*> seeds{artist};
    Quillwater::mix(engine, seeds, out, folderMixSettings(false, gap));
}

AlbumMixItem::AlbumMixItem(FolderItem* parent, const Quillwater::Album* album)
    : FolderItem(parent, L"Mix"), album(album) {
    refer(album);
}

void AlbumMixItem::refresh(Quillwater::Engine* engine) {
    if (!children.empty() || engine == nullptr || album == nullptr) return;
    std::vector<Quillwater::Song*> songs;
    songsForRefresh(songs);
    showSongs(this, songs);
}

void AlbumMixItem::mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                            std::vector<Quillwater::Song*>& out) const {
    if (engine == nullptr || album == nullptr) return;
    std::vector<const Quillwater::Album*> seeds{album};
    Quillwater::mix(engine, seeds, out, folderMixSettings(false, gap));
}

SongMixItem::SongMixItem(FolderItem* parent, Quillwater::Song* song) : FolderItem(parent, L"Mix"), song(song) {
    refer(song);
}

void SongMixItem::refresh(Quillwater::Engine* engine) {
    // Unlike the artist and album mixes, this one is emptied at every refresh, so it shows songs
    // only when some were handed over since the last.
    children.clear();
    if (engine == nullptr || song == nullptr) return;
    std::vector<Quillwater::Song*> songs;
    songsForRefresh(songs);
    showSongs(this, songs);
}

void SongMixItem::mixSongs(Quillwater::Engine* engine, Quillwater::ScoringGap* gap,
                           std::vector<Quillwater::Song*>& out) const {
    if (engine == nullptr || song == nullptr) return;
    // The seed list is of the base type MusicData, to which the song pointer converts by itself.
    std::vector<Quillwater::MusicData*> seeds{song};
    Quillwater::mix(engine, seeds, out, folderMixSettings(true, gap));
}

// From here on the entry may outlive the library, so its pointers are nulled and not followed
// again. The methods of these folders test for null and fall back to the base's key, the stored
// name or an empty list. A new library pointer in a folder has to be nulled in its letGoOfLibrary
// too.
void PlaylistItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    playlist = nullptr;
}

void FilterItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    filter = nullptr;
}

void GenreItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    genre = nullptr;
}

void ArtistItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    genre = nullptr;
    artist = nullptr;
}

void ArtistItem::ownedEntries(std::vector<PlayerItem*>& out) const {
    FolderItem::ownedEntries(out);
    // The mix is held in a member of its own, apart from what the base reports, so a caller going
    // through the owned entries would miss it without this line.
    if (mix != nullptr) out.push_back(mix.get());
}

void AlbumItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    genre = nullptr;
    artist = nullptr;
    album = nullptr;
}

void AlbumItem::ownedEntries(std::vector<PlayerItem*>& out) const {
    FolderItem::ownedEntries(out);
    if (mix != nullptr) out.push_back(mix.get());
}

void ArtistMixItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    artist = nullptr;
}

void AlbumMixItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    album = nullptr;
}

void SongMixItem::letGoOfLibrary() {
    FolderItem::letGoOfLibrary();
    song = nullptr;
}

// The key is the playlist's identity while it is held, so it does not hang on the folder's
// position; after letGoOfLibrary the base's key is used. The other placeKey methods follow the
// same pattern.
std::string PlaylistItem::placeKey() const {
    return playlist != nullptr ? identityOf(*playlist) : FolderItem::placeKey();
}

std::string FilterItem::placeKey() const {
    return filter != nullptr ? identityOf(*filter) : FolderItem::placeKey();
}

// Asks the filter itself, not the children: the folder shows only a mix, and any accepted song
// might be in the next one.
bool FilterItem::mayList(Quillwater::Engine* engine, const Quillwater::Song& song) const {
    return engine != nullptr && filter != nullptr && filter->applyFilter(engine, &song);
}

std::string GenreItem::placeKey() const {
    return genre != nullptr ? identityOf(*genre) : FolderItem::placeKey();
}

std::string ArtistItem::placeKey() const {
    return artist != nullptr ? identityOf(*artist) : FolderItem::placeKey();
}

std::string AlbumItem::placeKey() const {
    return album != nullptr ? identityOf(*album) : FolderItem::placeKey();
}

// Both entries must be ArtistItems that still hold their artist: the casts are unchecked and the
// pointers are followed without a test.
bool ArtistItemCompare::operator()(const PlayerItem* a, const PlayerItem* b) const {
    auto* left = static_cast<const ArtistItem*>(a);
    auto* right = static_cast<const ArtistItem*>(b);
    return compareToIgnorePunctuation(left->artist->getSortName().c_str(), right->artist->getSortName().c_str()) < 0;
}

// Gives the same order as MenuListing::sort does for albums: by name, then those without a common
// artist, then by artist. Both entries must be AlbumItems that still hold their album.
bool AlbumItemCompare::operator()(const PlayerItem* a, const PlayerItem* b) const {
    const Quillwater::Album* left = static_cast<const AlbumItem*>(a)->album;
    const Quillwater::Album* right = static_cast<const AlbumItem*>(b)->album;
    int byName = compareToIgnorePunctuation(left->getSortName().c_str(), right->getSortName().c_str());
    if (byName != 0) return byName < 0;
    Quillwater::Artist* leftArtist = left->getCommonArtist();
    Quillwater::Artist* rightArtist = right->getCommonArtist();
    // With both artists missing this is false either way round, so the two count as equivalent, as
    // std::sort requires.
    if (leftArtist == nullptr || rightArtist == nullptr) return leftArtist == nullptr && rightArtist != nullptr;
    return compareToIgnorePunctuation(leftArtist->getSortName().c_str(), rightArtist->getSortName().c_str()) < 0;
}

// Reads the name from the playlist each time, so a rename shows without making the entry anew; the
// name stored at construction serves once the playlist is let go.
std::wstring PlaylistItem::currentName() const {
    return playlist != nullptr ? textOf(playlist->name) : name;
}

std::wstring FilterItem::currentName() const {
    return filter != nullptr ? filter->name : name;
}

std::wstring GenreItem::currentName() const {
    return genre != nullptr ? textOf(genre->name) : name;
}

std::wstring ArtistItem::currentName() const {
    return artist != nullptr ? textOf(artist->name) : name;
}

std::wstring AlbumItem::currentName() const {
    return album != nullptr ? albumTitle(album) : name;
}

bool GenreItem::wouldList(Quillwater::Engine* engine, const PlayerItem& entry) const {
    const auto* listed = dynamic_cast<const ArtistItem*>(&entry);
    if (listed == nullptr || listed->artist == nullptr || genre == nullptr) return true;
    // The same test gatherPiece applies, so an artist passes here exactly when the genre's listing
    // would include it.
    return Quillwater::EngineFilter(engine, nullptr, genre).checkArtist(*listed->artist);
}

bool ArtistItem::wouldList(Quillwater::Engine*, const PlayerItem& entry) const {
    const auto* listed = dynamic_cast<const AlbumItem*>(&entry);
    // The "Mix" entry is no AlbumItem and so passes here, as it should: refresh always puts it in.
    if (listed == nullptr || listed->album == nullptr || artist == nullptr) return true;
    const Quillwater::Album* album = listed->album;
    // As refresh lists them.
    if (genre == nullptr) return std::find(artist->albums.begin(), artist->albums.end(), album) != artist->albums.end();
    // Has to stay the same test as in refresh, or an album could be shown there and denied here.
    return std::any_of(album->songs.begin(), album->songs.end(), [&](const Quillwater::Song* song) {
        return song->artist == artist && song->genre == genre;
    });
}

bool AlbumItem::wouldList(Quillwater::Engine*, const PlayerItem& entry) const {
    const auto* listed = dynamic_cast<const SongItem*>(&entry);
    if (listed == nullptr || listed->song == nullptr || album == nullptr) return true;
    const Quillwater::Song* song = listed->song;
    // Checks the song's own album pointer instead of searching the album's songs; artist and genre
    // narrow as in albumLists.
    return song->album == album && (artist == nullptr || song->artist == artist) &&
           (genre == nullptr || song->genre == genre);
}
