// Song filters: every condition type against a song and against a file,
// match all/any and negation, references and nested chains (with cycles),
// validity, and the filter record byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"
#include "library/filters/SongFilter.h"
#include "support/TestSupport.h"
#include "support/TimeZone.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::fromHex;
using qwtest::hex;

namespace {

// One condition of a filter in the order the tables use. The second value matters only to the
// "between" operators, 4 for numbers and 6 for dates, and may be left out elsewhere.
struct Condition {
    Condition(int field, int op, std::wstring first, std::wstring second = {})
        : field(field), op(op), first(std::move(first)), second(std::move(second)) {}
    int field;
    int op;
    std::wstring first;
    std::wstring second;
};

// Turns the list into the four parallel arrays that setData expects, one entry per condition in
// each. They are handed over to the filter and so are not deleted here. An empty list gives arrays
// of length zero, which still are valid pointers.
std::unique_ptr<SongFilter> makeFilter(const std::vector<Condition>& conditions, bool matchAll = true,
                                       int type = SongFilter::userType) {
    auto filter = std::make_unique<SongFilter>(type);
    int count = static_cast<int>(conditions.size());
    auto* fields = new int[count];
    auto* operators = new int[count];
    auto* firsts = new std::wstring[count];
    auto* seconds = new std::wstring[count];
    for (int i = 0; i < count; ++i) {
        fields[i] = conditions[i].field;
        operators[i] = conditions[i].op;
        firsts[i] = conditions[i].first;
        seconds[i] = conditions[i].second;
    }
    // Dates are already converted when this returns: the day-window test reads firstCached
    // straight after makeFilter. The time zone must therefore be set before a filter with dates is
    // built.
    filter->setData(count, fields, operators, firsts, seconds, matchAll);
    return filter;
}

// Local midnight-relative times in a zone with daylight saving, so day
// windows are checked where an hour can go missing.
int64_t localTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields = {};
    // A tm counts years from 1900 and months from 0, so July 2010 is stored as 110 and 6.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Minus one leaves it to mktime to find out whether daylight saving applies. A fixed 0 would
    // put summer times off by an hour.
    fields.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&fields));
}

// Provides one Jazz song with known values and an engine whose filter list the reference tests
// fill. The engine holds plain pointers; the filters themselves belong to the owned list.
class SongFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the song is filled in, as localTime below works in the zone set here.
        // The rule starts daylight saving on the second Sunday in March and ends it on the first
        // Sunday in November.
        zone.emplace("EST5EDT,M3.2.0,M11.1.0");

        genre = std::make_unique<Genre>(0);
        genre->name = copyString(L"Jazz");
        artist = std::make_unique<Artist>();
        // A new artist already has an allocated name, which is released before the pointer is
        // replaced.
        delete[] artist->name;
        artist->name = copyString(L"Miles Davis");
        album = std::make_unique<Album>();
        album->name = copyString(L"Kind of Blue");

        song = std::make_unique<Song>();
        song->title = copyString(L"Blue in Green");
        song->artist = artist.get();
        song->album = album.get();
        song->genre = genre.get();
        song->year = 1959;
        song->track = 3;
        song->seconds = 337;
        song->bitrate = 192;
        // Cut to 32 bits this would be 705032704, and the "greater than 4294967296" row would
        // fail.
        song->size = 5000000000;  // past 32 bits
        song->dateAdded = localTime(2004, 3, 15, 12, 0, 0);
        song->flags = songHasData | songProcessed | songHasImage;
        song->setIntField(SongCustomField::rating, 3);
        // Two days back from the current clock lies between the 1-day and 7-day windows of the
        // tables, with about a day to spare on the near side, so the running time of the tests
        // does not matter.
        song->setIntField(SongCustomField::lastPlayed, static_cast<int32_t>(time(nullptr) - 2 * 86400));
    }

    void TearDown() override {
        // Runs before the members are destroyed, so the engine has let go of the filters by the
        // time the owned list deletes them.
        engine.filters.clear();  // the tests own their filters
        zone.reset();
    }

    // Builds a filter for a single use and runs it on the given song, or on the one from SetUp
    // when the subject is null. A test for a null song therefore has to call applyFilter itself.
    bool passes(const std::vector<Condition>& conditions, bool matchAll = true, const Song* subject = nullptr) {
        auto filter = makeFilter(conditions, matchAll);
        return filter->applyFilter(&engine, subject != nullptr ? subject : song.get());
    }

    // References find their target by name in the engine's list, so the filter is registered there
    // as well as kept in the owned list. The returned pointer survives later additions: a growing
    // vector moves the unique_ptrs, not the filters.
    SongFilter* addNamed(const wchar_t* name, const std::vector<Condition>& conditions, bool matchAll = true) {
        owned.push_back(makeFilter(conditions, matchAll));
        owned.back()->name = name;
        engine.filters.push_back(owned.back().get());
        return owned.back().get();
    }

    Engine engine{nullptr, false, false};
    std::unique_ptr<Genre> genre;
    std::unique_ptr<Artist> artist;
    std::unique_ptr<Album> album;
    std::unique_ptr<Song> song;
    std::vector<std::unique_ptr<SongFilter>> owned;
    // Optional, so that the zone is set in SetUp and given back at a definite point in TearDown
    // rather than for the object's whole life.
    std::optional<qwtest::TimeZoneScope> zone;
};

