/*
 * Checks the functions that turn text into numbers: integers within a range, ids, decimals and
 * hex. Most tests walk a table of texts with the expected verdict and value, so a new case is a
 * new row. Acceptance is all or nothing, as a stray space, sign or trailing letter refuses the
 * whole text. The forms that write through a reference must leave the caller's number alone on
 * refusal, which is checked by filling it with a known value first. The form that returns a
 * WholeNumber carries the verdict, the value and a problem text together.
 */
#include "foundation/WholeNumber.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    long long lowest;
    long long highest;
    bool read;
    // Compared only when read is true; the 0 in refused rows is a filler.
    long long value;
};

TEST(WholeNumber, ReadsDigitsWithinTheRangeAndNothingElse) {
    const Case cases[] = {
        {"0", 0, 10, true, 0},
        {"10", 0, 10, true, 10},
        {"007", 0, 10, true, 7},
        {"-5", -10, 10, true, -5},
        {"-0", -10, 10, true, 0},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, true, LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, true, LLONG_MIN},
        {"", 0, 10, false, 0},
        {"-", -10, 10, false, 0},
        {"-5", 0, 10, false, 0},  // no sign where the range has no negatives
        {"+5", 0, 10, false, 0},
        {" 5", 0, 10, false, 0},
        {"5 ", 0, 10, false, 0},
        {"3abc", 0, 10, false, 0},
        {"abc", 0, 10, false, 0},
        {"1e3", 0, 10000, false, 0},
        {"0x10", 0, 100, false, 0},
        {"11", 0, 10, false, 0},
        {"-11", -10, 10, false, 0},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, false, 0},
        {"-9223372036854775809", LLONG_MIN, LLONG_MAX, false, 0},
        {"1099511627776", 0, INT_MAX, false, 0},
        {"99999999999999999999999999", 0, 10, false, 0},
    };
    for (const Case& c : cases) {
        WholeNumber read = readWholeNumber(c.text, c.lowest, c.highest);
        EXPECT_EQ(read.read, c.read) << '"' << c.text << '"';
        if (c.read) {
            EXPECT_EQ(read.value, c.value) << c.text;
            EXPECT_TRUE(read.problem.empty());
        } else {
            // The problem text is filled exactly when the read is refused, so callers can show it
            // without testing anything else.
            EXPECT_FALSE(read.problem.empty()) << c.text;
        }
    }
}

TEST(WholeNumber, AnEmbeddedNulIsNoDigit) {
    using namespace std::string_literals;
    // The s suffix keeps all six characters. As a plain C string the text would end at the NUL and
    // read as a valid 5.
    EXPECT_FALSE(readWholeNumber("5\0junk"s, 0, 10));
}

TEST(WholeNumber, TheIntFormKeepsTheRangeOfInt) {
    int number = -1;
    std::string problem;
    // The range passed in is wider than int, yet the int form narrows it: 2147483647 is read and
    // 2147483648, one more, is refused. The message below names the narrowed range, not the one
    // passed.
    EXPECT_TRUE(readWholeNumber("2147483647", LLONG_MIN, LLONG_MAX, number, &problem));
    EXPECT_EQ(number, INT_MAX);
    EXPECT_FALSE(readWholeNumber("2147483648", LLONG_MIN, LLONG_MAX, number, &problem));
    EXPECT_EQ(number, INT_MAX);  // unchanged on refusal
    EXPECT_EQ(problem, "is not a number from -2147483648 to 2147483647");
}

}  // namespace

// An id has one spelling: no sign, no leading zero, and 0 itself only where zeroAllowed is set. So
// "00" is refused even when zero is allowed, and two different texts cannot name the same id.
TEST(WholeNumber, AnIdIsExactlyTheDigitsWritten) {
    struct IdCase {
        const char* text;
        bool zeroAllowed;
        bool read;
        long long id;
    };
    const IdCase cases[] = {
        {"5", false, true, 5},
        {"1234567", false, true, 1234567},
        {"9223372036854775807", false, true, LLONG_MAX},
        {"0", true, true, 0},
        {"0", false, false, 0},
        {"00", true, false, 0},
        {"000", true, false, 0},
        {"05", false, false, 0},
        {"+5", false, false, 0},
        {"-5", false, false, 0},
        {" 5", false, false, 0},
        {"5 ", false, false, 0},
        {"5abc", false, false, 0},
        {"5.0", false, false, 0},
        {"5\n", false, false, 0},
        {"0x10", false, false, 0},
        {"1e3", false, false, 0},
        {"", true, false, 0},
        {"9223372036854775808", false, false, 0},
        {"\xef\xbc\x95", false, false, 0},  // a fullwidth 5
    };
    for (const IdCase& c : cases) {
        // No accepted row yields -7, so finding it afterwards shows that a refusal wrote nothing.
        long long id = -7;
        EXPECT_EQ(readId(c.text, id, c.zeroAllowed), c.read) << '"' << c.text << '"';
        EXPECT_EQ(id, c.read ? c.id : -7) << c.text;
    }
}

// Digits on one side of the point are enough (".5", "5."), but a lone point, an exponent without
// digits and the words inf and nan are refused. "1e999" is well formed but too large for a double,
// so it is refused as well.
TEST(WholeNumber, ADecimalIsReadWholeInEveryForm) {
    struct DecimalCase {
        const char* text;
        bool read;
        double value;
    };
    const DecimalCase cases[] = {
        {"5", true, 5},       {"-2.5", true, -2.5}, {".5", true, 0.5},     {"5.", true, 5},
        {"1e3", true, 1000},  {"2.5E-2", true, 0.025}, {"1e+2", true, 100}, {"0.0001", true, 0.0001},
        {"", false, 0},       {"-", false, 0},      {".", false, 0},       {"+5", false, 0},
        {" 5", false, 0},     {"5 ", false, 0},     {"5abc", false, 0},    {"1.2.3", false, 0},
        {"0x10", false, 0},   {"inf", false, 0},    {"nan", false, 0},     {"1e", false, 0},
        {"1e3x", false, 0},   {"1e999", false, 0},  {"--5", false, 0},     {"5,5", false, 0},
    };
    for (const DecimalCase& c : cases) {
        double value = -7;
        EXPECT_EQ(readDecimal(c.text, value), c.read) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(value, c.read ? c.value : -7) << c.text;
    }
}

TEST(WholeNumber, HexDigitsAloneAreAHexNumber) {
    unsigned long long value = 7;
    EXPECT_TRUE(readHexNumber("ffFF0001", value));
    EXPECT_EQ(value, 0xffff0001ULL);
    // Sixteen digits fill all 64 bits. The seventeen digits of "10000000000000000" below need one
    // bit more and are refused.
    EXPECT_TRUE(readHexNumber("ffffffffffffffff", value));
    EXPECT_EQ(value, ~0ULL);
    for (const char* text : {"", "0x10", "-1", "+1", " 1", "1 ", "g", "10000000000000000"}) {
        // Set again on each pass, as the accepted reads above left another value and each refusal
        // must be judged alone.
        value = 7;
        EXPECT_FALSE(readHexNumber(text, value)) << text;
        EXPECT_EQ(value, 7u) << text;
    }
}
