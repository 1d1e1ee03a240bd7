// The song-field catalogue: types, filter values and display texts of
// fields 0-44, and the expression-field registry.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"
#include "support/LibraryBuilder.h"
#include "support/TimeZone.h"

using namespace Quillwater;

namespace {

// Times are shown in local time; the tests pin it to UTC.
using qwtest::UtcTest;

using qwtest::newArtist;

// The text goes in as a copyString copy, so the field holds a buffer of its own instead of a
// pointer to the caller's literal.
void setText(Song& song, int field, const wchar_t* value) {
    song.setCustomField(field, copyString(value));
}

// This is the last second of its UTC day, so a zone even slightly ahead of UTC would show Mar 16
// and fail the date checks. That is why the tests using it depend on the pinned zone.
constexpr int64_t addedTime = 1079395199;    // Mar 15, 2004 23:59:59 UTC
constexpr int64_t modifiedTime = 4102444800;  // Jan 01, 2100: past 2038
// Last played goes through setIntField as a 32-bit value, so this time has to stay below
// 2147483647, unlike the two 64-bit times above.
constexpr int32_t playedTime = 1230768000;    // Jan 01, 2009
// Above 2147483647 but below 4294967296: squeezed through a signed 32-bit integer it would come
// out as -1294967296, so a narrowing anywhere on the way to the display text shows up.
constexpr int64_t overTwoGiB = 3000000000LL;

// A small library: one fully tagged song and a second song on its album by
// another artist, so the album has two songs and two artists.
class Library : public UtcTest {
protected:
    // Links the objects by raw pointers. The album, the genre and both songs are members, while
    // the six artists come from the heap and are deleted in the destructor. The values are picked
    // so that each field check has a distinct answer, and a change here means changing the table
    // in EveryFieldOfATaggedSong too.
    Library() {
        album.name = copyString(L"Harbour Lights");
        artist = newArtist(L"Mara Quell");
        artist->type = 1;
        // Seven differs from the two songs in the album, so field 13 can't pass by counting the
        // wrong list.
        artist->songCount = 7;
        guest = newArtist(L"Ilse Varga");
        composer = newArtist(L"Ivo Brandt");
        conductor = newArtist(L"Selma Okafor");
        orchestra = newArtist(L"Northgate Strings");
        lyricist = newArtist(L"Tomas Lind");
        genre.name = copyString(L"Jazz");

        song.album = &album;
        song.artist = artist;
        song.genre = &genre;
        song.title = copyString(L"Low Tide");
        song.folder = L"/music/jazz";
        song.fileName = L"low tide.mp3";
        song.track = 2;
        song.year = 1957;
        // 643 seconds is 10 * 60 + 43 and has to show as 10:43.
        song.seconds = 643;
        song.size = overTwoGiB;
        song.bitrate = 192;
        song.dateAdded = addedTime;
        song.modified = modifiedTime;
        // The four bytes differ, so a swapped or lost byte would change the decimal text:
        // 0x01020304 is 16909060.
        song.serviceId = 0x01020304;
        for (int i = 0; i < 16; ++i) song.puid[i] = static_cast<uint8_t>(i);
        // The lyrics and protected bits are left out on purpose, so that flag fields reading 0
        // stand beside ones reading 1. songDisabled makes the enabled field read "No", songVBR
        // turns the bit rate text into "vbr" while its number stays 192, and songHasPUID is needed
        // for the identifier to show at all.
        song.flags = songProcessed | songHasData | songVBR | songHasImage | songDataFromTag | songHasDuplicate |
                     songDisabled | songHasPUID;
        // The four roles are stored as pointers to artists, not as texts, and the fields show the
        // artists' names. The destructor has to take them out again before the song goes.
        song.setCustomField(SongCustomField::composer, composer);
        song.setCustomField(SongCustomField::conductor, conductor);
        song.setCustomField(SongCustomField::orchestra, orchestra);
        song.setCustomField(SongCustomField::lyricist, lyricist);
        song.setIntField(SongCustomField::rating, 3);
        song.setIntField(SongCustomField::lastPlayed, playedTime);
        song.setIntField(SongCustomField::playCount, 12);
        setText(song, SongCustomField::publisher, L"Harbour Records");
        setText(song, SongCustomField::partOfSet, L"2/3");

        // The second song has to have a different artist: with the same one, the song count and
        // the artist count of the album would not be told apart from a plain mistake in one of
        // them.
        other.album = &album;
        other.artist = guest;
        other.track = 5;
        // The list is filled by hand, next to the album pointers set above. Both directions have
        // to agree for the album counts to come out as 2 songs and 2 artists.
        album.songs = {&song, &other};
    }
    // A destructor body runs before the members are destroyed, so the role fields are emptied
    // while the song still exists, and only then are the artists deleted. A new role artist needs
    // an entry in both loops.
    ~Library() override {
        // The role artists are not owned by the song.
        for (int field : {1, 2, 3, 4}) song.clearCustomField(field);
        for (Artist* a : {artist, guest, composer, conductor, orchestra, lyricist}) delete a;
    }

