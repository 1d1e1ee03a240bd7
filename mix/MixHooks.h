// Start-up registration of the mix subsystem with the library model: the
// API's current playlist drops what the library removes.
#pragma once

namespace Quillwater {

void registerMixHooks();

}  // namespace Quillwater
