// Fingerprints: the record with and without version byte, the payload bytes,
// conversion of measured values, and the comparisons the duplicate search
// relies on.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "library/model/Fingerprint.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::bytesOf;

namespace {

// Every print value distinct and some negative, so the byte order shows.
Fingerprint sample() {
    // Values climb by 97 from -9000 to 279 * 97 - 9000 = 18063, so the cast to int16_t loses
    // nothing. The sign changes between index 92 (-76) and index 93 (21).
    Fingerprint fp;
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c) fp.print[r][c] = static_cast<int16_t>((r * 40 + c) * 97 - 9000);
    // These are already in descending order, so a read that sorts them leaves them unchanged.
    // Tests that care about order overwrite them.
    fp.pitch[0] = 200;
    fp.pitch[1] = 17;
    fp.pitch[2] = 9;
    fp.pitch[3] = 1;
    return fp;
}

// Leaves the pitches out on purpose: reading may reorder them, so tests compare them separately.
bool samePrint(const Fingerprint& a, const Fingerprint& b) {
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c)
            if (a.print[r][c] != b.print[r][c]) return false;
    return true;
}

Fingerprint withPitches(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Fingerprint fp;
    fp.pitch[0] = a;
    fp.pitch[1] = b;
    fp.pitch[2] = c;
    fp.pitch[3] = d;
    return fp;
}

// Restores the process-wide threshold after a test changed it.
struct ThresholdGuard {
    // Saved when the guard is constructed, so declare the guard before the first assignment to the
    // threshold. The destructor also runs when an ASSERT leaves the test early.
    double saved = FingerprintThreshold;
    ~ThresholdGuard() { FingerprintThreshold = saved; }
};

}  // namespace

TEST(Fingerprint, RecordIs564BigEndianBytesAndWriteOnAddsVersionOne) {
    Fingerprint fp = sample();
    BufferDataOutput plain;
    fp.writeExternal(plain);
    Bytes bytes = bytesOf(plain);
    // 7 rows of 40 two-byte values make 560 bytes, and the four pitch bytes follow. The fixed
    // offsets below depend on this size.
    ASSERT_EQ(bytes.size(), 564u);
    // Row 0 value 0 is -9000 = DC D8; row 6 value 39 is 279*97-9000 = 18063 = 46 8F.
    EXPECT_EQ(qwtest::hex(Bytes(bytes.begin(), bytes.begin() + 4)), "DC D8 DD 39");
    // Offset 558 is 2 * 279, the last print value; the four pitches come after it as single bytes.
    EXPECT_EQ(qwtest::hex(Bytes(bytes.begin() + 558, bytes.end())), "46 8F C8 11 09 01");

    BufferDataOutput versioned;
    fp.writeOn(versioned);
    Bytes withVersion = bytesOf(versioned);
    ASSERT_EQ(withVersion.size(), 565u);
    EXPECT_EQ(withVersion[0], 1);
    EXPECT_EQ(Bytes(withVersion.begin() + 1, withVersion.end()), bytes);

    // The payload bytes are the same 565 bytes.
    unsigned char payload[Fingerprint::byteCount];
    EXPECT_EQ(fp.getBytes(payload), 565);
    EXPECT_EQ(Bytes(payload, payload + 565), withVersion);
    // With no buffer the call still reports the size.
    EXPECT_EQ(fp.getBytes(nullptr), 565);
}

TEST(Fingerprint, ReadBackSortsPitchesDescending) {
    Fingerprint fp = sample();
    // Out of order and with 3 twice, so the read must both sort and keep the duplicate.
    fp.pitch[0] = 3;
    fp.pitch[1] = 250;
    fp.pitch[2] = 3;
    fp.pitch[3] = 128;
    BufferDataOutput out;
    fp.writeOn(out);

    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<Fingerprint> read(Fingerprint::readFrom(in));
    ASSERT_FALSE(in.failed) << in.failMessage;
    EXPECT_TRUE(samePrint(*read, fp));
    EXPECT_EQ(Bytes(read->pitch, read->pitch + 4), (Bytes{250, 128, 3, 3}));
    // Nothing may be left over, or a record following in the same stream would be read from the
    // wrong position.
    EXPECT_EQ(in.remaining(), 0);
}

