// Tests whose answers depend on the local time zone pin it.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace qwtest {

// Sets TZ for the life of the object; what was there before (or its
// absence) comes back afterwards.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone);
    ~TimeZoneScope();
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::string saved;
    bool hadZone = false;
};

// Runs its tests in UTC, whatever the machine uses.
class UtcTest : public ::testing::Test {
protected:
    TimeZoneScope zone{"UTC"};
};

}  // namespace qwtest
