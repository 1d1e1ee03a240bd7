/*
 * Builds version 1 UUIDs from a clock reading, a count of UUIDs made at the same reading, a clock
 * sequence and a fixed node. uuid_create fills in the fields and getUUID prints them as text,
 * while uuid_init seeds the sequence and setUuidClock swaps the clock. They share one state under
 * uuidLock, which is not recursive, so a replacement clock must not call back into these
 * functions.
 */
#include "media/Uuid.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

// The 100-nanosecond intervals from 1582-10-15 to the Unix epoch, which turn a Unix time into a
// UUID timestamp.
constexpr uint64_t gregorianOffset = 122192928000000000ULL;
constexpr uint16_t sameTickLimit = 32767;
constexpr uint8_t node[6] = {0x0a, 0x09, 0x01, 0x0f, 0x03, 0xff};

uint64_t systemClock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 10000000ULL + static_cast<uint64_t>(now.tv_usec) * 10ULL +
           gregorianOffset;
}

std::mutex uuidLock;
uint64_t (*readClock)() = systemClock;
uint64_t lastReading = 0;
uint16_t sameTickCount = 0;
uint16_t clockSequence = 0;
uint32_t generatorM = 0, generatorA = 0, generatorB = 0, generatorMix = 0;

// The first step after seeding takes 971 to 978, 11113 to 13020 and 104322 to 178261; the mix then
// wraps modulo 2^32.
void stepGenerator() {
    generatorM = generatorM + 7 > 9972 ? generatorM - 9864 : generatorM + 7;
    generatorA = generatorA + 1907 > 99990 ? generatorA - 88082 : generatorA + 1907;
    generatorB = generatorB + 73939 > 224728 ? generatorB - 22294 : generatorB + 73939;
    generatorMix = generatorMix * generatorM + generatorA + generatorB;
}

}  // namespace

void setUuidClock(uint64_t (*clock)()) {
    std::lock_guard<std::mutex> hold(uuidLock);
    readClock = clock != nullptr ? clock : systemClock;
}

void uuid_create(_uuid_t* uuid) {
    std::lock_guard<std::mutex> hold(uuidLock);
    uint64_t reading = readClock();
    for (;;) {
        if (reading < lastReading) {
            // A clock that went back may repeat timestamps, so a new sequence keeps the UUIDs
            // apart. It stays within 14 bits and skips 0: 16383 is followed by 1.
            clockSequence = static_cast<uint16_t>((clockSequence + 1) % 16384);
            if (clockSequence == 0) clockSequence = 1;
            sameTickCount = 0;
        } else if (reading > lastReading) {
            sameTickCount = 0;
        } else if (sameTickCount < sameTickLimit) {
            ++sameTickCount;
        } else {
            // Too many UUIDs in one tick: wait for the clock to move.
            while ((reading = readClock()) == lastReading) {
            }
            // Compares again, as the clock may have moved back rather than on.
            continue;
        }
        break;
    }
    lastReading = reading;
    // Three UUIDs made at a fresh reading R get R, R + 1 and R + 2.
    uint64_t timestamp = reading + sameTickCount;
    uuid->time_low = static_cast<uint32_t>(timestamp & 0xffffffffULL);
    uuid->time_mid = static_cast<uint16_t>((timestamp >> 32) & 0xffff);
    uuid->time_hi_and_version = static_cast<uint16_t>(((timestamp >> 48) & 0x0fff) | 0x1000);
    // The top two bits hold the variant, leaving six for the sequence: 0x1234 is stored as 0x92
    // and 0x34.
    uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>(((clockSequence >> 8) & 0x3f) | 0x80);
    uuid->clock_seq_low = static_cast<uint8_t>(clockSequence & 0xff);
    for (int i = 0; i < 6; ++i) uuid->node[i] = node[i];
}

std::string getUUID() {
    _uuid_t uuid{};
    uuid_create(&uuid);
    char text[40];
    snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
             static_cast<unsigned long>(uuid.time_low), uuid.time_mid, uuid.time_hi_and_version,
             uuid.clock_seq_hi_and_reserved, uuid.clock_seq_low, uuid.node[0], uuid.node[1], uuid.node[2],
             uuid.node[3], uuid.node[4], uuid.node[5]);
    return text;
}

uint16_t uuid_init() {
    std::lock_guard<std::mutex> hold(uuidLock);
    generatorM = 971;
    generatorA = 11113;
    generatorB = 104322;
    generatorMix = 4181;
    uint64_t reading = readClock();
    auto low = static_cast<uint32_t>(reading);
    auto high = static_cast<uint32_t>(reading >> 32);
    generatorMix += ((low & 0xffff) ^ (low >> 16) ^ high) & 0xffff;
    generatorMix ^= high >> 16;
    generatorMix += static_cast<uint32_t>(getpid());
    lastReading = readClock();
    stepGenerator();
    clockSequence = static_cast<uint16_t>((generatorMix >> 16) ^ (generatorMix & 0x3fff));
    return clockSequence;
}
