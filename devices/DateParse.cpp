#include "devices/DateParse.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The calendar fields of the text; false when it is not a date.
bool readFields(const char* text, std::tm& when) {
    if (text == nullptr || std::strchr(text, '-') == nullptr) return false;
    int year = 0, month = 0, day = 0;
    int consumed = 0;
    if (std::sscanf(text, "%d-%d-%d%n", &year, &month, &day, &consumed) != 3) return false;
    int hours = 0, minutes = 0, seconds = 0;
    const char* rest = text + consumed;
    // sscanf stops at the end of the text, so a date alone never reads past it.
    if (*rest == 'T' || *rest == ' ') {
        if (std::sscanf(rest + 1, "%d:%d:%d", &hours, &minutes, &seconds) != 3) return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 ||
        seconds < 0 || seconds > 60)
        return false;
    when = std::tm{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hours;
    when.tm_min = minutes;
    when.tm_sec = seconds;
    when.tm_isdst = 0;
    return true;
}

int64_t secondsOrZero(std::time_t result) {
    return result == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(result);
}

}  // namespace

int64_t parseDate(const char* text) {
    std::tm when;
    if (!readFields(text, when)) return 0;
    return secondsOrZero(std::mktime(&when));
}

int64_t parseUTCDate(const char* text) {
    std::tm when;
    if (!readFields(text, when)) return 0;
    return secondsOrZero(timegm(&when));
}
