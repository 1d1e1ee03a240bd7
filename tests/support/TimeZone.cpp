/*
 * Pins TZ and later restores its old value or absence, calling tzset after each change so that
 * local time follows at once.
 */
#include "support/TimeZone.h"

#include <cstdlib>
#include <ctime>

namespace qwtest {

TimeZoneScope::TimeZoneScope(const char* zone) {
    const char* current = getenv("TZ");
    if (current != nullptr) saved = current, hadZone = true;
    setenv("TZ", zone, 1);
    tzset();
}

TimeZoneScope::~TimeZoneScope() {
    if (hadZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace qwtest
