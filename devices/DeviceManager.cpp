#include "devices/DeviceManager.h"

#include "devices/DeviceThunk.h"
#include "library/model/QuillwaterMixer.h"

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::vector<DeviceManager*>& managers = *new std::vector<DeviceManager*>;

void DeviceManager::scan(std::vector<DeviceThunk*>&, EngineListener*, void*) {}

void DeviceManager::shutdown() {}

void DeviceManager::saveThunk(DataOutput& out, DeviceThunk* device) {
    device->saveThunk(out);
}

void QuillwaterMixer::addDevice(DeviceManager* manager) {
    managers.push_back(manager);
}

}  // namespace Quillwater
