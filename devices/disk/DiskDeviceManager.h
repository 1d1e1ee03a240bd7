// The maker of disk devices: rebuilds them from their records, creates the
// device of a root folder and re-examines every disk device on a scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"

namespace Quillwater {

class DiskThunk;
class Engine;
class QuillwaterMixer;

class DiskDeviceManager : public DeviceManager {
public:
    int getDeviceManagerID() const override { return diskManagerID; }
    DeviceThunk* loadThunk(std::wstring name, DataInput& in) override;
    void scan(std::vector<DeviceThunk*>& devices, EngineListener* listener, void* ctx) override;
};

extern DiskDeviceManager& diskManager;

// Whether a root may be used as a device: always.
bool enableRoot(const std::wstring& root);
bool enableRoot(DiskThunk* device);
// The volume name and serial number of a root. This system has no volume
// information: "Disk" and 0.
std::wstring getDriveInfo(const std::wstring& root, int32_t& driveId);
std::wstring getDriveInfo(DiskThunk* device, int32_t& driveId);

// The device of a root folder: the one recorded in "autoload.qwlib" on the
// root when that library opens, else a new one with its library in the
// devices folder (null with onlyWithLibrary). The device is active and
// appended to `thunks`.
DiskThunk* createDiskThunk(std::wstring root, const std::wstring& name, bool onlyWithLibrary,
                           EngineListener* listener, bool newDescriptor, void* ctx);
// The device of a root folder, one per root: a listed disk device of the
// root (the same folder, however spelled) is answered, its library opened
// again when it was closed (null with onlyWithLibrary when it has none);
// otherwise createDiskThunk makes one.
DiskThunk* openDiskThunk(std::wstring root, const std::wstring& name, bool onlyWithLibrary, EngineListener* listener,
                         void* ctx);
// The disk device record kept in the library, made as "Disk" when it has none.
DiskThunk* getDiskThunk(Engine* engine);

}  // namespace Quillwater

// Registers the disk-device manager; both programs call it at start-up.
void initializeDiskDevices(Quillwater::QuillwaterMixer* mixer);
