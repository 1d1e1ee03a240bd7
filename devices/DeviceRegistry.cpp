#include "devices/DeviceRegistry.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cwctype>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "devices/DeviceManager.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceThunk.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::vector<DeviceThunk*>& thunks = *new std::vector<DeviceThunk*>;
// A setting the embedding interface offers as a variable of its own: an
// object, not a reference, so its exported name is the string itself.
std::wstring devicesFolder;
int thunkCounter = 0;

namespace {

constexpr const wchar_t* thunkPrefix = L"thunk";
constexpr size_t thunkPrefixLength = 5;
constexpr const wchar_t* descriptorExtension = L".bin";
constexpr size_t descriptorExtensionLength = 4;
// Longest base name that still fits a file name with its extension.
constexpr size_t maxBaseLength = 240;
constexpr int removeLockSite = 55;

bool startsWithThunk(const std::wstring& name) {
    return name.compare(0, thunkPrefixLength, thunkPrefix) == 0;
}

bool endsWithIgnoringCase(const std::wstring& name, const std::wstring& end) {
    if (name.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), name.end() - static_cast<long>(end.size()),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

bool isSkippedEntry(const std::wstring& name) {
    if (name == L"." || name == L"..") return true;
    if (name.compare(0, 3, L".._") == 0) return true;
    return name.size() == 6 && endsWithIgnoringCase(name, L".trash");
}

bool isFolder(const std::wstring& path) {
    struct stat info;
    return wcsstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool checkThunkName(const std::wstring& fileName) {
    if (!startsWithThunk(fileName)) return false;
    const size_t dot = fileName.find(L'.', thunkPrefixLength);
    if (dot == std::wstring::npos) return false;
    long long number = 0;
    for (size_t i = thunkPrefixLength; i < dot; ++i) {
        const wchar_t c = fileName[i];
        if (c < L'0' || c > L'9') continue;
        number = std::min<long long>(number * 10 + (c - L'0'), INT_MAX);
    }
    if (number > thunkCounter) thunkCounter = static_cast<int>(number);
    return true;
}

std::wstring createNewThunk() {
    for (;;) {
        if (thunkCounter < INT_MAX) ++thunkCounter;
        std::wstring base = thunkPrefix + std::to_wstring(thunkCounter);
        if (devicesFolder.empty() || thunkCounter == INT_MAX) return base;
        if (!fileExists(devicesFolder + L"/" + base + descriptorExtension)) return base;
    }
}

bool isRegistryName(const std::wstring& base) {
    if (!startsWithThunk(base) || base.size() > maxBaseLength) return false;
    return base.find_first_of(L"/\\", 0) == std::wstring::npos && base.find(L'\0') == std::wstring::npos;
}

void loadThunks(void*) {
    if (devicesFolder.empty()) return;
    DIR* folder = wcsopendir(devicesFolder.c_str());
    if (folder == nullptr) return;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, closedir);
    while (struct dirent* entry = readdir(folder)) {
        wchar_t buffer[1024];
        if (!getNextFile(entry, buffer)) continue;
        const std::wstring name = buffer;
        if (isSkippedEntry(name)) continue;
        const std::wstring path = devicesFolder + L"/" + name;
        if (isFolder(path)) continue;
        if (!checkThunkName(name)) continue;
        if (name.size() <= descriptorExtensionLength || !endsWithIgnoringCase(name, descriptorExtension)) continue;
        const std::wstring base = name.substr(0, name.size() - descriptorExtensionLength);
        DeviceThunk* device = loadThunk(path, base);
        if (device == nullptr) continue;
        // Alone: the list grows under readers of the devices' libraries.
        LockOn devices(innerLock, removeLockSite, 0);
        thunks.push_back(device);
    }
}

void scanThunks(EngineListener* listener, void* ctx) {
    // A manager's scan may add devices; the list of managers stays as it is.
    const std::vector<DeviceManager*> registered = managers;
    for (DeviceManager* manager : registered) manager->scan(thunks, listener, ctx);
}

DeviceThunk* getDevice(const Engine* engine) {
    for (DeviceThunk* device : thunks)
        if (device->active && device->engine == engine) return device;
    return nullptr;
}

namespace {

// The uses inside the registry's devices, whether their end is under way,
// and the devices removed while uses were inside, freed as the last leaves.
struct DeviceUses {
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool closing = false;
    std::vector<DeviceThunk*> retired;
};

DeviceUses& deviceUses() {
    // Never freed: a use may still be inside a device while the process ends.
    static DeviceUses& uses = *new DeviceUses;
    return uses;
}

// This thread's uses: an end called inside one (a client callback) would
// wait for itself.
thread_local int usesOfThisThread = 0;

std::atomic<DeviceFreedHook> freedHook{nullptr};

// The client's peer of a device goes with the device, or it could never be collected.
void destroy(DeviceThunk* device, void* ctx) {
    if (DeviceFreedHook hook = freedHook.load()) hook(device);
    deleteGlobalRef(device->peer, ctx);
    device->peer = nullptr;
    // thunks owns its devices through raw pointers.
    delete device;
}

// A device already out of the list: freed now, or by the last use inside,
// which may still read it.
void retire(DeviceThunk* device, void* ctx) {
    {
        DeviceUses& uses = deviceUses();
        std::lock_guard<std::mutex> hold(uses.lock);
        if (uses.inside != 0) {
            uses.retired.push_back(device);
            return;
        }
    }
    destroy(device, ctx);
}

}  // namespace

DeviceUse::DeviceUse(void* ctx) : ctx(ctx) {
    DeviceUses& uses = deviceUses();
    std::lock_guard<std::mutex> hold(uses.lock);
    // A thread inside a use already is let in, or the end would wait for it.
    if (uses.closing && usesOfThisThread == 0) return;
    ++uses.inside;
    ++usesOfThisThread;
    in = true;
}

DeviceUse::~DeviceUse() {
    if (!in) return;
    std::vector<DeviceThunk*> left;
    {
        DeviceUses& uses = deviceUses();
        std::lock_guard<std::mutex> hold(uses.lock);
        --usesOfThisThread;
        if (--uses.inside == 0) {
            left.swap(uses.retired);
            uses.changed.notify_all();
        }
    }
    // No use is inside them: they left the list before any use now inside began.
    for (DeviceThunk* device : left) destroy(device, ctx);
}

DevicesEnd::DevicesEnd() {
    DeviceUses& uses = deviceUses();
    std::unique_lock<std::mutex> hold(uses.lock);
    if (usesOfThisThread != 0) return;
    // A second end waits for the first.
    uses.changed.wait(hold, [&] { return !uses.closing; });
    uses.closing = true;
    began = true;
    uses.changed.wait(hold, [&] { return uses.inside == 0; });
}

DevicesEnd::~DevicesEnd() {
    if (!began) return;
    DeviceUses& uses = deviceUses();
    std::lock_guard<std::mutex> hold(uses.lock);
    uses.closing = false;
    uses.changed.notify_all();
}

void setDeviceFreedHook(DeviceFreedHook hook) { freedHook.store(hook); }

void removeThunk(DeviceThunk* device, bool keepLibrary, void* ctx) {
    LockOn guard(innerLock, removeLockSite, 0);
    std::set<DeviceThunk*> seen;
    std::set<DeviceThunk*> deleted;
    // A chain that loops back stops at the first device seen again.
    while (device != nullptr && seen.insert(device).second) {
        DeviceThunk* next = device->linked;
        device->close(true, keepLibrary, ctx);
        auto it = std::find(thunks.begin(), thunks.end(), device);
        if (it != thunks.end()) {
            thunks.erase(it);
            deleted.insert(device);
            retire(device, ctx);
        }
        device = next;
    }
    // No device left in the list points at one that was deleted.
    for (DeviceThunk* remaining : thunks)
        if (deleted.count(remaining->linked) != 0) remaining->linked = nullptr;
}

void closeThunks(void* ctx) {
    for (DeviceThunk* device : thunks) {
        if (device->changed) saveThunk(device);
        device->close(false, false, ctx);
        destroy(device, ctx);
    }
    thunks.clear();
    for (DeviceManager* manager : managers) manager->shutdown();
    managers.clear();
}

bool hasThunkSongs() {
    for (const DeviceThunk* device : thunks)
        if (device->engine != nullptr && !device->engine->songs.empty()) return true;
    return false;
}

bool hasThunkData() {
    for (const DeviceThunk* device : thunks)
        if (device->engine != nullptr && (device->engine->fileTime != 0 || !device->engine->songs.empty()))
            return true;
    return false;
}

}  // namespace Quillwater
