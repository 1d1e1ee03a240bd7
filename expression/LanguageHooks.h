// Start-up registration of the expression language with the library model
// (expression fields, "?expression" filters).
#pragma once

namespace Quillwater {

void registerExpressionHooks();

}  // namespace Quillwater
