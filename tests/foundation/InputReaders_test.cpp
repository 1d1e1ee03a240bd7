// The readers of flags, dates and times and byte ranges: each value read
// whole or refused with its cause, never taken in part.
#include <gtest/gtest.h>

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "foundation/ByteRange.h"
#include "foundation/DateAndTime.h"
#include "foundation/DisguisedUTF8.h"
#include "foundation/FlagReader.h"
#include "foundation/Parameter.h"
#include "foundation/QueryArguments.h"

namespace {

// The argument's name, all of it or the part before "=", must equal the one asked for in any
// letter case. What follows "=" is not looked at, so "force=0" and "force=off" turn the flag on
// too.
TEST(FlagReader, AFlagPresentIsOnWhateverItsValueAndCase) {
    const std::vector<std::string> given = {"song=a", "force"};
    EXPECT_TRUE(readFlag(given, "force"));
    for (const char* parameter : {"force", "force=", "FORCE", "Force=1", "force=0", "force=no", "force=off"})
        EXPECT_TRUE(isFlag(parameter, "force")) << parameter;
    // The name has to match from end to end: "forced" is too long, "forc" too short, and
    // "song=force" holds the word only as a value.
    for (const char* parameter : {"forced", "forc", "xforce=1", "", "=force", "song=force"})
        EXPECT_FALSE(isFlag(parameter, "force")) << parameter;
    EXPECT_FALSE(readFlag(std::vector<std::string>{"song=force", "forced"}, "force"));
}

// The moment of a calendar date and time, in universal or (daylight
// saving off) local time.
int64_t moment(bool universal, int year, int month, int day, int hours, int minutes, int seconds) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hours;
    when.tm_min = minutes;
    when.tm_sec = seconds;
    // Makes mktime take the fields as standard time even in summer: in a zone with daylight saving
    // in June, 12:30 here is the moment its clocks show 13:30. The local cases expect the reader
    // to count the same way.
    when.tm_isdst = 0;
    // Both calls carry a field out of range over into the next instead of refusing it, 31 February
    // 2004 becoming 2 March, so a case must pass a date that exists.
    return static_cast<int64_t>(universal ? timegm(&when) : std::mktime(&when));
}

int64_t utc(int year, int month, int day, int hours, int minutes, int seconds) {
    return moment(true, year, month, day, hours, minutes, seconds);
}

int64_t local(int year, int month, int day, int hours, int minutes, int seconds) {
    return moment(false, year, month, day, hours, minutes, seconds);
}

// An offset is taken off to reach universal time: 12:30 at +05:00 is 07:30, and at -01:30 it is
// 14:00. Text with neither "Z" nor an offset is local time, and a date alone means its midnight.
TEST(DateAndTimeReader, ValidDatesAndTimesReadWholeWithTheirOffset) {
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"2004-06-01T12:30:00Z", utc(2004, 6, 1, 12, 30, 0)},
        {"2004-06-01T12:30:00+05:00", utc(2004, 6, 1, 7, 30, 0)},
        {"2004-06-01T12:30:00-01:30", utc(2004, 6, 1, 14, 0, 0)},
        {"2004-06-01 12:30:59Z", utc(2004, 6, 1, 12, 30, 59)},
        {"2004-02-29T00:00:00Z", utc(2004, 2, 29, 0, 0, 0)},
        {"2000-02-29Z", utc(2000, 2, 29, 0, 0, 0)},
        {"2004-06-01T12:30:00", local(2004, 6, 1, 12, 30, 0)},
        {"2004-06-01", local(2004, 6, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        const DateAndTime read = readDateAndTime(c.text);
        EXPECT_TRUE(read.read) << c.text << ": " << read.problem;
        EXPECT_EQ(read.seconds, c.seconds) << c.text;
    }
}

