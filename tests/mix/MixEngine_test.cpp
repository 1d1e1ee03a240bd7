/*
 * Runs MixEngine and ProfileMixEngine over small libraries built in memory and compares what their
 * collectors hold afterwards, mostly by title and order. A typical test fills a Library, hands its
 * engine to a mixer with add, calls one of the mix methods and reads the collector, so the library
 * has to outlive the mixer that points into it. Songs made by line stand 100 apart in their first
 * acoustic value, which lets the expected neighbours be worked out by hand. Tests that depend on
 * chance call srand just before mixing, since rand is shared by the whole process. Listeners and
 * distances defined here record or interrupt the scoring from inside.
 */
#include "mix/MixEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "library/filters/GenreFilter.h"
#include "library/distance/PackedScoring.h"
#include "library/distance/ProfileDistance.h"
#include "library/distance/SongDistance.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/MixMerge.h"
#include "mix/MixTestSupport.h"
#include "mix/Rejectors.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

// Counts what it is offered.
class CountingCollector : public SongCollector {
public:
    using SongCollector::SongCollector;
    // Counts before passing the song on, so an offer the base class refuses is counted too.
    bool add(Song* song) override {
        ++offers;
        return SongCollector::add(song);
    }
    int offers = 0;
};

// The empty library sits between two filled ones because the walk has to step over it: a walk that
// ended at the first library with nothing to give would lose b1.
TEST(MixEngineCandidates, WalkEveryLibraryInOrderOrTheExplicitListAlone) {
    Library first;
    first.add({L"a1"});
    first.add({L"a2"});
    Library empty;
    Library second;
    second.add({L"b1"});

    MixEngine mixer;
    mixer.add(first.engine.get());
    mixer.add(empty.engine.get());
    mixer.add(second.engine.get());
    std::vector<std::wstring> walked;
    // The second pass shows that resetSongs goes back to the first library, and not just to the
    // start of the one the walk ended in.
    for (int pass = 0; pass < 2; ++pass) {
        walked.clear();
        mixer.resetSongs();
        while (Song* song = mixer.nextSong()) walked.push_back(song->title);
        EXPECT_EQ(walked, (std::vector<std::wstring>{L"a1", L"a2", L"b1"}));
    }

    // The list takes the place of the added libraries rather than adding to them, and its own
    // order holds: b1 comes before a2 although its library was added later.
    mixer.candidates = {second.byTitle(L"b1"), first.byTitle(L"a2")};
    mixer.resetSongs();
    walked.clear();
    while (Song* song = mixer.nextSong()) walked.push_back(song->title);
    EXPECT_EQ(walked, (std::vector<std::wstring>{L"b1", L"a2"}));
}

TEST(MixEngineCandidates, OnlyAnalysedSongsThatPassTheFilterAreScored) {
    Library library;
    library.add({L"kept", 1, L"A", L"X", L"Rock"});
    // Each rejected song fails one test only: raw is Rock but not analysed, jazz is analysed but
    // of the wrong genre.
    library.add({L"raw", 2, L"A", L"X", L"Rock", 200, 1, false});
    library.add({L"jazz", 3, L"A", L"X", L"Jazz"});
    GenreFilter rockOnly;
    std::vector<const Genre*> rock{library.byTitle(L"kept")->genre};
    rockOnly.setGenres(rock);

    MixEngine mixer(10, sizeInSongs);
    mixer.add(library.engine.get());
    TableDistance distance({});
    mixer.createMix(&rockOnly, distance, mixer.collector);
    EXPECT_EQ(titlesOf(mixer.collector.songs), (std::vector<std::wstring>{L"kept"}));
    // One call means both rejected songs were turned away before the distance was asked, not
    // scored and then dropped.
    EXPECT_EQ(distance.calls, 1);
}

TEST(MixEngineCreateMix, NoAnalysedSongGivesAnEmptyMix) {
    Library library;
    library.add({L"a", 0, L"A", L"X", L"Rock", 200, 1, false});
    MixEngine mixer(10, sizeInSongs);
    mixer.add(library.engine.get());
    TableDistance distance({});
    mixer.createMix(nullptr, distance, mixer.collector);
    EXPECT_TRUE(mixer.collector.songs.empty());
    // A song that was not analysed must not reach the distance at all, even when it is the only
    // one there is.
    EXPECT_EQ(distance.calls, 0);
}