// The join matters even for a single condition: an unknown operator answers with the match-all
// flag, so the same condition can pass under one join and fail under the other.
struct Case {
    const char* what;
    Condition condition;
    bool matchAll;
    bool expected;
};

}  // namespace

TEST_F(SongFilterTest, EveryConditionTypeAgainstASong) {
    using namespace SongFieldId;
    // The same operator number means different things by field type: 4 is "starts with" for text,
    // "between" for numbers and "within days" for dates. Numbers are read from the start of the
    // text, so "337 seconds" is 337 and "abc" is 0. A date covers its whole day: noon on the 15th
    // is neither after nor before the 15th. An unreadable date becomes the epoch, so a song from
    // 2004 is after it.
    const Case cases[] = {
        // Text: case-insensitive; contains also ignores accents.
        {"title contains", {title, 0, L"GREEN"}, true, true},
        {"title contains, accents ignored", {title, 0, L"Gr\u00e9en"}, true, true},
        {"title contains nothing", {title, 0, L""}, true, true},
        {"title does not contain", {title, 1, L"green"}, true, false},
        {"artist equals", {SongFieldId::artist, 2, L"miles davis"}, true, true},
        {"artist equals part", {SongFieldId::artist, 2, L"miles"}, true, false},
        {"album does not equal", {SongFieldId::album, 3, L"kind of blue"}, true, false},
        {"genre starts with", {SongFieldId::genre, 4, L"JA"}, true, true},
        {"genre starts with longer text", {SongFieldId::genre, 4, L"Jazzy"}, true, false},
        {"title ends with", {title, 5, L"GREEN"}, true, true},
        {"title ends with start", {title, 5, L"Blue"}, true, false},
        {"title is empty", {title, 6, L""}, true, false},
        {"publisher is empty", {publisher, 6, L""}, true, true},
        {"text, other operator", {title, 9, L"x"}, true, true},
        // Numbers.
        {"year equals", {year, 0, L"1959"}, true, true},
        {"year does not equal", {year, 1, L"1959"}, true, false},
        {"year greater", {year, 2, L"1958"}, true, true},
        {"year greater, equal", {year, 2, L"1959"}, true, false},
        {"year less", {year, 3, L"1960"}, true, true},
        {"year between, lower end", {year, 4, L"1959", L"1969"}, true, true},
        {"year between, upper end", {year, 4, L"1950", L"1959"}, true, true},
        {"year between, outside", {year, 4, L"1960", L"1969"}, true, false},
        {"year is 0", {year, 5, L""}, true, false},
        {"play count is 0", {playCount, 5, L""}, true, true},
        {"number, operator 6 is match all", {year, 6, L""}, true, true},
        {"number, operator 6 under match any", {year, 6, L""}, false, false},
        {"no number reads as 0", {year, 2, L"abc"}, true, true},
        {"number with trailing text", {length, 0, L"337 seconds"}, true, true},
        {"rating as asterisks", {rating, 0, L"***"}, true, true},
        {"rating as fewer asterisks", {rating, 0, L"**"}, true, false},
        {"rating as a number", {rating, 0, L"3"}, true, true},
        {"file size past 32 bits", {fileSize, 2, L"4294967296"}, true, true},
        {"file size equals", {fileSize, 0, L"5000000000"}, true, true},
        // Dates (added at noon on 03/15/2004, played two days ago).
        {"on the day", {dateAdded, 0, L"03/15/2004"}, true, true},
        {"on another day", {dateAdded, 0, L"03/16/2004"}, true, false},
        {"not on the day", {dateAdded, 1, L"03/15/2004"}, true, false},
        {"after the day before", {dateAdded, 2, L"03/14/2004"}, true, true},
        {"after the same day", {dateAdded, 2, L"03/15/2004"}, true, false},
        {"before the next day", {dateAdded, 3, L"03/16/2004"}, true, true},
        {"before the same day", {dateAdded, 3, L"03/15/2004"}, true, false},
        {"within 7 days", {lastPlayed, 4, L"7"}, true, true},
        {"within 1 day", {lastPlayed, 4, L"1"}, true, false},
        {"not within 7 days", {lastPlayed, 5, L"7"}, true, false},
        {"not within 1 day", {lastPlayed, 5, L"1"}, true, true},
        {"between, inclusive", {dateAdded, 6, L"03/01/2004", L"03/15/2004"}, true, true},
        {"between, later", {dateAdded, 6, L"03/16/2004", L"03/20/2004"}, true, false},
        {"date, other operator", {dateAdded, 7, L"03/15/2004"}, true, true},
        {"unreadable date stands for 1970", {dateAdded, 2, L"2004-03-15"}, true, true},
        // Flags.
        {"has image", {hasImage, 0, L""}, true, true},
        {"has no image", {hasImage, 1, L""}, true, false},
        {"has lyrics", {hasLyrics, 0, L""}, true, false},
        {"any other flag operator", {hasLyrics, 3, L""}, true, true},
        {"enabled", {enabled, 0, L""}, true, true},
        // Field numbers outside the table fail under either join.
        {"field 45", {45, 0, L""}, true, false},
        {"field -1", {-1, 0, L""}, false, false},
        {"field 100000", {100000, 2, L""}, true, false},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the check below is the same line for the whole
        // table.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(passes({c.condition}, c.matchAll), c.expected);
    }
}

