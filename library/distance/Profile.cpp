/*
 * Holds a profile's sample count and 35 values, compares two profiles, and moves them through a
 * data stream. writeOn puts a version byte ahead of what writeExternal writes, and readFrom takes
 * both back in that order. readExternal expects no version byte, so it pairs with writeExternal
 * alone.
 */
#include "library/distance/Profile.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "library/model/Numbers.h"
#include "library/model/RemovalListener.h"

namespace Quillwater {

namespace {

constexpr int profileRecordVersion = 1;
static_assert(Profile::recordSize == 4 + analysisValueCount * 8, "int samples and 35 doubles");

// The integer dumpProfile prints for a value: rounded, held inside 32 bits.
int32_t printable(double value) {
    // NaN and out-of-range values are settled before llround, whose result is unspecified for
    // them. Halves round away from zero: 2.5 prints as 3, -2.5 as -3.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return clampToInt32(std::llround(value));
}

}  // namespace

Profile::Profile(const RawStyleScore* scores, int samples) : samples(samples) {
    for (int i = 0; i < analysisValueCount; ++i) values[i] = scores[i];
}

Profile::~Profile() {
    if (peer != nullptr) notifyRemoval(this);
}

// No square root is taken: differences of 3 and 4 give 25, not 5. The order of distances stays the
// same.
long double Profile::distanceSq(const Profile& other) const {
    long double sum = 0;
    for (int i = 0; i < analysisValueCount; ++i) {
        long double difference = static_cast<long double>(values[i]) - other.values[i];
        sum += difference * difference;
    }
    return sum;
}

void Profile::writeExternal(DataOutput& out) const {
    out.writeInt(samples);
    for (double value : values) out.writeDouble(value);
}

void Profile::writeOn(DataOutput& out) const {
    out.writeUnsignedByte(profileRecordVersion);
    writeExternal(out);
}

void Profile::readExternal(DataInput& in) {
    samples = in.readInt();
    for (double& value : values) value = in.readDouble();
}

Profile* Profile::readFrom(DataInput& in) {
    if (in.readUnsignedByte() != profileRecordVersion) in.setFailed("Unsupported version (Profile)");
    // The unique_ptr frees the profile should reading throw.
    auto profile = std::make_unique<Profile>();
    profile->readExternal(in);
    return profile.release();  // readFrom hands the caller a new Profile it owns
}

void dumpProfile(const Profile& profile) {
    std::printf("Profile (%d samples)\n", profile.samples);
    for (int i = 0; i < analysisValueCount; ++i) std::printf("[%d] %d\n", i, printable(profile.values[i]));
}

}  // namespace Quillwater