    // Members are destroyed in reverse order, so both songs go before the genre and the album they
    // point to. Keep the songs declared last.
    Album album;
    Artist* artist;
    Artist* guest;
    Artist* composer;
    Artist* conductor;
    Artist* orchestra;
    Artist* lyricist;
    Genre genre{1};
    Song song;
    Song other;
};

// One row of the catalogue tables. For a text or filter field the value is not compared;
// expectFieldValue demands zero from the getters instead.
struct FieldCase {
    int field;
    int type;
    const wchar_t* text;  // long date form
    int64_t value;        // number, time or flag (1/0), by type
};

// Picks the getter that belongs to the type and checks only that one. Text and filter fields land
// in the default branch, where number, time and flag must come back as 0, 0 and false, so that
// asking a field for the wrong kind of value gives nothing rather than garbage.
void expectFieldValue(const Song& song, const FieldCase& c) {
    switch (c.type) {
    case numberFieldType: EXPECT_EQ(getFieldNumber(&song, c.field), c.value) << "field " << c.field; break;
    case dateFieldType: EXPECT_EQ(getFieldTime(&song, c.field), c.value) << "field " << c.field; break;
    case flagFieldType: EXPECT_EQ(getFieldFlag(&song, c.field), c.value != 0) << "field " << c.field; break;
    default:
        EXPECT_EQ(getFieldNumber(&song, c.field), 0) << "field " << c.field;
        EXPECT_EQ(getFieldTime(&song, c.field), 0) << "field " << c.field;
        EXPECT_FALSE(getFieldFlag(&song, c.field)) << "field " << c.field;
    }
}

}  // namespace

// Goes through the fixed fields. Numbers 33 to 42 are missing from the table because they belong
// to the expression slots, which have their own tests below. The "vbr" row also relies on
// showAverageBitrate being false, which is why the BitRates test puts it back.
TEST_F(Library, EveryFieldOfATaggedSong) {
    // Text and value may differ on purpose: field 18 shows "vbr" but compares as 192, field 19
    // shows three asterisks for 3, and field 32 shows "2/3" but compares as its leading 2. Flag
    // fields mostly show no text; only 24 and 31 spell out "Yes" or "No".
    const FieldCase cases[] = {
        {0, textFieldType, L"Harbour Lights", 0},
        {1, textFieldType, L"Mara Quell", 0},
        {2, numberFieldType, L"10:43", 643},
        {3, textFieldType, L"Low Tide", 0},
        {4, numberFieldType, L"2", 2},
        {5, numberFieldType, L"1957", 1957},
        {6, textFieldType, L"Analyzed", 0},
        {7, numberFieldType, L"3,000,000,000", overTwoGiB},
        {8, textFieldType, L"Jazz", 0},
        {9, textFieldType, L"/music/jazz/low tide.mp3", 0},
        {10, dateFieldType, L"Mar 15, 2004", addedTime},
        {11, textFieldType, L"IDSTR_SF_INDIVIDUAL", 0},
        {12, filterFieldType, L"", 0},
        {13, numberFieldType, L"7", 7},
        {14, textFieldType, L"Ivo Brandt", 0},
        {15, textFieldType, L"Selma Okafor", 0},
        {16, textFieldType, L"Northgate Strings", 0},
        {17, textFieldType, L"Tomas Lind", 0},
        {18, numberFieldType, L"vbr", 192},
        {19, numberFieldType, L"***", 3},
        {20, flagFieldType, L"", 1},
        {21, flagFieldType, L"", 0},
        {22, flagFieldType, L"", 1},
        {23, dateFieldType, L"Jan 01, 2100", modifiedTime},
        {24, flagFieldType, L"Yes", 1},
        {25, numberFieldType, L"2", 2},
        {26, numberFieldType, L"2", 2},
        {27, flagFieldType, L"", 0},
        {28, dateFieldType, L"Jan 01, 2009", playedTime},
        {29, numberFieldType, L"12", 12},
        {30, textFieldType, L"Harbour Records", 0},
        {31, flagFieldType, L"No", 0},
        {32, numberFieldType, L"2/3", 2},
        {43, numberFieldType, L"16909060", 0x01020304},
        {44, textFieldType, L"00010203-0405-0607-0809-0a0b0c0d0e0f", 0},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(getFieldType(c.field), c.type) << "field " << c.field;
        // The last argument asks for the long date form; DatesInLongAndShortForm covers the short
        // one.
        EXPECT_EQ(getField(&song, c.field, true), c.text) << "field " << c.field;
        expectFieldValue(song, c);
    }
}

