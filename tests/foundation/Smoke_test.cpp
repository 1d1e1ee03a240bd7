/*
 * Checks that hex text decoded to bytes encodes back unchanged.
 */
#include <gtest/gtest.h>
#include "support/TestSupport.h"

TEST(TestSupport, HexRoundTrip) {
    EXPECT_EQ(qwtest::hex(qwtest::fromHex("00 01 41")), "00 01 41");
}