// The comparison with the cut-off is strict. The score 1.6e10 itself is dropped, while the largest
// double under it is kept and comes last, after 5 and 1e9. NaN has no place in an ordering and
// would upset a sort, so it has to be gone before the ranking.
TEST(MixEngineCreateMix, KeepsScoresBelowTheCutOffNearestFirst) {
    Library library;
    for (const wchar_t* title : {L"at", L"below", L"near", L"nan", L"ruled", L"far"}) library.add({title});
    TableDistance distance({{L"at", 1.6e10L},
                            {L"below", std::nextafter(1.6e10, 0.0)},
                            {L"near", 5},
                            {L"nan", std::numeric_limits<long double>::quiet_NaN()},
                            {L"ruled", ruledOutScore},
                            {L"far", 1e9L}});
    MixEngine mixer(10, sizeInSongs);
    mixer.add(library.engine.get());
    mixer.createMix(nullptr, distance, mixer.collector);
    EXPECT_EQ(titlesOf(mixer.collector.songs), (std::vector<std::wstring>{L"near", L"far", L"below"}));
}

// Guards against a ranking keyed by score alone, in which the second song of equal score would
// replace the first or be lost.
TEST(MixEngineCreateMix, EqualScoresBothReachTheCollector) {
    Library library;
    library.add({L"one"});
    library.add({L"two"});
    TableDistance distance({});
    MixEngine mixer(10, sizeInSongs);
    mixer.add(library.engine.get());
    mixer.createMix(nullptr, distance, mixer.collector);
    EXPECT_EQ(mixer.collector.songs.size(), 2u);
}

TEST(MixEngineCreateMix, OfferingStopsAtTheFirstRefusal) {
    Library library;
    std::vector<Song*> songs = library.line(100);
    // Measured from s40, the songs s39 and s41 are equally far, and the tie goes to the one that
    // comes first in the library.
    BasicSongDistance distance(songs[40]);
    MixEngine mixer;
    mixer.add(library.engine.get());
    CountingCollector collector(3, sizeInSongs);
    mixer.createMix(nullptr, distance, collector);
    EXPECT_EQ(titlesOf(collector.songs), (std::vector<std::wstring>{L"s40", L"s39", L"s41"}));
    // The add that fills the last of the three places must itself answer that no more is wanted.
    // If the refusal came only with the next song, the count would be 4.
    EXPECT_EQ(collector.offers, 3);
}

// The distances from the first song rise strictly along the line, so there are no ties and just
// one right order: the start of songs, up to the capacity.
TEST(MixEngineCreateMix, LongMixesComeOutNearestFirst) {
    Library library;
    std::vector<Song*> songs = library.line(300);
    std::vector<Song*> shuffled(library.engine->songs);
    std::srand(9);
    // Shuffles the candidates from the end down, with a fixed seed so that a failure can be
    // repeated. Without it the library's order would already be the answer and a missing sort
    // would go unnoticed.
    for (size_t i = shuffled.size() - 1; i > 0; --i) std::swap(shuffled[i], shuffled[static_cast<size_t>(std::rand()) % (i + 1)]);
    BasicSongDistance distance(songs[0]);
    // The capacities lie just below, at and just above 64, then further up to exactly the 300
    // songs there are. With 400 the mix ends when the songs run out, which is why the expected
    // size is the smaller of the two.
    for (int capacity : {1, 63, 64, 65, 129, 250, 300, 400}) {
        MixEngine mixer(capacity, sizeInSongs);
        mixer.candidates = shuffled;
        mixer.createMix(nullptr, distance, mixer.collector);
        size_t expected = static_cast<size_t>(std::min(capacity, 300));
        ASSERT_EQ(mixer.collector.songs.size(), expected) << capacity;
        EXPECT_TRUE(std::equal(mixer.collector.songs.begin(), mixer.collector.songs.end(), songs.begin())) << capacity;
    }
}

// The cancel comes with songs already scored. They must be discarded, not offered as a mix of
// whatever was reached.
TEST(MixEngineCreateMix, CancellingWhileScoringLeavesTheCollectorEmpty) {
    CancellingListener listener;
    listener.allowed = 5;
    Library library(&listener);
    std::vector<Song*> songs = library.line(20);
    MixEngine mixer(10, sizeInSongs);
    mixer.add(library.engine.get());
    // The mixer was given no listener directly: it takes the one of the engine added to it.
    EXPECT_EQ(mixer.listener, &listener);
    BasicSongDistance distance(songs[0]);
    mixer.createMixOneByOne(nullptr, distance, mixer.collector);
    EXPECT_TRUE(mixer.collector.songs.empty());
    // With 5 allowed, five questions are answered no and the sixth yes. A count above 6 would mean
    // scoring went on after the yes.
    EXPECT_EQ(listener.calls, 6);  // asked after every candidate until it said yes
    for (void* ctx : listener.contexts) EXPECT_EQ(ctx, nullptr);
}