TEST_F(Library, EveryFieldOfAnEmptySong) {
    // No album, artist, genre, tags or custom fields. (The path of a song
    // without folder and file name is the song's own business.)
    Song empty;
    // Absent values do not look the same for every field. The two 64-bit dates show the epoch, Jan
    // 01, 1970, while last played, a custom field that was not set, shows nothing. Field 31 reads
    // "Yes" because a song without the disabled bit is enabled, and field 6 still has a status to
    // report.
    const FieldCase cases[] = {
        {0, textFieldType, L"", 0},        {1, textFieldType, L"", 0},
        {2, numberFieldType, L"", 0},      {3, textFieldType, L"", 0},
        {4, numberFieldType, L"", 0},      {5, numberFieldType, L"", 0},
        {6, textFieldType, L"To be analyzed", 0},
        {7, numberFieldType, L"", 0},      {8, textFieldType, L"", 0},
        {10, dateFieldType, L"Jan 01, 1970", 0},
        {11, textFieldType, L"", 0},       {12, filterFieldType, L"", 0},
        {13, numberFieldType, L"", 0},     {14, textFieldType, L"", 0},
        {15, textFieldType, L"", 0},       {16, textFieldType, L"", 0},
        {17, textFieldType, L"", 0},       {18, numberFieldType, L"", 0},
        {19, numberFieldType, L"", 0},     {20, flagFieldType, L"", 0},
        {21, flagFieldType, L"", 0},       {22, flagFieldType, L"", 0},
        {23, dateFieldType, L"Jan 01, 1970", 0},
        {24, flagFieldType, L"No", 0},     {25, numberFieldType, L"", 0},
        {26, numberFieldType, L"", 0},     {27, flagFieldType, L"", 0},
        {28, dateFieldType, L"", 0},       {29, numberFieldType, L"", 0},
        {30, textFieldType, L"", 0},       {31, flagFieldType, L"Yes", 1},
        {32, numberFieldType, L"", 0},     {43, numberFieldType, L"", 0},
        {44, textFieldType, L"", 0},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(getField(&empty, c.field, true), c.text) << "field " << c.field;
        expectFieldValue(empty, c);
    }
    // A slot without an expression acts as a text field with empty text. This holds only while the
    // registry is empty, so tests that fill slots must reset them.
    for (int field = firstExprField; field < firstExprField + exprFieldCount; ++field) {
        EXPECT_EQ(getFieldType(field), textFieldType) << "field " << field;
        EXPECT_EQ(getField(&empty, field, true), L"") << "field " << field;
        EXPECT_EQ(getFieldNumber(&empty, field), 0) << "field " << field;
    }
}

// The short form has a two-digit year, so Jan 01, 2100 becomes 01/01/00 and cannot be told from
// 2000. The long form keeps four digits.
TEST_F(Library, DatesInLongAndShortForm) {
    struct Case {
        int field;
        const wchar_t* longForm;
        const wchar_t* shortForm;
    } cases[] = {
        {10, L"Mar 15, 2004", L"03/15/04"},
        {23, L"Jan 01, 2100", L"01/01/00"},
        {28, L"Jan 01, 2009", L"01/01/09"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getField(&song, c.field, true), c.longForm) << "field " << c.field;
        EXPECT_EQ(getField(&song, c.field, false), c.shortForm) << "field " << c.field;
    }
}

// Checks the overload that takes the base type. A song behind a MusicData pointer gives the same
// texts as a Song pointer, and anything else gives an empty text.
TEST_F(Library, TheMusicDataFormShowsOnlySongs) {
    const MusicData* data = &song;
    EXPECT_EQ(getField(data, SongFieldId::title, true), L"Low Tide");
    EXPECT_EQ(getField(data, SongFieldId::dateAdded, false), L"03/15/04");
    // Status is the telling field here: even an empty Song shows "To be analyzed" for it, so an
    // empty result means that the placeholder was not treated as a song.
    VirtualData placeholder;
    EXPECT_EQ(getField(static_cast<const MusicData*>(&placeholder), SongFieldId::status, true), L"");
    // The casts choose the overload; a bare nullptr would fit both pointer types. Each overload
    // has to handle null by itself.
    EXPECT_EQ(getField(static_cast<const MusicData*>(nullptr), SongFieldId::status, true), L"");
    EXPECT_EQ(getField(static_cast<const Song*>(nullptr), SongFieldId::status, true), L"");
}

TEST_F(Library, FieldNumbersOutsideTheTableGiveNothing) {
    // 45 is the first number past the table and -1 the last one before it. The extreme values
    // catch range checks that subtract or add before comparing. The song is fully tagged, so the
    // empty answers come from the field number and not from missing data.
    for (int field : {-1, 45, 46, 200, INT_MAX, INT_MIN}) {
        EXPECT_EQ(getFieldType(field), -1) << field;
        EXPECT_EQ(getField(&song, field, true), L"") << field;
        EXPECT_EQ(getFieldNumber(&song, field), 0) << field;
        EXPECT_EQ(getFieldTime(&song, field), 0) << field;
        EXPECT_FALSE(getFieldFlag(&song, field)) << field;
        EXPECT_FALSE(isExprFieldActive(field)) << field;
    }
}

