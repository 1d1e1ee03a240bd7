// The callbacks of the engine: the listener it reports to and the client
// whose preferences it asks. The desktop bridge implements both in one
// object, the server program in its headless client.
//
// Every operation with a ctx argument receives the context of the engine
// operation that caused it (null in the server program); implementations
// that need one and get null only log. Implementations catch everything.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

#include "foundation/CancelCheck.h"
#include "library/model/RenameSearch.h"

namespace Quillwater {

class Album;
class Artist;
class Client;
class DeviceThunk;
class Engine;
class Genre;
class PlayerController;
class RecipeBook;
class Song;
class SongFilter;
class UserPlaylist;

class QW_EXPORT EngineListener : public CancelCheck {
public:
    virtual ~EngineListener() = default;

    // Visible groups created or made visible, and objects about to be freed.
    virtual void addGenre(Engine* engine, Genre* genre, void* ctx) = 0;
    virtual void removeGenre(Engine* engine, Genre* genre, void* ctx) = 0;
    virtual void removeSong(Engine* engine, Song* song, void* ctx) = 0;
    virtual void addArtist(Engine* engine, Artist* artist, void* ctx) = 0;
    virtual void removeArtist(Engine* engine, Artist* artist, void* ctx) = 0;
    virtual void addAlbum(Engine* engine, Album* album, void* ctx) = 0;
    virtual void removeAlbum(Engine* engine, Album* album, void* ctx) = 0;
    virtual void addPlaylist(Engine* engine, UserPlaylist* playlist, void* ctx) = 0;
    virtual void removePlaylist(Engine* engine, UserPlaylist* playlist, void* ctx) = 0;
    // A song's file is missing during a refresh: `path` holds its old full
    // path; return true after replacing it with the new one, false to let
    // the song go.
    virtual bool findFile(Engine* engine, std::wstring& path, void* ctx) = 0;
    // A search a whole-library refresh runs between its holds for the
    // files of songs gone, in place of findFile under its hold; null (the
    // default) leaves each song to findFile.
    virtual std::unique_ptr<RenameSearch> startRenameSearch(Engine*, void*) { return nullptr; }
    // After each entry of a scan, each song of a refresh or duplicate
    // search; false stops the work.
    virtual bool scanFile(const Engine* engine, bool added, void* ctx) = 0;
    virtual void checkProgress(const Engine* engine, Song* song, int status, void* ctx) = 0;
    virtual void startTask(const Engine* engine, int worker, int task, const wchar_t* text, int value,
                           void* ctx) = 0;
    virtual void stopTask(const Engine* engine, int worker, int task, const wchar_t* text, int value,
                          bool flag, void* ctx) = 0;
    virtual void stopAnalysisEarly(void* ctx) = 0;
    // When genres were numbered again (a genre removed): genre filters, which
    // keep tables by id, are built again.
    virtual void revalidateFilters(const Engine* engine) = 0;
    virtual void addDevice(DeviceThunk* device, void* ctx) = 0;
    virtual void removeDevice(DeviceThunk* device, void* ctx) = 0;
    virtual void showMessage(const wchar_t* text, void* ctx) const = 0;
    virtual void setMonitorBusy(void* ctx, bool busy) = 0;
    // Polled during long operations; true asks the caller to stop.
    bool isCanceled(void* ctx) override = 0;
    virtual void updateProgressBar(double percent, void* ctx) = 0;
    virtual void proxyChanged() = 0;
    // May be null.
    virtual Client* getClient() = 0;
    virtual PlayerController* getPlayer() { return nullptr; }

    // The client's process filter, or null without a client.
    SongFilter* getProcessFilter();
};

// The front end's preferences.
class QW_EXPORT Client {
public:
    virtual ~Client() = default;

    virtual void playSong(const Song* song) = 0;
    virtual int getPreferredMixSize() = 0;
    // Unit of the mix size: 0 tracks, 1 minutes, 2 megabytes.
    virtual int getPreferredMixType() = 0;
    virtual int getPreferredMixStyle() = 0;    // 0..200
    virtual int getPreferredMixVariety() = 0;  // 0..9
    virtual int getPreferredRejectSize() = 0;
    virtual int getPreferredRejectType() = 0;
    virtual bool getRestrictMixGenre() = 0;
    // Exclusion filters: a matching file is not added, a matching song not
    // analysed. Each may be null.
    virtual SongFilter* getAddFilter() = 0;
    virtual SongFilter* getProcessFilter() = 0;
    virtual SongFilter* getMixFilter() = 0;
    // Appends the names of the available moods.
    virtual void getMoods(std::vector<std::wstring>& names) = 0;
    // Path of a mood's playlist file; empty when none.
    virtual std::wstring getMoodPlaylist(std::wstring name) = 0;
    virtual int getSongIndex(const Song* song) = 0;
    virtual void addDownload(std::wstring url) = 0;
    // Empty when nothing is playing.
    virtual std::wstring getCurrentTrack() = 0;
    // May be null.
    virtual RecipeBook* getRecipeBook() = 0;
};

}  // namespace Quillwater
