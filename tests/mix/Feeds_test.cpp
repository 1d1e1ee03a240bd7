// Feed libraries: loading ".qwfeed" caches written here, marking the songs
// the user lacks, and the spice and rule that keep their share of a mix.
#include "mix/Feeds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "foundation/TinyXml.h"
#include "library/model/Fingerprint.h"
#include "mix/FeedSpice.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"
#include "mix/MixTestSupport.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

// The same seed gives the same print, which lets a test plant one recording in two libraries. Odd
// seeds flip the sign of the slope, so neighbouring seeds differ in shape and not just by the
// offset of 500. The caller takes the new object.
Fingerprint* fingerprintOf(int seed) {
    auto* print = new Fingerprint();
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c)
            print->print[r][c] = static_cast<int16_t>((r * 300 - c * 7) * (seed % 2 == 0 ? 1 : -1) + seed * 500);
    // The cast keeps the low eight bits, so large seeds wrap: seed 40 starts at 1600, which is
    // stored as 64.
    for (int p = 0; p < Fingerprint::pitchCount; ++p) print->pitch[p] = static_cast<uint8_t>(seed * 40 + p * 3);
    return print;
}

// Sets the flag together with the pointer, so that the song also says it has a print.
void givePrint(Song* song, int seed) {
    song->fingerprint = fingerprintOf(seed);
    song->flags |= songHasFingerprint;
}

// Saves a library of `count` analysed songs at positions from `first` on,
// titled "<prefix><i>", each with its own fingerprint.
void writeFeed(const std::string& path, const std::wstring& prefix, int first, int count, int printSeed) {
    // The library lives only for this call; what the tests load afterwards is the file it leaves
    // on disk.
    Library feed;
    for (int i = 0; i < count; ++i) {
        Song* song = feed.add({prefix + std::to_wstring(i), first + i, prefix + L" Artist " + std::to_wstring(i)});
        // Each song takes the next seed, so calls whose prints must differ need seed ranges that
        // don't overlap.
        givePrint(song, printSeed + i);
    }
    // Widens byte by byte, which is right only for a path in plain ASCII.
    std::wstring wide(path.begin(), path.end());
    feed.engine->setFile(wide.c_str());
    feed.engine->setDirty(false);
    // A failed ASSERT leaves this helper only; the calling test goes on and fails later, where it
    // counts the feeds.
    ASSERT_TRUE(feed.engine->flush(true, nullptr));
}

// The node belongs to the caller, who passes a plain pointer to initialize and keeps the node
// alive during that call.
std::unique_ptr<TinyNode> element(std::map<std::string, std::string> values) {
    auto node = std::make_unique<TinyNode>("feed");
    node->values = std::move(values);
    return node;
}

// Only two of the six entries may load. The ending matches in either case, but a name that is
// nothing but the ending, another ending, a directory and a file with unreadable content are all
// passed over.
TEST(FeedLibraries, FolderLoadsOnlyFeedFiles) {
    qwtest::TempDir dir;
    Library user;
    // The list of feeds is shared by all tests in the process, so each test counts from the size
    // it finds.
    const size_t before = feeds.size();
    writeFeed(dir.file("one.qwfeed"), L"one", 0, 2, 1);
    writeFeed(dir.file("two.QWFEED"), L"two", 0, 1, 3);
    writeFeed(dir.file(".qwfeed"), L"short", 0, 1, 5);
    writeFeed(dir.file("other.qwlib"), L"other", 0, 1, 7);
    ASSERT_EQ(mkdir(dir.file("dir.qwfeed").c_str(), 0700), 0);
    qwtest::writeFile(dir.file("broken.qwfeed"), std::string("not a cache"));

    // The result is 0 although broken.qwfeed cannot be read: a bad file is skipped and does not
    // fail the folder.
    EXPECT_EQ(loadFeeds(user.engine.get(), dir.wfile("")), 0);
    ASSERT_EQ(feeds.size(), before + 2);
    std::vector<std::wstring> titles;
    for (size_t i = before; i < feeds.size(); ++i) {
        EXPECT_TRUE(feeds[i]->secondary);
        for (Song* song : feeds[i]->songs) {
            titles.push_back(song->title);
            EXPECT_TRUE(isFeedSong(song));
        }
    }
    // Sorted because the order in which a folder lists its files is not fixed.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"one0", L"one1", L"two0"}));
    EXPECT_EQ(loadFeeds(user.engine.get(), dir.wfile("missing")), 0);
    EXPECT_EQ(feeds.size(), before + 2);
}

