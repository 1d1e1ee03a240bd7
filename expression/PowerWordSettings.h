// The expression language's setting for a program that embeds the library,
// apart from the scanner whose inline code only the library compiles.
#pragma once

#include "foundation/Export.h"

namespace Quillwater {

// Enables the words "acoustic" and "tempo"; off, for an embedding program.
extern QW_EXPORT bool acousticPowerWords;

}  // namespace Quillwater
