// Start-up registration of the devices with the library model: the device
// reference record of a library cache, whether a library's audio is at hand,
// and the file-name pattern language.
#pragma once

#include "foundation/Export.h"

namespace Quillwater {

QW_EXPORT void registerDeviceHooks();

}  // namespace Quillwater
