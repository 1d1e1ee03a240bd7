// Expressions over a small library: song fields, filters written as
// expressions, named filters and playlists, queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "ExpressionTestSupport.h"
#include "library/model/PeerInfo.h"
#include "expression/ExpressionFilter.h"
#include "expression/FilterExpressions.h"
#include "expression/Operators.h"
#include "expression/SongExpressions.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/scan/MusicAdder.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using namespace exprtest;

namespace {

// Builds a library of six songs in memory and checks what expressions answer over it, both through
// runQuery and through ExpressionFilter. The fixture fills the engine before each test; its
// helpers parse a text, evaluate it in an ExpressionContext made of the engine and one song, and
// return a number, a text or the joined titles of the songs that pass. Later tests add the
// filters, playlists and peer library that expressions refer to by name. Some of them lend the
// engine's objects pointers to local data and take these back before the engine is destroyed.
// Times count back from this fixed second, so no result depends on the clock.
constexpr int64_t now = 1700000000;
constexpr int64_t day = 86400;

// Gives each object a buffer of its own, so that no name points into a literal.
wchar_t* copyOfText(const std::wstring& text) {
    return copyString(text.c_str());
}

// Six songs on five albums by five artists; the engine owns them all.
class Library : public ::testing::Test {
protected:
    // Artists and genres come first, then albums, then songs, since each step needs pointers from
    // the one before. The order of the song() calls is the order of engine.songs and so of the
    // titles in every expected list.
    void SetUp() override {
        // The number is the artist type. Type 2 answers "by men", 3 "by women" and 10 "by groups";
        // the song by the artist of type 0 is in none of these selections.
        Artist* coltrane = artist(L"John Coltrane", 2);
        Artist* dylan = artist(L"Bob Dylan", 2);
        Artist* franklin = artist(L"Aretha Franklin", 3);
        Artist* beatles = artist(L"The Beatles", 10);
        Artist* various = artist(L"various artists", 0);
        Genre* jazz = genre(L"Jazz");
        Genre* rock = genre(L"Rock");
        Genre* soul = genre(L"Soul");
        Genre* dance = genre(L"Dance");
        Album* blueTrain = album(L"Blue Train", coltrane);
        Album* highway = album(L"Highway 61 Revisited", dylan);
        Album* arethaNow = album(L"Aretha Now", franklin);
        Album* abbeyRoad = album(L"Abbey Road", beatles);
        Album* miscellaneous = album(L"Miscellaneous", various);

        Song* s = song(L"Blue Train", coltrane, blueTrain, jazz, 1957, 1, L"/music/jazz", L"blue_train.mp3");
        s->seconds = 640;
        s->bitrate = 320;
        s->size = 25000000;
        s->dateAdded = now - day;
        s->setIntField(SongCustomField::rating, 5);
        // Play counts are set for this song and "Like a Rolling Stone"; the other four are the
        // ones "unplayed" selects.
        s->setIntField(SongCustomField::playCount, 3);
        // The field is 32 bits wide, and 1700000000 - 172800 = 1699827200 still fits.
        s->setIntField(SongCustomField::lastPlayed, static_cast<int32_t>(now - 2 * day));
        s->setMapField(SongCustomField::userFields, L"mood", L"calm");
        s->setCustomField(SongCustomField::trackGain, new double(-6.5));

        s = song(L"Moment's Notice", coltrane, blueTrain, jazz, 1957, 2, L"/music/jazz", L"moments_notice.mp3");
        // The flags are added with |= because song() has already set songProcessed and
        // songHasData.
        s->flags |= songVBR | songHasImage;
        s->seconds = 550;
        s->setCustomField(SongCustomField::albumGain, new double(-7.25));

        s = song(L"Like a Rolling Stone", dylan, highway, rock, 1965, 1, L"/music/rock", L"rolling.ogg");
        s->flags |= songDisabled | songHasLyrics | songDataFromTag;
        s->setIntField(SongCustomField::rating, 4);
        s->setIntField(SongCustomField::playCount, 10);
        s->setMapField(SongCustomField::userFields, L"mood", L"angry");
        s->setMapField(SongCustomField::userFields, L"spotdj", L"intro.mp3");

        // The folder is a web address, which makes this the one song that "isstream" selects.
        s = song(L"Think", franklin, arethaNow, soul, 1968, 1, L"http://radio.example", L"think");
        s->setIntField(SongCustomField::rating, 5);
        s->dateAdded = now - 30 * day;

        s = song(L"Come Together", beatles, abbeyRoad, rock, 1969, 1, L"/music/rock", L"come_together.flac");
        s->flags |= songProtected | songHasDuplicate;
        // This spot belongs to the artist, while the one on "Like a Rolling Stone" belongs to the
        // song. "hasspot" accepts either, "hassongspot" and "hasartistspot" one each.
        beatles->setMapField(Artist::userFields, L"spotdj", L"beatles.mp3");

        // Track 0 means no track number here: the field's text is empty, yet "track = 0" still
        // holds.
        song(L"Get Lucky", various, miscellaneous, dance, 2013, 0, L"/music/dance", L"get_lucky.mp3");
        // song() does not count songs for the artist, so the counts are set by hand. "artisttracks
        // > 1" finds both Coltrane songs, while "Get Lucky" reads 0 in spite of the 1 set for its
        // artist.
        coltrane->songCount = 2;
        various->songCount = 1;
    }