TEST(Fingerprint, ReadFromAnotherVersionFailsTheStreamButStillReads) {
    Fingerprint fp = sample();
    BufferDataOutput out;
    fp.writeOn(out);
    Bytes bytes = bytesOf(out);
    // Byte 0 is the version that writeOn put in front; the other 564 bytes stay valid.
    bytes[0] = 2;

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    std::unique_ptr<Fingerprint> read(Fingerprint::readFrom(in));
    // The object comes back even though the stream failed, so a caller of readFrom has to check
    // the stream and not just the pointer.
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(in.failMessage, "Unsupported version");
}

TEST(Fingerprint, ReadFingerprintGivesNullOnceTheStreamFailed) {
    Fingerprint fp = sample();
    BufferDataOutput out;
    // readFingerprint expects the record without a version byte, hence writeExternal and not
    // writeOn.
    fp.writeExternal(out);
    Bytes bytes = bytesOf(out);

    {
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        std::unique_ptr<Fingerprint> read(readFingerprint(in));
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(samePrint(*read, fp));
    }
    {
        // One byte short: the half-read fingerprint is dropped.
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()) - 1);
        EXPECT_EQ(readFingerprint(in), nullptr);
        EXPECT_TRUE(in.failed);
    }
    {
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        in.setFailed("earlier");
        EXPECT_EQ(readFingerprint(in), nullptr);
        EXPECT_EQ(in.remaining(), 564);  // nothing consumed
    }
}

TEST(Fingerprint, SetBytesTakesOnly565BytesOfVersionOneAsTheyStand) {
    Fingerprint source = sample();
    source.pitch[0] = 1;  // not in order: setBytes keeps the order
    unsigned char bytes[Fingerprint::byteCount];
    source.getBytes(bytes);

    Fingerprint target;
    // A marker to expose partial writes: the source holds 85 * 97 - 9000 = -755 here, so a
    // rejected call that had copied anything this far would replace the 77.
    target.print[2][5] = 77;
    EXPECT_FALSE(target.setBytes(bytes, 564));
    EXPECT_FALSE(target.setBytes(nullptr, 565));
    bytes[0] = 2;
    EXPECT_FALSE(target.setBytes(bytes, 565));
    EXPECT_EQ(target.print[2][5], 77);  // nothing changed
    EXPECT_EQ(target.pitch[0], 0);

    bytes[0] = 1;
    ASSERT_TRUE(target.setBytes(bytes, 565));
    EXPECT_TRUE(samePrint(target, source));
    EXPECT_EQ(Bytes(target.pitch, target.pitch + 4), (Bytes{1, 17, 9, 1}));
}

TEST(Fingerprint, AssignTruncatesTowardZeroAndHoldsOutOfRangeValuesAtTheEnds) {
    // Values are scaled by 32767 and then truncated: -0.99999 gives -32766.67 and is stored as
    // -32766, where rounding would give -32767.
    std::vector<double> values(280, 0.0);
    values[0] = 1.0;
    values[1] = -0.99999;
    values[2] = 0.5;          // 16383.5
    values[3] = -0.5;         // -16383.5
    values[4] = 2.0;          // beyond 16 bits
    values[5] = -3.0;
    values[6] = std::numeric_limits<double>::quiet_NaN();
    values[7] = std::numeric_limits<double>::infinity();
    // The scale is symmetric, so -1.0 gives -32767. Only values beyond the range, such as -3.0
    // above, end at -32768.
    values[279] = -1.0;
    int pitches[4] = {0x105, 7, 300, -1};  // low bytes 05, 07, 2C, FF

    Fingerprint fp;
    fp.assign(values.data(), pitches);
    EXPECT_EQ(fp.print[0][0], 32767);
    EXPECT_EQ(fp.print[0][1], -32766);
    EXPECT_EQ(fp.print[0][2], 16383);
    EXPECT_EQ(fp.print[0][3], -16383);
    EXPECT_EQ(fp.print[0][4], 32767);
    EXPECT_EQ(fp.print[0][5], -32768);
    EXPECT_EQ(fp.print[0][6], 0);
    EXPECT_EQ(fp.print[0][7], 32767);
    EXPECT_EQ(fp.print[6][39], -32767);
    // The low bytes are taken first and sorted afterwards: 300 is 0x12C and sorts as 2C, while -1
    // becomes FF and moves to the front.
    EXPECT_EQ(Bytes(fp.pitch, fp.pitch + 4), (Bytes{0xFF, 0x2C, 0x07, 0x05}));
}

