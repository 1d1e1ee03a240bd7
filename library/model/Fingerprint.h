// The acoustic fingerprint of a song, by which duplicates are found.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

#include "foundation/DataStream.h"

namespace Quillwater {

// Match limit of printMatches; 50.0 at load.
extern QW_EXPORT double FingerprintThreshold;

class QW_EXPORT Fingerprint {
public:
    static constexpr int rows = 7;
    static constexpr int columns = 40;
    static constexpr int pitchCount = 4;
    static constexpr int recordSize = rows * columns * 2 + pitchCount;  // 564
    static constexpr int byteCount = recordSize + 1;                    // 565, with the version byte

    Fingerprint() = default;
    explicit Fingerprint(const Fingerprint* other);

    // Print value i = values[i] * 32767 truncated toward zero (clamped to 16
    // bits); pitch bytes are the low bytes of the ints; then sortPitches.
    void assign(const double* values, const int* pitches);
    // Pitch bytes in descending order.
    void sortPitches();
    // True when 3 or 4 of this fingerprint's pitch bytes occur in the other's.
    bool pitchMatches(const Fingerprint* other) const;
    bool printMatches(const Fingerprint* other) const;
    // The same test against a threshold of the caller's, which a duplicate
    // search scales without touching FingerprintThreshold.
    bool printMatches(const Fingerprint* other, double threshold) const;
    // Mean row distance as a percentage of full scale.
    long double distance(const Fingerprint* other) const;

    // The payload record: byte 1, 280 big-endian values, 4 pitch bytes.
    int getBytes(unsigned char* out) const;
    // False (and nothing changed) unless length is 565 and byte 0 is 1.
    bool setBytes(const unsigned char* in, int length);

    // Record without version byte; readExternal sorts the pitches.
    void writeExternal(DataOutput& out) const;
    void readExternal(DataInput& in);
    // With version byte 1 in front. readFrom marks the stream failed on
    // another version ("Unsupported version") and still returns a new object.
    void writeOn(DataOutput& out) const;
    static Fingerprint* readFrom(DataInput& in);

    int16_t print[rows][columns] = {};
    uint8_t pitch[pitchCount] = {};
};

// A new fingerprint read without version byte, or null when the stream has
// failed before or while reading it.
Fingerprint* readFingerprint(DataInput& in);

}  // namespace Quillwater
