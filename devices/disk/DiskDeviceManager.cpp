/*
 * Manages devices that are folders holding a music library, and ties each DiskThunk to its Engine.
 * loadThunk rebuilds a device from its stored record, and scan opens those whose root folder is
 * present and closes open ones that no longer answer or match. createDiskThunk opens or makes the
 * library for a root and appends the device to the shared list thunks; openDiskThunk first looks
 * there for a device of the same folder. A device marked embedded has its library on its root, and
 * the functions here call saveThunk only for the others.
 */
#include "devices/disk/DiskDeviceManager.h"

#include <algorithm>
#include <memory>

#include "devices/DeviceRecord.h"
#include "devices/DeviceRegistry.h"
#include "devices/disk/DiskThunk.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/QuillwaterMixer.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/MusicAdder.h"
#include "library/distance/Calibration.h"

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
DiskDeviceManager& diskManager = *new DiskDeviceManager;

namespace {

constexpr int oldestDataVersion = 1;
constexpr int addDeviceLockSite = 63;
constexpr const wchar_t* autoloadName = L"autoload.qwlib";
constexpr const wchar_t* iPodFolder = L"iPod_Control";

// A text of the record; empty when absent.
std::wstring readText(DataInput& in) {
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return text ? std::wstring(text.get()) : std::wstring();
}

bool isFolder(const std::wstring& path) {
    struct stat info;
    return wcsstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Null for a null device, one without a manager or one of another kind, so callers can pass an
// engine's diskSettings unchecked.
DiskThunk* asDisk(DeviceThunk* device) {
    if (device == nullptr || device->manager == nullptr) return nullptr;
    if (device->manager->getDeviceManagerID() != DeviceManager::diskManagerID) return nullptr;
    return dynamic_cast<DiskThunk*>(device);
}

// Asked before a record is deleted: a listed device belongs to thunks and must survive.
bool isListed(DeviceThunk* device) { return std::find(thunks.begin(), thunks.end(), device) != thunks.end(); }

// A song folder is kept without its trailing '/', so the root itself is
// matched both ways.
std::wstring moveFolder(const std::wstring& folder, const std::wstring& oldRoot, const std::wstring& newRoot) {
    if (folder == getStatDirectory(oldRoot)) return getStatDirectory(newRoot);
    return retarget(folder, oldRoot, newRoot);
}

// The library was written while the device was mounted at another root.
void moveLibrary(Engine* library, DiskThunk* device, const std::wstring& newRoot) {
    // A copy, since both loops need the old root and device->root is overwritten at the end.
    const std::wstring oldRoot = device->root;
    bool moved = false;
    for (Song* song : library->songs) {
        if (song->folder == nullptr) continue;
        const std::wstring folder = moveFolder(song->folder, oldRoot, newRoot);
        if (folder == song->folder) continue;
        // Pooled: songs of one folder share the new text too.
        song->folder = library->getCachedString(folder);
        moved = true;
    }
    for (UserPlaylist* playlist : library->playlists) {
        if (playlist->fullPath == nullptr) continue;
        const std::wstring path = retarget(playlist->fullPath, oldRoot, newRoot);
        if (path != playlist->fullPath) playlist->setFullPath(path.c_str(), true);
    }
    device->root = newRoot;
    device->changed = true;
    // Needed only when a song's folder changed; moved playlists alone do not count.
    if (moved) MusicAdder(*library).reSortSongs();
}

// The device recorded in a library read from the root, made a disk device
// of this root when the record is of another kind or missing.
DiskThunk* deviceOfLibrary(Engine* library, const std::wstring& root) {
    // A disk record comes back with the root it was saved with, and createDiskThunk compares that
    // root to decide whether to move the library. A record made below gets the present root at
    // once, so nothing is moved for it.
    if (DiskThunk* recorded = asDisk(library->diskSettings)) return recorded;
    // The engine's raw diskSettings field never frees its record: an unlisted
    // one is dropped here, and the new one stays there until thunks lists it.
    if (library->diskSettings != nullptr && !isListed(library->diskSettings)) delete library->diskSettings;
    auto* device = new DiskThunk(&diskManager, createNewThunk());
    device->root = root;
    device->changed = true;
    library->diskSettings = device;
    return device;
}

}  // namespace

// Later versions put their fields in front of the older ones: version 1 holds only the root,
// version 2 a display name before it, and version 5 starts with the drive id. The blocks therefore
// have to run from the highest version down. An unknown version or a failed read gives null.
DeviceThunk* DiskDeviceManager::loadThunk(std::wstring name, DataInput& in) {
    const int version = in.readUnsignedByte();
    if (in.failed || version < oldestDataVersion || version > DiskThunk::diskDataVersion) return nullptr;
    auto device = std::make_unique<DiskThunk>(&diskManager, std::move(name));
    if (version >= 5) {
        // Only the low 32 bits carry the serial number.
        device->driveId = static_cast<int32_t>(static_cast<uint32_t>(in.readLong()));
        device->changed = true;
    }
    if (version >= 4) device->setStoreAnalysisOnPublish(in.readBoolean());
    if (version >= 3) {
        device->kind = in.readInt();
        device->changed = true;
        for (std::wstring* pattern : {&device->songPattern, &device->playlistPattern}) {
            std::wstring text = readText(in);
            // An empty text keeps the pattern the constructor set.
            if (text.empty()) continue;
            *pattern = std::move(text);
            device->changed = true;
        }
    }
    if (version >= 2) {
        std::wstring text = readText(in);
        if (!text.empty()) device->displayName = std::move(text);
    }
    std::wstring root = readText(in);
    // One test covers all reads above; a partly filled device is freed here, not returned.
    if (in.failed) return nullptr;
    if (!root.empty()) {
        device->root = std::move(root);
        device->changed = true;
    }
    return device.release();
}

void DiskDeviceManager::scan(std::vector<DeviceThunk*>& devices, EngineListener* listener, void* ctx) {
    try {
        // The loop walks a copy, because createDiskThunk appends to thunks, and an append to the
        // list being walked would invalidate the iteration.
        const std::vector<DeviceThunk*> visiting = devices;
        for (DeviceThunk* each : visiting) {
            if (each->manager != &diskManager) continue;
            DiskThunk* device = asDisk(each);
            if (device == nullptr) continue;
            int32_t driveId = 0;
            // An open device is only checked. If it is gone, the listener hears of it before close
            // runs, and this pass does not try to open it again.
            if (device->active) {
                const std::wstring volume = getDriveInfo(device, driveId);
                if (device->isReady() && device->matches(volume, driveId)) continue;
                if (listener != nullptr) listener->removeDevice(device, ctx);
                device->close(false, false, ctx);
                continue;
            }
            // Another active and ready disk device with the same root text already serves this
            // folder, so it is not opened twice.
            const bool replaced = std::any_of(devices.begin(), devices.end(), [device](DeviceThunk* other) {
                DiskThunk* disk = other == device ? nullptr : asDisk(other);
                return disk != nullptr && disk->root == device->root && disk->active && disk->isReady();
            });
            if (replaced || !isFolder(getStatDirectory(device->root)) || !enableRoot(device)) continue;
            if (fileExists(device->root + (device->root.ends_with(L'/') ? L"" : L"/") + autoloadName)) {
                // A library on the root gets a device of its own, linked to this one, which stays
                // inactive. If that library cannot be read, the result is null and the device's
                // own library is tried below.
                DiskThunk* found = createDiskThunk(device->root, device->getFundamentalName(), true, listener, false, ctx);
                if (found != nullptr) {
                    found->linked = device;
                    continue;
                }
            }
            const std::wstring volume = getDriveInfo(device, driveId);
            if (!device->matches(volume, driveId)) continue;
            // The order counts: confinePlaylists dereferences the engine that loadEngine provides,
            // and the device becomes active only once both are done.
            device->loadEngine(listener, ctx);
            confinePlaylists(*device->engine, device->root);
            device->active = true;
        }
    } catch (...) {
        // An exception ends the whole pass, so devices after the failing one are not visited.
        logcrash(L"DiskDeviceManager::scan");
    }
}

bool enableRoot(const std::wstring&) { return true; }

// Roots need no preparation here, so the test in scan always passes.
bool enableRoot(DiskThunk*) { return true; }

// Every root gets the same volume name and drive id 0. createDiskThunk takes 0 as unknown and
// keeps the id of a library's record.
std::wstring getDriveInfo(const std::wstring&, int32_t& driveId) {
    driveId = 0;
    return DISK;
}

std::wstring getDriveInfo(DiskThunk* device, int32_t& driveId) { return getDriveInfo(device->root, driveId); }

// Null only when onlyWithLibrary is set and no library could be read from the root. Otherwise the
// device is returned active, with an engine, and listed in thunks.
DiskThunk* createDiskThunk(std::wstring root, const std::wstring& name, bool onlyWithLibrary,
                           EngineListener* listener, bool newDescriptor, void* ctx) {
    int32_t driveId = 0;
    getDriveInfo(root, driveId);
    // Done before the file names are appended and before the comparison with the recorded root,
    // which is by text.
    if (!root.ends_with(L'/')) root += L'/';
    DiskThunk* device = nullptr;
    // Frees a device made here if a later step throws before thunks has it; stays empty when the
    // device comes from a library's record.
    std::unique_ptr<DiskThunk> created;
    std::unique_ptr<Engine> library;
    const std::wstring autoload = root + autoloadName;
    if (fileExists(autoload)) library.reset(loadEngine(autoload.c_str(), false, true, listener, ctx));
    // A missing library and one that cannot be read are alike.
    if (library == nullptr && onlyWithLibrary) return nullptr;
    if (library != nullptr) {
        device = deviceOfLibrary(library.get(), root);
        // A new descriptor means a fresh registry name and a device that is saved below; otherwise
        // the record in the library suffices.
        if (newDescriptor) {
            device->setRegistryName(createNewThunk());
            device->embedded = false;
        } else {
            device->embedded = true;
        }
        device->displayName = name;
        if (driveId != 0) {
            device->driveId = driveId;
            device->changed = true;
        }
        // A library saved at "/Volumes/A/" and now found at "/Volumes/B/" still holds the old
        // paths, so its songs and playlists are retargeted.
        if (device->root != root) moveLibrary(library.get(), device, root);
    } else {
        created = std::make_unique<DiskThunk>(&diskManager, L"");
        device = created.get();
        device->setRegistryName(createNewThunk());
        device->root = root;
        device->displayName = name;
        device->driveId = driveId;
        device->changed = true;
        library = std::make_unique<Engine>(listener, false, true);
        const std::wstring cache = device->getCache();
        if (!cache.empty()) library->setFile(cache.c_str());
        calibrate(*library);
        // An iPod spreads the songs of one album over several folders, so albums must not be tied
        // to directories.
        if (detect_ipods && fileExists(root + iPodFolder)) {
            device->kind = DiskThunk::iPod;
            device->changed = true;
            library->setRestrictAlbumsToDirectories(false);
        }
    }
    // Has to precede the next line, where release() empties the library pointer.
    confinePlaylists(*library, root);
    device->setEngine(library.release());
    device->active = true;
    if (!device->embedded) saveThunk(device);
    {
        // Alone: the list grows under readers of the devices' libraries.
        LockOn devices(innerLock, addDeviceLockSite, 0);
        thunks.push_back(device);
    }
    created.release();  // thunks owns it now
    return device;
}

namespace {

// Compares the texts first, then device and inode numbers, so a folder reached through a link or
// another spelling also matches. When the texts differ and either folder cannot be examined, the
// answer is false.
bool sameFolder(const std::wstring& a, const std::wstring& b) {
    if (getStatDirectory(a) == getStatDirectory(b)) return true;
    struct stat first, second;
    return wcsstat(getStatDirectory(a).c_str(), &first) == 0 && wcsstat(getStatDirectory(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The listed disk device of the root, an open one first.
DiskThunk* listedDeviceOf(const std::wstring& root) {
    // Remembers the first closed match while the search goes on, because an open device later in
    // the list is preferred.
    DiskThunk* closed = nullptr;
    for (DeviceThunk* each : thunks) {
        DiskThunk* device = asDisk(each);
        if (device == nullptr || device->root.empty() || !sameFolder(device->root, root)) continue;
        if (device->engine != nullptr) return device;
        if (closed == nullptr) closed = device;
    }
    return closed;
}

// Opens a closed device's library again: the one on its root when it keeps
// it there, else its cache in the devices folder.
bool reopen(DiskThunk* device, bool onlyWithLibrary, EngineListener* listener, void* ctx) {
    const std::wstring autoload = device->root + (device->root.ends_with(L'/') ? L"" : L"/") + autoloadName;
    std::unique_ptr<Engine> library;
    // A library that is missing or unreadable here leads to the cache branch below.
    if (device->embedded && fileExists(autoload)) library.reset(loadEngine(autoload.c_str(), false, true, listener, ctx));
    if (library != nullptr) {
        // The library read its own copy of the record; the listed device stands for it.
        if (library->diskSettings != nullptr && !isListed(library->diskSettings)) delete library->diskSettings;
        library->diskSettings = device;
        device->setEngine(library.release());
    } else {
        const std::wstring cache = device->getCache();
        // With onlyWithLibrary a missing cache file means failure, and the device stays listed but
        // closed. Without it, loadEngine runs even when there is no file.
        if (onlyWithLibrary && (cache.empty() || !fileExists(cache))) return false;
        device->loadEngine(listener, ctx);
    }
    confinePlaylists(*device->engine, device->root);
    device->active = true;
    if (!device->embedded) saveThunk(device);
    return true;
}

}  // namespace

// An open device is returned as it is, a closed one is reopened, and an unknown folder gets a new
// listed device. Null means that onlyWithLibrary was set and no library was found.
DiskThunk* openDiskThunk(std::wstring root, const std::wstring& name, bool onlyWithLibrary, EngineListener* listener,
                         void* ctx) {
    DiskThunk* device = listedDeviceOf(root);
    if (device == nullptr) return createDiskThunk(std::move(root), name, onlyWithLibrary, listener, false, ctx);
    if (device->engine == nullptr && !reopen(device, onlyWithLibrary, listener, ctx)) return nullptr;
    return device;
}

// Gives null only for a null engine. A missing record or one of another kind is replaced by a new
// disk device, which is attached to the engine but not added to thunks.
DiskThunk* getDiskThunk(Engine* engine) {
    if (engine == nullptr) return nullptr;
    if (DiskThunk* recorded = asDisk(engine->diskSettings)) return recorded;
    // The engine's raw diskSettings field holds the record; the engine never frees it.
    if (engine->diskSettings != nullptr && !isListed(engine->diskSettings)) delete engine->diskSettings;
    auto* device = new DiskThunk(&diskManager, DISK);
    engine->diskSettings = device;
    // After the new record is attached, the engine counts as unmodified.
    engine->setDirty(false);
    return device;
}

}  // namespace Quillwater

// Registers the shared manager only; no device is opened here.
void initializeDiskDevices(Quillwater::QuillwaterMixer*) {
    Quillwater::QuillwaterMixer::addDevice(&Quillwater::diskManager);
}
