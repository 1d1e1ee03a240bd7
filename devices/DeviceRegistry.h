// Every device known to the process, and the devices folder that holds
// their files: "thunk<N>.bin" (the descriptor) and "thunk<N>.qwlib" (the
// device library). The registries are not locked: callers must not change
// them from two threads at once.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

namespace Quillwater {

class DeviceThunk;
class Engine;
class EngineListener;

// Every device, in the order added; owned (closeThunks and removeThunk
// delete them).
extern std::vector<DeviceThunk*>& thunks;
// The folder of the device files; no default. Empty: devices have no files.
extern QW_EXPORT std::wstring devicesFolder;
// The highest device number seen in a file name or handed out.
extern int thunkCounter;

// True for "thunk" (exactly) followed later by a '.'; the digits between
// "thunk" and the first '.' raise thunkCounter to their number.
bool checkThunkName(const std::wstring& fileName);
// The next free device base name, "thunk<N>".
std::wstring createNewThunk();
// Whether a base name may name device files: it starts with "thunk" and
// holds no path separator.
bool isRegistryName(const std::wstring& base);

// Reads every descriptor of the devices folder into `thunks` (inactive).
void loadThunks(void* ctx);
// Each registered manager's scan, in registration order.
void scanThunks(EngineListener* listener, void* ctx);
// The first active device whose library is the engine, or null.
DeviceThunk* getDevice(const Engine* engine);
// Closes the device and its linked chain with forget set, deleting their
// files (and, unless keepLibrary, the libraries' own caches); the ones in
// `thunks` leave it and are deleted, or, while a DeviceUse is inside, as the
// last one leaves. Under innerLock.
void removeThunk(DeviceThunk* device, bool keepLibrary, void* ctx);
// Saves the changed descriptors, closes and deletes every device, shuts the
// managers down and empties both registries.
void closeThunks(void* ctx);
// A caller that keeps a device of the registry across a call (the client's
// natives keep the one a handle names) counts itself in for that length: no
// device is freed while one is inside. Refused, counting nothing, while the
// end of the devices is under way, unless this thread is inside already.
// ctx is the caller's, for freeing what removeThunk left to the last one out.
class DeviceUse {
public:
    explicit DeviceUse(void* ctx);
    ~DeviceUse();
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;
    bool admitted() const { return in; }

private:
    void* ctx;
    bool in = false;
};

// The end of the devices (closeThunks's caller): new uses refused and those
// inside waited for, from its start to its end. Nothing is waited for on a
// thread that is itself inside a use: began stays false. A caller holding a
// lock a use may wait for lets it go first.
class DevicesEnd {
public:
    DevicesEnd();
    ~DevicesEnd();
    DevicesEnd(const DevicesEnd&) = delete;
    DevicesEnd& operator=(const DevicesEnd&) = delete;
    bool began = false;
};

// Told of each device as it is freed, before the delete: its handle, if
// the client was given one, names nothing from then on. Null: none told.
using DeviceFreedHook = void (*)(const DeviceThunk* device);
void setDeviceFreedHook(DeviceFreedHook hook);

bool hasThunkSongs();
bool hasThunkData();

}  // namespace Quillwater
