// What the library model needs of the device it lives on. The devices
// subsystem sits higher up and registers these at start-up.
#pragma once

#include "foundation/DataStream.h"

namespace Quillwater {

class DeviceThunk;
class Engine;

struct DeviceRecordHooks {
    // Writes the device reference record of a library cache.
    void (*write)(DataOutput& out, DeviceThunk* device) = nullptr;
    // Reads that record back as the library's embedded device; throws as
    // the record reader does.
    DeviceThunk* (*loadEmbedded)(DataInput& in) = nullptr;
    // The device's settings changed since its record was last written.
    bool (*changed)(const DeviceThunk* device) = nullptr;
    // The audio of the engine's songs can be read directly (not through a
    // peer, not missing).
    bool (*directAudio)(const Engine* engine) = nullptr;
};

void setDeviceRecordHooks(const DeviceRecordHooks& hooks);
const DeviceRecordHooks& deviceRecordHooks();

}  // namespace Quillwater