// With these collective names the number getter returns 0 for the three counts, while the display
// text keeps the real ones, 7, 2 and 2. The odd capitals show that the names are matched without
// regard to case.
TEST_F(Library, VariousArtistsAndMiscellaneousTestZeroButShowTheirCounts) {
    // The names are owning raw arrays, so the old one has to be released with delete[] before the
    // pointer is overwritten. The replacement comes from copyString again, as the owner will free
    // it in the same way.
    delete[] artist->name;
    artist->name = copyString(L"various ARTISTS");
    delete[] album.name;
    album.name = copyString(L"MISCELLANEOUS");
    EXPECT_EQ(getFieldNumber(&song, SongFieldId::artistSongCount), 0);
    EXPECT_EQ(getFieldNumber(&song, SongFieldId::albumSongCount), 0);
    EXPECT_EQ(getFieldNumber(&song, SongFieldId::albumArtistCount), 0);
    EXPECT_EQ(getField(&song, SongFieldId::artistSongCount, true), L"7");
    EXPECT_EQ(getField(&song, SongFieldId::albumSongCount, true), L"2");
    EXPECT_EQ(getField(&song, SongFieldId::albumArtistCount, true), L"2");
}

TEST(SongFields, LengthsAndSizes) {
    // Minutes are not folded into hours: 3600 seconds is 60:00, and the largest 16-bit value,
    // 32767, is 546 * 60 + 7, or 546:07. Seconds are padded to two digits, and a length of 0 shows
    // nothing.
    struct LengthCase {
        int16_t seconds;
        const wchar_t* text;
    } lengths[] = {{0, L""}, {5, L"0:05"}, {59, L"0:59"}, {60, L"1:00"}, {3600, L"60:00"}, {32767, L"546:07"}};
    for (const LengthCase& c : lengths) {
        Song song;
        song.seconds = c.seconds;
        EXPECT_EQ(getLength(&song), c.text) << c.seconds;
        EXPECT_EQ(getField(&song, SongFieldId::length, true), c.text) << c.seconds;
        EXPECT_EQ(getFieldNumber(&song, SongFieldId::length), c.seconds);
    }
    EXPECT_EQ(getLength(nullptr), L"");

    // Text and number part ways at the low end: a size of -1 shows an empty text, yet getFileSize
    // and getFieldNumber return -1 unchanged. Separators start at 1000, and 999 and 1000 pin both
    // sides of that step.
    struct SizeCase {
        int64_t size;
        const wchar_t* text;
    } sizes[] = {
        {0, L""},
        {-1, L""},
        {7, L"7"},
        {999, L"999"},
        {1000, L"1,000"},
        {1234567, L"1,234,567"},
        {2147483647LL, L"2,147,483,647"},
        {2147483648LL, L"2,147,483,648"},  // 2 GiB: past 32 bits
        {5368709120LL, L"5,368,709,120"},
        {INT64_MAX, L"9,223,372,036,854,775,807"},
    };
    for (const SizeCase& c : sizes) {
        Song song;
        song.size = c.size;
        EXPECT_EQ(getField(&song, SongFieldId::fileSize, true), c.text) << c.size;
        EXPECT_EQ(getFileSize(&song), c.size);
        EXPECT_EQ(getFieldNumber(&song, SongFieldId::fileSize), c.size);
    }
    EXPECT_EQ(getFileSize(nullptr), 0);
}

TEST(SongFields, TrackYearPlayCountAndServiceValueShowOnlyMeaningfulNumbers) {
    // Track, year and play count treat 0 as absent, and track and year hide negative numbers too.
    // The service value hides only 0, so -5 is displayed. The number getter returns the stored
    // value in every row, whether or not it is displayed.
    struct Case {
        int field;
        int32_t value;
        const wchar_t* text;
    } cases[] = {
        {SongFieldId::track, 0, L""},         {SongFieldId::track, -3, L""},
        {SongFieldId::track, 1, L"1"},        {SongFieldId::year, 2024, L"2024"},
        {SongFieldId::year, -1, L""},         {SongFieldId::playCount, 0, L""},
        {SongFieldId::playCount, 1, L"1"},    {SongFieldId::serviceValue, 0, L""},
        {SongFieldId::serviceValue, -5, L"-5"}, {SongFieldId::serviceValue, INT32_MAX, L"2147483647"},
    };
    for (const Case& c : cases) {
        Song song;
        // Exactly one of these branches runs per row, and the others leave the song at its
        // defaults. Track and year are narrowed to 16 bits, so new rows for them must stay within
        // that range.
        if (c.field == SongFieldId::track) song.track = static_cast<int16_t>(c.value);
        if (c.field == SongFieldId::year) song.year = static_cast<int16_t>(c.value);
        if (c.field == SongFieldId::playCount) song.setIntField(SongCustomField::playCount, c.value);
        if (c.field == SongFieldId::serviceValue) song.serviceId = c.value;
        EXPECT_EQ(getField(&song, c.field, true), c.text) << "field " << c.field << " value " << c.value;
        EXPECT_EQ(getFieldNumber(&song, c.field), c.value) << "field " << c.field;
    }
}