TEST(MixEngineCreateMix, CancellingDuringThePackedPassLeavesTheCollectorEmpty) {
    CancellingListener listener;
    // More questions than the pass over 3000 songs is expected to ask, so this first run ends
    // uncancelled.
    listener.allowed = 1000;
    Library library(&listener);
    std::vector<Song*> songs = library.line(3000);
    BasicSongDistance distance(songs[0]);
    // Not cancelled: the whole pass asks a few times, and the mix fills.
    {
        MixEngine mixer(10, sizeInSongs);
        mixer.add(library.engine.get());
        mixer.createMix(nullptr, distance, mixer.collector);
        EXPECT_EQ(mixer.collector.songs.size(), 10u);
        EXPECT_GT(listener.calls, 1);
    }
    // Cancelled at the second question, part way through the songs.
    listener.calls = 0;
    // The first question is answered no and the second yes. The counter and the recorded contexts
    // are cleared because the run above used the same listener.
    listener.allowed = 1;
    listener.contexts.clear();
    MixEngine mixer(10, sizeInSongs);
    mixer.add(library.engine.get());
    mixer.createMix(nullptr, distance, mixer.collector);
    EXPECT_TRUE(mixer.collector.songs.empty());
    // Exactly 2 also shows that nothing asks again once the answer was yes.
    EXPECT_EQ(listener.calls, 2);
    for (void* ctx : listener.contexts) EXPECT_EQ(ctx, nullptr);
}

TEST(MixEngineCreateMix, ACancelWhileALongRankingIsOfferedStopsTheOfferWithinASlice) {
    // The collector raises the cancel at its 100th offer, once scoring is done.
    class CancellingAtAnOffer : public CountingCollector {
    public:
        using CountingCollector::CountingCollector;
        bool add(Song* song) override {
            // Setting the allowance to the questions asked so far makes the very next one answer
            // yes. By then scoring is over, so only a question asked during the offering can
            // notice it.
            if (offers == 100 && listener != nullptr) listener->allowed = listener->calls;
            return CountingCollector::add(song);
        }
        CancellingListener* listener = nullptr;
    };
    constexpr int songCount = 6000;
    CancellingListener listener;
    Library library(&listener);
    std::vector<Song*> songs = library.line(songCount);
    BasicSongDistance distance(songs[0]);
    for (bool cancelling : {false, true}) {
        SCOPED_TRACE(cancelling);
        // A negative allowance means the listener does not cancel. Both runs share the listener,
        // so the allowance and the count are set anew for each.
        listener.allowed = -1;
        listener.calls = 0;
        MixEngine mixer(songCount, sizeInSongs);
        mixer.add(library.engine.get());
        // Has room for all the songs, so the collector does not refuse early and an offering that
        // stops short can only be due to the cancel.
        CancellingAtAnOffer target(songCount, sizeInSongs);
        target.listener = cancelling ? &listener : nullptr;
        mixer.createMix(nullptr, distance, target);
        if (!cancelling) {
            EXPECT_EQ(target.offers, songCount);
            continue;
        }
        // Asked again within a slice or two of candidates (a thousand each),
        // not after the whole library.
        EXPECT_GT(target.offers, 100);
        EXPECT_LT(target.offers, 2500);
    }
}

TEST(MixEngineCreateMix, TheContextSeesTheCollectorOnlyWhileMixing) {
    Library library;
    library.line(3);
    MixEngine mixer(10, sizeInSongs);
    mixer.add(library.engine.get());
    // The context does not exist until use is called, and it takes its engine from the library
    // added before, so add has to come first.
    mixer.use(nullptr);
    ASSERT_NE(mixer.context, nullptr);
    EXPECT_EQ(mixer.context->engine, library.engine.get());

    class Watching : public SongDistance {
    public:
        // Runs in the middle of createMix, the only time the context is expected to point at the
        // collector, and notes what it finds there.
        long double operator()(const Song*) override {
            seen = mixer->context->collector;
            return 1;
        }
        std::string debug() override { return "Watching"; }
        MixEngine* mixer = nullptr;
        SongCollector* seen = nullptr;
    } distance;
    distance.mixer = &mixer;
    mixer.createMix(nullptr, distance, mixer.collector);
    EXPECT_EQ(distance.seen, &mixer.collector);
    // The pointer has to be cleared afterwards: a collector passed in by a caller may be gone
    // before the context is used again.
    EXPECT_EQ(mixer.context->collector, nullptr);
}

