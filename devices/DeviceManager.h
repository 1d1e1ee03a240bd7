// The maker of devices of one kind, and the registry of makers.
#pragma once

#include <string>
#include <vector>

#include "foundation/DataStream.h"

namespace Quillwater {

class DeviceThunk;
class EngineListener;

class DeviceManager {
public:
    static constexpr int diskManagerID = 1;
    static constexpr int peerManagerID = 999;

    DeviceManager() = default;
    virtual ~DeviceManager() = default;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The kind: 1 disk devices, 999 peers.
    virtual int getDeviceManagerID() const = 0;
    // A device of this kind rebuilt from its manager data; null when the
    // data are not acceptable. name is the base name of the device's files.
    virtual DeviceThunk* loadThunk(std::wstring name, DataInput& in) = 0;
    // Examines the device list (always `thunks`), opening, closing or adding
    // devices of this kind. Nothing by default.
    virtual void scan(std::vector<DeviceThunk*>& devices, EngineListener* listener, void* ctx);
    // Called once when all devices are closed. Nothing by default.
    virtual void shutdown();
    // The manager data of one of its devices: the device's own saveThunk
    // unless a manager writes them itself.
    virtual void saveThunk(DataOutput& out, DeviceThunk* device);
};

// Registered managers in registration order; static objects, never freed,
// emptied by closeThunks.
extern std::vector<DeviceManager*>& managers;

}  // namespace Quillwater
