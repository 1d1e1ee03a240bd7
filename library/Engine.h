// One music library: its songs, albums, artists and genres, its playlists,
// filters, feeds and watch folders, its calibration and its cache file.
//
// Callers hold innerLock whenever other threads can reach the library.
// Mutating operations take a trailing context (ctx) that they pass to every
// listener call and to selfDestruct of what they free.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "library/ColumnLayout.h"
#include "library/CustomFields.h"
#include "library/Profile.h"

namespace Quillwater {

class Album;
class Artist;
class Client;
class DeviceThunk;
class EngineFilter;
class EngineListener;
class Feed;
class Fingerprint;
class Genre;
class Lyrics;
class MusicData;
class PlayerController;
class Song;
class SongFilter;
class UserPlaylist;

// The engine lock: guards the scheduler, job results, the cache rewrite,
// stopping the workers and removing a device.
extern Lock innerLock;

// Which artists of a song the artist list shows: 1 main artist, 14-17 the
// composer, conductor, orchestra or lyricist, -1 every artist. 1 at load.
extern int showInArtistList;

struct WatchFolder {
    std::wstring path;
    bool flag1 = true;
    bool flag2 = true;
};

class Engine : public CustomFieldContainer, public ColumnLayoutContainer {
public:
    static constexpr int userFields = 200;

    Engine(EngineListener* listener, bool secondary, bool ownerTag);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // CustomFieldContainer: 200 map (stored when not empty), 201 layout (always).
    void deleteCustomField(int number, void* value) override;
    void* readCustomField(DataInput& in, int number, void* context) override;
    bool isCustomFieldSerialized(int number, void* value) const override;
    void writeCustomField(DataOutput& out, int number, void* value, void* context) const override;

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
    Song* getSong(std::wstring fullPath) const;
    Song* getSong(const unsigned char* id) const;
    Song* getSong(const wchar_t* artist, const wchar_t* title, int seconds, void* ctx);
    Song* getSong(const Song* self, const Fingerprint* fp, void* ctx);
    int indexOf(const Song* song) const;
    int indexOf(const Artist* artist) const;
    int indexOf(const Album* album) const;
    Artist* getArtist(const wchar_t* name, void* ctx) const;
    bool getArtists(int serviceId, std::vector<Artist*>& out) const;
    Genre* getGenreByName(std::wstring name) const;
    UserPlaylist* getPlaylistByFile(const wchar_t* path) const;
    SongFilter* getFilterByName(std::wstring name) const;
    void getCandidateFilters(SongFilter* filter, std::vector<std::wstring>& names);
    // Objects at a position of the lists being read; outside a read each
    // throws its "Too late to deserialize ..." text.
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
    Album* createAlbum(const wchar_t* name, Song* song, void* ctx);
    UserPlaylist* addPlaylist(const wchar_t* path, bool create, void* ctx);

    // Removal; true when the object was removed.
    bool remove(Song* song, void* ctx);
    bool remove(Album* album, void* ctx);
    bool remove(Artist* artist, void* ctx);
    bool remove(Genre* genre, void* ctx);
    bool remove(UserPlaylist* playlist, void* ctx);

    // Filters and visibility.
    void setFilter(SongFilter* filter);
    void resetFilter();
    // A new EngineFilter for a browse text, owned by the caller, or null.
    EngineFilter* createFilter(std::wstring text);
    std::wstring makeFilterUnique(std::wstring name, const SongFilter* self, std::wstring fallback,
                                  std::wstring reserved) const;
    std::wstring makePlaylistUnique(std::wstring name, const UserPlaylist* self, std::wstring fallback) const;

    // Calibration and profiles.
    void calibrate();
    Profile* getAggregateProfile(const std::vector<MusicData*>& items, int minCount) const;
    Profile* getAggregateProfile(const std::vector<Song*>& items, int minCount) const;
    Profile* getBorrowedProfile(const double* values, int count) const;
    void setCoreGenreVersion(int version);

    std::map<std::wstring, int> cachedStrings;
    std::vector<Artist*> artists;              // owned, sorted
    std::vector<Album*> albums;                // owned, AlbumCompare(restrictAlbumsToDirectories)
    std::vector<UserPlaylist*> playlists;      // creation order
    std::vector<SongFilter*> filters;          // creation order
    std::vector<Feed*> feedSubscriptions;
    std::vector<Genre*> genres;                // owned, creation order
    std::vector<Song*> songs;                  // owned, SongFileCompare
    std::vector<WatchFolder*> watchFolders;
    bool watchDefault1 = true;
    bool watchDefault2 = true;
    std::vector<Artist*> serviceArtists;
    int64_t fileTime = 0;                      // seconds
    bool obsolete = false;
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
    bool archivePending = true;
    Engine* archive = nullptr;                 // owned
    int nextGenreId = 0;
    EngineListener* const engineListener;      // may be null
    wchar_t* file = nullptr;                   // owned
    bool dirty = false;
    bool needsWork = false;
};

// Uniform in [0, 1] from rand().
long double getRandom();
// Seconds since 1970.
int64_t currentTime();

}  // namespace Quillwater