TEST(MixEngineCreateMix, SeedsReachTheContext) {
    Library library;
    std::vector<Song*> songs = library.line(3);
    MixEngine mixer;
    std::vector<MusicData*> seeds = seedsOf(songs);
    mixer.setSeed(seeds);  // no context yet: nothing happens
    mixer.add(library.engine.get());
    mixer.use(nullptr);
    mixer.setSeed(seeds);
    EXPECT_EQ(mixer.context->seeds.size(), 3u);
    // A single seed replaces the three set before it and does not join them.
    mixer.setSeed(songs[1]);
    EXPECT_EQ(mixer.context->seeds, std::vector<MusicData*>{songs[1]});

    NumberExpression yes(1);
    NumberExpression no(0);
    EXPECT_TRUE(testCondition(mixer, &yes, seeds, true));
    EXPECT_FALSE(testCondition(mixer, &no, seeds, true));
    // This mixer was never given a context, so the condition counts as not met even for an
    // expression whose value is 1.
    MixEngine bare;
    EXPECT_FALSE(testCondition(bare, &yes, seeds, true));
}

// A seed, a song far away on the same album and one near it on another
// album whose profile differs: the style decides which comes second.
struct StyleLibrary {
    // The seed's album profile weights value 0 alone. There sameAlbumFar scores 2236 squared,
    // about 5,000,000, with no profile term as it shares the album. otherAlbumNear differs only in
    // value 1, which that profile leaves out, so it scores just the profile term: about 870,000 at
    // style 20 (931 squared) and about 21,700,000 at style 100 (4657 squared). The two therefore
    // change places between those styles.
    StyleLibrary() {
        seed = library.add({L"seed", 0, L"Solo", L"Mixed"});
        sameAlbumFar = library.add({L"sameAlbumFar", 0, L"Other", L"Mixed"});
        sameAlbumFar->values[0] = 2236;  // weighted by the profile: about 5,000,000
        otherAlbumNear = library.add({L"otherAlbumNear", 0, L"Third", L"Else"});
        otherAlbumNear->values[1] = 3000;  // far by plain distance, not counted by the profile
        library.album(L"Mixed")->profile = profileOf({1.0});
        library.album(L"Else")->profile = profileOf({1.0, 1.0});
    }
    // Asks for 3 songs, the whole library, so the style can change the order but not which songs
    // come. The mixer is new each time, so no mix inherits what an earlier one collected.
    std::vector<std::wstring> mixAt(int style) {
        MixEngine mixer;
        mixer.add(library.engine.get());
        std::vector<MusicData*> seeds{seed};
        mixer.mix(seeds, nullptr, style, 0, 3, sizeInSongs, false, 0, 0);
        return titlesOf(mixer.collector.songs);
    }
    Library library;
    Song* seed;
    Song* sameAlbumFar;
    Song* otherAlbumNear;
};

TEST(MixEngineLegacy, StyleChoosesTheDistance) {
    StyleLibrary fixture;
    // Style 0: the plain acoustic distance, profile or not.
    EXPECT_EQ(fixture.mixAt(0), (std::vector<std::wstring>{L"seed", L"sameAlbumFar", L"otherAlbumNear"}));
    // Style 20: the profile weights ignore value 1, and the profile term (1 x 931^2) is small.
    EXPECT_EQ(fixture.mixAt(20), (std::vector<std::wstring>{L"seed", L"otherAlbumNear", L"sameAlbumFar"}));
    // Style 100: the profile term (1 x 4657^2) outweighs the acoustic part.
    EXPECT_EQ(fixture.mixAt(100), (std::vector<std::wstring>{L"seed", L"sameAlbumFar", L"otherAlbumNear"}));
}

TEST(MixEngineLegacy, SeedWithoutProfileFallsBackToThePlainDistance) {
    Library library;
    std::vector<Song*> songs = library.line(5);
    // Profile weighting needs both a style above 0 and a profile, from the seed or passed in. Each
    // of the three calls changes one of these: no profile at all, a profile passed in, then the
    // same profile at style 0.
    std::unique_ptr<SongDistance> distance(createDistance(songs[2], 20, nullptr));
    EXPECT_EQ(distance->debug(), "BasicSongDistance");
    std::unique_ptr<Profile> given(profileOf({1.0}));
    distance.reset(createDistance(songs[2], 20, given.get()));
    EXPECT_EQ(distance->debug(), "DistanceWithProfile");
    distance.reset(createDistance(songs[2], 0, given.get()));
    EXPECT_EQ(distance->debug(), "BasicSongDistance");

    MixEngine mixer;
    mixer.add(library.engine.get());
    std::vector<MusicData*> seeds{songs[2]};
    mixer.mix(seeds, nullptr, 50, 0, 3, sizeInSongs, false, 0, 0);
    // Even at style 50 the order is that of the plain distance, with s1 and s3 tied and the
    // earlier one first.
    EXPECT_EQ(titlesOf(mixer.collector.songs), (std::vector<std::wstring>{L"s2", L"s1", L"s3"}));
}

struct SizeCase {
    int amount;
    int unit;
    int expected;
};

