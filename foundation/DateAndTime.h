// The one reader of dates and times that come from outside: a calendar date,
// optionally a time of day and an offset from universal time, read whole and
// checked against the calendar, or refused with the cause. Nothing is taken
// in part: no trailing text, no 31st of February, no 60th second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct DateAndTime {
    bool read = false;
    int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    // Why the text is no date and time, for a reply or a log line; empty
    // when read.
    std::string problem;

    explicit operator bool() const noexcept { return read; }
};

// "YYYY-MM-DD", then optionally "T" (or one blank) and "HH:MM:SS", then
// optionally "Z" or an offset "+HH:MM" / "-HH:MM". Without a time the day's
// midnight is meant. Without an offset the time is this machine's local
// time, read as standard time (daylight saving off), as the library has
// always kept dates; with one it is applied.
DateAndTime readDateAndTime(std::string_view text);

// A calendar date (month 1-12, day 1-31) and time of day, as read.
struct CalendarTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};

// The moment a calendar time names, in seconds since 1970: read as universal
// time, or as this machine's local time with daylight saving off. Nothing
// when this machine cannot tell it.
std::optional<int64_t> secondsSince1970(const CalendarTime& time, bool universal);
