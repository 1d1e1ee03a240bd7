/*
 * Holds the library's songs, albums, artists, genres, playlists and filters, and finds, creates,
 * hides and removes them. Songs, artists and albums are found and inserted by binary search, so
 * each of these lists must stay in the order its comparison expects. Removing a song also removes
 * its genre, album and artists once they are no longer needed, and listeners hear of a removal
 * before the object goes. Counters rise with changes and removals, so that code holding pointers
 * or results can tell when these are out of date.
 */
#include "library/model/Engine.h"
#include "library/scan/Refresher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>

#include "foundation/FileIdentity.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/distance/Calibration.h"
#include "library/cache/DeviceRecordHooks.h"
#include "library/model/EngineListener.h"
#include "library/model/ExpressionHooks.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/LayoutFields.h"
#include "library/model/OwnedFields.h"
#include "library/model/RandomStream.h"
#include "library/cache/LibraryCache.h"
#include "library/model/RemovalListener.h"
#include "library/cache/ServiceRecordHooks.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Song.h"
#include "library/scan/Duplicates.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"

namespace Quillwater {

// Never freed: engine threads still at work while the process ends hold it.
Lock& innerLock = *new Lock;
// Chooses the artists that resetFilter shows: 1 the song's main artist, 14 to 17 the contributor
// named by contributorField, -1 each artist that getArtists reports. With another value the
// artists stay hidden.
int showInArtistList = 1;

namespace {

// The song custom field that holds the artist of an artist-list mode
// (14 composer, 15 conductor, 16 orchestra, 17 lyricist); 0 for other modes.
int contributorField(int mode) {
    switch (mode) {
    case 14: return SongCustomField::composer;
    case 15: return SongCustomField::conductor;
    case 16: return SongCustomField::orchestra;
    case 17: return SongCustomField::lyricist;
    default: return 0;
    }
}

Artist* contributor(const Song* song, int field) {
    return static_cast<Artist*>(song->getCustomField(field));
}

// The song passes the filter; without one every song passes.
bool passes(SongFilter* filter, Engine* engine, const Song* song) {
    return filter == nullptr || filter->applyFilter(engine, song);
}

// Frees what is left in one of the library's lists.
template <typename T>
void deleteEach(std::vector<T*>& list) noexcept {
    // The lists keep the raw element type that every layer and the desktop
    // client walk; removal frees their objects one by one through selfDestruct.
    for (T* object : list) delete object;
    list.clear();
}

// The references of a new playlist, from its file as read.
bool readPlaylistContents(Engine& engine, UserPlaylist& playlist, const PlaylistText& read) {
    return Refresher(engine).refreshContents(&playlist, read);
}

}  // namespace

Engine::Engine(EngineListener* listener, bool secondary, bool ownerTag)
    : ownerTag(ownerTag), secondary(secondary), engineListener(listener) {}

Engine::~Engine() {
    if (lyrics != nullptr) {
        // The lyrics must let go of the songs while these still exist; deleteEach frees them
        // further down.
        for (Song* song : songs) lyrics->removeSong(song);
        replaceOwned(lyrics, nullptr);
    }
    // Plain deletion: at the end no listener is told and no peer released.
    deleteEach(artists);
    deleteEach(albums);
    deleteEach(genres);
    deleteEach(songs);
    deleteEach(serviceArtists);
    deleteEach(playlists);
    deleteEach(deletedPlaylists);
    deleteEach(filters);
    for (Feed* feed : feedSubscriptions) serviceRecordHooks().deleteFeed(feed);
    deleteEach(watchFolders);
    archive.reset();
    replaceOwnedText(file, nullptr);
    clearCustomFields();
}

ColumnLayout* Engine::getColumnLayout() const {
    return static_cast<ColumnLayout*>(getCustomField(columnLayoutField));
}

// The container takes the layout over. Null removes the field, and setting the layout already held
// leaves it alive.
void Engine::setColumnLayout(ColumnLayout* layout) {
    setCustomField(columnLayoutField, layout);
}

// ---- small accessors ----

void Engine::setFile(const wchar_t* path) {
    setOwnedText(file, path);
}

// A snapshot to compare with a later one. The generation rises when a song is removed, the link
// generation when an album, artist or genre is, and the change count with each setDirty; the sizes
// move on additions too.
LibraryMarks Engine::marks() const {
    return {generation.load(), linkGeneration.load(), changeCount.load(), songs.size(),
            albums.size(),     artists.size(),        genres.size()};
}

void Engine::setDirty(bool work) {
    lastChange = currentTime();
    changeCount.fetch_add(1);
    dirty = true;
    // Only ever switched on here: a later setDirty(false) does not take back work that an earlier
    // call asked for.
    needsWork |= work;
}

bool Engine::isDirty() const {
    // Changed device settings make the engine dirty even when setDirty was not called.
    if (diskSettings != nullptr && deviceRecordHooks().changed(diskSettings)) return true;
    return dirty;
}

Engine::SongCounts Engine::countSongs() const {
    // Read first: a change noted during the count makes the next one count again.
    const uint64_t generation = analysisGeneration();
    std::lock_guard<std::mutex> hold(songCountsLock);
    // The kept counts hold only for the same generation and the same list. Its address and length
    // are compared too, which catches a list that was swapped or has grown without a new
    // generation.
    if (generation == songCountsGeneration && songs.data() == songCountsList && songs.size() == songCountsLength)
        return songCounts;
    SongCounts counts;
    for (const Song* song : songs) {
        // Empty slots are skipped, so the song count can be lower than songs.size().
        if (song == nullptr) continue;
        ++counts.songs;
        if (song->hasData()) ++counts.analysed;
    }
    songCounts = counts;
    songCountsGeneration = generation;
    songCountsList = songs.data();
    songCountsLength = songs.size();
    return counts;
}

void Engine::updateContentID() {
    contentId = currentTime();
}

bool Engine::setRestrictAlbumsToDirectories(bool on) {
    if (restrictAlbumsToDirectories == on) return false;
    restrictAlbumsToDirectories = on;
    setDirty(false);
    return true;
}

// An engine without a listener has no client and no player, so callers must expect null from both.
Client* Engine::getClient() const {
    return engineListener == nullptr ? nullptr : engineListener->getClient();
}

PlayerController* Engine::getPlayer() const {
    return engineListener == nullptr ? nullptr : engineListener->getPlayer();
}

void Engine::check_Progress(Song* song, int status, void* ctx) {
    if (engineListener != nullptr) engineListener->checkProgress(this, song, status, ctx);
}

// ---- lookups ----

Song* Engine::getSongByFile(const wchar_t* folder, const wchar_t* fileName) const {
    if (folder == nullptr || fileName == nullptr) return nullptr;
    // Compared with a key, not a probe song: a probe's end would tell the
    // removal listeners, which take the engine lock exclusively under a
    // reader's share.
    const SongFileKey key{folder, fileName};
    auto it = std::lower_bound(songs.begin(), songs.end(), key, SongFileCompare());
    if (it == songs.end()) return nullptr;
    Song* song = *it;
    if (song->folder == nullptr || song->fileName == nullptr) return nullptr;
    // lower_bound gives the first song that is not ordered before the key. For an unknown file
    // that is some neighbour, which this comparison turns away.
    if (SongFileCompare::compare({song->folder, song->fileName}, key) != 0) return nullptr;
    return song;
}

// Notes the song's file and the current generation along with the pointer, which is what
// findSongAgainOrNull needs to decide whether the pointer may still be followed.
HeldSong Engine::hold(Song* song) const {
    if (song == nullptr) return {};
    return HeldSong{song, song->folder, song->fileName, generation.load(std::memory_order_acquire)};
}

Song* Engine::findSongAgainOrNull(const HeldSong& held) const {
    if (held.song == nullptr) return nullptr;
    // remove(Song*) raises the generation before it frees a song, so with an unchanged number the
    // pointer still stands. Otherwise it is not touched at all: the file is looked up again, which
    // gives the song now listed there or null.
    if (generation.load(std::memory_order_acquire) == held.generation) return held.song;
    return getSongByFile(held.folder, held.fileName);
}

Song* Engine::getSong(std::wstring fullPath) const {
    // Only '/' separates: '\\' is an ordinary character of a file name here.
    size_t slash = fullPath.rfind(L'/');
    if (slash == std::wstring::npos) return nullptr;
    // The folder goes without its final slash: "/music/abba/one.mp3" is looked up as "/music/abba"
    // and "one.mp3". A path without a slash was answered with null above.
    return getSongByFile(fullPath.substr(0, slash).c_str(), fullPath.substr(slash + 1).c_str());
}

// The list is not sorted by fingerprint, so this walks all songs until one fits. The flag is
// tested first, as a song without it has no puid worth comparing.
Song* Engine::getSong(const unsigned char* id) const {
    if (id == nullptr) return nullptr;
    for (Song* song : songs)
        if ((song->flags & songHasFingerprint) != 0 && std::memcmp(song->puid, id, sizeof song->puid) == 0)
            return song;
    return nullptr;
}

Song* Engine::getSong(const wchar_t* artistName, const wchar_t* title, int seconds, void* ctx) {
    Artist* artist = getArtist(artistName, ctx);
    if (artist == nullptr) return nullptr;
    Song* best = nullptr;
    for (Song* song : artist->getSongs(nullptr)) {
        if (compareToIgnorePunctuation(song->title, title) != 0) continue;
        // Lengths may differ by up to 9 seconds: a request for 200 accepts songs of 191 to 209.
        if (std::abs(song->seconds - seconds) > 9) continue;
        // The first match is kept until a later one is processed or has data. A processed song
        // ends the search, since nothing better can follow.
        if (best == nullptr || (song->flags & songProcessed) != 0 || song->hasData()) best = song;
        if ((best->flags & songProcessed) != 0) break;
    }
    // The archive is asked only when no processed song was found here. Its song wins if there was
    // no match at all or if it is processed itself; otherwise the library's own song stays.
    if (best == nullptr || (best->flags & songProcessed) == 0) {
        getArchive(ctx);
        if (archive != nullptr) {
            Song* archived = archive->getSong(artistName, title, seconds, ctx);
            if (archived != nullptr && (best == nullptr || (archived->flags & songProcessed) != 0)) best = archived;
        }
    }
    return best;
}

int Engine::indexOf(const Song* song) const {
    if (song == nullptr) return -1;
    // Equal keys are possible (names differing only in case on a case-sensitive
    // file system), so every slot of the equal range is looked at.
    auto range = std::equal_range(songs.begin(), songs.end(), const_cast<Song*>(song), SongFileCompare());
    for (auto it = range.first; it != range.second; ++it)
        if (*it == song) return static_cast<int>(it - songs.begin());
    return -1;
}

// Searched by address from the front, so the answer does not depend on which sort order is in
// force.
int Engine::indexOf(const Artist* artist) const {
    auto it = std::find(artists.begin(), artists.end(), artist);
    return it == artists.end() ? -1 : static_cast<int>(it - artists.begin());
}

int Engine::indexOf(const Album* album) const {
    auto it = std::find(albums.begin(), albums.end(), album);
    return it == albums.end() ? -1 : static_cast<int>(it - albums.begin());
}

// Gives the first place not ordered before the name: the artist itself if it is known, otherwise
// the spot where createArtist inserts it. The comparison has to be the one the list is sorted by,
// so artistSort picks it.
std::vector<Artist*>::const_iterator Engine::artistPlace(const wchar_t* name) const {
    const ArtistNameKey key{name};
    if (artistSort == 0) return std::lower_bound(artists.begin(), artists.end(), key, ArtistSmushCompare());
    return std::lower_bound(artists.begin(), artists.end(), key, ArtistFullCompare());
}

// The name must not be null: getArtist turns null away, and createArtist replaces it with the
// empty text.
Artist* Engine::findArtist(const wchar_t* name) const {
    // Compared with a key, not a probe artist: a probe's end would tell the
    // removal listeners, which take the engine lock exclusively under a
    // reader's share.
    auto it = artistPlace(name);
    if (it == artists.end()) return nullptr;
    const ArtistNameKey key{name};
    const ArtistNameKey found{(*it)->name};
    // Equality follows the sort order. With artistSort 0, names that ArtistSmushCompare holds
    // equal are one artist; otherwise each character must agree, so "Abba" and "ABBA" are two.
    bool same = artistSort == 0 ? ArtistSmushCompare::compare(found, key) == 0
                                : std::wcscmp(found.name == nullptr ? L"" : found.name, name) == 0;
    return same ? *it : nullptr;
}

Artist* Engine::getArtist(const wchar_t* name, void*) const {
    if (name == nullptr) return nullptr;
    return findArtist(name);
}

// Adds to the list without emptying it, so true can also come from artists the caller had put
// there before.
bool Engine::getArtists(int serviceId, std::vector<Artist*>& out) const {
    for (Artist* artist : artists)
        if (artist->serviceId == serviceId) out.push_back(artist);
    return !out.empty();
}

Genre* Engine::getGenreByName(std::wstring name) const {
    for (Genre* genre : genres)
        if (genre->name != nullptr && wcscasecmp(genre->name, name.c_str()) == 0) return genre;
    return nullptr;
}

UserPlaylist* Engine::getPlaylistByFile(const wchar_t* path) const {
    if (path == nullptr) return nullptr;
    for (UserPlaylist* playlist : playlists)
        if (playlist->fullPath != nullptr && wcscasecmp(playlist->fullPath, path) == 0) return playlist;
    return nullptr;
}

// Case matters for filter names, unlike genre names and playlist paths, which are compared
// ignoring case.
SongFilter* Engine::getFilterByName(std::wstring name) const {
    for (SongFilter* filter : filters)
        if (filter->name == name) return filter;
    return nullptr;
}

void Engine::getCandidateFilters(SongFilter* filter, std::vector<std::wstring>& names) {
    for (SongFilter* other : filters) {
        if (other == filter) continue;
        // A filter that already refers to this one is left out, because referring back to it would
        // close a circle.
        if (filter != nullptr && other->containsReferenceTo(this, filter->name)) continue;
        names.push_back(other->name);
    }
}

namespace {

template <typename T>
T* serializedAt(const std::vector<T*>& list, int index, const char* badIndex) {
    if (index < 0 || static_cast<size_t>(index) >= list.size()) throw badIndex;
    return list[static_cast<size_t>(index)];
}

}  // namespace

// An index is a position in the list and has a meaning only while a cache is being read, because
// later additions and removals shift the songs. With lenient a bad index gives null instead of an
// exception.
Song* Engine::getSerializedSong(int index, bool lenient) const {
    if (!reading) throw "Too late to deserialize songs";
    if (index < 0 || static_cast<size_t>(index) >= songs.size()) {
        if (lenient) return nullptr;
        throw "Bad song index";
    }
    return songs[static_cast<size_t>(index)];
}

Artist* Engine::getSerializedArtist(int index) const {
    if (!reading) throw "Too late to deserialize artists";
    // While a read context exists, the index counts in the context's own list, whose order need
    // not be that of the engine's list.
    return serializedAt(readContext != nullptr ? readContext->artists : artists, index, "Bad artist index");
}

Genre* Engine::getSerializedGenre(int index) const {
    if (!reading) throw "Too late to deserialize genres";
    return serializedAt(readContext != nullptr ? readContext->genres : genres, index, "Bad genre index");
}

Album* Engine::getSerializedAlbum(int index) const {
    if (!reading) throw "Too late to deserialize albums";
    // Songs of caches of version 4 and lower name their album by its old id.
    if (readContext != nullptr && readContext->version <= 4) {
        auto it = readContext->albumMap.find(index);
        // An unknown old id gives null, whereas a bad index in newer caches throws.
        return it == readContext->albumMap.end() ? nullptr : it->second;
    }
    return serializedAt(readContext != nullptr ? readContext->albums : albums, index, "Bad album index");
}

// Each different text is kept once, numbered from 1 in the order of arrival. Adding more texts
// does not move an entry, so the returned pointer stays good as long as its entry does; songs may
// keep it as folder or file name.
const wchar_t* Engine::getCachedString(std::wstring text) {
    auto it = cachedStrings.find(text);
    if (it == cachedStrings.end()) {
        int number = static_cast<int>(cachedStrings.size()) + 1;
        it = cachedStrings.emplace(std::move(text), number).first;
    }
    return it->first.c_str();
}

// Makes each genre's id its position in the list again: ids 0, 2, 3 become 0, 1, 2. The result
// tells whether an id changed, which decides if filters need another look.
bool Engine::renumberGenres() const {
    bool renumbered = false;
    for (size_t i = 0; i < genres.size(); ++i) {
        if (genres[i]->id == static_cast<int32_t>(i)) continue;
        genres[i]->id = static_cast<int32_t>(i);
        renumbered = true;
    }
    return renumbered;
}

// ---- creation ----

Album* Engine::newAlbum() const {
    return new Album();  // owned by the caller, who keeps albums by raw address
}

Artist* Engine::createArtist(const wchar_t* name, void* ctx) {
    if (name == nullptr) name = L"";
    if (Artist* existing = findArtist(name)) return existing;
    auto created = std::make_unique<Artist>();
    setOwnedText(created->name, name);
    // A new artist has no visible song yet, so it starts hidden unless there is no filter and the
    // mode is -1. resetFilter uncovers it later, and the listener hears of it here only if it is
    // visible.
    if (currentFilter != nullptr || showInArtistList != -1) created->flags |= artistHidden;
    Artist* artist = adoptInto(artists, artistPlace(name), std::move(created));
    if ((artist->flags & artistHidden) == 0 && engineListener != nullptr)
        engineListener->addArtist(this, artist, ctx);
    return artist;
}

Genre* Engine::createGenre(const wchar_t* name, void* ctx) {
    if (name == nullptr) name = L"";
    if (Genre* existing = getGenreByName(name)) return existing;
    // Genres are appended, not sorted, so the next id is also the new genre's position.
    // remove(Genre*) resets the counter to keep it that way.
    auto created = std::make_unique<Genre>(nextGenreId++);
    created->hidden = currentFilter != nullptr ? 1 : 0;
    setOwnedText(created->name, name);
    Genre* genre = adoptInto(genres, genres.end(), std::move(created));
    if (genre->hidden == 0 && engineListener != nullptr) engineListener->addGenre(this, genre, ctx);
    return genre;
}

Album* Engine::createAlbum(const wchar_t* name, Song* song, void* ctx) {
    auto created = std::make_unique<Album>();
    setOwnedText(created->name, name);
    created->hidden = currentFilter != nullptr ? 1 : 0;
    // The song only lends its folder to the comparison: it is put into the
    // list directly, so no artist ever learns of this album before it is kept.
    if (song != nullptr) created->songs.push_back(song);
    AlbumCompare compare(restrictAlbumsToDirectories);
    // One search serves both purposes: it finds an equal album if there is one, and otherwise the
    // place where the new album keeps the list sorted.
    auto place = std::lower_bound(albums.begin(), albums.end(), created.get(), compare);
    const bool known =
        place != albums.end() && Album::compare(*place, created.get(), restrictAlbumsToDirectories) == 0;
    // The borrowed song leaves before the album is freed or kept, so a new album starts without
    // songs.
    created->songs.clear();
    // A new album has no peer yet, so freeing it here is all its release needs.
    if (known) return *place;
    Album* album = adoptInto(albums, place, std::move(created));
    if (album->hidden == 0 && engineListener != nullptr) engineListener->addAlbum(this, album, ctx);
    return album;
}

// Gives back newly added playlists only. A path already known is marked present and answered with
// null, just like a missing read or a failure, so null alone does not mean that something went
// wrong.
UserPlaylist* Engine::addPlaylist(const wchar_t* path, bool create, void* ctx, const PlaylistText* read) {
    if (path == nullptr) return nullptr;
    try {
        if (UserPlaylist* known = getPlaylistByFile(path)) {
            known->present = true;
            return nullptr;
        }
        if (!create || read == nullptr) return nullptr;
        auto playlist = std::make_unique<UserPlaylist>();
        playlist->dateAdded = currentTime();
        playlist->setFullPath(path, true);
        playlist->present = true;
        playlist->sawFile(read->file);
        // The playlist is filled before it is listed, announced or counted as a change. If that
        // fails, its unique_ptr frees it and the engine is as before.
        if (!readPlaylistContents(*this, *playlist, *read)) return nullptr;
        setDirty(false);
        updateContentID();
        playlists.push_back(playlist.release());
        if (engineListener != nullptr) engineListener->addPlaylist(this, playlists.back(), ctx);
        return playlists.back();
    } catch (...) {
        wchar_t line[4200];
        swprintf(line, sizeof line / sizeof line[0], L"Exception adding %ls", path);
        log(line);
        return nullptr;
    }
}

// ---- removal ----

bool Engine::remove(Song* song, void* ctx) {
    if (song == nullptr) return false;
    noteAnalysisChange(song);
    int index = indexOf(song);
    if (index >= 0) {
        setDirty(false);
        updateContentID();
        // The song leaves the list first, because remove(Genre*) keeps a genre as long as a listed
        // song has it. In the other order the song's own genre would not go.
        songs.erase(songs.begin() + index);
        // The song's links are cleared as their objects go, so the listener
        // never sees a song pointing at something already freed.
        if (Genre* genre = song->genre; genre != nullptr && remove(genre, ctx)) song->genre = nullptr;
        if (Album* album = song->album; album != nullptr) {
            song->setAlbum(nullptr);
            // Other songs may still be on the album, so it goes only when this was the last one.
            if (album->songs.empty()) remove(album, ctx);
        }
        std::vector<Artist*> roles;
        song->getArtists(roles);
        for (Artist* artist : roles) {
            // An artist who still has albums stays, and so do the song's links to that artist.
            if (!artist->albums.empty() || !remove(artist, ctx)) continue;
            // One artist can fill several roles of the same song, so each role is checked and
            // cleared, not just the first that fits.
            if (song->artist == artist) song->artist = nullptr;
            for (int field : {SongCustomField::composer, SongCustomField::lyricist, SongCustomField::orchestra,
                              SongCustomField::conductor})
                if (contributor(song, field) == artist) song->setCustomField(field, nullptr);
        }
        // The API playlist, the analysis queues and running jobs must not keep the freed song.
        notifySongRemoved(song);
        if (engineListener != nullptr) engineListener->removeSong(this, song, ctx);
        if (lyrics != nullptr) lyrics->removeSong(song);
        forgetInPlaylists(song);
        // Raised before the song is freed, so that a HeldSong taken earlier is looked up by file
        // instead of being followed.
        generation.fetch_add(1, std::memory_order_acq_rel);
        // Comes last, because the steps above still hand the song's pointer to others.
        song->selfDestruct(ctx);
        return true;
    }
    // A song that is not in the list is only dropped from the playlists. It is not freed here and
    // stays with its owner.
    forgetInPlaylists(song);
    return false;
}

void Engine::forgetInPlaylists(const Song* song) {
    for (UserPlaylist* playlist : playlists) playlist->removePointer(song);
    // Retired playlists still hold song pointers, so they have to forget the song as well.
    for (UserPlaylist* playlist : deletedPlaylists) playlist->removePointer(song);
}

// Songs that still point at the album are not looked for: the caller must have unlinked them, as
// remove(Song*) does. The album leaves the list first, then listeners are told while it is still
// whole, and selfDestruct comes last.
bool Engine::remove(Album* album, void* ctx) {
    auto it = std::find(albums.begin(), albums.end(), album);
    if (it == albums.end()) return false;
    albums.erase(it);
    notifyAlbumRemoved(album);
    if (engineListener != nullptr) engineListener->removeAlbum(this, album, ctx);
    linkGeneration.fetch_add(1, std::memory_order_acq_rel);
    album->selfDestruct(ctx);
    return true;
}

// Works like the removal of an album. Links from songs are not cleared here, so remove(Song*)
// clears its own after a true result.
bool Engine::remove(Artist* artist, void* ctx) {
    auto it = std::find(artists.begin(), artists.end(), artist);
    if (it == artists.end()) return false;
    artists.erase(it);
    notifyArtistRemoved(artist);
    if (engineListener != nullptr) engineListener->removeArtist(this, artist, ctx);
    linkGeneration.fetch_add(1, std::memory_order_acq_rel);
    artist->selfDestruct(ctx);
    return true;
}

bool Engine::remove(Genre* genre, void* ctx) {
    // A genre still in use is kept and the answer is false, so callers can simply offer a genre
    // without counting its songs first.
    for (Song* song : songs)
        if (song->genre == genre) return false;
    auto it = std::find(genres.begin(), genres.end(), genre);
    if (it == genres.end()) return false;
    genres.erase(it);
    // Ids are positions, so the next free one is the new size. If the third of five genres goes,
    // ids 3 and 4 become 2 and 3, and the next genre gets 4.
    nextGenreId = static_cast<int>(genres.size());
    // Removing the last genre shifts no other id, so the filters are then left as they are.
    if (renumberGenres() && engineListener != nullptr) engineListener->revalidateFilters(this);
    // Artists list the genres of their songs; none may keep a freed one.
    for (Artist* artist : artists)
        artist->genres.erase(std::remove(artist->genres.begin(), artist->genres.end(), genre), artist->genres.end());
    notifyGenreRemoved(genre);
    if (engineListener != nullptr) engineListener->removeGenre(this, genre, ctx);
    linkGeneration.fetch_add(1, std::memory_order_acq_rel);
    genre->selfDestruct(ctx);
    return true;
}

bool Engine::remove(UserPlaylist* playlist, void* ctx) {
    auto it = std::find(playlists.begin(), playlists.end(), playlist);
    if (it == playlists.end()) return false;
    if (playlist->kind == 0 || playlist->kind == 5) {
        setDirty(false);
        updateContentID();
    }
    playlists.erase(it);
    if (engineListener != nullptr) engineListener->removePlaylist(this, playlist, ctx);
    playlist->selfDestruct(ctx);
    return true;
}

// Moves the playlist instead of freeing it: the engine still owns it through deletedPlaylists, and
// its destructor frees what is left there. No listener is told, unlike in remove(UserPlaylist*).
bool Engine::retire(UserPlaylist* playlist) {
    auto it = std::find(playlists.begin(), playlists.end(), playlist);
    if (it == playlists.end()) return false;
    setDirty(false);
    playlists.erase(it);
    deletedPlaylists.push_back(playlist);
    return true;
}

// ---- filters and visibility ----

void Engine::setFilter(SongFilter* filter) {
    currentFilter = filter;
    resetFilter();
}

// Hides everything first, then settles each song, and lets the visible songs uncover their genre,
// album and artists. An album with ten songs thus shows as soon as one of them passes. It has to
// run again after currentFilter or showInArtistList changes.
void Engine::resetFilter() {
    for (Genre* genre : genres) genre->hidden = 1;
    for (Artist* artist : artists) artist->flags |= artistHidden;
    for (Album* album : albums) album->hidden = 1;
    int field = contributorField(showInArtistList);
    for (Song* song : songs) {
        bool visible = passes(currentFilter, this, song);
        // In a contributor mode a song without that contributor is hidden even if it passes the
        // filter: in mode 14, for example, a song with no composer.
        if (visible && field != 0 && song->getCustomField(field) == nullptr) visible = false;
        if (visible)
            song->flags &= ~static_cast<uint32_t>(songHidden);
        else
            song->flags |= songHidden;
    }
    for (Song* song : songs) {
        if ((song->flags & songHidden) != 0) continue;
        if (song->genre != nullptr) song->genre->hidden = 0;
        if (showInArtistList == 1) {
            if (song->artist != nullptr) song->artist->flags &= ~static_cast<uint32_t>(artistHidden);
        } else if (field != 0) {
            if (Artist* artist = contributor(song, field)) artist->flags &= ~static_cast<uint32_t>(artistHidden);
        } else if (showInArtistList == -1) {
            std::vector<Artist*> roles;
            song->getArtists(roles);
            for (Artist* artist : roles) artist->flags &= ~static_cast<uint32_t>(artistHidden);
        }
        if (song->album != nullptr) song->album->hidden = 0;
    }
    // Left to the end, when it is settled which artists are visible; hidden ones are skipped.
    for (Artist* artist : artists)
        if ((artist->flags & artistHidden) == 0) artist->calibrateGenres();
}

EngineFilter* Engine::createFilter(std::wstring text) {
    if (text.empty()) return nullptr;
    SongFilter* filter = nullptr;
    const Genre* genre = nullptr;
    // Text with a leading '?' is tried as an expression first. If no filter comes of it, the whole
    // text, question mark included, is tried as a filter name and then as a genre name, so a
    // filter wins over a genre of the same name.
    if (text[0] == L'?') {
        const ExpressionHooks& language = expressionHooks();
        if (Expression* expression = language.parse(squash(text.c_str() + 1).c_str()))
            filter = language.filter(expression);
    }
    if (filter == nullptr) filter = getFilterByName(text);
    if (filter == nullptr) genre = getGenreByName(text);
    if (filter == nullptr && genre == nullptr) return nullptr;
    // The caller owns the filter and frees it through its virtual destructor.
    return new EngineFilter(this, filter, genre);
}

namespace {

// A name that no other object uses: the trimmed name (or the fallback), then
// the same with " 2", " 3", ... appended.
template <typename Taken>
std::wstring makeUnique(const std::wstring& name, const std::wstring& fallback, const wchar_t* selfName,
                        size_t count, const std::wstring* reserved, Taken taken) {
    std::wstring candidate = trim(name.c_str());
    if (candidate.empty()) candidate = fallback;
    // An object may keep the name it already has, even if another one uses it too.
    if (selfName != nullptr && candidate == selfName) return candidate;
    const std::wstring base = candidate;
    // The first round tries the plain name and later ones add a number. With two playlists named
    // "Mix" and "Mix 2", a third asking for "Mix" gets three rounds and ends up as "Mix 3".
    for (size_t i = 1; i <= count + 1; ++i) {
        if (i > 1) candidate = base + L" " + std::to_wstring(i);
        if ((reserved == nullptr || candidate != *reserved) && !taken(candidate)) return candidate;
    }
    return candidate;
}

}  // namespace

std::wstring Engine::makeFilterUnique(std::wstring name, const SongFilter* self, std::wstring fallback,
                                      std::wstring reserved) const {
    // The reserved name is refused just like a taken one. The filter itself is left out of the
    // comparison, so its own entry does not block it.
    return makeUnique(name, fallback, self != nullptr ? self->name.c_str() : nullptr, filters.size(), &reserved,
                      [&](const std::wstring& candidate) {
                          for (const SongFilter* filter : filters)
                              if (filter != self && filter->name == candidate) return true;
                          return false;
                      });
}

std::wstring Engine::makePlaylistUnique(std::wstring name, const UserPlaylist* self, std::wstring fallback) const {
    // Null for a new playlist or one without a name, which then has no name of its own to keep.
    const wchar_t* selfName = self != nullptr ? self->name : nullptr;
    return makeUnique(name, fallback, selfName, playlists.size(), nullptr, [&](const std::wstring& candidate) {
        for (const UserPlaylist* playlist : playlists)
            if (playlist != self && playlist->name != nullptr && candidate == playlist->name) return true;
        return false;
    });
}

// ---- song locations ----

bool Engine::setSongLocation(Song* song, const wchar_t* folder, const wchar_t* name) {
    int index = indexOf(song);
    if (index < 0) {
        log("Unexpected call to setSongLocation (missing song).");
        return false;
    }
    // Taken out before folder or name changes: the list is sorted by them, and a changed key in
    // the old place would mislead later searches.
    songs.erase(songs.begin() + index);
    // Null leaves that part of the location as it is. The texts must stay valid as long as the
    // song uses them; setSongFullLocation passes cached strings.
    if (folder != nullptr) song->folder = folder;
    if (name != nullptr) song->fileName = name;
    // Inserted behind songs with an equal key, which keeps the list sorted for getSongByFile and
    // indexOf.
    songs.insert(std::upper_bound(songs.begin(), songs.end(), song, SongFileCompare()), song);
    // The packed copy keeps each song's file to find it again by.
    noteAnalysisChange(song);
    return true;
}

bool Engine::setSongFullLocation(Song* song, const wchar_t* fullPath) {
    std::wstring path = fullPath != nullptr ? fullPath : L"";
    // Only '/' separates: a file name may hold '\'.
    size_t slash = path.rfind(L'/');
    // Both parts are needed: "one.mp3" has no folder, and "/music/" has no file name.
    if (slash == std::wstring::npos || slash + 1 == path.size()) {
        log("Unexpected call to setSongFullLocation (bad path).");
        return false;
    }
    const wchar_t* folder = getCachedString(path.substr(0, slash));
    const wchar_t* name = getCachedString(path.substr(slash + 1));
    return setSongLocation(song, folder, name);
}

// Hidden songs are left out, so the result follows the filter in force. With withoutDataOnly,
// songs that have data in spite of the mark are left out too.
void Engine::getUnanalyzable(std::vector<Song*>& out, bool withoutDataOnly) const {
    for (Song* song : songs) {
        if ((song->flags & songHidden) != 0 || (song->flags & songUnanalyzable) == 0) continue;
        if (withoutDataOnly && song->hasData()) continue;
        out.push_back(song);
    }
    std::sort(out.begin(), out.end(), SomeAlgorithm());
}

long double getRandom() {
    // A current random stream takes precedence. Without one, rand() is scaled to the range 0 to 1,
    // where RAND_MAX is the divisor 2147483647.
    if (RandomStream* stream = RandomStream::current()) return stream->next();
    return static_cast<long double>(rand()) / 2147483647.0L;
}

// Whole seconds since 1970, the unit that getDateString takes.
int64_t currentTime() {
    return static_cast<int64_t>(time(nullptr));
}

}  // namespace Quillwater
