// Genres: the cache record of each cache version, byte for byte.
#include <string>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "foundation/WideText.h"
#include "library/model/Genre.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::fromHex;
using qwtest::hex;

namespace {

// Turns genres into cache records in memory and back, and compares them with bytes written out in
// hex. The reading tests hand fixed bytes and a cache version to readExternal, then check the
// fields, the stream's failed flag and that no byte is left over. In the versions tried, 25 and
// later put an eight-byte time and two four-byte numbers before the name, while 24 and earlier
// hold the name alone.
Bytes write(const Genre& genre) {
    BufferDataOutput out;
    genre.writeExternal(out);
    return qwtest::bytesOf(out);
}

}  // namespace

TEST(GenreRecord, WritesServiceDataThenTheName) {
    Genre genre(4);
    genre.name = copyString(L"Rock");
    genre.lookupTime = 1234567890;
    genre.serviceValue = -2;
    genre.coreGenre = 9;
    // Neither the id nor the hidden state is stored.
    genre.hidden = 1;
    // The lookup time takes eight bytes, 1234567890 being 499602D2 in hex, then come -2 as
    // FFFFFFFE, the core genre 9, and the name behind its two-byte length 4.
    EXPECT_EQ(hex(write(genre)), hex(fromHex("00000000499602D2 FFFFFFFE 00000009 0004 526F636B")));
}

TEST(GenreRecord, RoundTripKeepsA64BitLookupTimeAndAnEmptyName) {
    Genre genre(0);
    genre.name = copyString(L"");
    genre.lookupTime = 0x123456789ALL;
    genre.serviceValue = 5;
    Bytes bytes = write(genre);
    EXPECT_EQ(hex(bytes), hex(fromHex("000000123456789A 00000005 00000000 0000")));

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    // Made with id 3 although the written genre had id 0. It is still 3 after reading, so the
    // record does not touch it.
    Genre read(3);
    read.readExternal(in, 32);
    ASSERT_FALSE(in.failed);
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_EQ(read.id, 3);
    EXPECT_EQ(read.lookupTime, 0x123456789ALL);
    EXPECT_EQ(read.serviceValue, 5);
    EXPECT_EQ(read.coreGenre, 0);
    // The plain string form: an empty name stays an empty name.
    ASSERT_NE(read.name, nullptr);
    EXPECT_STREQ(read.name, L"");
}

TEST(GenreRecord, NullNameIsWrittenEmpty) {
    Genre genre(0);
    EXPECT_EQ(hex(write(genre)), hex(fromHex("0000000000000000 00000000 00000000 0000")));
}

TEST(GenreRecord, ReadsTheFieldsOfEachCacheVersion) {
    struct Case {
        int version;
        const char* bytes;
        int64_t lookupTime;
    };
    const Case cases[] = {
        {33, "0000000000000007 00000001 00000002 0003 506F70", 7},
        {25, "0000000000000007 00000001 00000002 0003 506F70", 7},
        {24, "0003 506F70", 0},
        {1, "0003 506F70", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes bytes = fromHex(c.bytes);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        Genre genre(0);
        genre.readExternal(in, c.version);
        EXPECT_FALSE(in.failed);
        EXPECT_EQ(in.remaining(), 0);
        EXPECT_STREQ(genre.name, L"Pop");
        EXPECT_EQ(genre.lookupTime, c.lookupTime);
        // A lookup time of 0 marks the cases whose version has no service data, so the other two
        // numbers must keep their starting value 0 as well.
        EXPECT_EQ(genre.serviceValue, c.lookupTime == 0 ? 0 : 1);
        EXPECT_EQ(genre.coreGenre, c.lookupTime == 0 ? 0 : 2);
    }
}

TEST(GenreRecord, TruncatedRecordFailsTheStream) {
    // Twelve bytes: the time and the service value are whole, and the stream ends where the core
    // genre should begin. The failure is noted on the stream and not thrown.
    Bytes bytes = fromHex("0000000000000007 00000001");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Genre genre(0);
    genre.readExternal(in, 32);
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(in.failMessage, "Too few bytes");
}
