#include "devices/DateParse.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/DateAndTime.h"

namespace {

// The calendar fields of the text; nothing when it is not a date.
std::optional<CalendarTime> readFields(const char* text) {
    if (text == nullptr || std::strchr(text, '-') == nullptr) return std::nullopt;
    CalendarTime when;
    int consumed = 0;
    if (std::sscanf(text, "%d-%d-%d%n", &when.year, &when.month, &when.day, &consumed) != 3) return std::nullopt;
    const char* rest = text + consumed;
    // sscanf stops at the end of the text, so a date alone never reads past it.
    if (*rest == 'T' || *rest == ' ') {
        if (std::sscanf(rest + 1, "%d:%d:%d", &when.hours, &when.minutes, &when.seconds) != 3) return std::nullopt;
    }
    if (when.month < 1 || when.month > 12 || when.day < 1 || when.day > 31 || when.hours < 0 || when.hours > 23 ||
        when.minutes < 0 || when.minutes > 59 || when.seconds < 0 || when.seconds > 60)
        return std::nullopt;
    return when;
}

int64_t secondsOfDateText(const char* text, bool universal) {
    std::optional<CalendarTime> when = readFields(text);
    if (!when) return 0;
    return secondsSince1970(*when, universal).value_or(0);
}

}  // namespace

int64_t parseDate(const char* text) {
    return secondsOfDateText(text, false);
}

int64_t parseUTCDate(const char* text) {
    return secondsOfDateText(text, true);
}