TEST(FeedLibraries, SongsTheUserLacksAreRecommendations) {
    qwtest::TempDir dir;
    Library user;
    Song* owned = user.add({L"mine", 0, L"Somebody"});
    // Title and artist differ from the feed's "print0", so the shared seed 40 is the only thing
    // that can match.
    givePrint(owned, 40);
    user.add({L"byName0", 0, L"byName Artist 0", L"Album", L"Rock", 205});
    writeFeed(dir.file("print.qwfeed"), L"print", 0, 1, 40);    // same print as "mine"
    writeFeed(dir.file("named.qwfeed"), L"byName", 0, 1, 60);   // artist, title and length match
    writeFeed(dir.file("new.qwfeed"), L"fresh", 0, 1, 80);
    const size_t before = feeds.size();
    // Loaded one by one, so that the indexes from `before` on follow this order of names.
    for (const char* name : {"print.qwfeed", "named.qwfeed", "new.qwfeed"}) loadFeed(user.engine.get(), dir.wfile(name));
    ASSERT_EQ(feeds.size(), before + 3);
    EXPECT_FALSE(feeds[before]->songs[0]->flags & songRecommendation) << "the user has this print";
    EXPECT_FALSE(feeds[before + 1]->songs[0]->flags & songRecommendation) << "same artist, title, length within 9 s";
    EXPECT_TRUE(feeds[before + 2]->songs[0]->flags & songRecommendation);
}

TEST(FeedSpice, ReadsItsValues) {
    RecipeBook book;
    Recipe recipe(L"R");
    std::unique_ptr<FeedSpice> defaults(createFeedSpice());
    EXPECT_EQ(defaults->min, 0);
    EXPECT_EQ(defaults->max, 1.0);
    EXPECT_EQ(defaults->scale, 1.0);
    EXPECT_EQ(defaults->cutoff, 50);

    FeedSpice spice;
    // With scale 100, minPercent 20 becomes 0.2 at once, while "100 + 50" is not a plain number
    // and is kept as an expression for later.
    auto node = element({{"scale", "100"}, {"minPercent", "20"}, {"maxPercent", "100 + 50"}, {"cutoff", "7"}});
    EXPECT_TRUE(spice.initialize(book, &recipe, node.get()));
    EXPECT_DOUBLE_EQ(spice.min, 0.2);
    EXPECT_NE(spice.maxExpression, nullptr);
    EXPECT_EQ(spice.cutoff, 7);
    EXPECT_TRUE(book.errors.empty());

    FeedSpice zeroScale;
    auto bad = element({{"scale", "abc"}, {"cond", "year +"}, {"minPercent", "+ +"}, {"maxPercent", "* 2"}});
    // Bad values don't make initialize fail: the scale falls back to 1.0 without a message, and
    // the condition and both bounds each report one error, in that order.
    EXPECT_TRUE(zeroScale.initialize(book, &recipe, bad.get()));
    EXPECT_EQ(zeroScale.scale, 1.0);
    EXPECT_EQ(zeroScale.cond, nullptr);
    EXPECT_EQ(book.errors, (std::vector<std::wstring>{L"[R] Feed condition is invalid: year +",
                                                      L"[R] Feed min is invalid: + +",
                                                      L"[R] Feed max is invalid: * 2"}));
}

// A collector that already accepted `feedSongs` feed songs among `total`.
struct ShareCase {
    Library user;
    // Declared before feedSongs and so destroyed after it, which keeps the pointers its songs hold
    // valid to the end.
    Engine feed{nullptr, true, true};
    Library feedSongs;
    SongCollector collector{100, sizeInSongs};

    // Fills the collector's list directly, so no rule judges these songs; the first feedCount of
    // them are feed songs.
    ShareCase(int feedCount, int total) {
        for (int i = 0; i < total; ++i)
            collector.songs.push_back(i < feedCount ? feedSong(i) : user.add({L"u" + std::to_wstring(i), i}));
    }
    Song* feedSong(int i) {
        Song* song = feedSongs.add({L"f" + std::to_wstring(i), i});
        // The song is stored in feedSongs, but this field, pointing at the secondary engine, is
        // what makes it count as a feed song.
        song->setCustomField(SongCustomField::engine, &feed);
        return song;
    }
};

// The share is taken before the offered song joins, and both bounds are inclusive: feed songs are
// refused above max, user songs below min. Bounds of 0 and 0 or 1 and 1 refuse one kind outright,
// without deferring, as no later song could change that.
TEST(FeedRejector, KeepsTheShareBetweenLimits) {
    struct Case {
        int feedCount;
        int total;
        double min, max;
        bool offerFeed;
        bool rejected;
        bool deferred;
    } cases[] = {
        {2, 8, 0.25, 0.5, false, false, false},  // share 0.25 >= min
        {2, 8, 0.25, 0.5, true, false, false},   // 0.25 <= max
        {4, 8, 0.25, 0.5, true, false, false},   // 0.5 <= max
        {5, 8, 0.25, 0.5, true, true, true},     // 0.625 > max: waits
        {1, 8, 0.25, 0.5, false, true, true},    // 0.125 < min
        {0, 8, 0, 0, true, true, false},         // no feed songs at all
        {8, 8, 1, 1, false, true, false},        // only feed songs
        {0, 0, 0.25, 0.5, true, false, false},   // the first song is free
    };
    for (const Case& c : cases) {
        ShareCase share(c.feedCount, c.total);
        // A new rule for each case, so that its count of rejections starts at zero.
        FeedRejector rule(c.min, c.max, 50);
        Song* offered = c.offerFeed ? share.feedSong(99) : share.user.add({L"offered", 1});
        bool defer = false;
        EXPECT_EQ(rule.reject(&share.collector, offered, defer), c.rejected) << c.feedCount << "/" << c.total;
        EXPECT_EQ(defer, c.deferred) << c.feedCount << "/" << c.total;
        EXPECT_EQ(rule.rejections, c.rejected ? 1 : 0);
    }
}