TEST(MixEngineLegacy, SizeInTracksMinutesAndMegabytes) {
    // Songs are taken while they still fit, so a limit is not exceeded by the last one. In 12
    // megabytes three songs take 12,000,000 bytes, and a fourth would need 16,000,000 of the
    // 12,582,912 there are.
    const SizeCase cases[] = {
        {4, sizeInSongs, 4},
        {10, sizeInMinutes, 3},   // 200-second songs: 600 seconds hold three
        {9, sizeInMinutes, 2},    // 540 seconds: a third song does not fit
        {12, sizeInMegabytes, 3}, // 4,000,000-byte songs in 12,582,912 bytes
        {0, sizeInSongs, 0},
    };
    for (const SizeCase& c : cases) {
        Library library;
        std::vector<Song*> songs = library.line(20);
        MixEngine mixer;
        mixer.add(library.engine.get());
        std::vector<MusicData*> seeds{songs[0]};
        mixer.mix(seeds, nullptr, 0, 0, c.amount, c.unit, false, 0, 0);
        EXPECT_EQ(static_cast<int>(mixer.collector.songs.size()), c.expected) << c.amount << " unit " << c.unit;
        // The size cuts the far end of the ranking: the seed, at distance 0, comes first and its
        // neighbours follow in order.
        for (int i = 0; i < c.expected; ++i) EXPECT_EQ(mixer.collector.songs[static_cast<size_t>(i)], songs[static_cast<size_t>(i)]);
    }
}

TEST(MixEngineLegacy, ArtistSpacingDefersASongUntilItFits) {
    Library library;
    library.add({L"seed", 0, L"A"});
    library.add({L"a2", 1, L"A"});
    library.add({L"b1", 2, L"B"});
    library.add({L"Seed!", 3, L"A"});  // a copy of the seed: same artist, same title apart from punctuation
    library.add({L"c1", 4, L"C"});
    library.add({L"b2", 5, L"B"});
    library.add({L"d1", 6, L"D"});
    MixEngine mixer;
    mixer.add(library.engine.get());
    std::vector<MusicData*> seeds{library.byTitle(L"seed")};
    // With a spacing of 2 songs, an artist may return once two songs by others stand in between.
    // After seed, b1 and c1 the last two are by B and C, so A is free again and B is not. d1 then
    // takes the fifth and last place, so b2 does not get another turn.
    mixer.mix(seeds, nullptr, 0, 0, 5, sizeInSongs, false, 2, sizeInSongs);
    EXPECT_EQ(ruleNames(mixer.collector),
              (std::vector<std::wstring>{L"DuplicateArtistRejector", L"DuplicateSongRejector"}));
    // a2 waits in the deferred list and takes the turn of b2, which is too
    // close to b1; the seed's copy never comes.
    EXPECT_EQ(titlesOf(mixer.collector.songs), (std::vector<std::wstring>{L"seed", L"b1", L"c1", L"a2", L"d1"}));
}

TEST(MixEngineLegacy, VarietyDropsSongsForGoodButNeverAKeptSeed) {
    Library library;
    std::vector<Song*> songs = library.line(200);
    std::vector<MusicData*> seeds{songs[0]};
    // Calls srand itself, so each mix starts from the same point of rand whatever ran before it.
    // The mixer is returned whole because the tests look at its rules and deferred songs as well
    // as its titles.
    auto run = [&](int variety, bool keepSeeds, unsigned int seed) {
        std::srand(seed);
        auto mixer = std::make_unique<MixEngine>();
        mixer->add(library.engine.get());
        mixer->mix(seeds, nullptr, 0, variety, 10, sizeInSongs, keepSeeds, 0, 0);
        return mixer;
    };

    auto plain = run(0, false, 1);
    EXPECT_EQ(ruleNames(plain->collector), std::vector<std::wstring>{L"DuplicateSongRejector"});
    EXPECT_EQ(plain->collector.songs.size(), 10u);

    auto varied = run(1, false, 1);
    EXPECT_EQ(ruleNames(varied->collector),
              (std::vector<std::wstring>{L"RandomRejector", L"DuplicateSongRejector"}));
    // Still full: the places of dropped songs go to songs further down the ranking, of which 200
    // leave plenty.
    EXPECT_EQ(varied->collector.songs.size(), 10u);
    EXPECT_TRUE(varied->collector.deferred.empty());  // dropped for good
    EXPECT_NE(titlesOf(varied->collector.songs), titlesOf(plain->collector.songs));
    // The same seed of rand gives the same mix.
    EXPECT_EQ(titlesOf(run(1, false, 1)->collector.songs), titlesOf(varied->collector.songs));

    // Variety 999 drops nearly everything, but a kept seed stays.
    auto kept = run(999, true, 2);
    // A kept seed is listed as preserved, which exempts it from the random rule that at this
    // variety leaves the mix short of ten songs.
    EXPECT_EQ(kept->collector.preserved, std::vector<Song*>{songs[0]});
    ASSERT_FALSE(kept->collector.songs.empty());
    EXPECT_EQ(kept->collector.songs.front(), songs[0]);
    EXPECT_LT(kept->collector.songs.size(), 10u);
}

