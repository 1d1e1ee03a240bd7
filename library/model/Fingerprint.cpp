/*
 * Stores a fingerprint as rows of 16-bit values plus a few pitch bytes, compares two of them and
 * converts them to and from bytes. Both the yes-or-no match and the percentage distance add up the
 * Euclidean distances of corresponding rows. The byte array and the stream form with a version
 * byte share one layout.
 */
#include "library/model/Fingerprint.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace Quillwater {

double FingerprintThreshold = 50.0;

namespace {

constexpr double fullScale = 32767.0;
constexpr uint8_t recordVersion = 1;
constexpr int matchingPitchesNeeded = 3;

// Truncated toward zero; values beyond 16 bits (and NaN) cannot be stored as
// they are, so they are held at the nearest end of the range (NaN as 0).
int16_t toPrintValue(double value) {
    // For example, 0.5 gives 16383.5 and is stored as 16383.
    double scaled = std::trunc(value * fullScale);
    // NaN fails both range tests below, and converting it to an integer would be undefined.
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<int16_t>(scaled);
}

long double rowDistance(const int16_t* a, const int16_t* b) {
    long double sum = 0;
    for (int i = 0; i < Fingerprint::columns; ++i) {
        // Widened first, since a difference can reach 65535 and its square would overflow a 32-bit
        // int.
        long double difference = static_cast<long double>(a[i]) - b[i];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

}  // namespace

Fingerprint::Fingerprint(const Fingerprint* other) {
    if (other != nullptr) *this = *other;
}

void Fingerprint::assign(const double* values, const int* pitches) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) print[r][c] = toPrintValue(values[r * columns + c]);
    for (int i = 0; i < pitchCount; ++i) pitch[i] = static_cast<uint8_t>(pitches[i] & 0xFF);
    sortPitches();
}

void Fingerprint::sortPitches() {
    std::sort(std::begin(pitch), std::end(pitch), std::greater<uint8_t>());
}

bool Fingerprint::pitchMatches(const Fingerprint* other) const {
    int count = 0;
    // Repeated bytes count each time, so the result depends on the side asked: 9 9 9 1 against 9 5
    // 4 2 counts 3, the reverse only 1.
    for (uint8_t mine : pitch)
        if (std::find(std::begin(other->pitch), std::end(other->pitch), mine) != std::end(other->pitch)) ++count;
    return count >= matchingPitchesNeeded;
}

bool Fingerprint::printMatches(const Fingerprint* other) const { return printMatches(other, FingerprintThreshold); }

bool Fingerprint::printMatches(const Fingerprint* other, double threshold) const {
    // The threshold is a percentage of full scale per row.
    long double budget = static_cast<long double>(threshold) * rows * 327.67L;
    // At threshold 50 the budget is 50 * 7 * 327.67 = 114684.5, shared by all rows: one row may
    // use more than a seventh. Distances only add up, so once the budget is negative no later row
    // can restore it.
    for (int r = 0; r < rows; ++r) {
        budget -= rowDistance(print[r], other->print[r]);
        if (budget < 0) return false;
    }
    return true;
}

long double Fingerprint::distance(const Fingerprint* other) const {
    long double sum = 0;
    for (int r = 0; r < rows; ++r) sum += rowDistance(print[r], other->print[r]);
    return sum / 32767.0L / rows * 100.0L;
}

// With a null buffer this only reports the size needed; otherwise the buffer must hold byteCount
// bytes.
int Fingerprint::getBytes(unsigned char* out) const {
    if (out != nullptr) {
        unsigned char* p = out;
        *p++ = recordVersion;
        for (const auto& row : print) {
            for (int16_t value : row) {
                // Shifting the unsigned form gives the two's complement bytes: -2 becomes FF FE.
                auto bits = static_cast<uint16_t>(value);
                *p++ = static_cast<unsigned char>(bits >> 8);
                *p++ = static_cast<unsigned char>(bits);
            }
        }
        for (uint8_t byte : pitch) *p++ = byte;
    }
    return byteCount;
}

bool Fingerprint::setBytes(const unsigned char* in, int length) {
    // Everything is checked before the first write, which leaves the object unchanged on refusal.
    if (in == nullptr || length != byteCount || in[0] != recordVersion) return false;
    const unsigned char* p = in + 1;
    for (auto& row : print) {
        for (int16_t& value : row) {
            value = static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
            p += 2;
        }
    }
    // Pitch bytes keep their stored order here, whereas readExternal sorts them.
    for (uint8_t& byte : pitch) byte = *p++;
    return true;
}

void Fingerprint::writeExternal(DataOutput& out) const {
    for (const auto& row : print)
        for (int16_t value : row) out.writeShort(value);
    for (uint8_t byte : pitch) out.writeUnsignedByte(byte);
}

void Fingerprint::readExternal(DataInput& in) {
    in.readShorts(&print[0][0], rows * columns);
    in.readBytes(pitch, pitchCount);
    sortPitches();
}

void Fingerprint::writeOn(DataOutput& out) const {
    out.writeUnsignedByte(recordVersion);
    writeExternal(out);
}

Fingerprint* Fingerprint::readFrom(DataInput& in) {
    if (in.readUnsignedByte() != recordVersion) in.setFailed("Unsupported version");
    auto fingerprint = std::make_unique<Fingerprint>();
    fingerprint->readExternal(in);
    return fingerprint.release();
}

Fingerprint* readFingerprint(DataInput& in) {
    if (in.failed) return nullptr;
    auto fingerprint = std::make_unique<Fingerprint>();
    fingerprint->readExternal(in);
    // A failure midway frees the partly read object; on success the caller owns the result.
    if (in.failed) return nullptr;
    return fingerprint.release();
}

}  // namespace Quillwater
