/*
 * Runs the playlist, album, artist and profile generators over a small in-memory engine. Songs
 * enter through the fixture's helpers, a generator gathers them through a filter, and the checks
 * cover both the songs and the description text. The counts shown in a description come from the
 * preceding getSongs call, so the tests that expect counts call it first. Texts come from a
 * process-wide string table and callback, and the artist mode is a global too, so the fixture sets
 * these up for its tests and puts back the mode and the callback afterwards.
 */
#include "library/playlists/ListGenerator.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "mix/MixTestSupport.h"

namespace {

using namespace Quillwater;
using mixtest::addSong;
using mixtest::titlesOf;

// The client's string table for these tests.
std::map<int, std::wstring>& strings() {
    // A function-local static is reachable from lookUp, a plain function with no object of its
    // own, and keeps its contents between tests until useStrings replaces them.
    static std::map<int, std::wstring> table;
    return table;
}

// Hands out a copy, so a later change to the table does not touch a text already given away. An
// unknown number yields null, not an empty text.
wchar_t* lookUp(int id, void*) {
    auto found = strings().find(id);
    return found == strings().end() ? nullptr : copyString(found->second.c_str());
}

// Loads the numbered texts as a client would, through a context.
void useStrings(std::map<int, std::wstring> table) {
    // The table and the callback must be in place before the loop below, because calling c_str
    // with a context is what fetches each text.
    strings() = std::move(table);
    loadStringFunction = lookUp;
    resetLanguage();
    // Only the address matters here: it gives c_str a non-null context, and lookUp ignores its
    // second argument.
    int context = 0;
    for (IString* text : {&iByAlbum, &iByAlbums, &iByArtist, &iByArtists, &iByAllArtists, &iMix, &iXofY})
        text->c_str(&context);
}

class Generators : public ::testing::Test {
protected:
    void SetUp() override {
        // The singular texts take a name in their placeholder. The last one is a suffix for the
        // description when fewer songs came out than were counted, as in "Albums (17 of 20)".
        useStrings({{40132, L"Album %ls"},
                    {40133, L"Albums"},
                    {40134, L"Artist %ls"},
                    {40135, L"Artists"},
                    {42082, L"All artists"},
                    {40136, L"Mix"},
                    {40490, L" (%ls of %ls)"}});
        savedMode = showInArtistList;
    }
    void TearDown() override {
        showInArtistList = savedMode;
        loadStringFunction = nullptr;
        resetLanguage();
    }

    // Track numbers rise from 1 in the order of the calls, across all albums. The tests that look
    // at the first or last song of a result depend on that order.
    Song* add(const std::wstring& title, const std::wstring& artist, const std::wstring& album,
              const std::wstring& genre = L"Rock") {
        return addSong(engine, title, artist, album, genre, ++tracks);
    }
    // Compares the text of the names and returns null when none matches. Callers put the result
    // straight into a generator's list, so the album must have been added before.
    Album* album(const std::wstring& name) {
        for (Album* album : engine.albums)
            if (name == album->name) return album;
        return nullptr;
    }
    Artist* artist(const std::wstring& name) {
        for (Artist* artist : engine.artists)
            if (name == artist->name) return artist;
        return nullptr;
    }