// Refused are days no calendar has (1900 divides by 100 but not by 400, so it had no 29 February),
// fields past their range, second 60 included, parts cut short, full-width digits, and characters
// before or after a good date.
TEST(DateAndTimeReader, AnythingElseIsRefusedWithTheCause) {
    for (const char* text :
         {"", "abc", "2004-06-01abc", "2004-06-01T12:30:00junk", "2004-02-31", "2004-02-30", "2004-04-31",
          "2003-02-29", "1900-02-29", "2004-13-01", "2004-00-10", "2004-06-00", "2004-06-01T12:30:60",
          "2004-06-01T24:00:00", "2004-06-01T12:60:00", "2004-06-01T12:30", "2004-6-1", "+2004-06-01", " 2004-06-01",
          "2004-06-01 ", "2004-06-01T12:30:00+5", "2004-06-01T12:30:00+05:00junk", "2004-06-01T12:30:00Zjunk",
          "2004-06-01T12:30:00+24:00", "２００４-06-01", "2004-06-01T", "1e3", "0x10", "2004-06-01\n"}) {
        const DateAndTime read = readDateAndTime(text);
        EXPECT_FALSE(read.read) << text;
        EXPECT_FALSE(read.problem.empty()) << text;
    }
}

// The file is 100 bytes long, so its last byte is 99, and both ends belong to a range. "bytes=-10"
// asks for the last ten, 100 - 10 = 90 to 99; a longer tail starts at 0, and an end past the file
// is cut to 99. Several ranges, another unit or no value give the whole file.
TEST(ByteRangeReader, OneRangeIsReadWholeAgainstTheFileSize) {
    struct Case {
        const char* value;
        ByteRange::Kind kind;
        int64_t first, last;
    } cases[] = {
        {"bytes=0-9", ByteRange::Kind::Part, 0, 9},
        {"bytes=10-", ByteRange::Kind::Part, 10, 99},
        {"bytes=-10", ByteRange::Kind::Part, 90, 99},
        {"bytes=-1000", ByteRange::Kind::Part, 0, 99},
        {"bytes=50-5000", ByteRange::Kind::Part, 50, 99},
        {"Bytes= 0-0 ", ByteRange::Kind::Part, 0, 0},
        {"bytes=99-99", ByteRange::Kind::Part, 99, 99},
        {"bytes=0-9,20-29", ByteRange::Kind::Whole, 0, 99},
        {"items=0-9", ByteRange::Kind::Whole, 0, 99},
        {"", ByteRange::Kind::Whole, 0, 99},
        {"bytes=100-", ByteRange::Kind::Unsatisfiable, 0, -1},
        {"bytes=100-200", ByteRange::Kind::Unsatisfiable, 0, -1},
        {"bytes=-0", ByteRange::Kind::Unsatisfiable, 0, -1},
    };
    for (const Case& c : cases) {
        const ByteRange range = readByteRange(c.value, 100);
        EXPECT_EQ(range.kind, c.kind) << c.value;
        // Only these two kinds name bytes, so only their ends are compared; the 0 and -1 in the
        // other rows are just fillers.
        if (c.kind == ByteRange::Kind::Part || c.kind == ByteRange::Kind::Whole) {
            EXPECT_EQ(range.first, c.first) << c.value;
            EXPECT_EQ(range.last, c.last) << c.value;
        } else {
            EXPECT_FALSE(range.problem.empty()) << c.value;
        }
    }
}

// Malformed is a fault of the text, not of the file's size: "9-5" lies within 100 bytes but runs
// backwards, and 9223372036854775808 is one more than an int64_t can hold, so it is refused rather
// than wrapped.
TEST(ByteRangeReader, NumbersAreDigitsOnly) {
    for (const char* value : {"bytes=", "bytes=-", "bytes=abc", "bytes=5abc-9", "bytes=+5-9", "bytes=5-+9",
                              "bytes=0x10-20", "bytes=1e3-", "bytes=5.0-9", "bytes=9-5", "bytes=--5",
                              "bytes=9223372036854775808-", "bytes=５-9", "bytes=0-9-"}) {
        const ByteRange range = readByteRange(value, 100);
        EXPECT_EQ(range.kind, ByteRange::Kind::Malformed) << value;
        EXPECT_FALSE(range.problem.empty()) << value;
    }
}

}  // namespace