TEST(Fingerprint, CopyConstructorCopiesEverything) {
    Fingerprint fp = sample();
    Fingerprint copy(&fp);
    EXPECT_TRUE(samePrint(copy, fp));
    EXPECT_EQ(Bytes(copy.pitch, copy.pitch + 4), Bytes(fp.pitch, fp.pitch + 4));
}

TEST(Fingerprint, PitchMatchesCountsOwnBytesFoundInTheOther) {
    struct Case {
        Fingerprint mine, other;
        bool expected;
    };
    const Case cases[] = {
        {withPitches(9, 9, 9, 1), withPitches(9, 4, 3, 2), true},    // 9 three times: 3
        {withPitches(9, 4, 3, 2), withPitches(9, 9, 9, 1), false},   // only 9: 1
        {withPitches(8, 6, 4, 2), withPitches(2, 4, 6, 8), true},    // all 4
        {withPitches(8, 6, 4, 2), withPitches(8, 6, 1, 1), false},   // 2
        {withPitches(8, 6, 4, 2), withPitches(8, 6, 4, 1), true},    // 3
        {withPitches(0, 0, 0, 0), withPitches(0, 1, 1, 1), true},    // zeros count too
    };
    // Three matches out of four are enough. The first two cases are the same pair swapped, which
    // shows that the result depends on which side is asked.
    for (const Case& c : cases) EXPECT_EQ(c.mine.pitchMatches(&c.other), c.expected);
}

TEST(Fingerprint, DistanceIsTheMeanRowDistanceInPercentOfFullScale) {
    ThresholdGuard guard;
    Fingerprint a = sample();
    EXPECT_EQ(a.distance(&a), 0.0L);
    // Threshold 0 still accepts an equal print, so the comparison includes the limit itself.
    for (double threshold : {0.0, 50.0}) {
        FingerprintThreshold = threshold;
        EXPECT_TRUE(a.printMatches(&a));
    }

    // One row differs by full scale in one value: 32767 / 32767 / 7 * 100.
    Fingerprint b;
    Fingerprint c;
    c.print[3][10] = 32767;
    EXPECT_NEAR(static_cast<double>(b.distance(&c)), 100.0 / 7, 1e-12);
    // A 3-4-5 triangle in every row: each row is 5 apart.
    Fingerprint d;
    // Using the first and last columns shows that the row distance spans the full row: sqrt(9 +
    // 16) = 5. With all seven rows alike, the mean is 5 too.
    for (auto& row : d.print) {
        row[0] = 3;
        row[39] = -4;
    }
    EXPECT_NEAR(static_cast<double>(b.distance(&d)), 5.0 / 32767 * 100, 1e-12);
    EXPECT_NEAR(static_cast<double>(d.distance(&b)), 5.0 / 32767 * 100, 1e-12);

    // printMatches agrees with the distance on either side of the threshold.
    FingerprintThreshold = 14.2857;
    EXPECT_FALSE(b.printMatches(&c));
    FingerprintThreshold = 14.2858;
    EXPECT_TRUE(b.printMatches(&c));
    // Even a distance of 0 exceeds a negative threshold, so nothing can match.
    FingerprintThreshold = -0.001;
    EXPECT_FALSE(a.printMatches(&a));
}

TEST(Fingerprint, PrintMatchesSpendsOneBudgetOverAllRows) {
    ThresholdGuard guard;
    // Every row 1000 apart: 7000 in all against a budget of threshold * 7 * 327.67.
    Fingerprint a;
    Fingerprint b;
    for (auto& row : b.print) row[0] = 1000;
    // About 3.0519, which makes the budget 3.0519 * 7 * 327.67 = 7000, exactly the sum of the row
    // distances.
    double exact = 1000.0 / 327.67;  // the threshold at which the budget is used up
    FingerprintThreshold = exact * 1.0001;
    EXPECT_TRUE(a.printMatches(&b));
    // The budget is now about 6999.3. Six rows use 6000 and still fit; only the seventh goes over,
    // so a check that skipped the last row would wrongly match.
    FingerprintThreshold = exact * 0.9999;
    EXPECT_FALSE(a.printMatches(&b));
    EXPECT_NEAR(static_cast<double>(a.distance(&b)), 1000.0 / 32767 * 100, 1e-12);
}