// With more than one seed the random rule belongs to the sub-mix of each seed and the duplicate
// rule to the main collector. A song found by two sub-mixes can only be recognised as a repeat
// where they meet.
TEST(MixEngineLegacy, SeveralSeedsMixEachSeedAndMergeInRandomOrder) {
    Library library;
    std::vector<Song*> songs = library.line(100);
    std::vector<MusicData*> seeds{songs[10], songs[12]};
    auto run = [&](int variety, unsigned int seed) {
        std::srand(seed);
        auto mixer = std::make_unique<MixEngine>();
        mixer->add(library.engine.get());
        mixer->mix(seeds, nullptr, 0, variety, 5, sizeInSongs, false, 0, 0);
        return mixer;
    };
    auto first = run(3, 7);
    // The main collector has no random rule of its own.
    EXPECT_EQ(ruleNames(first->collector), std::vector<std::wstring>{L"DuplicateSongRejector"});
    // Both the random rule and the order of merging must repeat for this to hold, so each run
    // restarts rand.
    EXPECT_EQ(titlesOf(run(3, 7)->collector.songs), titlesOf(first->collector.songs));

    auto plain = run(0, 7);
    ASSERT_EQ(plain->collector.songs.size(), 5u);
    // Both sub-mixes find s11: it is offered twice and kept once.
    std::vector<Song*> sorted = plain->collector.songs;
    // Sorts by address, which means nothing as an order but puts two copies of one song side by
    // side for the search below.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (Song* song : plain->collector.songs) {
        int position = song->values[0] / 100;
        // Five songs round s10 are s8 to s12, and five round s12 are s10 to s14, hence the bounds.
        EXPECT_TRUE(position >= 8 && position <= 14) << position;
    }

    // The random rule of each sub-mix drops nearly everything.
    EXPECT_LT(run(999, 7)->collector.songs.size(), 5u);
}

TEST(MixEngineLegacy, NoSeedGivesAnEmptyMix) {
    Library library;
    library.line(10);
    std::vector<MusicData*> none;
    MixEngine legacy;
    legacy.add(library.engine.get());
    legacy.mix(none, nullptr, 20, 2, 10, sizeInSongs, true, 2, sizeInSongs);
    EXPECT_TRUE(legacy.collector.songs.empty());

    // The recipe form goes through a different overload of mix, so it needs its own check that no
    // seeds, even with keepSeeds and a spacing set, give an empty mix.
    MixEngine recipe;
    recipe.add(library.engine.get());
    recipe.mix(library.engine.get(), none, nullptr, nullptr, 10, sizeInSongs, true, 2, sizeInSongs);
    EXPECT_TRUE(recipe.collector.songs.empty());
}

// Each song is ranked by its nearest seed: c2 is 2 from A, c103 is 3 from B, c96 is 4 from B and
// c5 is 5 from A. c50 is 50 from both and would be the seventh song of six. Each song has its own
// artist, so the spacing rule is present but moves nothing.
TEST(MixEngineRecipe, WithoutARecipeOneDistanceCoversEverySeed) {
    Library library;
    Song* near = library.add({L"A", 0, L"one"});
    Song* far = library.add({L"B", 100, L"two"});
    library.add({L"c2", 2, L"three"});
    library.add({L"c103", 103, L"four"});
    library.add({L"c96", 96, L"five"});
    library.add({L"c5", 5, L"six"});
    library.add({L"c50", 50, L"seven"});
    std::vector<MusicData*> seeds{near, far};
    MixEngine mixer;
    mixer.add(library.engine.get());
    mixer.mix(library.engine.get(), seeds, nullptr, nullptr, 6, sizeInSongs, true, 1, sizeInSongs);
    EXPECT_EQ(ruleNames(mixer.collector),
              (std::vector<std::wstring>{L"DuplicateArtistRejector", L"DuplicateSongRejector"}));
    EXPECT_EQ(mixer.collector.preserved, (std::vector<Song*>{near, far}));
    ASSERT_NE(mixer.context, nullptr);
    EXPECT_EQ(mixer.context->seeds, seeds);
    std::vector<std::wstring> titles = titlesOf(mixer.collector.songs);
    ASSERT_EQ(titles.size(), 6u);
    // Both seeds lie at distance 0, so which comes first is left open: the leading two are sorted
    // and the rest must stand in exact order.
    std::sort(titles.begin(), titles.begin() + 2);
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"A", L"B", L"c2", L"c103", L"c96", L"c5"}));
}