TEST(FeedRejector, GivesUpAfterTheCutoff) {
    ShareCase share(0, 4);
    FeedRejector rule(0, 0, 3);
    Song* feedSong = share.feedSong(50);
    bool defer = true;
    // With a cutoff of 3 the fourth offer is still refused, as only three rejections came before
    // it; the fifth finds four, which is more than 3, and passes.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(rule.reject(&share.collector, feedSong, defer)) << i;
    EXPECT_FALSE(rule.reject(&share.collector, feedSong, defer)) << "more than the cutoff: every song passes";
}

TEST(FeedSpice, JoinsRecipeMixesWithinItsShare) {
    qwtest::TempDir dir;
    Library user;
    std::vector<Song*> songs = user.line(12);
    // Feed songs sit right beside the seed, nearer than most of the user's.
    writeFeed(dir.file("near.qwfeed"), L"feed", 0, 8, 100);
    const size_t before = feeds.size();
    loadFeed(user.engine.get(), dir.wfile("near.qwfeed"));
    ASSERT_EQ(feeds.size(), before + 1);

    qwtest::writeFile(dir.file("recipes.xml"), std::string("<recipes><recipe name=\"Plain\"/></recipes>"));
    RecipeBook book;
    ASSERT_TRUE(book.load(dir.file("recipes.xml").c_str()));
    Recipe* recipe = book.getRecipe(L"Plain");
    ASSERT_NE(recipe, nullptr);

    std::vector<MusicData*> seeds{songs[0]};
    std::vector<Song*> plain;
    // Mixed before the spice is connected, with the feed already loaded, to show that loading
    // alone brings no feed song in.
    mix(user.engine.get(), seeds, plain, nullptr, recipe, 10, sizeInSongs, true, false, 0, 0);
    for (Song* song : plain) EXPECT_FALSE(isFeedSong(song)) << "without the spice no feed song joins";

    FeedSpice* spice = createFeedSpice();
    auto node = element({{"maxPercent", "30"}, {"scale", "100"}});
    ASSERT_TRUE(spice->initialize(book, recipe, node.get()));
    ASSERT_TRUE(spice->connect(book, recipe));

    std::vector<Song*> result;
    mix(user.engine.get(), seeds, result, nullptr, recipe, 10, sizeInSongs, true, false, 0, 0);
    ASSERT_EQ(result.size(), 10u);
    int feedCount = 0;
    for (Song* song : result) feedCount += isFeedSong(song) ? 1 : 0;
    EXPECT_GT(feedCount, 0) << "feed songs join the mix";
    // With a maximum of 0.3, a first feed song is free, a second can enter at 1 of 4 and a third
    // at 2 of 7; 3 of 8 and 3 of 9 are both above 0.3, so ten songs hold three at most.
    EXPECT_LE(feedCount, 3) << "at most 30 percent";

    // A condition of 0 keeps the feeds out.
    FeedSpice off;
    MixEngine mixer;
    mixer.add(user.engine.get());
    mixer.use(recipe);
    auto offNode = element({{"cond", "0"}});
    off.initialize(book, recipe, offNode.get());
    // Must run before `on`, since both use the same mixer: the single source here is the user's
    // library, added above.
    EXPECT_FALSE(off.applySetupSpices(mixer, user.engine.get(), MixType::mix, seeds));
    EXPECT_EQ(mixer.sources.size(), 1u);
    FeedSpice on;
    EXPECT_TRUE(on.applySetupSpices(mixer, user.engine.get(), MixType::mix, seeds));
    // A spice without a condition adds every loaded feed, including those left by earlier tests,
    // hence feeds.size() and not 1.
    EXPECT_EQ(mixer.sources.size(), 1 + feeds.size());

    // An expression bound is worked out per mix and held to [0, 1].
    FeedSpice bounded;
    // The bounds come to 150 / 100 = 1.5 and -5 / 100 = -0.05, which are held to 1 and 0.
    auto boundNode = element({{"scale", "100"}, {"maxPercent", "100 + 50"}, {"minPercent", "0 - 5"}});
    bounded.initialize(book, recipe, boundNode.get());
    SongCollector collector(5, sizeInSongs);
    // The rule is made here, with the bounds worked out, and is put into the collector that is
    // passed in.
    EXPECT_TRUE(bounded.applySpices(mixer, user.engine.get(), collector, MixType::mix, MixLevel::single, seeds));
    ASSERT_EQ(collector.rejectors.size(), 1u);
    auto* rule = dynamic_cast<FeedRejector*>(collector.rejectors[0]);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->max, 1.0);
    EXPECT_EQ(rule->min, 0.0);
}

}  // namespace
