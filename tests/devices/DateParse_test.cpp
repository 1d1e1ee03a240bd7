// ISO 8601 dates read as local time with daylight saving off.
#include <gtest/gtest.h>

#include "devices/DateParse.h"
#include "support/TimeZone.h"

TEST(DateParse, ReadsDatesAsLocalTimeWithoutDaylightSaving) {
    qwtest::TimeZoneScope zone("Europe/Berlin");
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"2005-03-14T21:13:52Z", 1110831232},  // 20:13:52 UTC in winter
        {"2004-06-01T12:30:00", 1086089400},   // summer, but no daylight saving: UTC+1
        {"2004-06-01 12:30:00", 1086089400},
        {"2004-06-01", 1086044400},            // the date alone is midnight
        {"2004-06-01T12:30", 0},               // a time needs its seconds
        {"2004-13-01T00:00:00", 0},
        {"2004-06-01T25:00:00", 0},
        {"20040601", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& test : cases) EXPECT_EQ(parseDate(test.text), test.seconds) << (test.text ? test.text : "null");
}

TEST(DateParse, UniversalDatesReadTheSameInEveryZone) {
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"2005-03-14T21:13:52Z", 1110834832},
        {"2004-06-01T12:30:00Z", 1086093000},
        {"2004-06-01", 1086048000},
        {"2004-06-01T12:30", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        qwtest::TimeZoneScope scope(zone);
        for (const Case& test : cases)
            EXPECT_EQ(parseUTCDate(test.text), test.seconds) << zone << " " << (test.text ? test.text : "null");
    }
}
