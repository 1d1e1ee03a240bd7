// A place that carries a music library of its own (a disk folder, a
// portable player, a peer). The library model touches only these fields.
#pragma once

#include <string>

namespace Quillwater {

class DeviceManager;
class Engine;

class DeviceThunk {
public:
    DeviceThunk() = default;
    virtual ~DeviceThunk();
    DeviceThunk(const DeviceThunk&) = delete;
    DeviceThunk& operator=(const DeviceThunk&) = delete;

    DeviceManager* manager = nullptr;  // not owned
    Engine* engine = nullptr;          // owned: the device library, null while closed
    std::wstring name;
    bool active = false;
    // The reference record lives inside a library cache (set by the cache
    // reader); such a device is not saved as a device file of its own.
    bool embedded = false;
    // Settings changed since the reference record was last written.
    bool changed = false;
    DeviceThunk* linked = nullptr;     // not owned
    void* peer = nullptr;
};

}  // namespace Quillwater
