/*
 * Checks how texts are turned into values according to a declared parameter row, and how a table
 * of rows is searched. A row gives a name, a kind, a description that can appear in problem
 * messages, a range and sometimes a list of words. One table of cases runs texts against the rows
 * through readParameter, which yields either a number and a word or a problem. The search is
 * checked partly at run time and partly during compilation.
 */
#include "foundation/Parameter.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

// A choice reads as its position in this list, so the order matters: "stop validation" gives 1.
const char* const actions[] = {"Start Validation", "Stop Validation"};

// One row of each kind, as the doors declare them.
const Parameter port{"port", ValueKind::number, "the port", 1, 65535};
// A clamped row pulls a number into its range instead of refusing it: -5 gives 0 and 99999 gives
// 200. The text must still be a whole number that fits an int, so 2147483648 is refused.
const Parameter style{"style", ValueKind::clamped, "the style", 0, 200};
// A switched row reduces a number to 0 or 1: 7 reads as 1, while "-1" and "on" are refused.
const Parameter seed{"seed", ValueKind::switched, nullptr, 0, INT_MAX};
// A box takes on and off in either case, or 1 and 0; an empty text is refused, not taken as off.
const Parameter proxy{"proxy", ValueKind::box};
const Parameter force{"force", ValueKind::flag};
const Parameter host{"host", ValueKind::text};
const Parameter user{"user", ValueKind::line};
// A secret may be empty or hold a blank inside, but a blank at either end is refused, whereas a
// line such as " bob " is accepted.
const Parameter password{"password", ValueKind::secret};
const Parameter rootFolder{"-root", ValueKind::folder};
// The words match without regard to case but only whole, so "Start" alone is refused. The
// description completes the message: "is none of the actions this page knows".
const Parameter validateAction{"action", ValueKind::choice, "the actions this page knows", 0, 0, actions};
const char* const sizeUnits[] = {"tracks", "min", "MB"};
// A size is a number, optional blanks and a unit from the list: "700 \t MB " gives 700 with the
// word "MB".
const Parameter mixSize{"mixsize", ValueKind::size, "the mix size", 1, 100000, sizeUnits};
// With no list of units, other units pass: "12 hours" reads here but is refused for mixSize.
const Parameter anyUnit{"restrict", ValueKind::size, "the restriction", 0, 100000};

struct ReadCase {
    // Only a reference is held, so the row must outlive the case; the rows at namespace scope do.
    const Parameter& parameter;
    std::string text;
    bool read;
    long long number;       // when read
    std::string wordOrWhy;  // a size's unit when read; the problem when not
};

TEST(Parameter, EachKindReadsItsValuesWholeOrNamesTheCause) {
    // The s suffix keeps an embedded NUL in the text. Those cases show that a value is compared
    // over its full length, not just up to the NUL, where "on\0" would pass as "on".
    const ReadCase cases[] = {
        {port, "8080", true, 8080, ""},
        {port, "65535", true, 65535, ""},
        {port, "0", false, 0, "is not a number from 1 to 65535"},
        {port, "80x", false, 0, "is not a whole number"},
        {port, " 80", false, 0, "is not a whole number"},
        {port, "", false, 0, "is empty, where a number from 1 to 65535 is needed"},
        {style, "-5", true, 0, ""},
        {style, "99999", true, 200, ""},
        {style, "40", true, 40, ""},
        {style, "2147483648", false, 0, "is not a number from -2147483648 to 2147483647"},
        {style, "4.0", false, 0, "is not a whole number"},
        {seed, "0", true, 0, ""},
        {seed, "7", true, 1, ""},
        {seed, "-1", false, 0, "is not a whole number"},
        {seed, "on", false, 0, "is not a whole number"},
        {proxy, "on", true, 1, ""},
        {proxy, "ON", true, 1, ""},
        {proxy, "1", true, 1, ""},
        {proxy, "Off", true, 0, ""},
        {proxy, "0", true, 0, ""},
        {proxy, "2", false, 0, "is neither on (on, 1) nor off (off, 0)"},
        {proxy, "on\0"s, false, 0, "is neither on (on, 1) nor off (off, 0)"},
        {proxy, "", false, 0, "is neither on (on, 1) nor off (off, 0)"},
        {force, "0", true, 0, ""},
        {host, "a\nb", true, 0, ""},
        {user, " bob ", true, 0, ""},
        {user, "a\rb", false, 0, "holds a line break"},
        {user, "a\nb", false, 0, "holds a line break"},
        {password, "", true, 0, ""},
        {password, "s3 cret", true, 0, ""},
        {password, " s3cret", false, 0, "begins or ends with a blank"},
        {password, "s3cret\t", false, 0, "begins or ends with a blank"},
        {password, "s3\ncret", false, 0, "holds a line break"},
        {rootFolder, "/music", true, 0, ""},
        {rootFolder, "", false, 0, "is empty, where a folder is needed"},
        {validateAction, "stop validation", true, 1, ""},
        {validateAction, "START VALIDATION", true, 0, ""},
        {validateAction, "Start", false, 0, "is none of the actions this page knows"},
        {validateAction, "Start Validation\0x"s, false, 0, "is none of the actions this page knows"},
        {mixSize, "12 tracks", true, 12, "tracks"},
        {mixSize, "30min", true, 30, "min"},
        {mixSize, "700 \t MB ", true, 700, "MB"},
        {mixSize, "0 tracks", false, 0, "is not a number from 1 to 100000"},
        {mixSize, "12", false, 0, "has no unit after its number"},
        {mixSize, "12 hours", false, 0, "has a unit it does not know"},
        {mixSize, "12 tracks x", false, 0, "has a unit it does not know"},
        {anyUnit, "12 hours", true, 12, "hours"},
        {mixSize, "tracks", false, 0, "is empty, where a number from 1 to 100000 is needed"},
        {mixSize, "+12 tracks", false, 0, "is empty, where a number from 1 to 100000 is needed"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.parameter.name) + "=" + c.text);
        const ParameterValue value = readParameter(c.parameter, c.text);
        // A refused case is compared by its problem alone, so its number column is not checked.
        EXPECT_EQ(static_cast<bool>(value), c.read);
        if (c.read) {
            EXPECT_TRUE(value.problem.empty());
            EXPECT_EQ(value.number, c.number);
            EXPECT_EQ(value.word, c.wordOrWhy);
        } else {
            EXPECT_EQ(value.problem, c.wordOrWhy);
        }
    }
}

// These rows and the table are constexpr at namespace scope so that their addresses can be used in
// the static_asserts below.
constexpr Parameter declared{"declared", ValueKind::flag};
constexpr Parameter undeclared{"undeclared", ValueKind::flag};
constexpr const Parameter* table[] = {&declared};

TEST(Parameter, ATableIsSearchedByNameAndByRow) {
    // The search ignores case and returns the declared row itself, not a copy. "declare" finds
    // nothing, because a prefix is not a match.
    EXPECT_EQ(findParameter(table, "DECLARED"), &declared);
    EXPECT_EQ(findParameter(table, "declare"), nullptr);
    EXPECT_EQ(findParameter(table, "undeclared"), nullptr);
    // Evaluated while compiling, so declares must remain usable in constant expressions.
    static_assert(declares(table, declared));
    static_assert(!declares(table, undeclared));
}

}  // namespace
