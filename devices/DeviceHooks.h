// Start-up registration of the devices with the library model: the device
// reference record of a library cache, whether a library's audio is at hand,
// and the file-name pattern language.
#pragma once

namespace Quillwater {

void registerDeviceHooks();

}  // namespace Quillwater
