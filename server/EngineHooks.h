// The engine services the server program drives beyond the library itself:
// the analysis workers, the external analysis program and the disk devices.
#pragma once

#include "services/AnalysisProgram.h"
#include "services/Scheduler.h"

namespace Quillwater {
class QuillwaterMixer;
}

// Registers the disk-device manager; weak, so a build without the device
// registry still links and simply has no disk devices.
void initializeDiskDevices(Quillwater::QuillwaterMixer* mixer) __attribute__((weak));

inline void registerDiskDevices(Quillwater::QuillwaterMixer* mixer) {
    if (&initializeDiskDevices != nullptr) initializeDiskDevices(mixer);
}
