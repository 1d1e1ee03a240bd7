// The engine services the server program drives beyond the library itself:
// the analysis workers, the external analysis program and the disk devices.
#pragma once

#include "devices/disk/DiskDeviceManager.h"
#include "services/AnalysisProgram.h"
#include "services/Scheduler.h"

inline void registerDiskDevices(Quillwater::QuillwaterMixer* mixer) { initializeDiskDevices(mixer); }
