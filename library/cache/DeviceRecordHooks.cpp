/*
 * Keeps one table of device callbacks for the whole program. It starts with defaults that refuse
 * to write or load a device, and setDeviceRecordHooks replaces them.
 */
#include "library/cache/DeviceRecordHooks.h"

namespace Quillwater {

namespace {

// Without the devices subsystem a library has no device of its own.
void writeNoDevice(DataOutput&, DeviceThunk*) { throw "Unsupported device"; }
DeviceThunk* loadNoDevice(DataInput&) { throw "Unsupported device"; }
bool neverChanged(const DeviceThunk*) { return false; }
bool alwaysDirect(const Engine*) { return true; }

DeviceRecordHooks registered{writeNoDevice, loadNoDevice, neverChanged, alwaysDirect};

}  // namespace

void setDeviceRecordHooks(const DeviceRecordHooks& hooks) {
    // A null entry keeps the callback already registered, so a caller can replace just some of
    // them.
    if (hooks.write != nullptr) registered.write = hooks.write;
    if (hooks.loadEmbedded != nullptr) registered.loadEmbedded = hooks.loadEmbedded;
    if (hooks.changed != nullptr) registered.changed = hooks.changed;
    if (hooks.directAudio != nullptr) registered.directAudio = hooks.directAudio;
}

const DeviceRecordHooks& deviceRecordHooks() { return registered; }

}  // namespace Quillwater