namespace {

// An overlong form spends more bytes than its character needs: C0 AF carries the bits of 2F, a
// plain "/". ED A0 80 is the surrogate U+D800. A lead byte without its continuation bytes, such as
// a lone C0, does not count as disguised.
TEST(DisguisedUTF8, OverlongFormsAndSurrogatesAreFoundOthersAreNot) {
    for (const char* bytes : {"\xC0\xAF", "a\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xF0\x80\x80\xAF",
                              "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "x\xED\xBF\xBFy"})
        EXPECT_TRUE(holdsDisguisedUTF8(bytes)) << bytes;
    // Plain text, real characters at the edges of each form, and bytes that
    // are no UTF-8 at all (read as Windows-1252 elsewhere).
    for (const char* bytes : {"", "/", "caf\xC3\xA9", "\xC2\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                              "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "caf\xE9", "\xC0", "\xC0 x", "\xED"})
        EXPECT_FALSE(holdsDisguisedUTF8(bytes)) << bytes;
}

}  // namespace

namespace {

using namespace std::string_literals;  // "a\0b"s keeps its NUL

// A query and what reading it must give. The name is that of the argument blamed for the fault,
// empty when there is none.
struct QueryCase {
    const char* query;
    std::vector<QueryArgument> arguments;
    ArgumentFault fault;
    std::string name;
};

// An argument without "=", and one with it.
QueryArgument bareArgument(std::string name) {
    // The last field says whether "=" was there; it alone tells "y" from "y=", as both have an
    // empty value.
    return {std::move(name), "", false};
}
QueryArgument valuedArgument(std::string name, std::string value) {
    return {std::move(name), std::move(value), true};
}

void expectRead(std::span<const QueryCase> cases, std::span<const Parameter* const> addresses = {}) {
    for (const QueryCase& c : cases) {
        const QueryArguments read = readQueryArguments(c.query, addresses);
        EXPECT_EQ(read.arguments, c.arguments) << c.query;
        EXPECT_EQ(read.fault, c.fault) << c.query;
        EXPECT_EQ(read.faultyName, c.name) << c.query;
    }
}

// A query is cut at the literal "&" and each piece at its first literal
// "=" before the name and the value are decoded, each alone: an encoded
// separator is a character of its text. A NUL anywhere is told before a
// disguised form, and the name told stops at the NUL.
TEST(QueryArguments, EachPieceIsSplitThenDecodedAndTheWorstIsTold) {
    const auto none = ArgumentFault::none, nul = ArgumentFault::nul, disguised = ArgumentFault::disguisedUTF8;
    // In "b=%2F+c" the plus becomes a space, while a broken escape such as "%ZZ" stays as written.
    // An empty query still yields one argument, with an empty name. Of two disguised values the
    // first is told. The literal "\x80" "b" is split because the hex escape would otherwise
    // swallow the b.
    const QueryCase cases[] = {
        {"a=1&b=%2F+c", {valuedArgument("a", "1"), valuedArgument("b", "/ c")}, none, ""},
        {"", {bareArgument("")}, none, ""},
        {"x&&y=", {bareArgument("x"), bareArgument(""), valuedArgument("y", "")}, none, ""},
        {"caf%C3%A9=%F0%9F%8E%B5", {valuedArgument("caf\xC3\xA9", "\xF0\x9F\x8E\xB5")}, none, ""},
        {"a=caf%E9&b=%ZZ", {valuedArgument("a", "caf\xE9"), valuedArgument("b", "%ZZ")}, none, ""},
        {"a=b=c", {valuedArgument("a", "b=c")}, none, ""},
        // Encoded separators separate nothing.
        {"song%3D5&rating%3D2", {bareArgument("song=5"), bareArgument("rating=2")}, none, ""},
        {"Command%3DQueryContainer&Container%3D%2F", {bareArgument("Command=QueryContainer"), bareArgument("Container=/")}, none, ""},
        {"song=5%26rating%3D2", {valuedArgument("song", "5&rating=2")}, none, ""},
        {"a%26b=1%3D2", {valuedArgument("a&b", "1=2")}, none, ""},
        {"song=x&st%00yle=1", {valuedArgument("song", "x"), valuedArgument("st\0yle"s, "1")}, nul, "st"},
        {"song=a%00b", {valuedArgument("song", "a\0b"s)}, nul, "song"},
        {"key=%C0%AF&n%00=1", {valuedArgument("key", "\xC0\xAF"), valuedArgument("n\0"s, "1")}, nul, "n"},
        {"lyrics=a%ED%A0%80b&key=%E0%80%AF", {valuedArgument("lyrics", "a\xED\xA0\x80" "b"), valuedArgument("key", "\xE0\x80\xAF")},
         disguised, "lyrics"},
        {"%C0%AFx=1", {valuedArgument("\xC0\xAFx", "1")}, disguised, "\xC0\xAFx"},
    };
    expectRead(cases);
    // The suffix keeps the NUL in the text; a plain literal would be read only up to it, as "a",
    // and show no fault.
    EXPECT_EQ(argumentFaultProblem(faultOfArgument("a\0b"s)), "holds a NUL byte");
    EXPECT_EQ(argumentFaultProblem(faultOfArgument("\xC0\xAF")), "holds an overlong UTF-8 form or an encoded surrogate");
    EXPECT_EQ(argumentFaultProblem(faultOfArgument("caf\xC3\xA9")), "");
}

// An address a door wrote, sent back encoded again, is decoded twice when a
// row names it in any letter case, and checked as it will be read: a NUL
// two escapes (or broken ones) make at the second decoding is told. Every
// other value is decoded once.
TEST(QueryArguments, AddressesAreDecodedTwiceAndCheckedAsRead) {
    // Static, so that its address is a constant the constexpr array below can hold.
    static constexpr Parameter anchorRow{"AnchorItem", ValueKind::text};
    static constexpr const Parameter* addresses[] = {&anchorRow};
    const auto none = ArgumentFault::none, nul = ArgumentFault::nul, disguised = ArgumentFault::disguisedUTF8;
    // In "%%3000" the first "%" starts no valid escape and stays, and "%30" becomes "0"; the
    // resulting "%000" turns into a NUL and a "0" at the second decoding. Under Other, which no
    // row names, "%2500" stays the text "%00". The faulty name is told in the query's own letter
    // case.
    const QueryCase cases[] = {
        {"AnchorItem=%2FA%3FC%3D%252Fx%26y&Other=%252F", {valuedArgument("AnchorItem", "/A?C=/x&y"), valuedArgument("Other", "%2F")},
         none, ""},
        {"anchoritem=%2541%ZZ&AnchorItem=%25", {valuedArgument("anchoritem", "A%ZZ"), valuedArgument("AnchorItem", "%")}, none, ""},
        {"AnchorItem", {bareArgument("AnchorItem")}, none, ""},
        {"Other=%2500&ANCHORITEM=%2500", {valuedArgument("Other", "%00"), valuedArgument("ANCHORITEM", "\0"s)}, nul, "ANCHORITEM"},
        {"AnchorItem=%%3000", {valuedArgument("AnchorItem", "\0" "0"s)}, nul, "AnchorItem"},
        {"AnchorItem=%25C0%25AF", {valuedArgument("AnchorItem", "\xC0\xAF")}, disguised, "AnchorItem"},
        {"Anchor%49tem=%2541", {valuedArgument("AnchorItem", "A")}, none, ""},
        // A name is decoded once: "%253D" is a "%3D" in it, no separator.
        {"AnchorItem%253D%2541", {bareArgument("AnchorItem%3D%41")}, none, ""},
    };
    expectRead(cases, addresses);
}

}  // namespace
