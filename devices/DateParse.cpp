#include "devices/DateParse.h"

#include <cstdio>
#include <cstring>
#include <ctime>

int64_t parseDate(const char* text) {
    if (text == nullptr || std::strchr(text, '-') == nullptr) return 0;
    int year = 0, month = 0, day = 0;
    int consumed = 0;
    if (std::sscanf(text, "%d-%d-%d%n", &year, &month, &day, &consumed) != 3) return 0;
    int hours = 0, minutes = 0, seconds = 0;
    const char* rest = text + consumed;
    // sscanf stops at the end of the text, so a date alone never reads past it.
    if (*rest == 'T' || *rest == ' ') {
        if (std::sscanf(rest + 1, "%d:%d:%d", &hours, &minutes, &seconds) != 3) return 0;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 ||
        seconds < 0 || seconds > 60)
        return 0;
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hours;
    when.tm_min = minutes;
    when.tm_sec = seconds;
    when.tm_isdst = 0;
    std::time_t result = std::mktime(&when);
    if (result == static_cast<std::time_t>(-1)) return 0;
    return static_cast<int64_t>(result);
}