    void TearDown() override {
        // The playlists are deleted here while the engine still exists, and the list is then
        // emptied so that the engine's own destruction meets no dangling pointers.
        for (UserPlaylist* playlist : engine.playlists) delete playlist;
        engine.playlists.clear();
    }

    Artist* artist(const wchar_t* name, int type) {
        auto* a = new Artist();
        // The constructor may already have given the artist a name buffer, which would leak if it
        // were simply overwritten.
        delete[] a->name;
        a->name = copyOfText(name);
        a->type = type;
        engine.artists.push_back(a);
        return a;
    }

    Genre* genre(const wchar_t* name) {
        // The genre's number is its place in engine.genres, from 0 for Jazz to 3 for Dance, so it
        // has to be taken before the push.
        auto* g = new Genre(static_cast<int>(engine.genres.size()));
        g->name = copyOfText(name);
        engine.genres.push_back(g);
        return g;
    }

    // Enters the album with its artist as well as with the engine, because fields such as
    // "artistalbums" look at it from the artist's side.
    Album* album(const wchar_t* name, Artist* by) {
        auto* a = new Album();
        a->name = copyOfText(name);
        by->albums.push_back(a);
        engine.albums.push_back(a);
        return a;
    }

    Song* song(const wchar_t* title, Artist* by, Album* on, Genre* in, int year, int track, const wchar_t* folder,
               const wchar_t* file) {
        auto* s = new Song();
        s->title = copyOfText(title);
        s->artist = by;
        s->album = on;
        s->genre = in;
        s->year = static_cast<int16_t>(year);
        s->track = static_cast<int16_t>(track);
        // Folder and file name come from the engine's string cache, unlike the title, which is a
        // separate copy.
        s->folder = engine.getCachedString(folder);
        s->fileName = engine.getCachedString(file);
        s->flags |= songProcessed | songHasData;
        // The album has to know its songs too: "albumtracks = 2" holds for the two songs entered
        // on "Blue Train".
        on->songs.push_back(s);
        engine.songs.push_back(s);
        return s;
    }

    // Matches the title exactly. An unknown title gives null, which the helpers below would
    // evaluate as having no current song, so a misspelt title shows up as a neutral value and not
    // as a crash.
    Song* byTitle(const std::wstring& title) {
        for (Song* s : engine.songs)
            if (title == s->title) return s;
        return nullptr;
    }

    // The titles, in library order, of the songs for which the text is true.
    std::string select(const std::string& text) {
        std::vector<Song*> out;
        // A result of 0 means that the text did not parse. It becomes "null" to keep it apart from
        // an empty selection, which gives an empty string.
        if (runQuery(expand(text.c_str()), &engine, engine.songs, out, nullptr) == 0) return "null";
        return titles(out);
    }

    static std::string titles(const std::vector<Song*>& songs) {
        std::string joined;
        for (const Song* s : songs) joined += (joined.empty() ? "" : ", ") + squash(s->title);
        return joined;
    }

    // The same through a song filter made of the expression.
    std::string filtered(const std::string& text) {
        // The second argument is 0 for expressions about songs; the genre test below passes 1, and
        // "name" and "title" then read a genre.
        Expression* expression = parseExpression(text.c_str(), 0);
        if (expression == nullptr) return "null";
        ExpressionFilter filter(expression, SongFilter::expressionType);
        std::vector<Song*> out;
        for (Song* s : engine.songs)
            if (filter.applyFilter(&engine, s)) out.push_back(s);
        return titles(out);
    }