TEST_F(SongFilterTest, DayWindowsFollowLocalTimeWithDaylightSaving) {
    // The one filter is used for every moment below. Its cached bounds depend only on the
    // condition text, so changing the song's date between calls is enough.
    auto onTheDay = makeFilter({{SongFieldId::dateAdded, 0, L"07/04/2010"}});
    // Summer time: local midnight is 04:00 UTC, not 05:00.
    EXPECT_EQ(onTheDay->firstCached[0], localTime(2010, 7, 4, 0, 0, 0));
    struct Moment {
        int64_t time;
        bool expected;
    };
    // The moments sit on both edges of the day: 23:59:59 still belongs to it, while the next
    // midnight and the last second of the day before do not.
    const Moment moments[] = {
        {localTime(2010, 7, 4, 0, 30, 0), true},
        {localTime(2010, 7, 4, 23, 59, 59), true},
        {localTime(2010, 7, 5, 0, 0, 0), false},
        {localTime(2010, 7, 3, 23, 59, 59), false},
    };
    for (const Moment& moment : moments) {
        song->dateAdded = moment.time;
        EXPECT_EQ(onTheDay->applyFilter(&engine, song.get()), moment.expected) << moment.time;
    }
    auto between = makeFilter({{SongFieldId::dateAdded, 6, L"03/15/2004", L"07/04/2010"}});
    // The end of a range is cached as the last second of its day and the start as midnight, which
    // is what makes "between" include both days.
    EXPECT_EQ(between->secondCached[0], localTime(2010, 7, 4, 23, 59, 59));
    EXPECT_EQ(between->firstCached[0], localTime(2004, 3, 15, 0, 0, 0));
}

TEST_F(SongFilterTest, NeverPlayedIsNotWithinAnyWindow) {
    // Without the field the time reads as 0, far outside any window of days. "Not within" is the
    // plain opposite of "within" and so is true for a song that was never played.
    song->clearCustomField(SongCustomField::lastPlayed);
    EXPECT_FALSE(passes({{SongFieldId::lastPlayed, 4, L"7"}}));
    EXPECT_TRUE(passes({{SongFieldId::lastPlayed, 5, L"7"}}));
}

