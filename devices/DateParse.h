// ISO 8601 dates as players and exported libraries write them.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

// "2005-03-14T21:13:52Z" (or with a blank for the "T", or without the time
// part, which reads as midnight) as local time with daylight saving off,
// in seconds since 1970; 0 when the text has no "-" separators or the time
// cannot be formed.
QW_EXPORT int64_t parseDate(const char* text);

// The same forms read as universal time, which is what a trailing "Z" means:
// a library exported in one time zone reads the same in every other.
int64_t parseUTCDate(const char* text);
