/*
 * Checks single rows that tie a parameter to a member of a struct, and the tables made of them. A
 * test looks up a row by the name sent, has it store the text, and compares the struct with what
 * the parameter's kind should have made of it. readRows does this for a whole list of arguments
 * and stops at the first refusal. A second table, keyRows, sends numbers, flags and texts into one
 * marked list, where the order sent is kept. The last test turns a table into the list of its
 * parameters at compile time.
 */
#include "foundation/StoredParameter.h"

#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const char* const rowUnits[] = {"tracks", "min", "mbytes"};

constexpr Parameter rowSize{"size", ValueKind::number, "the size", 1, 100};
// Unlike a number, a clamped value beyond its bounds is not refused but pulled to the nearer one:
// 999 becomes 200. Text that is no whole number, such as "2.5", is still refused.
constexpr Parameter rowStyle{"style", ValueKind::clamped, "the style", 0, 200};
constexpr Parameter rowUnit{"unit", ValueKind::choice, "the unit", 0, 0, rowUnits};
constexpr Parameter rowProxy{"proxy", ValueKind::box};
// Sent as a number but stored in a bool: "7" makes seeded true, and the 7 itself is not kept
// there.
constexpr Parameter rowSeed{"seed", ValueKind::switched, nullptr, 0, 1000};
constexpr Parameter rowForce{"force", ValueKind::flag};
constexpr Parameter rowFilter{"filter", ValueKind::text};
constexpr Parameter rowUser{"user", ValueKind::line};
constexpr Parameter rowSong{"song", ValueKind::text};
constexpr Parameter rowArtist{"artist", ValueKind::text};

struct Settings {
    // The defaults differ from the values the tests send, so a member that was written can be told
    // from one left alone.
    int size = 12;
    std::optional<int> style;
    int unit = -1;
    bool proxy = false;
    bool seeded = false;
    bool force = false;
    std::string filter = "none";
    std::optional<std::string> user;
    std::vector<MarkedText> seeds;
};

// Two rows share the seeds list, and the mark is what tells their entries apart there.
enum SeedMark { songMark = 1, artistMark = 2 };

constexpr StoredParameter<Settings> rows[] = {
    {rowSize, &Settings::size},     {rowStyle, &Settings::style},   {rowUnit, &Settings::unit},
    {rowProxy, &Settings::proxy},   {rowSeed, &Settings::seeded},   {rowForce, &Settings::force},
    {rowFilter, &Settings::filter}, {rowUser, &Settings::user},     {rowSong, &Settings::seeds, songMark},
    {rowArtist, &Settings::seeds, artistMark},
};

// A row holds where it stores: the parameter alone makes none, and neither
// does a member of another struct.
static_assert(!std::is_constructible_v<StoredParameter<Settings>, const Parameter&>);
// A null member pointer must not compile either, or a row could exist with nowhere to store.
static_assert(!std::is_constructible_v<StoredParameter<Settings>, const Parameter&, std::nullptr_t>);
struct Other {
    int size = 0;
};
static_assert(!std::is_constructible_v<StoredParameter<Settings>, const Parameter&, int Other::*>);

// The arguments "name=value" read through the rows, as a door reads them;
// the first value refused ends the reading, its parameter and cause kept.
struct Reading {
    Settings settings;
    std::string refused;  // "name: cause", empty when every value was read
};

// Takes the arguments in the order sent, not in the order of the table. Names without a row are
// skipped and refuse nothing.
Reading readRows(const std::vector<std::pair<std::string, std::string>>& arguments) {
    Reading reading;
    for (const auto& [name, text] : arguments) {
        const StoredParameter<Settings>* row = findStoredParameter<Settings>(rows, name);
        if (row == nullptr) continue;
        const ParameterValue value = row->store(reading.settings, text);
        if (!value) {
            // Members written by earlier arguments keep their new values; nothing is rolled back
            // here.
            reading.refused = std::string(row->parameter().name) + ": " + value.problem;
            break;
        }
    }
    return reading;
}

TEST(StoredParameter, EachKindStoresItsValueIntoItsMember) {
    const Reading reading = readRows({{"SIZE", "40"},
                                     {"style", "999"},
                                     {"unit", "MIN"},
                                     {"proxy", "on"},
                                     {"seed", "7"},
                                     {"force", "0"},
                                     {"filter", "rock & roll"},
                                     {"user", " bob "},
                                     {"artist", "Ada"},
                                     {"song", "/a.mp3"},
                                     {"unknown", "x"}});
    ASSERT_EQ(reading.refused, "");
    const Settings& stored = reading.settings;
    EXPECT_EQ(stored.size, 40);
    EXPECT_EQ(stored.style, 200);  // clamped to its bound
    EXPECT_EQ(stored.unit, 1);     // the choice's place
    EXPECT_TRUE(stored.proxy);
    EXPECT_TRUE(stored.seeded);
    EXPECT_TRUE(stored.force);  // a flag counts by its presence
    EXPECT_EQ(stored.filter, "rock & roll");
    EXPECT_EQ(stored.user, " bob ");
    // The artist was sent before the song, so it comes first in the list although its row stands
    // later in the table.
    EXPECT_EQ(stored.seeds, (std::vector<MarkedText>{{artistMark, "Ada"}, {songMark, "/a.mp3"}}));

    // What was not sent keeps its value, and an optional stays unset.
    const Reading none = readRows({});
    EXPECT_EQ(none.settings.size, 12);
    EXPECT_FALSE(none.settings.style.has_value());
    EXPECT_FALSE(none.settings.user.has_value());
    EXPECT_EQ(none.settings.filter, "none");
}

