// Conversions of wide values into the narrow fields of records.
#pragma once

#include <cstdint>
#include <limits>

namespace Quillwater {

// Values kept in 16-bit fields (track, year, seconds, bit rate, analysis
// values) are clamped, never wrapped.
inline int16_t clampToInt16(long long value) {
    if (value > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (value < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(value);
}

inline int32_t clampToInt32(long long value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace Quillwater
