// Start-up registration of the mix subsystem with the library model: the
// API's current playlist drops what the library removes.
#pragma once

#include "foundation/Export.h"

namespace Quillwater {

QW_EXPORT void registerMixHooks();

}  // namespace Quillwater
