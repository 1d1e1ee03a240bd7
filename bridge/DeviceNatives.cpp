// Device natives: the device-wide natives of music.cpp.client.NativeEngine
// and the natives of music.cpp.client.DeviceThunk, whose peers stand for
// the devices of the registry.
#include <algorithm>
#include <chrono>
#include <memory>
#include <map>
#include <optional>
#include <string>

#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
#include "bridge/BridgeGlobals.h"
#include "devices/DeviceManager.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "devices/disk/DiskDeviceManager.h"
#include "devices/disk/DiskPublish.h"
#include "devices/disk/DiskThunk.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

using namespace Quillwater;

namespace {

// The device each library was told it belongs to, by the library's handle
// (never given twice, so a closed library's entry names no later one); read
// back only while that device is still in the registry. Never freed:
// natives run while the process ends.
std::map<jlong, DeviceThunk*>& ownedDevices = *new std::map<jlong, DeviceThunk*>;

// How long the end of the client's devices waits for the device libraries
// still being freed.
constexpr auto libraryFreersPatience = std::chrono::seconds(30);

// One native's use of the devices, for its length: the registry and its
// devices are not freed under it. Throws RefusedHandle once their end began.
class NativeDeviceUse {
public:
    explicit NativeDeviceUse(JNIEnv* env) : use(env) {
        if (!use.admitted()) throw bridge::RefusedHandle(env, bridge::RefusedHandle::object);
    }

private:
    Quillwater::DeviceUse use;
};

bool isListed(const DeviceThunk* device) {
    return device != nullptr && std::find(thunks.begin(), thunks.end(), device) != thunks.end();
}

// The device a handle names, checked under the engine lock: a device still
// listed, or the disk settings of an open library, with the peer its number
// was given with. The device list frees devices without telling the
// bridge; a device's own calls take the engine lock as they need it.
DeviceThunk* deviceOf(JNIEnv* env, jlong handle) {
    SharedLockOn hold(bridge::engineLock(), bridge::objectLockSite);
    DeviceThunk* device = bridge::findObject<DeviceThunk>(handle);
    auto settingsOfOpenLibrary = [&] {
        const std::vector<Engine*> open = bridge::openEngines();
        return std::any_of(open.begin(), open.end(),
                           [&](const Engine* engine) { return engine->diskSettings == device; });
    };
    // Listed first: only a device still listed or an open library's may be read.
    if (device == nullptr || !(isListed(device) || settingsOfOpenLibrary()) || device->peer == nullptr)
        throw bridge::RefusedHandle(env, bridge::RefusedHandle::object);
    return device;
}

// A device of another library than the engine, refused as another
// library's object is: one whose library another is, or another open
// library's disk settings. A closed device belongs to none. Under the
// engine lock.
DeviceThunk* ownDevice(JNIEnv* env, DeviceThunk* device, const Engine* engine) {
    auto settingsOfAnother = [&] {
        const std::vector<Engine*> open = bridge::openEngines();
        return std::any_of(open.begin(), open.end(),
                           [&](const Engine* other) { return other != engine && other->diskSettings == device; });
    };
    const bool another = device->engine != nullptr ? device->engine != engine
                                                   : engine->diskSettings != device && settingsOfAnother();
    if (another) throw bridge::RefusedHandle(env, bridge::RefusedHandle::ownObject);
    return device;
}

// The library whose objects a device is given: its own while it is open,
// or, for the disk settings of an open library (no library of their own),
// that library. A closed device has none, and refuses every object: its
// natives would otherwise take any library's songs and playlists, and
// remove their files. Under the engine lock.
const Engine* libraryOfDevice(JNIEnv* env, const DeviceThunk* device) {
    if (device->engine != nullptr) return device->engine;
    for (const Engine* open : bridge::openEngines())
        if (open->diskSettings == device) return open;
    throw bridge::RefusedHandle(env, bridge::RefusedHandle::object);
}

// The device's library for the length of a native that works in it,
// whatever a close does to the device meanwhile: a share of a device's own
// library (none for settings, whose library the client's call holds), and
// the scope its objects are looked up in.
struct DeviceLibrary {
    DeviceLibrary(JNIEnv* env, const DeviceThunk* device) {
        bridge::ReadHold hold;
        library = libraryOfDevice(env, device);
        share = device->shareEngine();
    }
    const Engine* library = nullptr;
    std::shared_ptr<Engine> share;
};

// The device as a disk device; null for other kinds.
DiskThunk* diskOf(JNIEnv* env, jlong handle) {
    DeviceThunk* device = deviceOf(env, handle);
    if (device->manager == nullptr) return nullptr;
    if (device->manager->getDeviceManagerID() != DeviceManager::diskManagerID) return nullptr;
    return dynamic_cast<DiskThunk*>(device);
}

jstring textOf(JNIEnv* env, const std::wstring& text) { return wideToJava(env, text.c_str()); }

// The playlist a native took the file of, found again under the engine
// lock after the file's reading or writing: null, said in the log, when it
// went or took another file meanwhile.
UserPlaylist* playlistAgain(jlong handle, const std::wstring& path, const char* what) {
    UserPlaylist* playlist = bridge::findObject<UserPlaylist>(handle);
    if (playlist != nullptr && playlist->fullPath != nullptr && path == playlist->fullPath) return playlist;
    log(-1, (std::string(what) + ": the playlist went or moved while its file was used: " + utf8Of(path)).c_str());
    return nullptr;
}

// A root or pattern of a disk device; null for other devices. Read shared:
// a setter changes it alone, and a publish reads it shared.
jstring diskText(JNIEnv* env, jlong thunk, std::wstring DiskThunk::*field) {
    DiskThunk* disk = diskOf(env, thunk);
    if (disk == nullptr) return nullptr;
    std::wstring text;
    {
        bridge::ReadHold hold;
        text = disk->*field;
    }
    return textOf(env, text);
}

// Sets a root or pattern of a disk device and marks its record for saving,
// under the lock held alone.
void setDiskText(JNIEnv* env, jlong thunk, jstring value, const char* argument, std::wstring DiskThunk::*field) {
    // Roots and publish patterns name files.
    bridge::JavaText text(env, value, bridge::TextUse::fileName);
    if (bridge::refuse(env, text, argument)) return;
    DiskThunk* disk = diskOf(env, thunk);
    if (disk == nullptr) return;
    bridge::ChangeHold change;
    disk->*field = text.get();
    disk->changed = true;
}

// Where the disk settings an engine keeps copy a song of it to, in a folder
// of that library; a relative pattern lies beside the library's cache. None
// when the pattern cannot be filled.
std::optional<DeviceThunk::PublishPlan> planBySettings(DiskThunk* settings, Song* song, Engine* engine) {
    std::wstring pattern = fixPath(settings->songPattern);
    if (engine->file != nullptr && engine->file[0] != L'\0') {
        bool relative = false;
        pattern = resolvePath(engine->file, pattern, relative);
    }
    bool ok = false;
    DeviceThunk::PublishPlan plan;
    plan.target = fillInTargetPattern(pattern, engine, song, ok);
    if (!ok) return std::nullopt;
    plan.source = song->getFull();
    return plan;
}

}  // namespace

