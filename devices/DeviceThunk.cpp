#include "devices/DeviceThunk.h"

#include <memory>
#include <utility>

#include "devices/DeviceRegistry.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Threads.h"
#include "library/distance/Profile.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "library/distance/Calibration.h"
#include "library/model/EngineListener.h"
#include "library/cache/LibraryCache.h"

namespace Quillwater {

namespace {

constexpr const wchar_t* descriptorExtension = L".bin";
constexpr const wchar_t* cacheExtension = L".qwlib";

// As a removed object of the main library lets its peer go.
void releasePeer(void*& peer, void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
}

template <typename T>
void releasePeers(const std::vector<T*>& objects, void* ctx) {
    for (T* object : objects) releasePeer(object->peer, ctx);
}

template <typename T>
void releaseProfilePeers(const std::vector<T*>& objects, void* ctx) {
    for (T* object : objects)
        if (object->profile != nullptr) releasePeer(object->profile->peer, ctx);
}

// The client's peers of a library that goes with its device: without this
// their global references would keep them from ever being collected.
void releaseLibraryPeers(Engine& library, void* ctx) {
    releasePeers(library.songs, ctx);
    releasePeers(library.albums, ctx);
    releasePeers(library.artists, ctx);
    releasePeers(library.serviceArtists, ctx);
    releasePeers(library.genres, ctx);
    releasePeers(library.playlists, ctx);
    releasePeers(library.deletedPlaylists, ctx);
    releasePeers(library.filters, ctx);
    releaseProfilePeers(library.albums, ctx);
    releaseProfilePeers(library.artists, ctx);
    releaseProfilePeers(library.serviceArtists, ctx);
    if (library.peer != nullptr && library.peer != releasedPeer()) deleteGlobalRef(library.peer, ctx);
    library.peer = nullptr;
}

// The threads freeing device libraries. Never destroyed: a program that
// ends without joining them (a Java client's) leaves them to the process's
// end rather than to a destroyed group.
ThreadGroup& libraryFreers() {
    // Never freed, for the reason above.
    static ThreadGroup& freers = *new ThreadGroup;
    return freers;
}

constexpr int freeLockSite = 62;

// Freed under the engine lock held alone, as the library's own removals
// free: no reader is inside one of its objects meanwhile.
void deleteHeldAlone(Engine* library) {
    LockOn hold(innerLock, freeLockSite, 0);
    // The deleter of the device's share: the raw engine field is the library's.
    delete library;
}

// A device library's end, once the last of its users lets it go. One let
// go by a reader of the engine lock (a mix it was lent to) is freed on a
// thread of its own, which takes the lock alone once the reader lets it go.
void freeLibrary(Engine* library) {
    if (!innerLock.sharedByThisThread()) {
        deleteHeldAlone(library);
        return;
    }
    // No thread to be had: freed here, where its objects' listeners log what they cannot do.
    if (!libraryFreers().start([library] { deleteHeldAlone(library); })) delete library;
}

}  // namespace

bool joinLibraryFreers(std::chrono::milliseconds patience) {
    return libraryFreers().join(patience);
}

DeviceThunk::DeviceThunk(DeviceManager* manager, std::wstring name) : manager(manager), name(std::move(name)) {}

DeviceThunk::~DeviceThunk() = default;

bool DeviceThunk::supportsNewPlaylists() { return false; }
std::wstring DeviceThunk::getName() { return name; }
std::string DeviceThunk::getIcon() { return std::string(); }
void DeviceThunk::saveThunk(DataOutput&) {}
void DeviceThunk::refresh(void*, const std::function<void()>&) {}
bool DeviceThunk::acceptsPublish(std::wstring) { return false; }
Song* DeviceThunk::publish(std::wstring, EngineListener*, void*) { return nullptr; }
bool DeviceThunk::acceptsPublish(Song*) { return false; }
Song* DeviceThunk::publish(Song*, EngineListener*, void*) { return nullptr; }
bool DeviceThunk::acceptsRemove(Song*) { return false; }
bool DeviceThunk::remove(Song*) { return false; }
bool DeviceThunk::acceptsRemove(UserPlaylist*) { return false; }
bool DeviceThunk::remove(UserPlaylist*) { return false; }
bool DeviceThunk::load(UserPlaylist*) { return false; }
bool DeviceThunk::save(UserPlaylist*) { return false; }
bool DeviceThunk::loadsPlaylists() { return false; }
std::wstring DeviceThunk::newPlaylistTarget(UserPlaylist*) { return {}; }
std::wstring DeviceThunk::placeNewPlaylist(const std::wstring&) { return {}; }
std::optional<UserPlaylist::FileText> DeviceThunk::playlistToSave(UserPlaylist*, const std::wstring&) {
    return std::nullopt;
}
void DeviceThunk::playlistSaved(UserPlaylist*, const UserPlaylist::FileText&) {}
bool DeviceThunk::removeFile(const std::wstring&) { return false; }
std::optional<DeviceThunk::PublishPlan> DeviceThunk::planPublish(Song*) { return std::nullopt; }
Song* DeviceThunk::publish(PublishPlan&, EngineListener*, void*) { return nullptr; }
int DeviceThunk::audiotype() { return noAudio; }
bool DeviceThunk::getStoreAnalysisOnPublish() { return false; }
void DeviceThunk::setStoreAnalysisOnPublish(bool) {}
bool DeviceThunk::usesCache() { return false; }

bool DeviceThunk::setRegistryName(const std::wstring& base) {
    if (!isRegistryName(base)) return false;
    name = base;
    files = base;
    return true;
}

std::wstring DeviceThunk::getThunkFile() const {
    if (files.empty() || devicesFolder.empty()) return std::wstring();
    return devicesFolder + L"/" + files + descriptorExtension;
}

std::wstring DeviceThunk::getCache() const {
    if (files.empty() || devicesFolder.empty()) return std::wstring();
    return devicesFolder + L"/" + files + cacheExtension;
}

void DeviceThunk::setEngine(Engine* library) {
    if (engine == library) return;
    owned.reset(library, freeLibrary);
    engine = library;
}

void DeviceThunk::flushEngine() noexcept {
    if (engine == nullptr) return;
    try {
        engine->flush(false, nullptr);
    } catch (...) {
        if (logex) log(0, "DeviceThunk::flushEngine");
    }
}

void DeviceThunk::loadEngine(EngineListener* listener, void* ctx) {
    const std::wstring cache = getCache();
    std::unique_ptr<Engine> library(
        cache.empty() ? nullptr : Quillwater::loadEngine(cache.c_str(), false, true, listener, ctx));
    if (library == nullptr) {
        library = std::make_unique<Engine>(listener, false, true);
        if (!cache.empty()) library->setFile(cache.c_str());
        Quillwater::calibrate(*library);
    }
    setEngine(library.release());
}

void DeviceThunk::close(bool forget, bool keepLibrary, void* ctx) {
    if (engine != nullptr) {
        if (engine->engineListener != nullptr) engine->engineListener->removeDevice(this, ctx);
        flushEngine();
        if (forget && !keepLibrary && engine->file != nullptr && engine->file[0] != L'\0') wcsunlink(engine->file);
        releaseLibraryPeers(*engine, ctx);
        owned.reset();
        engine = nullptr;
    }
    active = false;
    if (forget) {
        // Nothing is left to save: closeThunks must not write the record back.
        changed = false;
        const std::wstring cache = getCache();
        const std::wstring descriptor = getThunkFile();
        if (!cache.empty()) wcsunlink(cache.c_str());
        if (!descriptor.empty()) wcsunlink(descriptor.c_str());
    }
}

}  // namespace Quillwater