    Engine engine{nullptr, false, false};
    int tracks = 0;
    int savedMode = 1;
};

// Refuses songs and albums by title or name.
class RefusingFilter : public ListFilter {
public:
    explicit RefusingFilter(std::vector<std::wstring> refused) : refused(std::move(refused)) {}
    // Albums and songs are checked against the same list, so a refused name applies to both:
    // "Refused" would drop a song of that title as well as the album.
    bool checkAlbum(const Album& album) const override { return !isRefused(album.name); }
    bool checkSong(const Song& song) const override { return !isRefused(song.title); }
    const GenreFilter* getFilter() const override { return nullptr; }
    bool isRefused(const wchar_t* name) const {
        // Matches the whole name, case included: "t7" refuses neither "t70" nor "T7". The name
        // must not be null, since a wstring is built from it.
        return std::find(refused.begin(), refused.end(), std::wstring(name)) != refused.end();
    }
    std::vector<std::wstring> refused;
};

TEST_F(Generators, PlaylistIsFixedTextAndIgnoresTheFilter) {
    Song* a = add(L"a", L"X", L"One");
    Song* b = add(L"b", L"X", L"One");
    // The song a appears twice on purpose: a playlist keeps its duplicates and their order.
    std::vector<Song*> songs{a, b, a};
    Playlist list(songs, L"Road trip");
    RefusingFilter refuseAll({L"a", L"b"});
    // Starts with a leftover song to show that getSongs replaces the contents; appending would
    // give four songs instead of three.
    std::vector<Song*> out{b};
    list.getSongs(refuseAll, out);
    EXPECT_EQ(out, songs);
    EXPECT_FALSE(list.isFixed());
    EXPECT_EQ(list.getType(), ListGenerator::playlistType);
    EXPECT_FALSE(list.removeGenre(a->genre));

    // Every copy goes: the song is about to be freed.
    list.removeSong(a);
    EXPECT_EQ(list.songs, (std::vector<Song*>{b}));

    // The constructor left the flag false, so it is set by hand to show that copy carries it over.
    list.fixed = true;
    std::unique_ptr<Playlist> copy(list.copy());
    EXPECT_TRUE(copy->isFixed());
    EXPECT_EQ(copy->getDescription(), L"Road trip");
    EXPECT_EQ(copy->songs, list.songs);
    list.removeSong(b);
    EXPECT_EQ(copy->songs.size(), 1u);  // independent
}

TEST_F(Generators, ByAlbumCountsWhatTheFilterRefused) {
    std::vector<std::wstring> refused;
    for (int i = 0; i < 10; ++i) {
        add(L"one" + std::to_wstring(i), L"X", L"One");
        add(L"two" + std::to_wstring(i), L"Y", L"Two");
    }
    // Three refusals out of 20 leave 17. With two9 gone the last song of the second album is two8,
    // which the check on the back of the list relies on.
    refused = {L"one3", L"two0", L"two9"};
    std::vector<Album*> albums{album(L"One"), album(L"Two")};
    ByAlbum generator(albums);
    RefusingFilter filter(refused);
    std::vector<Song*> out;
    generator.getSongs(filter, out);
    ASSERT_EQ(out.size(), 17u);
    EXPECT_EQ(out.front()->title, std::wstring(L"one0"));
    EXPECT_EQ(out.back()->title, std::wstring(L"two8"));
    EXPECT_EQ(generator.getDescription(), L"Albums (17 of 20)");

    // The same generator is used again: the counts from the filtered call must not linger, and the
    // output must hold 20 songs, not 17 plus 20.
    EmptyListFilter everything;
    generator.getSongs(everything, out);
    EXPECT_EQ(out.size(), 20u);
    EXPECT_EQ(generator.getDescription(), L"Albums");

    // With one album left the description changes from the plural text to the singular one with
    // the album's name.
    generator.removeAlbum(album(L"Two"));
    EXPECT_EQ(generator.getDescription(), L"Album One");
    std::unique_ptr<ByAlbum> copy(generator.copy());
    EXPECT_EQ(copy->albums, generator.albums);
    EXPECT_EQ(copy->getType(), ListGenerator::byAlbumType);
    EXPECT_FALSE(copy->isFixed());
}

TEST_F(Generators, CountsAreGroupedAndClientTextsAreNeverFormats) {
    for (int i = 0; i < 1500; ++i) add(L"t" + std::to_wstring(i), L"X", L"Big");
    std::vector<Album*> albums{album(L"Big")};
    ByAlbum generator(albums);
    RefusingFilter filter({L"t7"});
    std::vector<Song*> out;
    generator.getSongs(filter, out);
    EXPECT_EQ(generator.getDescription(), L"Album Big (1,499 of 1,500)");

    // The first two string placeholders, whether %s, %S or %ls, take the two counts in order. A
    // third one, %d and %n stay as plain text, %% becomes a single % and a lone % at the end
    // survives. Treated as a real format, such a text could read arguments that were never passed.
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L" [%s/%S]", L"Album Big [1,499/1,500]"},
        {L" %ls %ls %ls %d %n %%", L"Album Big 1,499 1,500 %ls %d %n %"},
        {L" no counts", L"Album Big no counts"},
        {L"%", L"Album Big%"},
    };
    for (const auto& c : cases) {
        strings()[40490] = c.text;
        // The text keeps what it loaded, so a changed table entry shows only after a reset and a
        // new fetch with a context.
        iXofY.reset();
        int context = 0;
        iXofY.c_str(&context);
        EXPECT_EQ(generator.getDescription(), c.expected) << c.text;
    }
    // The suffix is cut at 255 characters; the album name in front does not count towards that
    // limit.
    strings()[40490] = std::wstring(300, L'x');
    iXofY.reset();
    int context = 0;
    iXofY.c_str(&context);
    EXPECT_EQ(generator.getDescription(), L"Album Big" + std::wstring(255, L'x'));
}