// A mix of many seeds is scored a batch at a time while the batch before is
// offered: the questions whether it was cancelled stay on the mixing
// thread, a cancel stops what is left, and a failure while the next batch
// is being scored leaves nothing running.
class ThreadRecordingListener : public CancellingListener {
public:
    // The mutex is there for the case the test is meant to catch: a question from a scoring thread
    // would otherwise race on the set. The thread is noted before the throw, so a question that
    // fails is recorded too.
    bool isCanceled(void* ctx) override {
        std::lock_guard<std::mutex> hold(lock);
        threads.insert(std::this_thread::get_id());
        // The count does not go up on a throw, so with throwAt at 1 the first question is answered
        // and the second and every later one fails.
        if (throwAt >= 0 && questions >= throwAt) throw "listener failed";
        ++questions;
        return CancellingListener::isCanceled(ctx);
    }
    std::mutex lock;
    std::set<std::thread::id> threads;
    int questions = 0;
    int throwAt = -1;
};

TEST(MixEngineManySeeds, BatchesScoredBesideTheOfferingAskOnlyOnTheMixingThread) {
    ThreadRecordingListener listener;
    Library library(&listener);
    std::vector<Song*> songs = library.line(3000);
    std::vector<MusicData*> seeds;
    // Every seventh of 3000 songs gives 429 seeds.
    for (size_t i = 0; i < songs.size(); i += 7) seeds.push_back(songs[i]);
    // Two scoring threads: batches of a few hundred seeds, so several, every
    // sub-mix made before the merge.
    setScoringThreads(2);
    setLazyMerge(false);
    // These settings belong to the process, not to a mixer. A destructor puts them back even if
    // the test is left early, so later tests do not inherit two threads and the eager merge.
    struct Restore {
        ~Restore() {
            setScoringThreads(0);
            setLazyMerge(true);
        }
    } restore;

    MixEngine whole;
    whole.add(library.engine.get());
    whole.mix(seeds, nullptr, 0, 0, 50, sizeInSongs, false, 0, 0);
    EXPECT_EQ(whole.collector.songs.size(), 50u);
    EXPECT_EQ(listener.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    // Copied now because the listener goes on counting in the cancelled mix. The points of failure
    // below are taken from the length of this complete run.
    const int questions = listener.questions;
    EXPECT_GT(questions, static_cast<int>(seeds.size()));

    // Cancelled at once: every sub-mix after stays empty.
    listener.allowed = 0;
    MixEngine cancelled;
    cancelled.add(library.engine.get());
    cancelled.mix(seeds, nullptr, 0, 0, 50, sizeInSongs, false, 0, 0);
    EXPECT_TRUE(cancelled.collector.songs.empty());

    // Failing part way through, while later batches are being scored.
    for (int at : {1, questions / 3, questions - 2}) {
        // Starts the count again and lifts the cancel of the mix before, so that the throw is what
        // ends this one.
        listener.questions = 0;
        listener.allowed = -1;
        listener.throwAt = at;
        MixEngine failing;
        failing.add(library.engine.get());
        // The mixer is destroyed at the end of each round, so mix may not return while a batch is
        // still being scored on its behalf.
        EXPECT_NO_THROW(failing.mix(seeds, nullptr, 0, 0, 50, sizeInSongs, false, 0, 0)) << at;
    }
    // The set was not cleared in between, so this covers the cancelled and the failing mixes as
    // well as the complete one.
    EXPECT_EQ(listener.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Throws from the listener, in the middle of scoring.
class ThrowingListener : public enginetest::RecordingListener {
public:
    // Throws a string literal, which is not a std::exception: a handler for that type alone would
    // let it through.
    bool isCanceled(void*) override { throw "listener failed"; }
};

TEST(MixEngineFailures, BothMixesCatchWhatTheyCallAndKeepWhatWasCollected) {
    ThrowingListener listener;
    Library library(&listener);
    std::vector<Song*> songs = library.line(5);
    std::vector<MusicData*> seeds{songs[0]};
    MixEngine legacy;
    legacy.add(library.engine.get());
    // Put there before mixing, so the check below can tell a collector left as it was from one
    // that was cleared or partly filled by the failed mix.
    legacy.collector.songs.push_back(songs[4]);
    EXPECT_NO_THROW(legacy.mix(seeds, nullptr, 0, 0, 3, sizeInSongs, false, 0, 0));
    EXPECT_EQ(legacy.collector.songs, std::vector<Song*>{songs[4]});

    MixEngine recipe;
    recipe.add(library.engine.get());
    EXPECT_NO_THROW(recipe.mix(library.engine.get(), seeds, nullptr, nullptr, 3, sizeInSongs, false, 0, 0));
    EXPECT_TRUE(recipe.collector.songs.empty());
    // The context has to let go of the collector on the way out of a failure too, not just after a
    // complete mix.
    EXPECT_EQ(recipe.context->collector, nullptr);
}

struct ProfileLibrary {
    // Bare and Album Three are left without a profile: the walk over everything meets them, but a
    // mix has nothing to measure them by.
    ProfileLibrary() {
        library.add({L"a", 0, L"Near", L"Album One"});
        library.add({L"b", 0, L"Far", L"Album Two"});
        library.add({L"c", 0, L"Bare", L"Album Three"});
        library.artist(L"Near")->profile = profileOf({1.0});
        library.artist(L"Far")->profile = profileOf({5.0});
        library.album(L"Album One")->profile = profileOf({0.0, 2.0});
        library.album(L"Album Two")->profile = profileOf({3.0});
    }
    // The association comes back without its type, so the profile type has to be checked before
    // each cast. Anything else becomes a question mark, which keeps the number of names equal to
    // the number of providers.
    std::vector<std::wstring> names(const std::vector<ProfileProvider*>& providers) {
        std::vector<std::wstring> out;
        for (ProfileProvider* provider : providers) {
            if (provider->getProfileType() == Profile::artistType)
                out.push_back(static_cast<Artist*>(provider->getProfileAssociation())->name);
            else if (provider->getProfileType() == Profile::albumType)
                out.push_back(static_cast<Album*>(provider->getProfileAssociation())->name);
            else
                out.push_back(L"?");
        }
        return out;
    }
    Library library;
};

TEST(ProfileMixEngine, WalksOnlyTheKindsAddedInTheirOrder) {
    ProfileLibrary fixture;
    ProfileMixEngine mixer;
    mixer.add(fixture.library.engine.get());
    mixer.addSource(Profile::albumType);
    mixer.addSource(7);  // names no list
    mixer.addSource(Profile::artistType);
    std::vector<ProfileProvider*> walked;
    mixer.resetProfiles();
    while (ProfileProvider* provider = mixer.nextProfile()) walked.push_back(provider);
    // Within a kind the order is by name and not by adding: Bare, Far, Near, although Near was
    // added first. Albums come before artists because their source was added first.
    EXPECT_EQ(fixture.names(walked), (std::vector<std::wstring>{L"Album One", L"Album Three", L"Album Two",
                                                                L"Bare", L"Far", L"Near"}));
    walked.clear();
    mixer.resetProfiles();
    while (ProfileProvider* provider = mixer.nextValidProfile(nullptr)) walked.push_back(provider);
    // The same walk without the two that have no profile. The null filter turns nothing else away.
    EXPECT_EQ(fixture.names(walked), (std::vector<std::wstring>{L"Album One", L"Album Two", L"Far", L"Near"}));
}

TEST(ProfileMixEngine, OneSeedMixesByProfileDistance) {
    ProfileLibrary fixture;
    ProfileMixEngine mixer;
    mixer.add(fixture.library.engine.get());
    mixer.addSource(Profile::artistType);
    mixer.addSource(Profile::albumType);
    std::vector<ProfileProvider*> seeds{fixture.library.artist(L"Near")};
    // A value one profile lacks counts as 0: Near has only 1.0, so against Album One (0 and 2) the
    // differences are 1 and 2, giving 1 + 4 = 5. With 3 places, Far at 16 is left out.
    mixer.mix(seeds, nullptr, 0, 3, true);
    EXPECT_EQ(mixer.collector.preserved, seeds);
    // Near 0, Album One 1 + 4, Album Two 4, Far 16.
    EXPECT_EQ(fixture.names(mixer.collector.providers),
              (std::vector<std::wstring>{L"Near", L"Album Two", L"Album One"}));
}

TEST(ProfileMixEngine, SeveralSeedsMergeWithoutRules) {
    ProfileLibrary fixture;
    ProfileMixEngine mixer;
    mixer.add(fixture.library.engine.get());
    mixer.addSource(Profile::artistType);
    std::vector<ProfileProvider*> seeds{fixture.library.artist(L"Near"), fixture.library.artist(L"Far")};
    std::srand(5);
    // Unlike the song mix, this one adds no duplicate rule, and with several seeds the variety of
    // 9 puts no random rule on the main collector either.
    mixer.mix(seeds, nullptr, 9, 4, false);
    EXPECT_TRUE(mixer.collector.rejectors.empty());
    // Each sub-mix finds both artists; nothing removes the repeats.
    EXPECT_EQ(mixer.collector.providers.size(), 4u);
}

}  // namespace
