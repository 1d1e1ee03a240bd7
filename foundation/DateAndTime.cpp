/*
 * Turns a date, with an optional time and an optional offset, into seconds since 1970. A cursor
 * moves through the text from left to right, each helper advancing it past what it accepts, and
 * the first mismatch ends the reading with a problem text instead of a moment. The checked fields
 * then go through the C library's calendar conversion, and the offset is taken off last.
 */
#include "foundation/DateAndTime.h"

#include <ctime>

namespace {

// Exactly `count` digits at `at`, moved past them; false otherwise.
bool readDigits(std::string_view text, size_t& at, size_t count, int& value) {
    // Cannot wrap around, since the cursor never passes the end of the text.
    if (text.size() - at < count) return false;
    value = 0;
    for (size_t end = at + count; at < end; ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool readSeparator(std::string_view text, size_t& at, char separator) {
    if (at >= text.size() || text[at] != separator) return false;
    ++at;
    return true;
}

bool isLeapYear(int year) {
    // So 2000 is a leap year and 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be within 1 to 12, as it indexes the table.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

DateAndTime dateRefused(std::string problem) {
    DateAndTime result;
    result.problem = std::move(problem);
    return result;
}

const char* const form = "is not a date and time such as 2004-06-01T12:30:00 (with Z or +HH:MM if not local)";

}  // namespace

DateAndTime readDateAndTime(std::string_view text) {
    size_t at = 0;
    int year = 0, month = 0, day = 0;
    if (!readDigits(text, at, 4, year) || !readSeparator(text, at, '-') || !readDigits(text, at, 2, month) ||
        !readSeparator(text, at, '-') || !readDigits(text, at, 2, day))
        return dateRefused(form);
    // The order matters: the month is tested before daysInMonth uses it.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return dateRefused("is no day of the calendar");
    int hours = 0, minutes = 0, seconds = 0;
    // A date alone keeps the zeros above and so means midnight.
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        ++at;
        if (!readDigits(text, at, 2, hours) || !readSeparator(text, at, ':') || !readDigits(text, at, 2, minutes) ||
            !readSeparator(text, at, ':') || !readDigits(text, at, 2, seconds))
            return dateRefused(form);
        if (hours > 23 || minutes > 59 || seconds > 59) return dateRefused("is no time of day");
    }
    bool universal = false;
    int offsetSeconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
        universal = true;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, at, 2, offsetHours) || !readSeparator(text, at, ':') ||
            !readDigits(text, at, 2, offsetMinutes))
            return dateRefused(form);
        if (offsetHours > 23 || offsetMinutes > 59) return dateRefused("has no offset from universal time");
        universal = true;
        // For -05:30 this is -(18000 + 1800) = -19800.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    // Anything left over refuses the whole text.
    if (at != text.size()) return dateRefused(form);

    const std::optional<int64_t> moment =
        secondsSince1970(CalendarTime{year, month, day, hours, minutes, seconds}, universal);
    if (!moment) return dateRefused("cannot be told on this machine");
    DateAndTime result;
    result.read = true;
    // A clock ahead of universal time shows a later hour, so its offset is subtracted:
    // 12:30:00+02:00 is 10:30:00Z, 7200 seconds less.
    result.seconds = *moment - offsetSeconds;
    return result;
}

std::optional<int64_t> secondsSince1970(const CalendarTime& time, bool universal) {
    std::tm when{};
    // std::tm counts years from 1900 and months from 0, so June 2004 becomes 104 and 5.
    when.tm_year = time.year - 1900;
    when.tm_mon = time.month - 1;
    when.tm_mday = time.day;
    when.tm_hour = time.hours;
    when.tm_min = time.minutes;
    when.tm_sec = time.seconds;
    when.tm_isdst = 0;
    // timegm takes the fields as universal time, mktime as time in the machine's own zone.
    const std::time_t moment = universal ? timegm(&when) : std::mktime(&when);
    if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(moment);
}
