/*
 * Writes and reads the record a device is rebuilt from: a version, its manager's id, then data
 * left to that manager. The stream functions throw on a version or manager they cannot use, while
 * the path loadThunk and saveThunk put the same layout in a descriptor file and turn exceptions
 * into null or false. Loading looks the id up in the shared managers list, so a manager must be
 * registered before its devices are read.
 */
#include "devices/DeviceRecord.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "devices/DeviceManager.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "services/PrivateFiles.h"

namespace Quillwater {

namespace {

constexpr int recordVersion = 1;
// A descriptor holds a few texts; anything larger is not one.
constexpr size_t maxDescriptorBytes = 1 << 20;

DeviceManager* managerOf(int32_t id) {
    for (DeviceManager* manager : managers)
        if (manager->getDeviceManagerID() == id) return manager;
    return nullptr;
}

// The devices folder, made for the owner only when missing.
bool makeDevicesFolder() {
    if (devicesFolder.empty()) return false;
    struct stat info;
    if (wcsstat(devicesFolder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // EEXIST counts as success: the folder may appear between the stat and this call.
    return wcsmkdir(devicesFolder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

void writeThunk(DataOutput& out, DeviceThunk* device) {
    // A device without its manager cannot be rebuilt from a record.
    if (device->manager == nullptr) throw "Device without manager";
    out.writeUnsignedByte(recordVersion);
    out.writeInt(device->manager->getDeviceManagerID());
    device->manager->saveThunk(out, device);
}

DeviceThunk* loadThunk(DataInput& in) {
    int version = in.readUnsignedByte();
    // Tested before the version, so a stream that ends here gives null instead of a throw.
    if (in.failed) return nullptr;
    if (version != recordVersion) throw "Unsupported version";
    int32_t id = in.readInt();
    if (in.failed) return nullptr;
    DeviceManager* manager = managerOf(id);
    if (manager == nullptr) throw "Unsupported device";
    return manager->loadThunk(L"internal", in);
}

DeviceThunk* loadThunk(const std::wstring& path, const std::wstring& name) {
    std::vector<unsigned char> bytes;
    if (!readSmallFile(path, maxDescriptorBytes, bytes)) return nullptr;
    // The limit of 1 << 20, or 1048576 bytes, keeps the size within an int.
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    try {
        if (in.readUnsignedByte() != recordVersion || in.failed) return nullptr;
        DeviceManager* manager = managerOf(in.readInt());
        if (in.failed || manager == nullptr) return nullptr;
        DeviceThunk* device = manager->loadThunk(name, in);
        // Gives the device its file base; without one getThunkFile is empty and saveThunk answers
        // false.
        if (device != nullptr) device->setRegistryName(name);
        return device;
    } catch (...) {
        if (logex) log(0, "Error loading cache.");
        return nullptr;
    }
}

bool saveThunk(DeviceThunk* device) {
    if (device->embedded) return true;
    const std::wstring file = device->getThunkFile();
    if (file.empty()) return false;
    if (!makeDevicesFolder()) return false;
    const bool wasChanged = device->changed;
    std::string why = "the record could not be written out";
    try {
        // The record is built in memory first, so a throw from writeThunk leaves the old file
        // untouched.
        BufferDataOutput out;
        writeThunk(out, device);
        if (replaceFile(file, out.getStart(), static_cast<size_t>(out.getLength()), &why)) return true;
    } catch (...) {
    }
    // closeThunks saves only devices marked changed, so a mark altered during the failed write is
    // put back.
    device->changed = wasChanged;
    if (logex) log(0, "Error saving device thunk.");
    // The device's settings are lost at the end unless the cause goes.
    log(-1, ("The device's record " + toUTF8(file.c_str()) + " was not saved: " + why + ".").c_str());
    return false;
}

}  // namespace Quillwater