extern "C" {

// The device-wide natives refuse a call before the first initEngine: the
// device managers and the layers a device's library needs are registered
// by it, and a device's peer is made by its listener.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_loadThunks(JNIEnv* env, jclass) {
    bridge::nativeFrame(bridge::Row::inPieces, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        bridge::startedListener(env);
        loadThunks(env);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_scanThunks(JNIEnv* env, jclass) {
    bridge::nativeFrame(bridge::Row::inPieces, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        scanThunks(&bridge::startedListener(env), env);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_closeThunks(JNIEnv* env, jclass) {
    bridge::nativeFrame(bridge::Row::inPieces, bridge::NoAnswer::raise, [&] {
        // A native inside a device may be waiting for the engine lock: the
        // end cannot wait for it while this thread holds the lock, and may
        // not let the client's hold go inside its bracket.
        if (bridge::engineLock().ownedByThisThread() || bridge::engineLock().sharedByThisThread())
            throw bridge::RefusedCall(env, "closeThunks: called while the client holds the engine lock");
        std::optional<DevicesEnd> end;
        end.emplace();
        if (!end->began) {
            log(-1, "closeThunks: called inside a native of a device; the devices stay open");
            return;
        }
        // The device libraries are written with no lock (a save takes short
        // holds itself), then closed and freed under the lock held alone:
        // no native reads one of their objects meanwhile.
        for (DeviceThunk* device : thunks) device->flushEngine();
        {
            bridge::ChangeHold change;
            // Their numbers go with them: a later native given one is refused
            // rather than handed a freed device.
            for (DeviceThunk* device : thunks) bridge::forgetObject(device);
            closeThunks(env);
            ownedDevices.clear();
        }
        // The client's end of its devices: a device library a reader let go
        // of last is freed on a thread of its own, joined here, so that no
        // thread the library started outlives the client's end. Those threads
        // take the engine lock alone: this thread holds none.
        if (!joinLibraryFreers(libraryFreersPatience))
            log(-1, "closeThunks: a device library is still being freed");
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_enableDiskDevices(JNIEnv* env, jclass) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        bridge::startedListener(env);
        initializeDiskDevices(mixer);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getThunks(JNIEnv* env, jclass) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        NativeDeviceUse use(env);
        bridge::startedListener(env);
        bridge::PeerList peers(env);
        {
            // A peer's device is added to the list under the lock held alone.
            bridge::ReadHold hold;
            peers.addAll(thunks);
        }
        return peers.vector();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getOwnedThunk(JNIEnv* env, jclass, jlong handle) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        NativeDeviceUse use(env);
        bridge::LibraryCall engine(env, handle);
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            const Engine* library = engine.get();
            auto known = ownedDevices.find(handle);
            peers.add(known != ownedDevices.end() && isListed(known->second) ? known->second : getDevice(library));
        }
        return peers.first();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setOwnedThunk(JNIEnv* env, jclass, jlong handle,
                                                                        jlong thunk) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        bridge::LibraryCall engine(env, handle);
        // Alone: getOwnedThunk reads the table shared.
        bridge::ChangeHold change;
        if (thunk == 0) ownedDevices.erase(handle);
        else ownedDevices[handle] = ownDevice(env, deviceOf(env, thunk), engine.get());
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getDiskThunk(JNIEnv* env, jclass, jlong handle) {
    return bridge::nativeFrame(bridge::Row::changes, nullptr, [&]() -> jobject {
        NativeDeviceUse use(env);
        bridge::LibraryCall engine(env, handle);
        bridge::PeerList peers(env);
        {
            // Alone: the settings are made for a library that has none yet.
            bridge::ChangeHold change;
            peers.add(getDiskThunk(engine.get()));
        }
        return peers.first();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_createDiskThunk(JNIEnv* env, jclass, jstring root,
                                                                             jstring name, jboolean existingOnly) {
    return bridge::nativeFrame(bridge::Row::inPieces, nullptr, [&]() -> jobject {
        NativeDeviceUse use(env);
        bridge::JavaText folder(env, root, bridge::TextUse::fileName);
        bridge::JavaText title(env, name);
        if (folder.refused() || folder.get()[0] == L'\0' || title.refused()) return nullptr;
        NativeListener& client = bridge::startedListener(env);
        // A folder opened again is the same device, not one more.
        DiskThunk* device = openDiskThunk(folder.get(), title.get(), existingOnly != JNI_FALSE, &client, env);
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            peers.add(device);
        }
        return peers.first();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_addDevicePlaylist(JNIEnv* env, jclass, jlong handle,
                                                                               jstring name, jlong thunk) {
    return bridge::nativeFrame(bridge::Row::changes, nullptr, [&]() -> jobject {
        NativeDeviceUse use(env);
        bridge::LibraryCall library(env, handle);
        bridge::JavaText wanted(env, name);
        if (wanted.refused()) return nullptr;
        // Alone from the unique name to the playlist's place in the list.
        bridge::ChangeHold change;
        const std::wstring unique = library->makePlaylistUnique(wanted.get(), nullptr, L"Untitled");
        auto made = std::make_unique<UserPlaylist>();
        made->setName(unique.c_str());
        made->dirty = true;
        made->loaded = true;
        // 0: a playlist of no device.
        if (thunk != 0) ownDevice(env, deviceOf(env, thunk), library.get());
        if (DiskThunk* disk = thunk != 0 ? diskOf(env, thunk) : nullptr) disk->initializePlaylistForDevice(made.get());
        bridge::PeerList peers(env);
        peers.add(made.get());
        library->playlists.push_back(made.release());
        library->setDirty(false);
        return peers.first();
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_DeviceThunk_getDeviceManagerID(JNIEnv* env, jclass, jlong thunk) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jint {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        return device->manager != nullptr ? device->manager->getDeviceManagerID() : 0;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_DeviceThunk_isActive(JNIEnv* env, jclass, jlong thunk) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        NativeDeviceUse use(env);
        return deviceOf(env, thunk)->active ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_DeviceThunk_getIcon(JNIEnv* env, jclass, jlong thunk) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        NativeDeviceUse use(env);
        const std::string icon = deviceOf(env, thunk)->getIcon();
        if (icon.empty()) return nullptr;
        return textOf(env, expandUTF8(icon.c_str()));
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_DeviceThunk_getEngine(JNIEnv* env, jclass, jlong thunk) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        // Its peer is made with no hold, the library kept by a share of it.
        std::shared_ptr<Engine> library;
        {
            bridge::ReadHold hold;
            library = device->shareEngine();
        }
        jobject peer = listener->getNativeEngine(env, library.get());
        return peer != nullptr ? env->NewLocalRef(peer) : nullptr;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_DeviceThunk_refresh(JNIEnv* env, jclass, jlong thunk) {
    bridge::nativeFrame(bridge::Row::inPieces, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        // Its library lives to the end, whatever a close does meanwhile. Its
        // files are read with no lock, and it is changed in short holds alone:
        // readers of its lists wait for one piece, never for the folder.
        DeviceLibrary library(env, device);
        device->refresh(env, bridge::deliverHeldCallbacks);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_DeviceThunk_close(JNIEnv* env, jclass, jlong thunk, jboolean forget) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        // Written with no lock; closed, its library freed, under the lock
        // held alone: no native reads one of its objects meanwhile.
        device->flushEngine();
        bridge::ChangeHold change;
        device->close(forget != JNI_FALSE, false, env);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_DeviceThunk_load(JNIEnv* env, jclass, jlong thunk, jlong playlist) {
    return bridge::nativeFrame(bridge::Row::inPieces, JNI_FALSE, [&]() -> jboolean {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        // The device loads a playlist of its own library only.
        DeviceLibrary library(env, device);
        bridge::LibraryScope in(library.library);
        std::wstring path;
        {
            bridge::ReadHold hold;
            const UserPlaylist* held = bridge::objectOf<UserPlaylist>(env, playlist);
            if (!device->loadsPlaylists() || held->fullPath == nullptr) return JNI_FALSE;
            path = held->fullPath;
        }
        // Read with the engine lock let go; the playlist found again to take it.
        const std::optional<UserPlaylist::FileText> file = UserPlaylist::readFile(path);
        if (!file) return JNI_FALSE;
        bridge::ChangeHold change;
        UserPlaylist* again = playlistAgain(playlist, path, "load");
        return again != nullptr && device->loadsPlaylists() && again->load(device->engine, *file) ? JNI_TRUE
                                                                                                  : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_DeviceThunk_save(JNIEnv* env, jclass, jlong thunk, jlong playlist) {
    return bridge::nativeFrame(bridge::Row::inPieces, JNI_FALSE, [&]() -> jboolean {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        DeviceLibrary library(env, device);
        bridge::LibraryScope in(library.library);
        std::wstring wanted;
        {
            bridge::ReadHold hold;
            wanted = device->newPlaylistTarget(bridge::objectOf<UserPlaylist>(env, playlist));
        }
        // A playlist without a file has a free name chosen and its folder
        // made with the lock let go; it takes that path held alone.
        const std::wstring placed = wanted.empty() ? std::wstring() : device->placeNewPlaylist(wanted);
        std::optional<UserPlaylist::FileText> file;
        {
            bridge::ChangeHold change;
            file = device->playlistToSave(bridge::objectOf<UserPlaylist>(env, playlist), placed);
        }
        // Written with the engine lock let go; the playlist found again to be marked saved.
        if (!file || !UserPlaylist::writeFile(*file)) return JNI_FALSE;
        bridge::ChangeHold change;
        UserPlaylist* again = playlistAgain(playlist, file->path, "save");
        if (again == nullptr) return JNI_FALSE;
        device->playlistSaved(again, *file);
        return JNI_TRUE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_DeviceThunk_acceptsPublish(JNIEnv* env, jclass, jlong thunk,
                                                                            jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        bridge::ReadHold hold;
        return device->acceptsPublish(bridge::objectOf<Song>(env, song)) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_DeviceThunk_acceptsRemove(JNIEnv* env, jclass, jlong thunk,
                                                                           jlong object, jboolean isSong) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        DeviceLibrary library(env, device);
        bridge::LibraryScope in(library.library);
        bridge::ReadHold hold;
        const bool accepted = isSong != JNI_FALSE ? device->acceptsRemove(bridge::objectOf<Song>(env, object))
                                                  : device->acceptsRemove(bridge::objectOf<UserPlaylist>(env, object));
        return accepted ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_DeviceThunk_remove(JNIEnv* env, jclass, jlong thunk, jlong object,
                                                                    jboolean isSong) {
    return bridge::nativeFrame(bridge::Row::inPieces, JNI_FALSE, [&]() -> jboolean {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        // Only a file of the device's own library is removed.
        DeviceLibrary library(env, device);
        bridge::LibraryScope in(library.library);
        std::wstring path;
        {
            bridge::ReadHold hold;
            if (isSong != JNI_FALSE) {
                const Song* song = bridge::objectOf<Song>(env, object);
                if (song->folder == nullptr || song->fileName == nullptr) return JNI_FALSE;
                path = song->getFull();
            } else {
                const UserPlaylist* playlist = bridge::objectOf<UserPlaylist>(env, object);
                if (playlist->fullPath == nullptr) return JNI_FALSE;
                path = playlist->fullPath;
            }
        }
        // Removed with the engine lock let go.
        return device->removeFile(path) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_DeviceThunk_publish(JNIEnv* env, jclass, jlong thunk, jlong song,
                                                                    jlong engine) {
    return bridge::nativeFrame(bridge::Row::inPieces, nullptr, [&]() -> jobject {
        NativeDeviceUse use(env);
        DeviceThunk* device = deviceOf(env, thunk);
        // What the copy needs of the song is taken under the engine lock; the
        // file is copied with it let go.
        std::optional<DeviceThunk::PublishPlan> plan;
        Engine* into = nullptr;
        std::wstring published;
        // The device's library lives to the native's end, even when the
        // device is closed meanwhile; it is let go after the last hold.
        std::shared_ptr<Engine> deviceLibrary;
        {
            bridge::ReadHold hold;
            deviceLibrary = device->shareEngine();
        }
        if (deviceLibrary != nullptr) {
            {
                bridge::ReadHold hold;
                plan = device->planPublish(bridge::objectOf<Song>(env, song));
            }
            // Into the library the plan shares, whatever a close did to the device meanwhile.
            if (plan && device->publish(*plan, listener, env) != nullptr) {
                into = plan->library.get();
                published = plan->published;
            }
        } else {
            // Without a library the device is either the engine's own disk
            // settings, which copy into that library, or a closed device,
            // which takes nothing.
            {
                // The song's handle is checked before the library's, as ever.
                bridge::ReadHold hold;
                bridge::objectOf<Song>(env, song);
            }
            bridge::LibraryCall library(env, engine);
            DiskThunk* settings = diskOf(env, thunk);
            if (settings == nullptr || library->diskSettings != device || settings->kind == DiskThunk::iPod)
                return nullptr;
            {
                bridge::ReadHold hold;
                Song* source = bridge::findObject<Song>(song);
                if (source == nullptr) return nullptr;
                plan = planBySettings(settings, source, library.get());
            }
            if (plan &&
                publish(library.get(), plan->source, plan->target, listener, nullptr, env, &published) != nullptr)
                into = library.get();
        }
        // The lock was let go once the library took the copy: its song is
        // found again by path, and its peer made with no hold.
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            bridge::LibraryScope in(into);
            peers.add(into != nullptr ? into->getSong(published) : nullptr);
        }
        return peers.first();
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_DeviceThunk_getRoot(JNIEnv* env, jclass, jlong thunk) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        NativeDeviceUse use(env);
        return diskText(env, thunk, &DiskThunk::root);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_DeviceThunk_setRoot(JNIEnv* env, jclass, jlong thunk, jstring root) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        setDiskText(env, thunk, root, "root", &DiskThunk::root);
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_DeviceThunk_getSongPublishPattern(JNIEnv* env, jclass,
                                                                                  jlong thunk) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        NativeDeviceUse use(env);
        return diskText(env, thunk, &DiskThunk::songPattern);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_DeviceThunk_setSongPublishPattern(JNIEnv* env, jclass, jlong thunk,
                                                                               jstring pattern) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        setDiskText(env, thunk, pattern, "pattern", &DiskThunk::songPattern);
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_DeviceThunk_getPlaylistPublishPattern(JNIEnv* env, jclass,
                                                                                      jlong thunk) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        NativeDeviceUse use(env);
        return diskText(env, thunk, &DiskThunk::playlistPattern);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_DeviceThunk_setPlaylistPublishPattern(JNIEnv* env, jclass,
                                                                                   jlong thunk, jstring pattern) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        NativeDeviceUse use(env);
        setDiskText(env, thunk, pattern, "pattern", &DiskThunk::playlistPattern);
    });
}

}  // extern "C"