TEST_F(SongFilterTest, MatchAllAnyNegateAndEmpty) {
    // File size conditions read the same for the song and for its file.
    Condition fails{SongFieldId::fileSize, 0, L"1"};
    Condition passesToo{SongFieldId::fileSize, 0, L"5000000000"};
    // Negation is applied to the joined result, not to each condition: two failing conditions
    // under match any are false, negated true. A filter without conditions passes whatever the
    // join and the negation are.
    struct Join {
        const char* what;
        std::vector<Condition> conditions;
        bool matchAll;
        bool negate;
        bool expected;
    };
    const Join joins[] = {
        {"any, all fail", {fails, fails}, false, false, false},
        {"any, all fail, negated", {fails, fails}, false, true, true},
        {"any, one passes", {fails, passesToo}, false, false, true},
        {"all, one fails", {passesToo, fails}, true, false, false},
        {"all, all pass", {passesToo, passesToo}, true, false, true},
        {"all, all pass, negated", {passesToo, passesToo}, true, true, false},
        {"no conditions", {}, true, false, true},
        {"no conditions, negated", {}, false, true, true},
    };
    for (const Join& join : joins) {
        SCOPED_TRACE(join.what);
        auto filter = makeFilter(join.conditions, join.matchAll);
        filter->negate = join.negate;
        EXPECT_EQ(filter->applyFilter(&engine, song.get()), join.expected);
        // Goes through the overload for files with the same size as the song's, so both paths
        // through the joining logic must give the same answer.
        EXPECT_EQ(filter->applyFilter(L"/music/a.mp3", 0, 5000000000), join.expected);
    }
    // A null song passes only where nothing is asked of it; a single condition makes the filter
    // fail, even one that the test song meets.
    EXPECT_TRUE(makeFilter({})->applyFilter(&engine, nullptr));
    EXPECT_FALSE(makeFilter({passesToo})->applyFilter(&engine, nullptr));
}