TEST(StoredParameter, ABadValueIsRefusedNamingItsParameterAndStoresNothing) {
    struct Case {
        const char* name;
        const char* text;
        const char* refused;
    };
    // The cause depends on where reading fails: "0" and "101" are whole numbers outside 1 to 100,
    // "4x" is not read as a 4, and an empty text gets words of its own.
    const Case cases[] = {
        {"size", "0", "size: is not a number from 1 to 100"},
        {"size", "101", "size: is not a number from 1 to 100"},
        {"size", "4x", "size: is not a whole number"},
        {"size", "", "size: is empty, where a number from 1 to 100 is needed"},
        {"style", "2.5", "style: is not a whole number"},
        {"unit", "hours", "unit: is none of the unit"},
        {"proxy", "yes", "proxy: is neither on (on, 1) nor off (off, 0)"},
        {"seed", "-1", "seed: is not a whole number"},
        {"user", "a\nb", "user: holds a line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        const Reading reading = readRows({{c.name, c.text}});
        EXPECT_EQ(reading.refused, c.refused);
        // Freshly made settings serve as the yardstick, so the check still holds when a default
        // changes.
        const Settings untouched;
        EXPECT_EQ(reading.settings.size, untouched.size);
        EXPECT_EQ(reading.settings.style, untouched.style);
        EXPECT_EQ(reading.settings.unit, untouched.unit);
        EXPECT_EQ(reading.settings.proxy, untouched.proxy);
        EXPECT_EQ(reading.settings.user, untouched.user);
    }
}

// A plain member is overwritten by each later value, so size ends at 5, while the seeds list grows
// by one entry for each song.
TEST(StoredParameter, ARepeatedParameterKeepsTheLastValueOrEveryOneInOrder) {
    const Reading reading = readRows(
        {{"size", "3"}, {"song", "/a"}, {"size", "5"}, {"filter", "x"}, {"song", "/b"}, {"filter", ""}});
    ASSERT_EQ(reading.refused, "");
    EXPECT_EQ(reading.settings.size, 5);
    // An empty text is a value too: it replaces the "x" sent before it and does not bring back the
    // default "none".
    EXPECT_EQ(reading.settings.filter, "");
    EXPECT_EQ(reading.settings.seeds, (std::vector<MarkedText>{{songMark, "/a"}, {songMark, "/b"}}));
    // A bad value refuses the request even when a good one follows.
    EXPECT_EQ(readRows({{"unit", "hours"}, {"unit", "tracks"}}).refused, "unit: is none of the unit");
}

// Where the order of several rows counts, numbers and flags join the texts
// in one list, each with its row's mark and, for a number, its value.
struct Keys {
    std::vector<MarkedText> keys;
};
// Both unscoped enums put their names into the same namespace, where songMark is already taken, so
// the song's mark needs another name here.
enum KeyMark { volumeMark = 1, playMark, songKeyMark };
constexpr Parameter rowVolume{"volume", ValueKind::number, "the volume", 0, 100};
constexpr Parameter rowPlay{"play", ValueKind::flag};
// rowSong also stands in the other table: the member and the mark belong to the row, so one
// parameter can serve several structs.
constexpr StoredParameter<Keys> keyRows[] = {
    {rowVolume, &Keys::keys, volumeMark},
    {rowPlay, &Keys::keys, playMark},
    {rowSong, &Keys::keys, songKeyMark},
};

// Four arguments give four entries: the repeated play is not merged with the first, and each flag
// keeps the text it was sent with.
TEST(StoredParameter, AMarkedListKeepsNumbersAndFlagsInTheOrderSent) {
    Keys stored;
    const std::pair<const char*, const char*> sent[] = {{"play", ""}, {"VOLUME", "40"}, {"song", "/a"}, {"play", "x"}};
    for (const auto& [name, text] : sent) {
        const StoredParameter<Keys>* row = findStoredParameter<Keys>(keyRows, name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_TRUE(static_cast<bool>(row->store(stored, text))) << name;
    }
    // Only the number is expected with a third value: "40" is kept as text and also as 40.
    EXPECT_EQ(stored.keys, (std::vector<MarkedText>{
                               {playMark, ""}, {volumeMark, "40", 40}, {songKeyMark, "/a"}, {playMark, "x"}}));
    // A number beyond its bounds joins nothing.
    EXPECT_FALSE(static_cast<bool>(findStoredParameter<Keys>(keyRows, "volume")->store(stored, "101")));
    EXPECT_EQ(stored.keys.size(), 4u);
}

TEST(StoredParameter, TheRowsMakeTheListADoorDeclares) {
    // Being constexpr, the list can be checked by the static assertions below, so a mismatch stops
    // the build and not just the test.
    constexpr auto listed = parametersOf(rows);
    static_assert(listed.size() == std::size(rows));
    static_assert(declares(listed, rowArtist) && declares(listed, rowSize));
    // Addresses are compared: the list points at the parameters themselves, in the order of the
    // rows.
    EXPECT_EQ(listed.front(), &rowSize);
    EXPECT_EQ(listed.back(), &rowArtist);
}

}  // namespace