    // One field node's value for a song, as a number and as a text.
    double number(const std::string& text, const std::wstring& title) {
        Parsed parsed = parse(text);
        ExpressionContext context(&engine, byTitle(title), nullptr);
        return context.as_double(parsed.tree.get());
    }

    std::string text(const std::string& expression, const std::wstring& title) {
        Parsed parsed = parse(expression);
        ExpressionContext context(&engine, byTitle(title), nullptr);
        return context.as_str(parsed.tree.get());
    }

    Engine engine{nullptr, false, true};
};

struct SelectCase {
    const char* text;
    const char* titles;
};

// Each case gets a freshly built library, so no case sees changes made by another.
class Selections : public Library, public ::testing::WithParamInterface<SelectCase> {};

// runQuery and a filter must pick the same songs in the same order, and both must refuse a text
// that does not parse.
TEST_P(Selections, QueryAndFilterAgree) {
    const SelectCase& c = GetParam();
    EXPECT_EQ(select(c.text), c.titles) << c.text;
    EXPECT_EQ(filtered(c.text), c.titles) << c.text;
}

// Some expected lists follow from small sums. "10 minutes" is 600 seconds, so 640 passes and 550
// does not. Titles of 15, 20 and 13 characters are longer than 12, while "Blue Train" has 10. An
// album gain of -7.25 is below -7, and "Blue Train" joins that list through its track gain of
// -6.5. The bare word "rock" is no test of the genre but a non-empty text, which is true for every
// song.
INSTANTIATE_TEST_SUITE_P(
    Songs, Selections,
    ::testing::Values(
        SelectCase{"year < 1960", "Blue Train, Moment's Notice"},
        SelectCase{"genre is rock", "Like a Rolling Stone, Come Together"},
        SelectCase{"genre = 'ROCK' and not artist contains 'beatles'", "Like a Rolling Stone"},
        SelectCase{"year >= 1960 with genre is rock without hasdrm", "Like a Rolling Stone"},
        SelectCase{"unplayed songs", "Moment's Notice, Think, Come Together, Get Lucky"},
        SelectCase{"songs by men", "Blue Train, Moment's Notice, Like a Rolling Stone"},
        SelectCase{"tracks by women", "Think"},
        SelectCase{"songs by groups", "Come Together"},
        SelectCase{"songs by 'COLTRANE'", "Blue Train, Moment's Notice"},
        SelectCase{"unplayed songs not by 'coltrane'", "Think, Come Together, Get Lucky"},
        SelectCase{"track = 1", "Blue Train, Like a Rolling Stone, Think, Come Together"},
        SelectCase{"track = 0", "Get Lucky"},
        SelectCase{"track is '2'", "Moment's Notice"},
        SelectCase{"rating >= 5", "Blue Train, Think"},
        SelectCase{"vbr", "Moment's Notice"},
        SelectCase{"hasimage", "Moment's Notice"},
        SelectCase{"haslyrics", "Like a Rolling Stone"},
        SelectCase{"hasanalysis", "Like a Rolling Stone"},
        SelectCase{"disabled", "Like a Rolling Stone"},
        SelectCase{"enabled", "Blue Train, Moment's Notice, Think, Come Together, Get Lucky"},
        SelectCase{"hasdrm and duplicate", "Come Together"},
        SelectCase{"isstream", "Think"},
        SelectCase{"field 'mood' = 'calm'", "Blue Train"},
        SelectCase{"field 'mood' contains 'a'", "Blue Train, Like a Rolling Stone"},
        SelectCase{"hasfields", "Blue Train, Like a Rolling Stone"},
        SelectCase{"hassongspot", "Like a Rolling Stone"},
        SelectCase{"hasartistspot", "Come Together"},
        SelectCase{"hasspot", "Like a Rolling Stone, Come Together"},
        SelectCase{"seconds > 10 minutes", "Blue Train"},
        SelectCase{"albumtracks = 2", "Blue Train, Moment's Notice"},
        SelectCase{"albumartists = 0", "Get Lucky"},
        SelectCase{"artisttracks > 1", "Blue Train, Moment's Notice"},
        SelectCase{"artisttracks = 0", "Like a Rolling Stone, Think, Come Together, Get Lucky"},
        SelectCase{"path startswith '/MUSIC/jazz'", "Blue Train, Moment's Notice"},
        SelectCase{"file endswith '.flac'", "Come Together"},
        SelectCase{"title startswith 'like'", "Like a Rolling Stone"},
        SelectCase{"strlen(title) > 12", "Moment's Notice, Like a Rolling Stone, Come Together"},
        SelectCase{"overlap(title, 'blue moments train') > 0", "Blue Train"},
        SelectCase{"trackgain < 0 or albumgain < -7", "Blue Train, Moment's Notice"},
        SelectCase{"lastplayed > 0", "Blue Train"},
        SelectCase{"artist '-' title = 'bob dylan - like a rolling stone'", "Like a Rolling Stone"},
        SelectCase{"rock", "Blue Train, Moment's Notice, Like a Rolling Stone, Think, Come Together, Get Lucky"},
        SelectCase{"year > (", "null"}));

TEST_F(Library, SongNumbers) {
    EXPECT_EQ(number("year", L"Think"), 1968);
    EXPECT_EQ(number("seconds", L"Blue Train"), 640);
    EXPECT_EQ(number("bytes", L"Blue Train"), 25000000);
    EXPECT_EQ(number("bitrate", L"Blue Train"), 320);
    EXPECT_EQ(number("dateadded", L"Think"), now - 30 * day);
    EXPECT_EQ(number("playcount", L"Like a Rolling Stone"), 10);
    EXPECT_EQ(number("albumgain", L"Moment's Notice"), -7.25);
    // This song has a track gain but no album gain, and the missing value reads as 0.
    EXPECT_EQ(number("albumgain", L"Blue Train"), 0);
    EXPECT_EQ(number("artistalbums", L"Blue Train"), 1);
    EXPECT_EQ(number("albumgenres", L"Blue Train"), 1);
    EXPECT_EQ(number("artistgenres", L"Blue Train"), 1);
    // The word "artisttype" reads the field's display text; the type number
    // is what the artist-type words of "by" compare.
    ArtistTypeExpression type;
    ExpressionContext context(&engine, byTitle(L"Think"), nullptr);
    EXPECT_EQ(context.as_double(&type), 3);
    EXPECT_EQ(number("albumartists", L"Think"), 1);
}

TEST_F(Library, FieldValuesAsNumbersAndTexts) {
    EXPECT_EQ(text("title", L"Think"), "Think");
    EXPECT_EQ(text("track", L"Moment's Notice"), "2");
    EXPECT_EQ(number("track", L"Moment's Notice"), 2);
    // The text is empty, not "0", while the number below is still 0.
    EXPECT_EQ(text("track", L"Get Lucky"), "");
    EXPECT_EQ(number("track", L"Get Lucky"), 0);
    EXPECT_EQ(text("field 'mood'", L"Like a Rolling Stone"), "angry");
    // A user field that the song lacks reads as empty text and as 0, just like a missing track.
    EXPECT_EQ(text("field 'tempo'", L"Like a Rolling Stone"), "");
    EXPECT_EQ(number("field 'tempo'", L"Like a Rolling Stone"), 0);
    // The path is the folder and the file name joined with a slash.
    EXPECT_EQ(text("path", L"Think"), "http://radio.example/think");
}

// Comparisons read names and titles in place; every field must still read
// exactly as its display text, whatever the song holds (no album, roles,
// text beyond ASCII and beyond the basic plane).
TEST_F(Library, EveryFieldReadsInPlaceAsItsDisplayText) {
    Song* odd = song(L"Caf\u00e9 \U0001F3B5 \u00c9t\u00e9", engine.artists[0], engine.albums[0], engine.genres[0], 2001,
                     4, L"/music/\u00e9", L"caf\u00e9.mp3");
    // song() needs an artist and a genre, so they are taken away afterwards; the fields that
    // depend on them must then cope with null pointers.
    odd->artist = nullptr;
    odd->genre = nullptr;
    // What a custom field points to depends on the field: the composer is an Artist, the publisher
    // a wide text.
    odd->setCustomField(SongCustomField::composer, engine.artists[0]);
    odd->setCustomField(SongCustomField::publisher, copyOfText(L"\u00c9ditions"));
    // The last song in the engine is the odd one itself, since song() appends.
    engine.songs.back()->setCustomField(SongCustomField::conductor, engine.artists[1]);
    std::vector<const Song*> songs(engine.songs.begin(), engine.songs.end());
    // The null entry runs every field once without a song, which is why the failure message checks
    // for null.
    songs.push_back(nullptr);
    // The same string is passed to every as_str_into call and starts out long, so a field that
    // forgets to clear it, or overwrites just the beginning, leaves old text behind and fails the
    // comparison.
    std::string reused = "left over from an earlier song, longer than any field";
    for (int kind = 0; kind < songFieldCount; ++kind) {
        LookupExpression lookup(kind);
        for (const Song* each : songs) {
            ExpressionContext context(&engine, const_cast<Song*>(each), nullptr);
            lookup.as_str_into(&context, reused);
            EXPECT_EQ(reused, lookup.as_str(&context))
                << "field " << kind << " of " << (each ? squash(each->title) : std::string("none"));
        }
    }

    // The text comparisons over those fields, each side case-folded as before.
    ExpressionContext context(&engine, odd, nullptr);
    // The parsed tree is a temporary that lives until the whole return expression is done, so it
    // outlasts the evaluation.
    auto holds = [&](const char* text) { return context.as_double(parse(text).tree.get()) != 0; };
    EXPECT_TRUE(holds("title contains '\U0001F3B5'"));
    EXPECT_TRUE(holds("title startswith 'CAF\u00e9'"));
    EXPECT_FALSE(holds("title startswith 'CAF\u00c9'"));  // only ASCII letters fold
    EXPECT_TRUE(holds("title endswith '\u00c9T\u00e9'"));
    EXPECT_TRUE(holds("composer is 'JOHN COLTRANE' and publisher = '\u00c9ditions'"));
    // With genre and artist gone both read as empty text, which equals '' and differs from 'x'.
    EXPECT_TRUE(holds("genre is '' and artist str!= 'x'"));
}

// Equality against a constant reads the stored text in place; it must answer
// exactly as comparing the converted text, including beyond ASCII, a missing
// value and a text too long to convert (which converts to nothing).
TEST_F(Library, TextEqualityInPlaceAnswersAsTheConvertedText) {
    // One character over the limit, so this title has to equal the empty constant and differ from
    // the equally long run of "a" in the constants.
    const std::wstring tooLong(maxUTF8Length + 1, L'a');
    const std::wstring stored[] = {L"Jazz", L"jAZZ", L"Jaz", L"Jazzy", L"", L"Caf\u00e9", L"CAF\u00e9",
                                   L"Caf\u00c9", L"caf\u00e9 au lait", L"\U0001F3B5", L"a", tooLong};
    const std::string constants[] = {"jazz", "JAZZ", "jaz", "", "caf\xC3\xA9", "Caf\xC3\x89", "\xF0\x9F\x8E\xB5",
                                     "a", "A", std::string(maxUTF8Length + 1, 'a')};
    auto fold = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    Song* odd = engine.songs[0];
    // The loop points the title at buffers owned by the strings in stored. The real title is kept
    // here and put back further down, before the engine is destroyed with its songs.
    wchar_t* const title = odd->title;
    for (const std::wstring& text : stored) {
        odd->title = const_cast<wchar_t*>(text.c_str());
        ExpressionContext context(&engine, odd, nullptr);
        for (const std::string& constant : constants) {
            const bool equal = fold(squash(text.c_str())) == fold(constant);
            // A comparison node takes over its operands, so each one needs new nodes and not
            // shared ones.
            const auto lookup = [] { return std::make_unique<LookupExpression>(SongFieldId::title); };
            const auto fixed = [&] { return std::make_unique<StringExpression>(constant); };
            // The constant is tried on either side, because reading in place must not depend on
            // the order of the operands.
            StreqExpression fieldFirst(lookup(), fixed()), constantFirst(fixed(), lookup());
            StrneExpression different(lookup(), fixed());
            // Cut to 20 characters, or the overlong texts would flood a failure message.
            const std::string what = squash(text.c_str()).substr(0, 20) + " vs " + constant.substr(0, 20);
            EXPECT_EQ(context.as_double(&fieldFirst), equal ? 1 : 0) << what;
            EXPECT_EQ(context.as_double(&constantFirst), equal ? 1 : 0) << what;
            EXPECT_EQ(context.as_double(&different), equal ? 0 : 1) << what;
        }
    }
    odd->title = nullptr;  // no title at all is the empty text
    ExpressionContext context(&engine, odd, nullptr);
    EXPECT_TRUE(context.as_double(parse("title = ''").tree.get()) != 0);
    EXPECT_FALSE(context.as_double(parse("title = 'x'").tree.get()) != 0);
    EXPECT_TRUE(context.as_double(parse("'x' str!= title").tree.get()) != 0);
    odd->title = title;
    // A context without a song must answer like a song without a genre: equal to '' and not to
    // 'jazz'.
    ExpressionContext none(&engine, nullptr, nullptr);
    EXPECT_FALSE(none.as_double(parse("genre is 'jazz'").tree.get()) != 0);
    EXPECT_TRUE(none.as_double(parse("genre is ''").tree.get()) != 0);
}

TEST_F(Library, NoCurrentSongGivesNeutralValues) {
    struct Neutral {
        const char* text;
        double number;
        int errors;
        const char* printed;  // getString
    };
    // Number fields print "0" without a song and text fields print nothing, though both read as
    // the number 0. "buddy" differs: as a number it gives 1 and sets the error flag.
    const Neutral cases[] = {
        {"year", 0, 0, "0"},         {"track", 0, 0, ""},          {"title", 0, 0, ""},
        {"field 'mood'", 0, 0, ""},  {"albumtracks", 0, 0, "0"},   {"artistgenres", 0, 0, "0"},
        {"enabled", 0, 0, "0"},      {"hasspot", 0, 0, "0"},       {"trackgain", 0, 0, "0"},
        {"artisttype", 0, 0, ""},    {"buddy", 1, 1, ""},  // a text asked for a number
    };
    for (const Neutral& c : cases) {
        Parsed parsed = parse(c.text);
        ExpressionContext context(&engine, nullptr, nullptr);
        EXPECT_EQ(context.as_double(parsed.tree.get()), c.number) << c.text;
        // The flags are checked before getString runs, so they reflect the numeric evaluation
        // alone.
        EXPECT_EQ(context.errorFlags, c.errors) << c.text;
        EXPECT_EQ(getString(parsed.tree.get(), &context), c.printed) << c.text;
    }
}

TEST_F(Library, BuddyNamesThePeerOfTheSongsLibrary) {
    Engine peerLibrary(nullptr, false, true);
    PeerInfo peer;
    peer.name = L"Kitchen";
    peerLibrary.setCustomField(enginePeerInfoField, &peer);
    Song* s = byTitle(L"Think");
    // No library is attached to the song yet, so there is no peer to name.
    EXPECT_EQ(text("buddy", L"Think"), "");
    s->setCustomField(SongCustomField::engine, &peerLibrary);
    EXPECT_EQ(text("buddy", L"Think"), "Kitchen");
    EXPECT_EQ(select("buddy = 'kitchen'"), "Think");
    // Both links point to locals of this test and must be undone while these exist. The peer is
    // destroyed before peerLibrary, which would otherwise be left holding a dangling pointer.
    s->setCustomField(SongCustomField::engine, nullptr);
    peerLibrary.setCustomField(enginePeerInfoField, nullptr);
}

TEST_F(Library, GenreExpressionsReadTheGenreUnderTest) {
    Expression* expression = parseExpression("name contains 'o' and not title = 'soul'", 1);
    ASSERT_NE(expression, nullptr);
    Tree tree(expression);
    // The cast selects the constructor that takes a genre. One context serves all rounds, with its
    // genre replaced each time.
    ExpressionContext context(&engine, static_cast<Genre*>(nullptr));
    std::string passing;
    for (Genre* g : engine.genres) {
        context.genre = g;
        if (context.as_double(tree.get()) != 0) passing += squash(g->name) + " ";
    }
    // Jazz and Dance have no "o", and Soul has one but is excluded by the second condition, which
    // leaves Rock.
    EXPECT_EQ(passing, "Rock ");
}

// A named filter that the library holds.
SongFilter* addFilter(Engine& engine, const wchar_t* name, const char* text) {
    auto* filter = new ExpressionFilter(parseExpression(text, 0), SongFilter::expressionType);
    filter->name = name;
    engine.filters.push_back(filter);
    return filter;
}

TEST_F(Library, FilterNamesAnotherFilter) {
    addFilter(engine, L"Jazz only", "genre is jazz");
    addFilter(engine, L"Jazz only", "genre is rock");  // the first of a name wins
    EXPECT_EQ(select("filter 'Jazz only'"), "Blue Train, Moment's Notice");
    EXPECT_EQ(select("filter 'Jazz only' or year > 2000"), "Blue Train, Moment's Notice, Get Lucky");
    // Names match with their exact case. The result is empty and not "null", because an unknown
    // filter name still parses and fails at evaluation.
    EXPECT_EQ(select("filter 'jazz only'"), "");

    Parsed missing = parse("filter 'Nothing'");
    ExpressionContext context(&engine, engine.songs[0], nullptr);
    EXPECT_EQ(context.as_double(missing.tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 1);
}

TEST_F(Library, RemovedFilterIsNotReachedThroughOldTrees) {
    SongFilter* filter = addFilter(engine, L"Jazz only", "genre is jazz");
    Parsed parsed = parse("filter 'Jazz only'");
    ExpressionContext context(&engine, engine.songs[0], nullptr);
    EXPECT_EQ(context.as_double(parsed.tree.get()), 1);

    // The filter leaves the engine's list before it is deleted, so a search by name cannot come
    // upon freed memory.
    engine.filters.erase(std::find(engine.filters.begin(), engine.filters.end(), filter));
    delete filter;
    // The same tree has already found the filter once. It must look the name up again, for a
    // pointer kept from the first evaluation would now lead to a deleted object.
    EXPECT_EQ(context.as_double(parsed.tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 1);

    addFilter(engine, L"Jazz only", "genre is soul");
    EXPECT_EQ(select("filter 'Jazz only'"), "Think");
}

TEST_F(Library, FilterWithoutASongAsksTheFilterForNone) {
    addFilter(engine, L"Anything", "1");
    addFilter(engine, L"Jazz only", "genre is jazz");
    // The missing song is passed on to the named filter, whose expression decides: the constant 1
    // holds, the genre test does not. Neither is an error, since both filters were found.
    ExpressionContext context(&engine, nullptr, nullptr);
    EXPECT_EQ(context.as_double(parse("filter 'Anything'").tree.get()), 1);
    EXPECT_EQ(context.as_double(parse("filter 'Jazz only'").tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 0);
}

UserPlaylist* addPlaylist(Engine& engine, const wchar_t* name, const wchar_t* path, std::vector<Song*> songs) {
    auto* playlist = new UserPlaylist();
    playlist->setName(name);
    if (path != nullptr) playlist->fullPath = copyString(path);
    // Marked as loaded so that the songs added below count as its content and no file is read.
    playlist->loaded = true;
    for (Song* s : songs) playlist->add(s);
    engine.playlists.push_back(playlist);
    return playlist;
}

TEST_F(Library, PlaylistByNameOrPath) {
    addPlaylist(engine, L"Party", L"/lists/Party.m3u", {byTitle(L"Think"), byTitle(L"Come Together")});
    EXPECT_EQ(select("playlist 'Party'"), "Think, Come Together");
    // A path matches regardless of case, while a name, as the next line shows, does not.
    EXPECT_EQ(select("playlist '/LISTS/party.M3U'"), "Think, Come Together");
    EXPECT_EQ(select("playlist 'party'"), "");
    EXPECT_EQ(select("playlist 'Party' and genre is rock"), "Come Together");

    ExpressionContext context(&engine, engine.songs[0], nullptr);
    EXPECT_EQ(context.as_double(parse("playlist 'party'").tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 1);
}

TEST_F(Library, AnUnloadedPlaylistIsLoadedBeforeTheSongsAreEvaluated) {
    qwtest::TempDir dir;
    const std::string file = dir.file("Later.m3u");
    // The lines are the folder and file name of two songs from SetUp, joined with a slash.
    qwtest::writeFile(file, "/music/jazz/blue_train.mp3\n/music/rock/rolling.ogg\n");
    MusicAdder(engine).reSortSongs();  // a playlist finds its songs in the sorted list
    UserPlaylist* playlist = addPlaylist(engine, L"Later", qwtest::widen(file).c_str(), {});
    // addPlaylist marks its playlists as loaded, which has to be undone to test the loading.
    playlist->loaded = false;

    // A single evaluation reads no file.
    ExpressionContext context(&engine, byTitle(L"Blue Train"), nullptr);
    EXPECT_EQ(context.as_double(parse("playlist 'Later'").tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 1);
    EXPECT_FALSE(playlist->isLoaded(false));

    // A search loads it first.
    EXPECT_EQ(select("playlist 'Later'"), "Blue Train, Like a Rolling Stone");
    EXPECT_TRUE(playlist->isLoaded(false));

    // So does a filter made of an expression (library, search and mix filters).
    playlist->loaded = false;
    // "Think" is not in the playlist and passes through its genre, so the rest of the expression
    // must still count once the playlist has been loaded.
    ExpressionFilter filter(parseExpression("playlist 'Later' or genre is soul", 0), SongFilter::expressionType);
    std::vector<Song*> passed;
    for (Song* s : engine.songs)
        if (filter.applyFilter(&engine, s)) passed.push_back(s);
    EXPECT_EQ(titles(passed), "Blue Train, Like a Rolling Stone, Think");
}

TEST_F(Library, AFilterLooksAgainForAPlaylistAddedAfterItsFirstSong) {
    qwtest::TempDir dir;
    const std::string file = dir.file("Soon.m3u");
    qwtest::writeFile(file, "/music/jazz/blue_train.mp3\n");
    MusicAdder(engine).reSortSongs();
    ExpressionFilter filter(parseExpression("playlist 'Soon'", 0), SongFilter::expressionType);
    // The filter has now been used without finding the playlist. That failure must not be
    // remembered, or the check after the playlist is added would fail.
    EXPECT_FALSE(filter.applyFilter(&engine, byTitle(L"Blue Train")));
    UserPlaylist* playlist = addPlaylist(engine, L"Soon", qwtest::widen(file).c_str(), {});
    playlist->loaded = false;
    EXPECT_TRUE(filter.applyFilter(&engine, byTitle(L"Blue Train")));
    EXPECT_FALSE(filter.applyFilter(&engine, byTitle(L"Think")));
}

TEST_F(Library, ExpressionFilterChainsToItsNestedFilter) {
    Expression* expression = parseExpression("genre is rock", 0);
    ExpressionFilter rockOnly(expression, SongFilter::expressionType);
    EXPECT_TRUE(rockOnly.isExpression());
    ExpressionFilter enabledOnly(parseExpression("enabled", 0), SongFilter::expressionType);
    // Both conditions must hold. The outer one passes "Like a Rolling Stone" and "Come Together",
    // and the nested one drops the first because it is disabled.
    rockOnly.nested = &enabledOnly;
    std::vector<Song*> out;
    for (Song* s : engine.songs)
        if (rockOnly.applyFilter(&engine, s)) out.push_back(s);
    EXPECT_EQ(titles(out), "Come Together");

    // A parameter never has a value in a filter.
    ExpressionFilter withParameter(parseExpression("param 'x' = 0 and genre is soul", 0),
                                   SongFilter::expressionType);
    // The missing parameter compares equal to 0, so the genre alone decides.
    EXPECT_TRUE(withParameter.applyFilter(&engine, byTitle(L"Think")));
}

TEST_F(Library, RunQueryAppliesTheFilterFirstAndKeepsTheTree) {
    ExpressionFilter enabledOnly(parseExpression("enabled", 0), SongFilter::expressionType);
    Parsed rock = parse("genre is rock");
    // The output starts with "Blue Train", which passes "enabled" but is not rock; its absence
    // afterwards shows that old content is replaced.
    std::vector<Song*> out = {engine.songs[0]};
    EXPECT_EQ(runQuery(rock.tree.get(), &engine, engine.songs, out, &enabledOnly), 1);
    EXPECT_EQ(titles(out), "Come Together");
    // The caller keeps the tree, so it must still be whole and unchanged after the query.
    EXPECT_EQ(rock.tree->dbg(), "(song[8]) str= \"rock\"");

    out = {engine.songs[0]};
    EXPECT_EQ(runQuery(L"year >", &engine, engine.songs, out, nullptr), 0);
    // A query that does not parse clears the output as well, so no earlier result can pass for its
    // answer.
    EXPECT_TRUE(out.empty());
}

}  // namespace