// A file has only a path, a time and a size. Other text fields read as empty and other numbers as
// 0, whatever tags the file may contain.
TEST_F(SongFilterTest, ConditionsAgainstAFile) {
    using namespace SongFieldId;
    const wchar_t* path = L"/music/Jazz/Blue in Green.mp3";
    const int64_t fileTime = localTime(2004, 3, 15, 8, 0, 0);
    const int64_t fileSize = 5000000000;
    // The file's time stands in for every date field, even last played. References and flags fail
    // outright here, although for a song a reference to a missing filter passes and a song without
    // flags is enabled. A field number outside the table fails as it does for songs.
    const Case cases[] = {
        {"path contains", {SongFieldId::path, 0, L"/jazz/"}, true, true},
        {"title reads empty", {title, 6, L""}, true, true},
        {"title contains", {title, 0, L"Blue"}, true, false},
        {"file size past 32 bits", {SongFieldId::fileSize, 2, L"4294967296"}, true, true},
        {"year reads 0", {year, 5, L""}, true, true},
        {"any date field sees the file time", {lastPlayed, 0, L"03/15/2004"}, true, true},
        {"date before", {modified, 3, L"03/15/2004"}, true, false},
        {"filter reference fails", {filterReference, 1, L"Nothing"}, true, false},
        {"flag fails", {enabled, 0, L""}, true, false},
        {"field outside the table fails", {45, 0, L""}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto filter = makeFilter({c.condition}, c.matchAll);
        EXPECT_EQ(filter->applyFilter(path, fileTime, fileSize), c.expected);
    }
    // The nested filter is not consulted for files.
    auto outer = makeFilter({{SongFieldId::path, 0, L"music"}});
    auto never = makeFilter({{SongFieldId::path, 0, L"nowhere"}});
    outer->nested = never.get();
    EXPECT_TRUE(outer->applyFilter(path, fileTime, fileSize));
    EXPECT_FALSE(outer->applyFilter(&engine, song.get()));
}

TEST_F(SongFilterTest, FilterReferences) {
    // The song is Jazz, so the first filter passes and the second fails. Operator 0 asks for the
    // referenced filter to pass and 1 for it to fail; an unknown operator answers with the
    // match-all flag.
    addNamed(L"Jazz", {{SongFieldId::genre, 2, L"jazz"}});
    addNamed(L"Rock", {{SongFieldId::genre, 2, L"rock"}});
    EXPECT_TRUE(passes({{SongFieldId::filterReference, 0, L"Jazz"}}));
    EXPECT_FALSE(passes({{SongFieldId::filterReference, 1, L"Jazz"}}));
    EXPECT_FALSE(passes({{SongFieldId::filterReference, 0, L"Rock"}}));
    EXPECT_TRUE(passes({{SongFieldId::filterReference, 1, L"Rock"}}));
    EXPECT_TRUE(passes({{SongFieldId::filterReference, 2, L"Rock"}}, true));   // match-all flag
    EXPECT_FALSE(passes({{SongFieldId::filterReference, 2, L"Jazz"}}, false));
    // Names are exact: another case names no filter, and a missing filter passes.
    EXPECT_TRUE(passes({{SongFieldId::filterReference, 0, L"rock"}}));
    EXPECT_TRUE(passes({{SongFieldId::filterReference, 1, L"Deleted"}}));

    // The year condition passes for 1959, so the reference alone decides the result. It also shows
    // that text in other conditions is left alone below.
    auto referring = makeFilter({{SongFieldId::filterReference, 0, L"Rock"}, {SongFieldId::year, 2, L"1900"}});
    EXPECT_FALSE(referring->applyFilter(&engine, song.get()));
    EXPECT_FALSE(referring->removeReferencesTo(L"rock"));
    // The return value tells whether anything was changed. The condition is not deleted, only its
    // name is blanked, so the count and the positions of the others stay the same. The blanked
    // reference then no longer holds the song back, and a second call finds nothing to do.
    EXPECT_TRUE(referring->removeReferencesTo(L"Rock"));
    EXPECT_EQ(referring->getString1(0), L"");
    EXPECT_EQ(referring->getString1(1), L"1900");  // not a reference: untouched
    EXPECT_FALSE(referring->removeReferencesTo(L"Rock"));
    EXPECT_TRUE(referring->applyFilter(&engine, song.get()));

    // Writes the value directly, so that the rename starts from a name no registered filter has.
    // After the update the reference leads to the Jazz filter, which the song passes.
    referring->firstValues[0] = L"Old";
    referring->updateReferences(L"Old", L"Jazz");
    EXPECT_EQ(referring->getString1(0), L"Jazz");
    EXPECT_TRUE(referring->applyFilter(&engine, song.get()));
}

// A filter met again while it is still being evaluated makes the whole thing fail. SelfNot shows
// that this failure must not be turned round by the "does not pass" operator: the answer is false
// there too.
TEST_F(SongFilterTest, CyclesFailInsteadOfRecursing) {
    SongFilter* self = addNamed(L"Self", {{SongFieldId::filterReference, 0, L"Self"}});
    SongFilter* selfNegated = addNamed(L"SelfNot", {{SongFieldId::filterReference, 1, L"SelfNot"}});
    SongFilter* first = addNamed(L"A", {{SongFieldId::filterReference, 0, L"B"}});
    SongFilter* second = addNamed(L"B", {{SongFieldId::filterReference, 0, L"C"}});
    // The year condition passes, so the evaluation goes on to the reference that closes the loop
    // from A over B and C back to A.
    addNamed(L"C", {{SongFieldId::year, 2, L"1900"}, {SongFieldId::filterReference, 0, L"A"}});
    EXPECT_FALSE(self->applyFilter(&engine, song.get()));
    EXPECT_FALSE(selfNegated->applyFilter(&engine, song.get()));
    EXPECT_FALSE(first->applyFilter(&engine, song.get()));
    EXPECT_FALSE(second->applyFilter(&engine, song.get()));

    // Nested chains that loop back.
    auto x = makeFilter({{SongFieldId::year, 2, L"1900"}});
    auto y = makeFilter({{SongFieldId::year, 2, L"1900"}});
    x->nested = y.get();
    y->nested = x.get();
    EXPECT_FALSE(x->applyFilter(&engine, song.get()));
    x->nested = x.get();
    EXPECT_FALSE(x->applyFilter(&engine, song.get()));

    // The same filter reached twice without a cycle still counts.
    addNamed(L"Old", {{SongFieldId::year, 3, L"1970"}});
    // The guard has to track the filters now being evaluated, not the ones seen before. A plain
    // visited set would refuse the second use of "Old" here.
    auto twice = makeFilter({{SongFieldId::filterReference, 0, L"Old"}, {SongFieldId::filterReference, 0, L"Old"}});
    EXPECT_TRUE(twice->applyFilter(&engine, song.get()));
    auto chain = makeFilter({{SongFieldId::filterReference, 0, L"Old"}});
    // Here "Old" is reached once from the chain's own condition and once from its nested filter,
    // again without a loop.
    chain->nested = addNamed(L"Older", {{SongFieldId::filterReference, 0, L"Old"}});
    EXPECT_TRUE(chain->applyFilter(&engine, song.get()));
}

TEST_F(SongFilterTest, ContainsReferenceToFollowsEachFilterOnce) {
    SongFilter* a = addNamed(L"A", {{SongFieldId::filterReference, 0, L"B"}});
    // B refers on to C and back to A. Each filter is followed once, so the search for "Z" ends
    // despite the loop, and A is found to contain a reference to itself by way of B.
    addNamed(L"B", {{SongFieldId::filterReference, 0, L"C"}, {SongFieldId::filterReference, 0, L"A"}});
    addNamed(L"C", {{SongFieldId::title, 0, L"D"}});
    EXPECT_TRUE(a->containsReferenceTo(&engine, L"B"));
    EXPECT_TRUE(a->containsReferenceTo(&engine, L"C"));
    EXPECT_TRUE(a->containsReferenceTo(&engine, L"A"));
    EXPECT_FALSE(a->containsReferenceTo(&engine, L"D"));  // a text, not a reference
    EXPECT_FALSE(a->containsReferenceTo(&engine, L"Z"));  // A and B loop: ends anyway
}

// _applyFilter looks at the filter's own conditions, while applyFilter also asks the nested
// filter. For 1959 the outer condition passes and the inner one, later than 1960, fails, so the
// two calls differ.
TEST_F(SongFilterTest, NestedFilters) {
    auto outer = makeFilter({{SongFieldId::year, 2, L"1900"}});
    auto inner = makeFilter({{SongFieldId::year, 2, L"1960"}});
    outer->setNested(inner.get());
    EXPECT_EQ(outer->nested, inner.get());
    EXPECT_TRUE(outer->_applyFilter(&engine, song.get()));
    EXPECT_FALSE(outer->applyFilter(&engine, song.get()));

    // A temporary expression filter is skipped: its own nested filter is taken.
    SongFilter temporary(SongFilter::expressionType);
    temporary.nested = inner.get();
    outer->setNested(&temporary);
    EXPECT_EQ(outer->nested, inner.get());
    outer->setNested(nullptr);
    EXPECT_EQ(outer->nested, nullptr);
    EXPECT_TRUE(outer->applyFilter(&engine, song.get()));
}

TEST_F(SongFilterTest, ValidityAndIndexes) {
    using namespace SongFieldId;
    struct Validity {
        const char* what;
        Condition condition;
        bool valid;
    };
    // Validity is stricter than evaluation: "contains nothing" is invalid here, yet it passes when
    // applied to a song. Date texts are checked only for operators that take dates, so "x" is
    // accepted as a number of days, and for "between" both ends must be readable.
    const Validity cases[] = {
        {"contains nothing", {title, 0, L""}, false},
        {"starts with nothing", {title, 4, L""}, false},
        {"equals nothing", {title, 2, L""}, true},
        {"contains text", {title, 1, L"x"}, true},
        {"readable date", {dateAdded, 2, L"03/15/2004"}, true},
        {"unreadable date", {dateAdded, 2, L"15.03.2004"}, false},
        {"between with a bad end", {dateAdded, 6, L"03/15/2004", L"soon"}, false},
        {"between two dates", {dateAdded, 6, L"03/15/2004", L"03/16/2004"}, true},
        {"days need no date", {dateAdded, 4, L"x"}, true},
        {"number", {year, 0, L""}, true},
        {"field outside the table", {45, 0, L"x"}, false},
    };
    for (const Validity& c : cases) {
        SCOPED_TRACE(c.what);
        auto filter = makeFilter({c.condition});
        EXPECT_EQ(filter->isConditionValid(0), c.valid);
        // With a single condition the filter is exactly as valid as that condition.
        EXPECT_EQ(filter->isValid(), c.valid);
    }
    EXPECT_TRUE(makeFilter({})->isValid());

    auto filter = makeFilter({{year, 4, L"1990", L"1999"}});
    EXPECT_EQ(filter->getIndex1(0), year);
    EXPECT_EQ(filter->getIndex2(0), 4);
    EXPECT_EQ(filter->getString2(0), L"1999");
    // The filter has one condition, so index 1 is the first past the end. The getters answer with
    // 0 or an empty text for indexes outside the range, and isConditionValid with false.
    EXPECT_EQ(filter->getIndex1(1), 0);
    EXPECT_EQ(filter->getIndex2(-1), 0);
    EXPECT_EQ(filter->getString1(1), L"");
    EXPECT_EQ(filter->getString2(7), L"");
    EXPECT_FALSE(filter->isConditionValid(1));
}

TEST_F(SongFilterTest, SaveXmlWritesTheElementOnly) {
    auto filter = makeFilter({{SongFieldId::year, 0, L"1959"}});
    filter->name = L"Caf\u00e9";
    std::ostringstream out;
    filter->saveXML(out);
    // The name is written as UTF-8, with é as the bytes C3 A9. The year condition leaves no trace
    // in the output, so this form cannot restore a filter.
    EXPECT_EQ(out.str(), "<filter name=\"Caf\xc3\xa9\">\n</filter>\n");
}

namespace {

// Gives the complete record, starting with the version byte.
Bytes write(const SongFilter& filter) {
    BufferDataOutput out;
    filter.writeExternal(out);
    return out.getBytes();
}

}  // namespace

TEST(SongFilterRecord, WritesVersionFiveByteForByte) {
    // The two conditions cover a text field without a second value and a range with one, so both
    // an empty and a filled second text appear in the record.
    auto filter = makeFilter({{SongFieldId::genre, 2, L"Jazz"}, {SongFieldId::year, 4, L"1990", L"1999"}}, false);
    filter->name = L"Caf\u00e9";
    filter->negate = true;
    filter->kept = false;
    filter->setMapField(SongFilter::userFields, L"k", L"v");
    // Integers take four bytes with the highest first, and texts a two-byte length in front. The
    // length counts UTF-8 bytes, so the four letters of the name have length 5. All pairs of field
    // and operator come first, then the two texts of each condition in turn.
    const std::string expected =
        "05"                              // version
        "01 C8 01 00000001 0001 6B 0001 76"  // custom fields: the map {k: v}
        "01 00"                           // negate, kept
        "0005 436166C3A9"                 // name
        "00 00000002"                     // match any, count
        "00000008 00000002 00000005 00000004"
        "0004 4A617A7A 0000"
        "0004 31393930 0004 31393939";
    Bytes bytes = write(*filter);
    // Sending the expected text through fromHex and hex puts both sides into the same notation, so
    // the spaces above are free to mark the parts.
    EXPECT_EQ(hex(bytes), hex(fromHex(expected)));

    SongFilter back(SongFilter::userType);
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    back.readExternal(in);
    EXPECT_FALSE(in.failed);
    // Nothing may be left over: a reader that stopped early would upset whatever follows the
    // filter in the same stream.
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_EQ(back.name, L"Caf\u00e9");
    EXPECT_TRUE(back.negate);
    EXPECT_FALSE(back.kept);
    EXPECT_FALSE(back.matchAll);
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(back.getString2(1), L"1999");
    EXPECT_EQ(back.getMapField(SongFilter::userFields, L"k"), L"v");
    // Writing the copy again and comparing bytes also covers the parts not checked one by one
    // above.
    EXPECT_EQ(hex(write(back)), hex(bytes));
}

TEST(SongFilterRecord, OlderVersionsKeepWhatTheyLack) {
    // Version 1 has only the match flag and the conditions, 2 adds the name, 3 the negation, 4 the
    // kept flag and 5 the custom fields. What a record lacks keeps its earlier value, with one
    // exception: version 3 sets kept to true.
    struct Old {
        const char* what;
        const char* bytes;
        bool negate;
        bool kept;
        std::wstring name;
        bool matchAll;
        int count;
    };
    // Before reading: negate true, kept false, name "Before", match any, no conditions.
    const Old records[] = {
        {"version 1", "01 01 00000001 00000005 00000000 0004 31393539 0000", true, false, L"Before", true, 1},
        {"version 2", "02 0004 4A617A7A 01 00000000", true, false, L"Jazz", true, 0},
        {"version 3", "03 01 0000 00 00000000", true, true, L"", false, 0},
        {"version 4", "04 00 01 0001 41 01 00000000", false, true, L"A", true, 0},
        {"version 5, no fields", "05 00 00 00 0000 01 00000000", false, false, L"", true, 0},
    };
    for (const Old& record : records) {
        SCOPED_TRACE(record.what);
        SongFilter filter(SongFilter::userType);
        // Starting values that differ from what most records hold, so that a field left alone can
        // be told from one that was read.
        filter.negate = true;
        filter.kept = false;
        filter.name = L"Before";
        filter.matchAll = false;
        Bytes bytes = fromHex(record.bytes);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        filter.readExternal(in);
        EXPECT_FALSE(in.failed);
        EXPECT_EQ(in.remaining(), 0);
        EXPECT_EQ(filter.negate, record.negate);
        EXPECT_EQ(filter.kept, record.kept);
        EXPECT_EQ(filter.name, record.name);
        EXPECT_EQ(filter.matchAll, record.matchAll);
        EXPECT_EQ(filter.count, record.count);
    }
}

TEST(SongFilterRecord, UnknownVersionsThrow) {
    // One below and one above the known versions, the largest byte, and an empty record, which is
    // refused in the same way.
    for (const char* bytesText : {"00", "06", "FF", ""}) {
        SCOPED_TRACE(bytesText);
        Bytes bytes = fromHex(bytesText);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        SongFilter filter(SongFilter::userType);
        try {
            filter.readExternal(in);
            // Reached only if the read returns normally; without it a reader that accepts the
            // version would pass this test.
            ADD_FAILURE() << "no exception";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Unsupported version (SongFilter)");
        }
    }
}

TEST(SongFilterRecord, BadCountsAndShortRecordsFailTheStream) {
    struct Bad {
        const char* what;
        const char* bytes;
        int count;
    };
    // Unlike an unknown version, damaged contents do not throw but mark the stream as failed. A
    // count that is negative or cannot fit, such as 7FFFFFFF with four bytes left, leaves no
    // conditions. A believable count is kept even if the data ends early, as in the second pair of
    // rows.
    const Bad records[] = {
        {"negative count", "02 0000 01 FFFFFFFF", 0},
        {"count past the record", "02 0000 01 7FFFFFFF 00000005", 0},
        {"conditions cut short", "02 0000 01 00000002 00000005 00000000 00000005", 2},
        {"values cut short", "02 0000 01 00000001 00000005 00000000 0004 3139", 1},
    };
    for (const Bad& record : records) {
        SCOPED_TRACE(record.what);
        // Starts with one condition, so a count of 0 afterwards shows that the old conditions were
        // dropped and not left standing after the failure.
        auto filter = makeFilter({{SongFieldId::year, 0, L"1959"}});
        Bytes bytes = fromHex(record.bytes);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        filter->readExternal(in);
        EXPECT_TRUE(in.failed);
        EXPECT_EQ(filter->count, record.count);
        for (int i = 0; i < filter->count; ++i) filter->isConditionValid(i);  // arrays hold count entries
    }
}

// The record holds the date only as text, so the reader has to work out the cached time again.
// Without that, a loaded filter would compare against 0. Both filters convert in the same zone, so
// the times must match whatever that zone is.
TEST(SongFilterRecord, DateConditionsAreCachedAfterReading) {
    auto filter = makeFilter({{SongFieldId::dateAdded, 0, L"03/15/2004"}});
    Bytes bytes = write(*filter);
    SongFilter back(SongFilter::userType);
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    back.readExternal(in);
    ASSERT_EQ(back.count, 1);
    EXPECT_NE(back.firstCached[0], 0);
    EXPECT_EQ(back.firstCached[0], filter->firstCached[0]);
    EXPECT_TRUE(back.isValid());
}
