/*
 * Turns a time in seconds since 1970 into a local date text, empty when it cannot be converted or
 * formatted.
 */
#include "library/model/DateText.h"

#include <ctime>

#include "foundation/WideText.h"

namespace Quillwater {

std::wstring getDateString(int64_t time, bool longForm) {
    time_t when = static_cast<time_t>(time);
    struct tm local = {};
    if (localtime_r(&when, &local) == nullptr) return {};
    char buffer[2048];
    size_t length = strftime(buffer, sizeof buffer, longForm ? "%b %d, %Y" : "%x", &local);
    if (length == 0) return {};
    return expand(buffer);
}

}  // namespace Quillwater