TEST(SongFields, BitRates) {
    // While the average is off, the VBR flag wins over the number, so even a bit rate of 0 shows
    // "vbr". With the average on, a VBR song is treated like a constant one: 192 shows as 192kbps
    // and 0 as nothing. Negative rates show nothing.
    struct Case {
        bool vbr;
        int16_t bitrate;
        bool showAverage;
        const wchar_t* text;
    } cases[] = {
        {true, 192, false, L"vbr"},    {true, 192, true, L"192kbps"}, {false, 128, false, L"128kbps"},
        {false, 0, false, L""},        {true, 0, false, L"vbr"},      {true, 0, true, L""},
        {false, -8, false, L""},
    };
    for (const Case& c : cases) {
        Song song;
        song.bitrate = c.bitrate;
        if (c.vbr) song.flags |= songVBR;
        // This is a global setting, not part of the song, so it is set anew for each row.
        showAverageBitrate = c.showAverage;
        EXPECT_EQ(getField(&song, SongFieldId::bitRate, true), c.text)
            << "vbr " << c.vbr << " bitrate " << c.bitrate << " showAverage " << c.showAverage;
        EXPECT_EQ(getFieldNumber(&song, SongFieldId::bitRate), c.bitrate);
    }
    // Put back for the tests that follow. The checks in the loop are EXPECTs, which do not leave
    // the test early, so this line is reached even after a failed row.
    showAverageBitrate = false;
}

TEST(SongFields, Ratings) {
    // Indexed by the rating itself. Only 1 to 5 give asterisks; 6 gives an empty text, although
    // getFieldNumber still returns 6.
    const wchar_t* texts[] = {L"", L"*", L"**", L"***", L"****", L"*****", L""};
    for (int rating = 0; rating <= 6; ++rating) {
        Song song;
        song.setIntField(SongCustomField::rating, rating);
        EXPECT_EQ(getField(&song, SongFieldId::rating, true), texts[rating]) << rating;
        EXPECT_EQ(getFieldNumber(&song, SongFieldId::rating), rating);
    }
    Song negative;
    negative.setIntField(SongCustomField::rating, -2);
    EXPECT_EQ(getField(&negative, SongFieldId::rating, true), L"");
}

TEST(SongFields, StatusTexts) {
    // The rows fix the order of precedence. Recommendation comes first. With data, the processed
    // bit gives "Analyzed" even beside songUnanalyzable; without that bit, only songUnanalyzable
    // changes the wording. Without data, insufficient resources beats plain unanalyzable, and
    // songProcessed alone counts for nothing.
    struct Case {
        uint32_t flags;
        const wchar_t* text;
    } cases[] = {
        {0, L"To be analyzed"},
        {songProcessed, L"To be analyzed"},
        {songUnanalyzable, L"Unanalyzable"},
        {songInsufficientResources, L"Unanalyzable (insufficient resources)"},
        {songInsufficientResources | songUnanalyzable, L"Unanalyzable (insufficient resources)"},
        {songHasData, L"Identified (to be verified)"},
        {songHasData | songUnanalyzable, L"Identified (by name only)"},
        {songHasData | songInsufficientResources, L"Identified (to be verified)"},
        {songHasData | songProcessed, L"Analyzed"},
        {songHasData | songProcessed | songUnanalyzable, L"Analyzed"},
        {songRecommendation | songHasData | songProcessed, L"Recommendation"},
    };
    for (const Case& c : cases) {
        Song song;
        song.flags = c.flags;
        EXPECT_EQ(getField(&song, SongFieldId::status, true), c.text) << std::hex << c.flags;
    }
}

// For a recommendation the path field shows the same text as the status, not the folder and file
// name. The source comes from a global hook, which may be null.
TEST(SongFields, RecommendationsShowTheirSourceAsStatusAndPath) {
    Song song;
    song.folder = L"/music";
    song.fileName = L"idea.mp3";
    song.flags = songRecommendation;
    EXPECT_EQ(getField(&song, SongFieldId::status, true), L"Recommendation");
    EXPECT_EQ(getField(&song, SongFieldId::path, true), L"Recommendation");

    recommendationSourceFunction = [](const Song*) { return std::wstring(L"Lorvanti"); };
    EXPECT_EQ(getField(&song, SongFieldId::status, true), L"Lorvanti Recommendation");
    EXPECT_EQ(getField(&song, SongFieldId::path, true), L"Lorvanti Recommendation");
    // A hook that returns an empty name must give the same text as no hook, without a leading
    // space.
    recommendationSourceFunction = [](const Song*) { return std::wstring(); };
    EXPECT_EQ(getField(&song, SongFieldId::status, true), L"Recommendation");
    // The hook is global too. Left in place, it would change the plain "Recommendation" expected
    // by other tests.
    recommendationSourceFunction = nullptr;

    // Once the flag is gone the real path is back, so the recommendation text was made for display
    // only and did not overwrite anything in the song.
    song.flags = 0;
    EXPECT_EQ(getField(&song, SongFieldId::path, true), L"/music/idea.mp3");
}

