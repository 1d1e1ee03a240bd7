// A place that carries a music library of its own (a disk folder, a
// portable player, a peer), and the files it keeps in the devices folder.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/DataStream.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/StoreData.h"

namespace Quillwater {

class DeviceManager;
class Engine;
class EngineListener;
class Song;
class UserPlaylist;

// Device libraries let go by a mix are freed on threads of their own; the
// end of a program waits up to patience for those and joins them. True when
// none is left.
bool joinLibraryFreers(std::chrono::milliseconds patience);

class DeviceThunk {
public:
    // How the audio files of a device library can be reached (audiotype).
    static constexpr int directAudio = 0;
    static constexpr int audioThroughPeer = 1;
    static constexpr int noAudio = 2;

    DeviceThunk() = default;
    DeviceThunk(DeviceManager* manager, std::wstring name);
    // Deletes a library that is still open.
    virtual ~DeviceThunk();
    DeviceThunk(const DeviceThunk&) = delete;
    DeviceThunk& operator=(const DeviceThunk&) = delete;

    // The kinds override these; the base gives the answers of a device that
    // can do nothing.
    virtual bool supportsNewPlaylists();
    virtual std::wstring getName();
    virtual std::string getIcon();
    // The manager data of the device reference record.
    virtual void saveThunk(DataOutput& out);
    // Reads the device's files into its library, for a caller that holds
    // nothing: the files are walked and read with no lock, the library
    // changed in short holds of the engine lock, each song found again by
    // identity; `betweenHolds` runs in every gap.
    virtual void refresh(void* ctx, const std::function<void()>& betweenHolds = {});
    virtual void close(bool forget, bool keepLibrary, void* ctx);
    virtual bool acceptsPublish(std::wstring file);
    virtual Song* publish(std::wstring file, EngineListener* listener, void* ctx);
    virtual bool acceptsPublish(Song* song);
    virtual Song* publish(Song* song, EngineListener* listener, void* ctx);
    virtual bool acceptsRemove(Song* song);
    virtual bool remove(Song* song);
    virtual bool acceptsRemove(UserPlaylist* playlist);
    virtual bool remove(UserPlaylist* playlist);
    virtual bool load(UserPlaylist* playlist);
    virtual bool save(UserPlaylist* playlist);
    // The same in steps, for a caller that holds the playlist (or song) only
    // while it reads or changes it, never while its file is read, written or
    // removed: it takes what the file needs under the engine lock, does the
    // file's part with nothing held, and hands the playlist found again to
    // the last step under the lock. None, or false, for a kind that keeps no
    // such files.
    virtual bool loadsPlaylists();
    // A playlist with no file yet takes one in the same way: the path its
    // pattern gives, read under the lock (newPlaylistTarget); a free name
    // there with its folder made, with nothing held (placeNewPlaylist); and
    // that path handed to playlistToSave, which a playlist that has a file
    // meanwhile ignores. Empty where no file can be made.
    virtual std::wstring newPlaylistTarget(UserPlaylist* playlist);
    virtual std::wstring placeNewPlaylist(const std::wstring& target);
    virtual std::optional<UserPlaylist::FileText> playlistToSave(UserPlaylist* playlist, const std::wstring& placed);
    virtual void playlistSaved(UserPlaylist* playlist, const UserPlaylist::FileText& file);
    // What publish(Song*) copies where, taken with the song held (none when
    // the device takes no song), and the copy made from it with nothing held.
    // The song answered is the library's as the lock was let go: a caller
    // that did not hold the lock finds it again by `published`, its path.
    // The copy joins the library the plan was made for, shared by the plan:
    // a close meanwhile neither frees it nor changes where the copy goes.
    struct PublishPlan {
        std::wstring source;
        std::wstring target;
        std::optional<SongRecords> records;  // written into the copy
        std::wstring published;              // set by publish
        std::shared_ptr<Engine> library;     // set by planPublish
    };
    virtual std::optional<PublishPlan> planPublish(Song* song);
    virtual Song* publish(PublishPlan& plan, EngineListener* listener, void* ctx);
    // Removes a file of the device's, by the path a song or playlist had.
    virtual bool removeFile(const std::wstring& path);
    virtual int audiotype();
    virtual bool getStoreAnalysisOnPublish();
    virtual void setStoreAnalysisOnPublish(bool on);
    virtual bool usesCache();

    // The device's descriptor and library cache in the devices folder, or
    // the empty text when the device has no files there (see fileBase).
    std::wstring getThunkFile() const;
    std::wstring getCache() const;
    // Opens the device library from its cache in the devices folder, or
    // gives it a new empty one.
    void loadEngine(EngineListener* listener, void* ctx);
    // Deletes a different library held before (once nothing else shares it).
    void setEngine(Engine* library);
    // The device library, shared: a mix it is lent to keeps it until the mix
    // ends, even when the device closes meanwhile.
    std::shared_ptr<Engine> shareEngine() const { return owned; }
    // Writes the library's cache when it changed; never throws.
    void flushEngine() noexcept;

    // Gives the device a numbered name of the registry (createNewThunk, or a
    // descriptor found in the devices folder); only such a device has files.
    // False, and nothing changed, for a name that is not of that form.
    bool setRegistryName(const std::wstring& base);
    // The base name of the device's files; empty when it has none.
    const std::wstring& fileBase() const { return files; }

    DeviceManager* manager = nullptr;  // not owned
    Engine* engine = nullptr;          // the device library, null while closed; owned through `owned`
    std::wstring name;
    bool active = false;
    // The reference record lives inside a library cache (set by the cache
    // reader); such a device is not saved as a device file of its own.
    bool embedded = false;
    // Settings changed since the reference record was last written.
    bool changed = false;
    DeviceThunk* linked = nullptr;     // not owned
    void* peer = nullptr;

private:
    // Owns the library setEngine gave the device.
    std::shared_ptr<Engine> owned;
    // Set only through setRegistryName, so a name that came from outside
    // (a peer's announced name) never becomes a path that is written or deleted.
    std::wstring files;
};

}  // namespace Quillwater
