/*
 * Checks how pairs of name and text are stored into a settings struct through a table of rows,
 * each tying a parameter to a member. The store helper runs storeArguments on fresh settings and
 * folds a refusal into one string, so a test compares either the members or the refusal's exact
 * words. The cases settle which wrong value is told first, what repeats do, and how a screen comes
 * before the reading by kind.
 */
#include "foundation/StoredArguments.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const doorCommands[] = {"Start", "Stop"};

constexpr Parameter doorCount{"count", ValueKind::number, "a count", -10, 10};
constexpr Parameter doorSeek{"seek", ValueKind::number, "a time", LLONG_MIN, LLONG_MAX};
// The two zeros only fill the places of the bounds, so that the list of choices can follow them.
constexpr Parameter doorCommand{"command", ValueKind::choice, "the commands", 0, 0, doorCommands};
constexpr Parameter doorName{"name", ValueKind::line};

struct DoorSettings {
    int count = 0;
    long long seek = 0;
    // No choice has the place -1, so an unset command differs from "Start", whose place is 0.
    int command = -1;
    std::string name;
};

// The order counts: when several values are wrong, the refusal goes to the row that stands first
// here.
constexpr StoredParameter<DoorSettings> doorRows[] = {
    {doorCount, &DoorSettings::count},
    {doorSeek, &DoorSettings::seek},
    {doorCommand, &DoorSettings::command},
    {doorName, &DoorSettings::name},
};

using Arguments = std::vector<std::pair<std::string, std::string>>;

struct Stored {
    DoorSettings settings;
    std::string refused;  // "name=value: problem", "!" before a screen's
};

// A default function argument takes no part in deduction, so Screen needs a default of its own for
// calls that pass no screen.
template <typename Screen = decltype(&noScreen)>
Stored store(const Arguments& arguments, RepeatedArguments repeats, Screen screen = &noScreen) {
    Stored stored;
    const UnreadArgument unread =
        storeArguments<DoorSettings>(doorRows, arguments, stored.settings, repeats, screen);
    // The parameter is followed only when something was refused; otherwise refused stays empty.
    if (unread)
        stored.refused = std::string(unread.screened ? "!" : "") + unread.parameter->name + "=" + unread.value +
                         ": " + unread.problem;
    return stored;
}

TEST(StoredArguments, EachRowStoresWhatItNamesAndOthersArePassedOver) {
    const Stored stored = store({{"NAME", "a b"},
                                 {"unknown", "x"},
                                 {"Count", "-7"},
                                 {"seek", "9000000000000"},
                                 {"command", "stop"}},
                                RepeatedArguments::everyOne);
    ASSERT_EQ(stored.refused, "");
    EXPECT_EQ(stored.settings.name, "a b");
    EXPECT_EQ(stored.settings.count, -7);
    EXPECT_EQ(stored.settings.seek, 9000000000000LL);  // beyond an int: kept whole
    EXPECT_EQ(stored.settings.command, 1);
}

// A refusal names the first row of the table sent wrong, wherever the
// request put it, and a row's own arguments are read in the order sent.
TEST(StoredArguments, TheFirstRowSentWrongIsTheOneRefused) {
    struct Case {
        Arguments arguments;
        RepeatedArguments repeats;
        const char* refused;
    };
    // In the first case "command" is sent first, but the count row stands before it in the table,
    // so count=11 is the one refused.
    const Case cases[] = {
        {{{"command", "Go"}, {"count", "11"}}, RepeatedArguments::everyOne,
         "count=11: is not a number from -10 to 10"},
        {{{"name", "a\nb"}, {"seek", "1x"}}, RepeatedArguments::everyOne, "seek=1x: is not a whole number"},
        {{{"count", "1"}, {"count", "x"}}, RepeatedArguments::everyOne, "count=x: is not a whole number"},
        // Read once: the first counts, and a later one is not read at all.
        {{{"count", "1"}, {"count", "x"}}, RepeatedArguments::firstOnly, ""},
        {{{"count", "x"}, {"count", "1"}}, RepeatedArguments::firstOnly, "count=x: is not a whole number"},
        {{{"command", "Go"}}, RepeatedArguments::firstOnly, "command=Go: is none of the commands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        EXPECT_EQ(store(c.arguments, c.repeats).refused, c.refused);
    }
    // everyOne stores 1 and then 2 over it; firstOnly stops at the 1.
    const Stored last = store({{"count", "1"}, {"count", "2"}}, RepeatedArguments::everyOne);
    const Stored first = store({{"count", "1"}, {"count", "2"}}, RepeatedArguments::firstOnly);
    EXPECT_EQ(last.settings.count, 2);
    EXPECT_EQ(first.settings.count, 1);
}

TEST(StoredArguments, TheDoorsScreenRefusesBeforeTheKindReads) {
    // An empty string lets the value pass; any other text is the refusal's cause.
    auto noStars = [](const Parameter&, std::string_view text) {
        return text.find('*') != std::string_view::npos ? std::string("holds a star") : std::string();
    };
    // "*" is no whole number either: the screen's words are the ones told.
    EXPECT_EQ(store({{"count", "*"}}, RepeatedArguments::everyOne, noStars).refused, "!count=*: holds a star");
    EXPECT_EQ(store({{"name", "a*"}, {"count", "3"}}, RepeatedArguments::everyOne, noStars).refused,
              "!name=a*: holds a star");
    // The screen lets "x" pass, so the number kind refuses it and the "!" is missing.
    EXPECT_EQ(store({{"name", "a"}, {"count", "x"}}, RepeatedArguments::everyOne, noStars).refused,
              "count=x: is not a whole number");
}

}  // namespace
