// Version 1 (time-based) UUIDs naming the UPnP device and its event
// subscriptions.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

struct _uuid_t {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
};
static_assert(sizeof(_uuid_t) == 16);

// A new UUID as 36 lower-case characters.
std::string getUUID();
void uuid_create(_uuid_t* uuid);
// Seeds the clock sequence; returns it. Offered to an embedding program.
QW_EXPORT uint16_t uuid_init();

// The clock the UUIDs read: 100-nanosecond intervals since 1582-10-15. Tests
// replace it to make readings repeat or go back; null restores the real one.
void setUuidClock(uint64_t (*clock)());
