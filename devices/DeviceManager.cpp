#include "devices/DeviceManager.h"

#include "devices/DeviceThunk.h"
#include "library/model/QuillwaterMixer.h"

namespace Quillwater {

std::vector<DeviceManager*> managers;

void DeviceManager::scan(std::vector<DeviceThunk*>&, EngineListener*, void*) {}

void DeviceManager::shutdown() {}

void DeviceManager::saveThunk(DataOutput& out, DeviceThunk* device) {
    device->saveThunk(out);
}

void QuillwaterMixer::addDevice(DeviceManager* manager) {
    managers.push_back(manager);
}

}  // namespace Quillwater