TEST_F(Generators, ByArtistReturnsASharedSongOnce) {
    // "Duet" names both artists: the main artist and the composer.
    Song* solo = add(L"Solo", L"Ann", L"First");
    // Built by hand because add takes a single artist, and this song must be reachable from both
    // Ann and Bob.
    auto* duet = new Song();
    duet->folder = engine.getCachedString(L"/music");
    duet->fileName = engine.getCachedString(L"Duet.mp3");
    duet->title = copyString(L"Duet");
    duet->track = 9;
    duet->genre = solo->genre;
    duet->artist = artist(L"Ann");
    Artist* bob = engine.createArtist(L"Bob", nullptr);
    duet->setCustomField(SongCustomField::composer, bob);
    duet->setAlbum(solo->album);
    engine.songs.push_back(duet);
    add(L"Zebra", L"Bob", L"Second");

    std::vector<Artist*> both{artist(L"Ann"), bob};
    ByArtist generator(both, false);
    EmptyListFilter everything;
    std::vector<Song*> out;

    // In this mode Ann brings Solo and Duet, and Bob brings Duet and Zebra. That makes a total of
    // 4, while the shared song is returned once, hence "3 of 4".
    showInArtistList = -1;
    generator.getSongs(everything, out);
    EXPECT_EQ(titlesOf(out), (std::vector<std::wstring>{L"Duet", L"Solo", L"Zebra"}));
    EXPECT_EQ(generator.total, 4);
    EXPECT_TRUE(generator.filtered);
    EXPECT_EQ(generator.getDescription(), L"Artists (3 of 4)");

    // Now the shared song does not count as filtered, and Solo on track 1 comes before Duet on
    // track 9 of the same album.
    showInArtistList = 1;
    generator.getSongs(everything, out);
    EXPECT_EQ(titlesOf(out), (std::vector<std::wstring>{L"Solo", L"Duet", L"Zebra"}));
    EXPECT_FALSE(generator.filtered);
    EXPECT_EQ(generator.getDescription(), L"Artists");

    ByArtist all(both, true);
    EXPECT_EQ(all.getDescription(), L"All artists");
    // Once an artist is gone the text no longer says "All artists", although the flag itself stays
    // set, as the copy shows.
    all.removeArtist(bob);
    EXPECT_EQ(all.firstArtists, std::vector<Artist*>{artist(L"Ann")});
    EXPECT_EQ(all.getDescription(), L"Artist Ann");
    std::unique_ptr<ByArtist> copy(all.copy());
    EXPECT_TRUE(copy->allArtists);
    EXPECT_EQ(copy->artists, all.artists);
    EXPECT_EQ(copy->getType(), ListGenerator::byArtistType);
}

TEST_F(Generators, ByArtistAlbumsComeOnceInAlbumOrder) {
    add(L"a", L"Ann", L"Zulu");
    add(L"b", L"Ann", L"alpha");
    add(L"c", L"Bob", L"Mike");
    add(L"d", L"Bob", L"alpha");
    add(L"e", L"Ann", L"Refused");
    std::vector<Artist*> both{artist(L"Ann"), artist(L"Bob")};
    ByArtist generator(both, false);
    RefusingFilter filter({L"Refused"});
    std::vector<Album*> out{album(L"Zulu")};
    showInArtistList = 1;
    generator.getAlbums(filter, out);
    std::vector<std::wstring> names;
    for (Album* album : out) names.push_back(album->name);
    // The order ignores case; by plain character codes alpha would come last. It appears once
    // although both artists have a song on it, and the leftover Zulu in the output is not doubled.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"Mike", L"Zulu"}));
}

// Both albums are equally empty, so only their addresses tell them apart. The lists hold plain
// pointers, and the albums are declared first so that they outlive the mix.
TEST(ByProfile, SeedsAndLikedProvidersAreSeparate) {
    Album seed;
    Album liked;
    ByProfile mix;
    mix.seeds.push_back(&seed);
    mix.positive.push_back(&liked);
    EXPECT_TRUE(mix.containsSeed(&seed));
    EXPECT_FALSE(mix.containsPositive(&seed));
    EXPECT_TRUE(mix.containsPositive(&liked));
    EXPECT_FALSE(mix.containsSeed(&liked));
}

}  // namespace
