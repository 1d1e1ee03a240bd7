// One music library: its songs, albums, artists and genres, its playlists,
// filters, feeds and watch folders, its calibration and its cache file.
//
// Callers hold innerLock whenever other threads can reach the library.
// Mutating operations take a trailing context (ctx) that they pass to every
// listener call and to selfDestruct of what they free.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/FileIdentity.h"
#include "foundation/Lock.h"
#include "library/model/ColumnLayout.h"
#include "library/model/CustomFields.h"
#include "library/model/LayoutFields.h"
#include "library/model/LibraryMarks.h"
#include "library/distance/AnalysisIndex.h"
#include "library/distance/Profile.h"
#include "library/model/HeldSong.h"

namespace Quillwater {

class Album;
class Artist;
class CacheReadContext;
class Client;
class DeviceThunk;
class EngineFilter;
class EngineListener;
class Feed;
class Fingerprint;
class Genre;
class Lyrics;
class PlayerController;
class Song;
class SongFilter;
class UserPlaylist;
struct PlaylistText;

// The engine lock: guards the scheduler, job results, the cache rewrite,
// stopping the workers and removing a device. A program embedding the
// library holds it (LockOn, or lock/unlock) around its own use of a library
// that workers or the HTTP services can reach.
extern QW_EXPORT Lock& innerLock;

// Which artists of a song the artist list shows: 1 main artist, 14-17 the
// composer, conductor, orchestra or lyricist, -1 every artist. 1 at load.
extern QW_EXPORT int showInArtistList;

struct WatchFolder {
    std::wstring path;
    bool flag1 = true;
    bool flag2 = true;
};

// A library the server owns through shared pointers: anything that works on
// it past one request (a worker run, a delayed save) takes a share with
// weak_from_this().lock(), so a replaced library is freed only once unused.
class QW_EXPORT Engine : public LayoutFieldContainer,
               public ColumnLayoutContainer,
               public std::enable_shared_from_this<Engine> {
public:
    static constexpr int userFields = 200;

    Engine(EngineListener* listener, bool secondary, bool ownerTag);
    // Frees everything the library owns: songs, albums, artists, genres,
    // service artists, playlists, filters, feeds, watch folders, the lyrics
    // index and the archive. Not the current filter or diskSettings.
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;


    // ColumnLayoutContainer: custom field 201.
    ColumnLayout* getColumnLayout() const override;
    void setColumnLayout(ColumnLayout* layout) override;

    // Small accessors.
    void setFile(const wchar_t* path);
    void setDirty(bool work);
    bool isDirty() const;
    void updateContentID();
    bool setRestrictAlbumsToDirectories(bool on);
    void setArtistSort(int mode) { artistSort = mode; }
    Client* getClient() const;
    PlayerController* getPlayer() const;
    void check_Progress(Song* song, int status, void* ctx);

    // Lookups.
    Song* getSongByFile(const wchar_t* folder, const wchar_t* file) const;
    // Split at the last '/': a '\' is an ordinary character of a file name.
    Song* getSong(std::wstring fullPath) const;
    // The first fingerprinted song with these 16 identifier bytes.
    Song* getSong(const unsigned char* id) const;
    // Best match by artist, title and length (within 9 seconds), asking the
    // archive when the library has no processed one.
    Song* getSong(const wchar_t* artist, const wchar_t* title, int seconds, void* ctx);
    Song* getSong(const Song* self, const Fingerprint* fp, void* ctx);
    int indexOf(const Song* song) const;
    // Under the engine lock: the song as work that lets go of the lock keeps it.
    HeldSong hold(Song* song) const;
    // Under the engine lock: the song the library holds now for one kept
    // across a gap. The same song when the library freed none since it was
    // kept, else the song now at its file, or null. A kept address is
    // followed only in the first case: a freed song is never touched, and a
    // new one at a freed one's address is not taken for it.
    Song* findSongAgainOrNull(const HeldSong& held) const;
    int indexOf(const Artist* artist) const;
    int indexOf(const Album* album) const;
    Artist* getArtist(const wchar_t* name, void* ctx) const;
    bool getArtists(int serviceId, std::vector<Artist*>& out) const;
    Genre* getGenreByName(std::wstring name) const;
    UserPlaylist* getPlaylistByFile(const wchar_t* path) const;
    SongFilter* getFilterByName(std::wstring name) const;
    void getCandidateFilters(SongFilter* filter, std::vector<std::wstring>& names);
    // Objects at a position of the lists being read; outside a read each
    // throws its "Too late to deserialize ..." text, and a position outside
    // the list read throws (a corrupt cache).
    Song* getSerializedSong(int index, bool lenient) const;
    Artist* getSerializedArtist(int index) const;
    Genre* getSerializedGenre(int index) const;
    Album* getSerializedAlbum(int index) const;
    // The pooled copy of the text, valid while the engine lives.
    const wchar_t* getCachedString(std::wstring text);

    // Creation.
    Album* newAlbum() const;
    Artist* createArtist(const wchar_t* name, void* ctx);
    Genre* createGenre(const wchar_t* name, void* ctx);
    // The song only helps to place the album; it is never left in it.
    Album* createAlbum(const wchar_t* name, Song* song, void* ctx);
    // A playlist of an M3U file, made from what was read of it with no lock
    // held (UserPlaylist::readFile; null when it could not be read, and then
    // none is made). A file the library lists already is marked present.
    UserPlaylist* addPlaylist(const wchar_t* path, bool create, void* ctx, const PlaylistText* read);

    // Removal; true when the object was removed.
    bool remove(Song* song, void* ctx);
    bool remove(Album* album, void* ctx);
    bool remove(Artist* artist, void* ctx);
    bool remove(Genre* genre, void* ctx);
    bool remove(UserPlaylist* playlist, void* ctx);
    // The client's delete of a playlist: it leaves the list but not the
    // library (deletedPlaylists), unchanged and keeping its peer; false when
    // the list does not hold it.
    bool retire(UserPlaylist* playlist);

    // Filters and visibility.
    void setFilter(SongFilter* filter);
    void resetFilter();
    // A new EngineFilter for a browse text, owned by the caller, or null.
    EngineFilter* createFilter(std::wstring text);
    std::wstring makeFilterUnique(std::wstring name, const SongFilter* self, std::wstring fallback,
                                  std::wstring reserved) const;
    std::wstring makePlaylistUnique(std::wstring name, const UserPlaylist* self, std::wstring fallback) const;

    // Moves a song to another file, keeping `songs` sorted.
    bool setSongLocation(Song* song, const wchar_t* folder, const wchar_t* name);
    bool setSongFullLocation(Song* song, const wchar_t* fullPath);
    void getUnanalyzable(std::vector<Song*>& out, bool withoutDataOnly) const;

    // The lyrics index: on makes an empty one, off drops it.
    void setLyrics(bool on);
    // Re-reads the lyrics of every song flagged as having some.
    void updateLyrics();

    // The library cache (LibraryCache.cpp).
    // The contents as the given cache version lays them out, without the version byte.
    void writeExternal(DataOutput& out, int version) const;
    // Version byte and contents; versions below 32 write nothing (false),
    // higher ones are written as 32.
    bool writeOn(DataOutput& out, int version) const;
    // Writes the whole stream to a file, replacing its contents, and syncs it.
    bool save(const wchar_t* path) const;
    // What names this library's share of the process's download queue: its
    // cache file (empty while it has none).
    std::wstring downloadQueueKey() const { return file != nullptr ? std::wstring(file) : std::wstring(); }
    // Rewrites the library's own cache file when it changed: the new file is
    // written beside it as "<file>-saving", synced and renamed over the old
    // one, so an interrupted save never leaves the library without a cache.
    // It writes in pieces, each under a short shared hold of the engine lock:
    // a change waits for one piece, and one made during the save is in the
    // file or leaves the library marked changed. A caller's shared holds are
    // let go for the save and taken back at its end (the library may have
    // changed meanwhile); a caller holding the lock alone keeps it, and its
    // save is then one piece in effect.
    bool flush(bool force, void* ctx);
    // Why the last flush that answered false did not save the library, in
    // words for the user ("the server's user (ann) may not replace a file
    // that has 2 names ..."); empty once one saved it.
    std::string saveFailure() const;
    // Makes each genre's id its position, as song records and genre filters
    // take it; true when any id changed (the genre filters are then out of date).
    [[nodiscard]] bool renumberGenres() const;
    // Reads the contents into this empty engine; throws a text on failure.
    void readExternal(DataInput& in, int version, bool secondary, void* ctx);
    bool isObsolete() const;
    // The archive library "archive.qwlib" beside the cache, opened once on demand.
    void getArchive(void* ctx) const;
    void clearArchive();
    // Looks up every processed song of the archive that has a print, for a
    // caller that holds the library alone.
    void stuffArchive(void* ctx);
    // The same for a caller that holds nothing: the archive's file is read
    // with no lock, and each song looked up in a hold of the library alone of
    // its own, found again by its path; `betweenHolds` runs in every gap.
    void stuffArchiveInPieces(void* ctx, const std::function<void()>& betweenHolds);

    std::map<std::wstring, int> cachedStrings;
    // The lists own their objects through raw pointers, the form every layer
    // and the desktop client walk; an object leaves through its selfDestruct,
    // and new ones go in with adoptInto (OwnedFields.h).
    std::vector<Artist*> artists;              // owned, sorted
    std::vector<Album*> albums;                // owned, AlbumCompare(restrictAlbumsToDirectories)
    std::vector<UserPlaylist*> playlists;      // owned, creation order
    // Playlists the client deleted: out of the list, alive for the peers it
    // keeps, and cleared of each song the library frees as the listed ones.
    std::vector<UserPlaylist*> deletedPlaylists;  // owned
    std::vector<SongFilter*> filters;          // owned, creation order
    std::vector<Feed*> feedSubscriptions;      // owned
    std::vector<Genre*> genres;                // owned, creation order
    std::vector<Song*> songs;                  // owned, SongFileCompare
    std::vector<WatchFolder*> watchFolders;    // owned
    bool watchDefault1 = true;
    bool watchDefault2 = true;
    std::vector<Artist*> serviceArtists;       // owned
    // The save's marks are atomic: a save sets them under the engine lock
    // held shared, beside readers.
    std::atomic<int64_t> fileTime{0};          // seconds
    // Whether `now` is the cache file as this library last read or wrote it
    // (by fileTime alone while nothing more is known of it); noteCacheFile
    // notes the file read or written, fileTime with it. The rest is kept in
    // memory alone.
    bool isCacheFileAsSeen(const FileIdentity& now) const;
    void noteCacheFile(const FileIdentity& now);
    mutable std::atomic<bool> obsolete{false};
    // Rises each time the library frees one of its songs, under the engine
    // lock held alone; work that lets go of the lock finds the songs it
    // kept by it (findSongAgainOrNull()).
    std::atomic<uint64_t> generation{0};
    // Rises each time the library frees one of the albums, artists or
    // genres that song records name, under the engine lock held alone: a
    // save cut into pieces follows the positions it noted only while it
    // stands still.
    std::atomic<uint64_t> linkGeneration{0};
    // Rises at each change (setDirty), before the mark is set: a save that
    // took its first piece at one count leaves the library marked changed
    // when the count moved meanwhile.
    std::atomic<uint64_t> changeCount{0};
    // Another library took this one's place in service (a reload); set under
    // the exclusive engine lock. Requests still running on this one put
    // nothing into the lists outside the library (notifyLibraryReplaced).
    // Atomic, so the server's task claims can read it under their own lock.
    std::atomic<bool> replaced{false};
    // A reload has saved this library and is reading its successor from the
    // cache; set and cleared under the exclusive engine lock.
    std::atomic<bool> retiring{false};
    // Whether a change may still land here: one made in a library being
    // replaced would be gone with it. Read under the engine lock.
    bool takesChanges() const { return !replaced && !retiring; }
    // The library's marks now; read under the engine lock.
    LibraryMarks marks() const;
    SongFilter* currentFilter = nullptr;       // not owned
    double stdDevs[analysisValueCount] = {};
    double means[analysisValueCount] = {};
    bool reading = false;
    const bool ownerTag;
    Lyrics* lyrics = nullptr;                  // owned
    int64_t lastChange = 0;                    // seconds
    int64_t contentId = 0;                     // seconds
    int coreGenreVersion = 0;
    bool restrictAlbumsToDirectories = true;
    DeviceThunk* diskSettings = nullptr;       // not owned
    const bool secondary;
    int artistSort = 0;
    mutable bool archivePending = true;
    mutable std::unique_ptr<Engine> archive;
    int nextGenreId = 0;
    EngineListener* const engineListener;      // may be null
    wchar_t* file = nullptr;                   // owned
    std::atomic<bool> dirty{false};
    bool needsWork = false;
    // The read in progress while `reading`; null otherwise.
    CacheReadContext* readContext = nullptr;
    void* peer = nullptr;                      // the desktop client's object, made by the bridge
    // The packed analysis values mixes score from.
    AnalysisIndex analysisIndex;

    // How many songs the library holds, and how many of them are analysed.
    // Counted again only after songs came or went or an analysis changed
    // (every such change is noted, AnalysisIndex.h), not at each asking.
    // The caller holds the engine lock; shared is enough.
    struct SongCounts {
        size_t songs = 0;
        size_t analysed = 0;
    };
    SongCounts countSongs() const;

private:
    // The song leaves every playlist, deleted ones included.
    void forgetInPlaylists(const Song* song);
    // The last counts, and the generation of analysis changes and the song
    // list they were counted at.
    mutable std::mutex songCountsLock;
    mutable SongCounts songCounts;
    mutable uint64_t songCountsGeneration = 0;
    mutable const Song* const* songCountsList = nullptr;
    mutable size_t songCountsLength = 0;
    // Held by the save writing "<file>-saving", from its start to its end,
    // and waited for only without the engine lock, which that save takes
    // between pieces (flush).
    std::mutex saveLock;
    // Held while a save settles: the look at the file's time, the rename,
    // the noted time and the marks. Its holder never waits for the engine lock.
    mutable std::mutex commitLock;
    std::string lastSaveFailure;  // under commitLock
    mutable std::mutex cacheFileLock;
    FileIdentity cacheFileSeen;  // under cacheFileLock
    // Each save's number, taken with its first piece; a save older than the
    // last one renamed into place is dropped (under commitLock).
    std::atomic<uint64_t> saveTickets{0};
    uint64_t committedTicket = 0;

    // Where an artist of this name stands or would stand under artistSort.
    std::vector<Artist*>::const_iterator artistPlace(const wchar_t* name) const;
    Artist* findArtist(const wchar_t* name) const;
};

// Uniform in [0, 1] from rand(), or from this thread's RandomStream while one lives.
long double getRandom();
// Seconds since 1970.
int64_t currentTime();

}  // namespace Quillwater