TEST(SongFields, PathsJoinFolderAndFileOnce) {
    // A slash is added only if the folder does not end with one. The root folder is the edge case:
    // "/" has to give "/a.mp3", not "//a.mp3".
    struct Case {
        const wchar_t* folder;
        const wchar_t* text;
    } cases[] = {{L"/music", L"/music/a.mp3"}, {L"/music/", L"/music/a.mp3"}, {L"/", L"/a.mp3"}};
    for (const Case& c : cases) {
        Song song;
        song.folder = c.folder;
        song.fileName = L"a.mp3";
        EXPECT_EQ(getField(&song, SongFieldId::path, true), c.text) << c.folder;
    }
}

TEST(SongFields, ArtistTypeKeys) {
    // The field yields a key, not a readable word. The known types have gaps between them, so 6
    // and 21, just past known values, are checked along with 0 and -1; unknown types give an empty
    // text.
    struct Case {
        int32_t type;
        const wchar_t* text;
    } cases[] = {
        {1, L"IDSTR_SF_INDIVIDUAL"}, {2, L"IDSTR_SF_MALE"},         {3, L"IDSTR_SF_FEMALE"},
        {4, L"IDSTR_SF_CONDUCTOR"},  {5, L"IDSTR_SF_COMPOSER"},     {10, L"IDSTR_SF_GROUP"},
        {11, L"IDSTR_SF_ORCHESTRA"}, {20, L"IDSTR_SF_COLLABORATION"}, {0, L""},
        {6, L""},                    {21, L""},                     {-1, L""},
    };
    Artist artist;
    Song song;
    // One song and one artist serve all rows: the field reads the artist's type at each call, so
    // changing the type is enough. The artist is declared first and therefore outlives the song
    // that points to it.
    song.artist = &artist;
    for (const Case& c : cases) {
        artist.type = c.type;
        EXPECT_EQ(getField(&song, SongFieldId::artistType, true), c.text) << c.type;
    }
}

TEST(SongFields, FlagsReadAsTheirBits) {
    struct Case {
        int field;
        uint32_t bit;
        bool setMeans;  // what the flag reads while the bit is set
    } cases[] = {
        {SongFieldId::hasImage, songHasImage, true},        {SongFieldId::hasLyrics, songHasLyrics, true},
        {SongFieldId::dataInTag, songDataFromTag, true},    {SongFieldId::hasDuplicate, songHasDuplicate, true},
        {SongFieldId::isProtected, songProtected, true},    {SongFieldId::enabled, songDisabled, false},
    };
    // Each flag is read in three states: no bits, only its own bit, and every bit except its own.
    // The last one proves that no other bit leaks into the answer. Enabled is the inverted case:
    // it reads true until songDisabled is set.
    for (const Case& c : cases) {
        Song song;
        EXPECT_EQ(getFieldFlag(&song, c.field), !c.setMeans) << "field " << c.field;
        song.flags = c.bit;
        EXPECT_EQ(getFieldFlag(&song, c.field), c.setMeans) << "field " << c.field;
        song.flags = ~c.bit;
        EXPECT_EQ(getFieldFlag(&song, c.field), !c.setMeans) << "field " << c.field;
    }
}

TEST(SongFields, PartOfSet) {
    // The text is shown as stored, while the number is whatever integer it starts with: "2/3"
    // gives 2, but "/5" and "disc 1" do not begin with a digit and give 0.
    struct Case {
        const wchar_t* text;  // null: absent
        int64_t number;
    } cases[] = {{nullptr, 0}, {L"2/3", 2}, {L"4", 4}, {L"/5", 0}, {L"disc 1", 0}};
    for (const Case& c : cases) {
        Song song;
        if (c.text != nullptr) setText(song, SongCustomField::partOfSet, c.text);
        EXPECT_EQ(getField(&song, SongFieldId::partOfSet, true), c.text != nullptr ? c.text : L"");
        EXPECT_EQ(getFieldNumber(&song, SongFieldId::partOfSet), c.number) << (c.text ? "text" : "absent");
    }
}

