// Start-up registration of the expression language with the library model
// (expression fields, "?expression" filters).
#pragma once

#include "foundation/Export.h"

namespace Quillwater {

QW_EXPORT void registerExpressionHooks();

}  // namespace Quillwater
