// Profiles: the record with and without its version byte, the failed-stream
// convention of the stand-alone reader, the distance and the debugging dump.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "library/distance/Profile.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::bytesOf;
using qwtest::fromHex;

namespace {

// Checks the byte layout of a profile record, how bad records are reported, the squared distance
// and the printed dump. The helper fills a rising ramp, first, first + 1 and so on, so a value
// that is swapped, skipped or misplaced shows up. Records are written to a memory buffer and read
// back from its bytes, with the stream's failed flag telling whether the result may be used.
Profile makeProfile(double first, int samples) {
    RawStyleScore scores[analysisValueCount];
    for (int i = 0; i < analysisValueCount; ++i) scores[i] = first + i;
    return Profile(scores, samples);
}

}  // namespace

TEST(ProfileRecord, IntSamplesThen35Doubles) {
    Profile profile = makeProfile(0.5, 7);
    BufferDataOutput out;
    profile.writeExternal(out);
    Bytes bytes = bytesOf(out);
    // 4 bytes of sample count and 35 doubles of 8 bytes: 4 + 280 = 284.
    ASSERT_EQ(bytes.size(), 284u);
    // The count 7, then 0.5 and 1.5, all with the high byte first.
    EXPECT_EQ(qwtest::hex(Bytes(bytes.begin(), bytes.begin() + 20)),
              qwtest::hex(fromHex("00000007 3FE0000000000000 3FF8000000000000")));
    EXPECT_EQ(qwtest::hex(Bytes(bytes.end() - 8, bytes.end())), qwtest::hex(fromHex("4041400000000000")));  // 34.5

    BufferDataOutput versioned;
    profile.writeOn(versioned);
    Bytes withVersion = bytesOf(versioned);
    ASSERT_EQ(withVersion.size(), 285u);
    EXPECT_EQ(withVersion[0], 1);
    EXPECT_EQ(Bytes(withVersion.begin() + 1, withVersion.end()), bytes);
}

TEST(ProfileRecord, ReadFromGivesBackWhatWasWritten) {
    Profile profile = makeProfile(-12.25, 40);
    // Far below the range of a float, so it would come back as 0 if values were narrowed on the
    // way.
    profile.values[3] = 1e-300;
    BufferDataOutput out;
    profile.writeOn(out);
    BufferDataInput in(out.getStart(), out.getLength());
    // The caller owns the profile returned.
    std::unique_ptr<Profile> read(Profile::readFrom(in));
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_EQ(read->samples, 40);
    for (int i = 0; i < analysisValueCount; ++i) EXPECT_EQ(read->values[i], profile.values[i]) << i;
    // The record has no room for this field, so a profile just read has it null.
    EXPECT_EQ(read->peer, nullptr);
}

TEST(ProfileRecord, OtherVersionsFailTheStreamAndReadingGoesOn) {
    for (int version : {0, 2, 255}) {
        SCOPED_TRACE(version);
        Profile profile = makeProfile(1, 3);
        BufferDataOutput out;
        // The version byte is written by hand before an otherwise good body, so the version alone
        // causes the failure.
        out.writeUnsignedByte(static_cast<unsigned char>(version));
        profile.writeExternal(out);
        BufferDataInput in(out.getStart(), out.getLength());
        std::unique_ptr<Profile> read(Profile::readFrom(in));
        // An object comes back even on failure; callers must look at the stream's flag, not for
        // null.
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(in.failed);
        EXPECT_EQ(in.failMessage, "Unsupported version (Profile)");
        // What the failed stream gives is zero.
        EXPECT_EQ(read->samples, 0);
    }
}

TEST(ProfileRecord, TruncatedRecordFailsTheStream) {
    // A valid version and sample count, then 4 of the 8 bytes of the first double.
    Bytes bytes = fromHex("01 00000003 3FE00000");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    std::unique_ptr<Profile> read(Profile::readFrom(in));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(in.failMessage, "Too few bytes");
}

TEST(ProfileDistanceSq, SumOfSquaredDifferencesOverAll35Values) {
    Profile a = makeProfile(0, 1);
    EXPECT_EQ(a.distanceSq(a), 0);
    Profile b = a;
    b.values[0] += 3;
    b.values[34] -= 4;  // the last value counts too
    // 3² + 4² = 25: the sum is returned without taking its root, and is the same in both
    // directions.
    EXPECT_EQ(a.distanceSq(b), 25);
    EXPECT_EQ(b.distanceSq(a), 25);
    Profile shifted = makeProfile(0.5, 1);
    EXPECT_EQ(a.distanceSq(shifted), 35 * 0.25);
}

TEST(ProfileDump, PrintsTheSampleCountAndEveryValue) {
    qwtest::TempDir dir;
    Profile profile = makeProfile(0, 12);
    // These values show the conversion to int: 2.6 is rounded to 3, and numbers beyond the int
    // range stop at its ends.
    profile.values[1] = 2.6;
    profile.values[2] = -1e300;
    profile.values[3] = 1e300;
    // Standard output goes to a file while the dump runs.
    std::fflush(stdout);
    // Keeps the real standard output so that it can be put back after the dump.
    int saved = dup(STDOUT_FILENO);
    int file = open(dir.file("dump.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    dumpProfile(profile);
    // Must come before the descriptor is restored, or buffered text would go to the real output
    // and not to the file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    Bytes bytes = qwtest::readFile(dir.file("dump.txt"));
    std::string text(bytes.begin(), bytes.end());
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("Profile (12 samples)\n[0] 0\n[1] 3\n[2] -2147483648\n[3] 2147483647\n[4] 4\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n[34] 34\n"), std::string::npos);
}
