// Dates as the library shows them.
#pragma once

#include <cstdint>
#include <string>

namespace Quillwater {

// The local time formatted with "%b %d, %Y" (long form) or "%x".
std::wstring getDateString(int64_t time, bool longForm);

}  // namespace Quillwater
