/*
 * Drives UUID creation from a settable clock, so the tests can repeat a tick, step time back and
 * predict the text. The fixture installs that clock before each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include "media/Uuid.h"

namespace {

uint64_t fakeNow = 0;
uint64_t fakeClock() {
    return fakeNow;
}

struct Uuid : ::testing::Test {
    void SetUp() override { setUuidClock(fakeClock); }
    void TearDown() override { setUuidClock(nullptr); }
};

TEST_F(Uuid, SameTickCountsUpAndABackwardClockChangesTheSequence) {
    fakeNow = 0x01d0000000000000ULL;
    _uuid_t first{}, second{}, back{};
    uuid_create(&first);
    uuid_create(&second);
    EXPECT_EQ(second.time_low, first.time_low + 1);
    fakeNow -= 1;
    uuid_create(&back);
    EXPECT_NE((back.clock_seq_hi_and_reserved << 8 | back.clock_seq_low),
              (first.clock_seq_hi_and_reserved << 8 | first.clock_seq_low));
    EXPECT_EQ(back.clock_seq_hi_and_reserved & 0xc0, 0x80);
}

TEST_F(Uuid, TextShowsVersionVariantAndNode) {
    fakeNow = 0x0123456789abcdefULL;
    std::string text = getUUID();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '1');
    EXPECT_EQ(text.substr(24), "0a09010f03ff");
    // The low 32 bits of the tick come first, then bits 32 to 47 (4567), then version digit 1
    // before the top bits, 123.
    EXPECT_EQ(text.substr(0, 8), "89abcdef");
    EXPECT_EQ(text.substr(9, 4), "4567");
    EXPECT_EQ(text.substr(14, 4), "1123");
}

}  // namespace