// The flag alone decides whether the bytes are shown. Values from f0 to ff have the top bit set,
// so sign extension while formatting would spoil the text. The groups take 4, 2, 2, 2 and 6 bytes,
// in stored order and in lower case.
TEST(SongFields, IdentifierShowsOnlyWithItsFlag) {
    Song song;
    for (int i = 0; i < 16; ++i) song.puid[i] = static_cast<uint8_t>(0xf0 + i);
    EXPECT_EQ(getField(&song, SongFieldId::puid, true), L"");
    song.flags = songHasPUID;
    EXPECT_EQ(getField(&song, SongFieldId::puid, true), L"f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
}

TEST(SongFields, OnlyTheDayCountOperatorsAreNotDates) {
    // Operators 4 and 5 compare against a number of days, as "within 7 days" does in the filter
    // tests, so their operand must not be parsed as a date. Operator 7 counts as a date operator
    // although it names no comparison.
    for (int op = 0; op <= 7; ++op) EXPECT_EQ(isDateField(op), op != 4 && op != 5) << op;
}

namespace {

// Reads the song under evaluation, to see that the field's context carries it.
class SongProbe : public Expression {
public:
    // The division gives a fraction on purpose, to see truncation: 437 seconds become 43.7.
    // Without a song the result is -1, which differs from the 0 of an empty slot.
    double as_double(ExpressionContext* ctx) override { return ctx->song != nullptr ? ctx->song->seconds / 10.0 : -1; }
    // The text is UTF-8, while fields show wide text, so a title such as "Glück" also tests the
    // conversion back.
    std::string as_str(ExpressionContext* ctx) override {
        if (ctx->song == nullptr || ctx->song->title == nullptr) return "none";
        return toUTF8(ctx->song->title);
    }
    std::string dbg() const override { return "probe"; }
    Expression* copy() const override { return new SongProbe(); }
    // Reports a string type even when installed as a number field, so the tests also show that the
    // number getter works by the slot and calls as_double.
    int getParserType() const override { return stringParserType; }
};

// Every test starts and ends with ten free slots.
class ExprFields : public ::testing::Test {
protected:
    // The slots are global and outlast a test. Resetting before protects against leftovers, and
    // resetting after keeps the slots empty for tests outside this class that expect them so.
    void SetUp() override { resetExprFields(); }
    void TearDown() override { resetExprFields(); }

    // Fills a slot directly, without the parser, so that any expression tree can be tested. The
    // slot takes over the expression. An earlier expression is not freed here, so the slot must be
    // empty. The type goes into two arrays, by slot and by field number, and the two must agree.
    static void install(int slot, Expression* expression, int type, const wchar_t* label) {
        exprFieldExpression[slot] = expression;
        exprFieldType[slot] = type;
        fieldTypes[firstExprField + slot] = type;
        exprFieldLabel[slot] = label;
    }
};

}  // namespace

TEST_F(ExprFields, ASlotShowsItsExpressionForTheSong) {
    Song song;
    song.title = copyString(L"Glück");
    song.seconds = 437;
    // Slots 0 and 9 are the two ends of the range, fields 33 and 42. Field 34 stays empty between
    // them, so a slot that is off by one would be noticed.
    install(0, new SongProbe(), textFieldType, L"probe");
    install(9, new SongProbe(), numberFieldType, L"tenths");

    EXPECT_TRUE(isExprFieldActive(33));
    EXPECT_FALSE(isExprFieldActive(34));
    EXPECT_TRUE(isExprFieldActive(42));
    EXPECT_EQ(getFieldType(33), textFieldType);
    EXPECT_EQ(getFieldType(42), numberFieldType);

    EXPECT_EQ(getField(&song, 33, true), L"Glück");
    EXPECT_EQ(getField(&song, 34, true), L"");
    EXPECT_EQ(getFieldNumber(&song, 42), 43);  // 43.7 truncated
    EXPECT_EQ(getFieldNumber(&song, 34), 0);
}

TEST_F(ExprFields, NumbersAreTruncatedTowardZeroAndClamped) {
    // Truncation goes toward zero, so -3.7 becomes -3 and not -4. Converting a double outside the
    // 64-bit range is undefined in C++, hence the clamping to the limits and the 0 for NaN. The
    // text is not truncated: fractions show six decimals. A null text means that the display is
    // not compared.
    struct Case {
        double value;
        int64_t number;
        const wchar_t* text;
    } cases[] = {
        {42, 42, L"42"},
        {-3.7, -3, L"-3.700000"},
        {0.99, 0, L"0.990000"},
        {1e30, INT64_MAX, nullptr},
        {-1e30, INT64_MIN, nullptr},
        {std::nan(""), 0, nullptr},
    };
    Song song;
    for (const Case& c : cases) {
        // Frees the expression of the previous row; install would otherwise overwrite the only
        // pointer to it. Slot 3 is field 36.
        resetExprFields();
        install(3, new NumberExpression(c.value), numberFieldType, L"n");
        EXPECT_EQ(getFieldNumber(&song, 36), c.number) << c.value;
        if (c.text != nullptr) {
            EXPECT_EQ(getField(&song, 36, true), c.text) << c.value;
        }
    }
}

TEST_F(ExprFields, DisplayTextIsCutAt4095Characters) {
    Song song;
    // One text well past the limit and one exactly at it: 5000 characters lose 905, while 4095
    // come back whole.
    install(0, new StringExpression(std::string(5000, 'x')), textFieldType, L"long");
    install(1, new StringExpression(std::string(4095, 'y')), textFieldType, L"fits");
    EXPECT_EQ(getField(&song, 33, true), std::wstring(4095, L'x'));
    EXPECT_EQ(getField(&song, 34, true), std::wstring(4095, L'y'));
}

TEST_F(ExprFields, ResetFreesEverySlot) {
    for (int slot = 0; slot < exprFieldCount; ++slot)
        install(slot, new NumberExpression(slot), numberFieldType, L"label");
    // Every slot was given a number type and a label first, so each default checked below must
    // have been written by this call.
    resetExprFields();
    for (int slot = 0; slot < exprFieldCount; ++slot) {
        EXPECT_EQ(exprFieldExpression[slot], nullptr) << slot;
        EXPECT_EQ(exprFieldLabel[slot], L"") << slot;
        EXPECT_EQ(exprFieldType[slot], textFieldType) << slot;
        EXPECT_EQ(fieldTypes[firstExprField + slot], textFieldType) << slot;
        EXPECT_FALSE(isExprFieldActive(firstExprField + slot)) << slot;
    }
    // The fixed entries around the slots are untouched.
    EXPECT_EQ(fieldTypes[32], numberFieldType);
    // Field 43 directly follows the last slot, field 42, so a reset loop that runs one step too
    // far would turn its type into text.
    EXPECT_EQ(fieldTypes[43], numberFieldType);
    EXPECT_EQ(fieldTypes[44], textFieldType);
}

// Unparsable and empty expressions are both refused, and a refusal must leave no trace: a label or
// type written before parsing failed would show up in the free slots.
TEST_F(ExprFields, TextThatDoesNotParseLeavesTheSlotsAlone) {
    Expression* held = new NumberExpression(1);
    install(0, held, numberFieldType, L"kept");
    EXPECT_FALSE(addExprField("broken", "(((", numberFieldType));
    EXPECT_FALSE(addExprField("empty", "", numberFieldType));
    // Compares the pointer itself, so a replacement by an equal expression would fail too. The
    // slot still owns the tree, and TearDown releases it.
    EXPECT_EQ(exprFieldExpression[0], held);
    EXPECT_EQ(exprFieldLabel[0], L"kept");
    for (int slot = 1; slot < exprFieldCount; ++slot) {
        EXPECT_EQ(exprFieldExpression[slot], nullptr) << slot;
        EXPECT_EQ(exprFieldLabel[slot], L"") << slot;
        EXPECT_EQ(fieldTypes[firstExprField + slot], textFieldType) << slot;
    }
}

TEST_F(ExprFields, AddFillsTheFirstFreeSlotUntilAllTenAreTaken) {
    // The first slot is taken without addExprField, so the search has to look at what the slots
    // hold and cannot rely on a count of earlier additions.
    install(0, new NumberExpression(1), textFieldType, L"held");
    EXPECT_TRUE(addExprField("Énergie", "1", numberFieldType));
    EXPECT_NE(exprFieldExpression[1], nullptr);
    EXPECT_EQ(exprFieldLabel[1], L"Énergie");
    EXPECT_EQ(exprFieldType[1], numberFieldType);
    EXPECT_EQ(fieldTypes[34], numberFieldType);
    // Eight more additions take slots 2 to 9, which fills the ten.
    for (int slot = 2; slot < exprFieldCount; ++slot)
        EXPECT_TRUE(addExprField("f" + std::to_string(slot), "2", textFieldType)) << slot;
    for (int field = 33; field <= 42; ++field) EXPECT_TRUE(isExprFieldActive(field)) << field;

    // The eleventh is refused (and its tree freed: the sanitizer build checks).
    EXPECT_FALSE(addExprField("eleventh", "3", numberFieldType));
    // The last slot still has its own label, so the refused addition did not overwrite it.
    EXPECT_EQ(exprFieldLabel[9], L"f9");

    resetExprFields();
    // After a reset the search starts from slot 0 again, and the new expression is evaluated
    // there.
    EXPECT_TRUE(addExprField("again", "4", numberFieldType));
    EXPECT_TRUE(isExprFieldActive(33));
    EXPECT_FALSE(isExprFieldActive(34));
    EXPECT_EQ(exprFieldLabel[0], L"again");
    Song song;
    EXPECT_EQ(getFieldNumber(&song, 33), 4);
}

TEST_F(ExprFields, ParsedFieldsReadTheSong) {
    // Slots are handed out in order, so these become fields 33 and 34. ASSERT stops the test if
    // either is refused, as the checks below rely on that numbering.
    ASSERT_TRUE(addExprField("Tenths", "seconds / 10", numberFieldType));
    ASSERT_TRUE(addExprField("Name", "title", textFieldType));
    Song song;
    song.title = copyString(L"Glück");
    song.seconds = 437;
    // Division keeps the fraction: 437 / 10 is 43.7, which the number getter cuts to 43 and the
    // text shows with six decimals. The fields were added before the song existed, so they are
    // evaluated on each read.
    EXPECT_EQ(getFieldNumber(&song, 33), 43);
    EXPECT_EQ(getField(&song, 33, true), L"43.700000");
    EXPECT_EQ(getField(&song, 34, true), L"Glück");
}
