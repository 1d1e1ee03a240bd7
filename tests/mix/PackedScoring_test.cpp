// The packed scoring must give the songs, in the order, that scoring song by
// song through the distance objects gives.
#include "library/distance/PackedScoring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "foundation/Lock.h"
#include "library/distance/Calibration.h"
#include "library/distance/PackedKernels.h"
#include "library/distance/PackedPass.h"
#include "library/distance/PackedSlack.h"
#include "library/distance/Profile.h"
#include "library/model/Album.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"
#include "mix/MixTestSupport.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"
#include "services/Scheduler.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

struct Shape {
    int songs;
    int albums;
    int artists;
    int genres;
    double spread;       // of the analysis values around 0
    int copies;          // songs given another song's values (equal scores)
    int unanalysed;      // songs without data
    uint32_t seed;
};

std::unique_ptr<Engine> makeLibrary(const Shape& shape) {
    std::mt19937 random(shape.seed);
    auto engine = std::make_unique<Engine>(nullptr, false, false);
    std::normal_distribution<double> value(0.0, shape.spread);
    std::uniform_int_distribution<int> pick(0, shape.songs - 1);
    std::vector<Song*> made;
    for (int s = 0; s < shape.songs; ++s) {
        int album = s % shape.albums;
        Song* song = addSong(*engine, L"Song " + std::to_wstring(s), L"Artist " + std::to_wstring(album % shape.artists),
                             L"Album " + std::to_wstring(album), L"Genre " + std::to_wstring(album % shape.genres),
                             s / shape.albums + 1);
        for (int16_t& v : song->values) v = static_cast<int16_t>(std::clamp(value(random), -32768.0, 32767.0));
        song->flags |= songHasData | songProcessed;
        song->seconds = static_cast<int16_t>(100 + s % 200);
        song->size = 1000000 + s;
        made.push_back(song);
    }
    for (int c = 0; c < shape.copies; ++c) {
        const Song* original = made[static_cast<size_t>(pick(random))];
        Song* copy = made[static_cast<size_t>(pick(random))];
        std::copy(std::begin(original->values), std::end(original->values), copy->values);
    }
    for (int u = 0; u < shape.unanalysed; ++u) made[static_cast<size_t>(pick(random))]->flags &= ~songHasData;
    calibrate(*engine);
    return engine;
}

// Records every offer with its score by the distance.
class Recorder : public SongCollector {
public:
    Recorder(SongDistance& distance, size_t wanted) : distance(distance), wanted(wanted) {}
    bool add(Song* song) override {
        offers.emplace_back(static_cast<double>(distance(song)), song);
        return offers.size() < wanted;
    }
    SongDistance& distance;
    size_t wanted;
    std::vector<std::pair<double, Song*>> offers;
};

// Same scores position by position, and the same songs within each run of
// equal scores.
void expectSameRanking(std::vector<std::pair<double, Song*>> expected, std::vector<std::pair<double, Song*>> actual,
                       const std::string& where) {
    ASSERT_EQ(expected.size(), actual.size()) << where;
    size_t start = 0;
    while (start < expected.size()) {
        size_t end = start + 1;
        while (end < expected.size() && expected[end].first == expected[start].first) ++end;
        for (size_t i = start; i < end; ++i) ASSERT_EQ(expected[i].first, actual[i].first) << where << " at " << i;
        // A run cut off by the end of the offers may hold any of the tied songs.
        if (end < expected.size() || expected.size() < 2) {
            std::sort(expected.begin() + static_cast<std::ptrdiff_t>(start),
                      expected.begin() + static_cast<std::ptrdiff_t>(end));
            std::sort(actual.begin() + static_cast<std::ptrdiff_t>(start),
                      actual.begin() + static_cast<std::ptrdiff_t>(end));
            for (size_t i = start; i < end; ++i)
                ASSERT_EQ(expected[i].second, actual[i].second) << where << " at " << i;
        }
        start = end;
    }
}

// The first `wanted` offers of one seed's mix, scored both ways.
void expectSameOffers(Engine& engine, Song* seed, int style, size_t wanted, const std::string& where) {
    std::unique_ptr<SongDistance> distance(createDistance(seed, style, nullptr));
    Recorder oneByOne(*distance, wanted);
    Recorder packed(*distance, wanted);
    MixEngine mixer;
    mixer.add(&engine);
    mixer.createMixOneByOne(nullptr, *distance, oneByOne);
    mixer.createMix(nullptr, *distance, packed);
    expectSameRanking(oneByOne.offers, packed.offers,
                      where + " style " + std::to_string(style) + " wanted " + std::to_string(wanted));
}

// Distances scored together in one pass (on one thread, then on several)
// offer what each scored alone, song by song, offers; and only songs the
// filter lets through.
void expectPreparedRankAsEachAlone(const std::vector<Engine*>& libraries, GenreFilter* filter,
                                   const std::vector<SongDistance*>& pending, size_t wanted, size_t threadsAfter) {
    for (size_t threads : {size_t{1}, threadsAfter}) {
        setScoringThreads(threads);
        MixEngine mixer;
        for (Engine* library : libraries) mixer.add(library);
        mixer.prepare(filter, pending);
        for (SongDistance* distance : pending) {
            Recorder oneByOne(*distance, wanted);
            Recorder packed(*distance, wanted);
            mixer.createMixOneByOne(filter, *distance, oneByOne);
            mixer.createMix(filter, *distance, packed);
            expectSameRanking(oneByOne.offers, packed.offers,
                              distance->debug() + " on " + std::to_string(threads) + " threads");
            for (const auto& offer : packed.offers)
                EXPECT_TRUE(filter == nullptr || filter->checkSong(*offer.second));
        }
    }
}

class PackedScoring : public ::testing::Test {
protected:
    void TearDown() override {
        setPackedScoring(true);
        setScoringThreads(0);
    }
};

const Shape shapes[] = {
    {40, 6, 4, 3, 4000, 0, 0, 1},
    {700, 90, 40, 12, 4000, 30, 20, 2},
    {2500, 300, 120, 20, 9000, 80, 60, 3},
    {1800, 1800, 1800, 5, 1500, 0, 0, 4},   // no profiles anywhere: one song per album and artist
    {3000, 200, 50, 30, 20000, 200, 100, 5},
};

TEST_F(PackedScoring, RankingMatchesScoringSongBySongForEveryStyleAndManySeeds) {
    const int styles[] = {0, 1, 20, 57, 100, 200};
    std::mt19937 random(77);
    for (const Shape& shape : shapes) {
        auto engine = makeLibrary(shape);
        std::uniform_int_distribution<size_t> pick(0, engine->songs.size() - 1);
        for (int round = 0; round < 6; ++round) {
            Song* seed = engine->songs[pick(random)];
            for (int style : styles) {
                // Enough offers to run past the first bounded set, and a short mix.
                for (size_t wanted : {size_t{12}, size_t{1000}, engine->songs.size() + 1})
                    expectSameOffers(*engine, seed, style, wanted, "library " + std::to_string(shape.seed));
            }
        }
    }
}

TEST_F(PackedScoring, LibrariesLargerThanTwiceTheFirstSetRankAsSongBySong) {
    // Profile-weighted scoring keeps the largest first set: only a library of
    // many thousand songs makes it drop candidates while scoring and scan
    // again for more. Copies give equal scores on both sides of the cuts.
    auto engine = makeLibrary({20000, 1600, 500, 40, 5000, 400, 200, 6});
    std::mt19937 random(78);
    std::uniform_int_distribution<size_t> pick(0, engine->songs.size() - 1);
    for (int round = 0; round < 2; ++round) {
        Song* seed = engine->songs[pick(random)];
        for (int style : {0, 20}) {
            for (size_t wanted : {size_t{12}, size_t{9000}, engine->songs.size() + 1})
                expectSameOffers(*engine, seed, style, wanted, "large library");
        }
    }
}

TEST_F(PackedScoring, ALongRunOfEqualScoresComesOutWhole) {
    // Hundreds of songs share the seed's values: their equal scores run past
    // the part of the candidates sorted first, which must not cut the run.
    auto engine = makeLibrary(shapes[2]);
    Song* seed = engine->songs[1234];
    for (size_t i = 0; i < engine->songs.size(); i += 3)
        std::copy(std::begin(seed->values), std::end(seed->values), engine->songs[i]->values);
    noteAnalysisChange();
    for (int style : {0, 20})
        for (size_t wanted : {size_t{300}, size_t{900}, engine->songs.size() + 1})
            expectSameOffers(*engine, seed, style, wanted, "copies of the seed");
}

TEST_F(PackedScoring, RunsOfNearlyEqualScoresLongerThanASortingStepRankAsSongBySong) {
    // Offered to the end, a dense ranking is sorted in steps of a few
    // thousand candidates, and its nearly equal scores run on through every
    // step: a step cut inside a run keeps only what nothing past the cut
    // may come before. Equal scores past a whole step make it sort more.
    struct Case {
        const char* name;
        Shape shape;
        size_t copiesOfTheSeedEvery;  // 0: none
    };
    const Case cases[] = {
        {"dense scores", {30000, 2000, 300, 20, 20, 3000, 0, 91}, 0},
        {"a run of equal scores longer than a step", {30000, 2000, 300, 20, 9000, 0, 0, 92}, 2},
    };
    for (const Case& c : cases) {
        auto engine = makeLibrary(c.shape);
        Song* seed = engine->songs[4321];
        if (c.copiesOfTheSeedEvery != 0) {
            for (size_t i = 0; i < engine->songs.size(); i += c.copiesOfTheSeedEvery)
                std::copy(std::begin(seed->values), std::end(seed->values), engine->songs[i]->values);
            noteAnalysisChange();
        }
        for (int style : {0, 20}) expectSameOffers(*engine, seed, style, engine->songs.size() + 1, c.name);
    }
}

TEST_F(PackedScoring, ManySeedsScoredInOnePassRankAsEachAlone) {
    // Seeds scored in blocks, the blocks spread over the threads, each seed
    // with its own weights; one thread and several must rank alike.
    auto engine = makeLibrary(shapes[2]);
    GenreFilter filter;
    std::vector<const Genre*> allowed(engine->genres.begin(), engine->genres.begin() + 7);
    filter.setGenres(allowed);
    std::vector<std::unique_ptr<SongDistance>> distances;
    std::vector<SongDistance*> pending;
    const int styles[] = {20, 0, 120};
    for (size_t i = 3; i < engine->songs.size(); i += 61) {
        distances.emplace_back(createDistance(engine->songs[i], styles[i % 3], nullptr));
        pending.push_back(distances.back().get());
    }
    ASSERT_GT(pending.size(), 32u);
    expectPreparedRankAsEachAlone({engine.get()}, &filter, pending, 600, 3);
}

TEST_F(PackedScoring, SeedsOverSeveralLibrariesRankAsSongBySong) {
    // Rows and profiles of two libraries side by side: each row must find
    // its own library's profile parts, and the sampled blocks count across
    // both. Enough seeds weighing by a profile that a task reads the
    // profiles both ways.
    auto first = makeLibrary({1300, 170, 60, 9, 6000, 20, 30, 41});
    auto second = makeLibrary({900, 61, 23, 7, 9000, 10, 10, 42});
    // Songs alone on their album and artist have no profile: a seed that
    // weighs by one adds a fixed part for them.
    std::mt19937 random(43);
    std::normal_distribution<double> value(0.0, 9000);
    std::vector<Song*> lone;
    for (int s = 0; s < 120; ++s) {
        const std::wstring name = L"Lone " + std::to_wstring(s);
        Song* song = lone.emplace_back(addSong(*second, name, name, name, L"Genre 0", 1));
        for (int16_t& v : song->values) v = static_cast<int16_t>(std::clamp(value(random), -32768.0, 32767.0));
        song->flags |= songHasData | songProcessed;
    }
    calibrate(*second);
    for (const Song* song : lone) ASSERT_EQ(song->getProfile(), nullptr);
    std::vector<std::unique_ptr<SongDistance>> distances;
    std::vector<SongDistance*> pending;
    for (Engine* library : {first.get(), second.get()})
        for (size_t i = 5; i < library->songs.size(); i += 37) {
            distances.emplace_back(createDistance(library->songs[i], i % 4 == 0 ? 0 : 20, nullptr));
            pending.push_back(distances.back().get());
        }
    ASSERT_GT(pending.size(), 40u);
    expectPreparedRankAsEachAlone({first.get(), second.get()}, nullptr, pending, 400, 4);
}

TEST_F(PackedScoring, ProfilesChangedSinceTheLastMixWeighItsRowsAsTheyAreNow) {
    // Enough seeds weighing by a profile that each task reads the profiles
    // laid out side by side, which are kept from one mix to the next while
    // the profiles stay as they are: after a recalibration they are new.
    auto engine = makeLibrary({1500, 120, 40, 9, 7000, 0, 0, 51});
    auto seedsOf = [&](std::vector<std::unique_ptr<SongDistance>>& distances) {
        std::vector<SongDistance*> pending;
        for (size_t i = 3; pending.size() < 64; i += 23) {
            distances.emplace_back(createDistance(engine->songs[i], 20, nullptr));
            pending.push_back(distances.back().get());
        }
        return pending;
    };
    std::vector<std::unique_ptr<SongDistance>> before;
    expectPreparedRankAsEachAlone({engine.get()}, nullptr, seedsOf(before), 300, 4);
    before.clear();
    for (int round = 0; round < 2; ++round) {
        // Every album's songs move apart: each profile's values change.
        std::mt19937 random(60 + static_cast<uint32_t>(round));
        std::normal_distribution<double> value(0.0, 12000);
        for (Song* song : engine->songs)
            for (int16_t& v : song->values) v = static_cast<int16_t>(std::clamp(value(random), -32768.0, 32767.0));
        noteAnalysisChange();
        calibrate(*engine);
        std::vector<std::unique_ptr<SongDistance>> after;
        expectPreparedRankAsEachAlone({engine.get()}, nullptr, seedsOf(after), 300, 4);
    }
}

// Seeds of a pass of many, over values at the ends of their range and
// profiles of extreme sizes, rank as each does alone.
TEST_F(PackedScoring, ManySeedsRankAsSongBySongAtTheEndsOfTheRange) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::unique_ptr<Engine>>&)> make;
    };
    const Case cases[] = {
        {"seeds near the middle and with copies",
         [](auto& libraries) { libraries.push_back(makeLibrary({2500, 300, 120, 20, 9000, 80, 60, 91})); }},
        {"seeds far from their chunk's middle, among many songs near them",
         [](auto& libraries) {
             auto engine = makeLibrary({3000, 200, 60, 10, 2500, 0, 40, 92});
             std::mt19937 random(92);
             std::uniform_int_distribution<int> offset(-300, 300);
             for (size_t i = 1; i < engine->songs.size(); i += 4)
                 for (int d = 0; d < scoredDimensions; ++d)
                     engine->songs[i]->values[d] =
                         static_cast<int16_t>((d % 2 == 0 ? 31000 - d * 17 : -30000 + d * 23) + offset(random));
             noteAnalysisChange();
             calibrate(*engine);
             libraries.push_back(std::move(engine));
         }},
        {"two libraries, songs without a profile in both",
         [](auto& libraries) {
             libraries.push_back(makeLibrary({1300, 1300, 1300, 9, 6000, 20, 30, 93}));
             libraries.push_back(makeLibrary({900, 61, 23, 7, 9000, 10, 10, 94}));
         }},
        {"a profile too large and one too small for an input",
         [](auto& libraries) {
             auto engine = makeLibrary({2000, 150, 50, 10, 6000, 0, 0, 95});
             Profile* large = engine->songs[10]->album->profile;
             Profile* small = engine->songs[1500]->album->profile;
             ASSERT_NE(large, nullptr);
             ASSERT_NE(small, nullptr);
             ASSERT_NE(large, small);
             large->values[3] = 1e20;
             small->values[5] = 1e-35;
             noteAnalysisChange();
             libraries.push_back(std::move(engine));
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<Engine>> libraries;
        c.make(libraries);
        std::vector<Engine*> rows;
        std::vector<std::unique_ptr<SongDistance>> distances;
        std::vector<SongDistance*> pending;
        const int styles[] = {20, 0, 120, 20};
        for (const auto& library : libraries) {
            rows.push_back(library.get());
            for (size_t i = 5; i < library->songs.size(); i += 53) {
                if (!library->songs[i]->hasData()) continue;
                distances.emplace_back(createDistance(library->songs[i], styles[i % 4], nullptr));
                pending.push_back(distances.back().get());
            }
        }
        ASSERT_GE(pending.size(), 32u) << c.what;
        SCOPED_TRACE(c.what);
        expectPreparedRankAsEachAlone(rows, nullptr, pending, 700, 2);
    }
}

// Whole mixes, with rejectors and the random rule, through both paths.
std::vector<Song*> legacyMix(Engine& engine, std::vector<MusicData*> seeds, GenreFilter* filter, int style,
                             int variety, bool packed, int amount = 25) {
    setPackedScoring(packed);
    std::srand(5);
    std::vector<Song*> result;
    mix(&engine, seeds, result, filter, style, variety, amount, sizeInSongs, seeds.size() == 1, false, 3, sizeInSongs);
    return result;
}

std::vector<Song*> genreMix(Engine& engine, std::vector<const Genre*> genres, int style, bool packed) {
    setPackedScoring(packed);
    std::srand(9);
    std::vector<Song*> result;
    mix(&engine, genres, result, nullptr, style, 0, 30, sizeInMinutes, false, 2, sizeInSongs);
    return result;
}

TEST_F(PackedScoring, WholeMixesAreTheSameSongsInTheSameOrder) {
    // Without copied values no two scores are equal, so the order is fixed.
    for (uint32_t seed : {11u, 12u, 13u}) {
        auto engine = makeLibrary({2000, 250, 80, 15, 6000, 0, 50, seed});
        std::mt19937 random(seed);
        std::uniform_int_distribution<size_t> pick(0, engine->songs.size() - 1);
        for (int round = 0; round < 4; ++round) {
            for (int style : {0, 20, 120}) {
                for (int variety : {0, 3}) {
                    std::vector<MusicData*> one{engine->songs[pick(random)]};
                    EXPECT_EQ(legacyMix(*engine, one, nullptr, style, variety, false),
                              legacyMix(*engine, one, nullptr, style, variety, true));
                    std::vector<MusicData*> four;
                    for (int s = 0; s < 4; ++s) four.push_back(engine->songs[pick(random)]);
                    EXPECT_EQ(legacyMix(*engine, four, nullptr, style, variety, false),
                              legacyMix(*engine, four, nullptr, style, variety, true));
                }
            }
            std::vector<const Genre*> genres{engine->genres[pick(random) % engine->genres.size()]};
            std::vector<Song*> expected = genreMix(*engine, genres, 20, false);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(expected, genreMix(*engine, genres, 20, true));
        }
    }
}

TEST_F(PackedScoring, MixesOfManySeedsAreTheSameAsSongBySong) {
    // More seeds than one pass scores, and more than the library has songs
    // (a long playlist over a small library names each song many times).
    struct Case {
        Shape shape;
        size_t seeds;
        int style;
        int variety;
    };
    const Case cases[] = {
        {{80, 12, 6, 4, 5000, 0, 0, 31}, 300, 20, 0},
        {{80, 12, 6, 4, 5000, 0, 0, 32}, 97, 0, 3},
        {{2000, 250, 80, 15, 6000, 0, 50, 33}, 70, 20, 0},
        {{2000, 250, 80, 15, 6000, 0, 50, 34}, 65, 120, 3},
        {{9000, 700, 200, 20, 6000, 0, 100, 35}, 40, 0, 0},
        {{9000, 700, 200, 20, 6000, 0, 100, 36}, 260, 20, 3},
        // Sub-mixes that turn most songs away (few artists, nine in ten
        // dropped for variety) go far past what a seed's pass kept first.
        {{2500, 300, 6, 10, 6000, 0, 50, 38}, 120, 20, 9},
    };
    for (const Case& c : cases) {
        auto engine = makeLibrary(c.shape);
        std::mt19937 random(c.shape.seed);
        std::uniform_int_distribution<size_t> pick(0, engine->songs.size() - 1);
        std::vector<MusicData*> seeds;
        while (seeds.size() < c.seeds) {
            Song* seed = engine->songs[pick(random)];
            if (seed->hasData()) seeds.push_back(seed);
        }
        const std::string where = "library " + std::to_string(c.shape.seed);
        std::vector<Song*> expected = legacyMix(*engine, seeds, nullptr, c.style, c.variety, false);
        EXPECT_EQ(expected.size(), 25u) << where;
        // Blocks of seeds on one thread and spread over several.
        for (size_t threads : {1u, 4u}) {
            setScoringThreads(threads);
            EXPECT_EQ(expected, legacyMix(*engine, seeds, nullptr, c.style, c.variety, true))
                << where << " on " << threads << " threads";
        }
    }
}

TEST_F(PackedScoring, RankingsOrderedInTheirPassOrLaidOutByRowOfferTheSameOrder) {
    // Deep rankings, with profiles (style 20) and without, many nearly
    // equal scores among them: put in order while offered, in the pass,
    // and scored exactly from the values laid out by row, the same rows in
    // the same order.
    const Shape shape{6000, 400, 90, 12, 3000, 400, 40, 41};
    auto engine = makeLibrary(shape);
    std::vector<Engine*> libraries{engine.get()};
    std::vector<PackedSeed> terms;
    for (int style : {0, 20})
        for (size_t s : {size_t{11}, size_t{2345}, size_t{5999}}) {
            std::unique_ptr<SongDistance> distance(createDistance(engine->songs[s], style, nullptr));
            PackedSeed seed;
            if (PackedSeed::of(*distance, seed)) terms.push_back(seed);
        }
    std::vector<const PackedSeed*> seeds;
    for (const PackedSeed& seed : terms) seeds.push_back(&seed);
    ASSERT_GE(seeds.size(), 4u);
    // Every offer refused after `wanted`, as a sub-mix of that many songs.
    const size_t wanted = 5000;
    auto offers = [&](size_t ordering, bool byRow) {
        auto rows = std::make_shared<PackedRows>(libraries, nullptr);
        if (byRow) rows->layOutByRow();
        std::vector<std::vector<Song*>> offered;
        for (auto& ranking : PackedRanking::start(rows, seeds, 0, engine->songs.size(), ordering)->finish()) {
            SongCollector collector(static_cast<int>(wanted), sizeInSongs);
            ranking->offer(collector);
            offered.push_back(collector.songs);
        }
        return offered;
    };
    const std::vector<std::vector<Song*>> expected = offers(0, false);
    for (const auto& songs : expected) EXPECT_EQ(songs.size(), wanted);
    for (size_t threads : {size_t{1}, size_t{4}}) {
        setScoringThreads(threads);
        EXPECT_EQ(expected, offers(wanted, false)) << threads << " threads, ordered in the pass";
        EXPECT_EQ(expected, offers(0, true)) << threads << " threads, laid out by row";
        EXPECT_EQ(expected, offers(wanted / 2, true)) << threads << " threads, half ordered in the pass, by row";
    }
}

TEST_F(PackedScoring, ValuesLaidOutByRowScoreAsTheCopyDoes) {
    const Shape shape{3000, 200, 50, 30, 20000, 200, 100, 42};
    auto engine = makeLibrary(shape);
    std::vector<Engine*> libraries{engine.get()};
    PackedRows rows(libraries, nullptr);
    std::vector<PackedSeed> seeds;
    for (int style : {0, 20, 120})
        for (size_t s : {size_t{7}, size_t{1234}, size_t{2999}}) {
            std::unique_ptr<SongDistance> distance(createDistance(engine->songs[s], style, nullptr));
            PackedSeed terms;
            if (PackedSeed::of(*distance, terms)) seeds.push_back(terms);
        }
    ASSERT_GE(seeds.size(), 6u);
    uint32_t rowCount = 0;
    for (const auto& chunk : rows.copies().front()->chunks) rowCount += chunk->rows;
    ASSERT_GT(rowCount, 2000u);
    std::vector<std::vector<long double>> before;
    for (const PackedSeed& seed : seeds)
        for (uint32_t row = 0; row < rowCount; ++row) before.push_back({rows.exactScore(seed, row)});
    rows.layOutByRow();
    size_t at = 0;
    for (const PackedSeed& seed : seeds) {
        std::vector<std::vector<long double>> parts;
        for (uint32_t row = 0; row < rowCount; ++row, ++at) {
            ASSERT_EQ(before[at][0], rows.exactScore(seed, row)) << "row " << row;
            // The profile parts kept per profile give the same sum.
            ASSERT_EQ(before[at][0], rows.exactScore(seed, row, &parts)) << "row " << row;
        }
    }
}

TEST_F(PackedScoring, NearScoresLieWithinTheirSlackOfTheExactOnes) {
    // A dense ranking orders its rows by near scores wherever they stand
    // further apart than the slack: the whole order rests on this bound.
    // Profile weights scaled down put the squares below double's normal
    // range, where only the absolute slack holds.
    const Shape shape{3000, 200, 50, 30, 20000, 200, 100, 43};
    auto engine = makeLibrary(shape);
    std::vector<Engine*> libraries{engine.get()};
    PackedRows rows(libraries, nullptr);
    uint32_t rowCount = 0;
    for (const auto& chunk : rows.copies().front()->chunks) rowCount += chunk->rows;
    struct Case {
        int style;
        double weightScale;
        bool byRow;
    };
    const Case cases[] = {{0, 1, false}, {20, 1, false}, {120, 1, true}, {20, 1e-160, false}, {120, 1e-3, true}};
    for (const Case& c : cases) {
        if (c.byRow) rows.layOutByRow();
        for (size_t s : {size_t{7}, size_t{1234}, size_t{2999}}) {
            std::unique_ptr<SongDistance> distance(createDistance(engine->songs[s], c.style, nullptr));
            PackedSeed seed;
            ASSERT_TRUE(PackedSeed::of(*distance, seed));
            for (double& weight : seed.profile.values) weight *= c.weightScale;
            std::vector<std::vector<long double>> parts;
            size_t compared = 0;
            for (uint32_t row = 0; row < rowCount; ++row) {
                const double near = rows.nearScore(seed, row, &parts);
                const long double exact = rows.exactScore(seed, row, &parts);
                const std::string where = "style " + std::to_string(c.style) + ", scale " +
                                          std::to_string(c.weightScale) + ", row " + std::to_string(row);
                ASSERT_FALSE(std::isnan(near)) << where;
                if (exact > mixScoreLimit) {
                    // The exact sum stops early there; the ranking scores such rows exactly.
                    ASSERT_GE(near, packed::scoreCutoff * (1 - packed::nearRelativeSlack)) << where;
                    continue;
                }
                ASSERT_TRUE(packed::nearMayStraddle(near, static_cast<double>(exact))) << where;
                ++compared;
            }
            EXPECT_GT(compared, 0u) << "style " << c.style;
            // A profile part not kept per profile is not worked out near.
            if (seed.withProfile) {
                EXPECT_TRUE(std::isnan(rows.nearScore(seed, 5, nullptr)));
            }
        }
    }
}

TEST_F(PackedScoring, RecipeMixesOfManySeedsAreTheSameAsSongBySong) {
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("recipes.xml"), std::string("<recipes><recipe name=\"Plain\"/></recipes>"));
    RecipeBook book;
    ASSERT_TRUE(book.load(dir.file("recipes.xml").c_str()));
    Recipe* recipe = book.getRecipe(L"Plain");
    ASSERT_NE(recipe, nullptr);
    auto engine = makeLibrary({6000, 500, 150, 20, 6000, 0, 80, 37});
    std::mt19937 random(37);
    std::uniform_int_distribution<size_t> pick(0, engine->songs.size() - 1);
    std::vector<MusicData*> seeds;
    while (seeds.size() < 150) {
        Song* seed = engine->songs[pick(random)];
        if (seed->hasData()) seeds.push_back(seed);
    }
    auto recipeMix = [&](bool packed) {
        setPackedScoring(packed);
        std::srand(5);
        std::vector<Song*> result;
        mix(engine.get(), seeds, result, nullptr, recipe, 25, sizeInSongs, false, false, 3, sizeInSongs);
        return result;
    };
    const std::vector<Song*> expected = recipeMix(false);
    EXPECT_EQ(expected.size(), 25u);
    for (size_t threads : {1u, 4u}) {
        setScoringThreads(threads);
        EXPECT_EQ(expected, recipeMix(true)) << "on " << threads << " threads";
    }
}

// The packed copy after songs change one by one, each change named, mixes
// as song by song does; a whole-library mix of a genre takes its songs in
// library order either way.
TEST_F(PackedScoring, ChangesNamingTheirSongReachTheNextMix) {
    auto engine = makeLibrary({9000, 700, 200, 20, 5000, 0, 300, 41});
    Song* seed = engine->songs[4321];
    ASSERT_TRUE(seed->hasData());
    auto firstUnanalysed = [&] {
        for (Song* song : engine->songs)
            if (!song->hasData()) return song;
        return static_cast<Song*>(nullptr);
    };
    auto nearSeed = [&](Song* song, int offset) {
        std::copy(std::begin(seed->values), std::end(seed->values), song->values);
        song->values[1] = static_cast<int16_t>(song->values[1] + offset);
    };
    struct Change {
        const char* what;
        std::function<Song*()> make;  // the song that must be in the seed's mix after, or null
    };
    const Change changes[] = {
        {"a song analysed anew",
         [&] {
             Song* song = firstUnanalysed();
             nearSeed(song, 3);
             song->flags |= songHasData;
             noteAnalysisChange(song);
             return song;
         }},
        {"an analysed song's values changed",
         [&] {
             Song* song = engine->songs[17];
             nearSeed(song, -2);
             noteAnalysisChange(song);
             return song;
         }},
        {"a song that lost its analysis",
         [&] {
             engine->songs[17]->flags &= ~songHasData;
             noteAnalysisChange(engine->songs[17]);
             return static_cast<Song*>(nullptr);
         }},
        {"a song removed",
         [&] {
             Song* nearest = legacyMix(*engine, {seed}, nullptr, 0, 0, true).at(1);
             engine->remove(nearest, nullptr);
             return static_cast<Song*>(nullptr);
         }},
        {"a song added with its analysis",
         [&] {
             // First of the library by its name, and in the seed's genre.
             Song* song = addSong(*engine, L"Added", L"Artist 3", L"Album 3", seed->genre->name);
             nearSeed(song, 1);
             song->flags |= songHasData;
             noteAnalysisChange(song);
             return song;
         }},
        {"a song moved to another album and genre",
         [&] {
             Song* song = engine->songs[5000];
             song->setAlbum(engine->albums[3]);
             song->genre = seed->genre;
             nearSeed(song, 4);
             noteAnalysisChange(song);
             return song;
         }},
    };
    for (const Change& change : changes) {
        legacyMix(*engine, {seed}, nullptr, 20, 0, true);  // the copy is current before the change
        Song* expectedIn = change.make();
        for (int style : {0, 20}) {
            std::vector<Song*> expected = legacyMix(*engine, {seed}, nullptr, style, 0, false);
            EXPECT_EQ(expected, legacyMix(*engine, {seed}, nullptr, style, 0, true))
                << change.what << " style " << style;
            if (expectedIn != nullptr) {
                EXPECT_NE(std::find(expected.begin(), expected.end(), expectedIn), expected.end()) << change.what;
            }
            std::vector<MusicData*> four{seed, engine->songs[10], engine->songs[3000], engine->songs[8000]};
            EXPECT_EQ(legacyMix(*engine, four, nullptr, style, 3, false),
                      legacyMix(*engine, four, nullptr, style, 3, true))
                << change.what << " style " << style;
        }
        std::vector<const Genre*> genres{seed->genre};
        EXPECT_EQ(genreMix(*engine, genres, 20, false), genreMix(*engine, genres, 20, true)) << change.what;
    }
}

TEST_F(PackedScoring, ACopyAfterOneSongChangedSharesTheChunksThatDoNotHoldIt) {
    auto engine = makeLibrary({9000, 700, 200, 20, 5000, 0, 300, 42});
    auto before = engine->analysisIndex.snapshot(*engine);
    ASSERT_EQ(before->chunks.size(), 3u);

    // Newly analysed: its row goes at the end.
    Song* analysed = nullptr;
    for (Song* song : engine->songs)
        if (!song->hasData()) analysed = song;
    ASSERT_NE(analysed, nullptr);
    analysed->flags |= songHasData;
    noteAnalysisChange(analysed);
    auto after = engine->analysisIndex.snapshot(*engine);
    EXPECT_EQ(after->chunks[0], before->chunks[0]);
    EXPECT_EQ(after->chunks[1], before->chunks[1]);
    EXPECT_NE(after->chunks[2], before->chunks[2]);
    EXPECT_EQ(before->chunks[2]->rows + 1, after->chunks[2]->rows);
    EXPECT_EQ(after->profiles, before->profiles);

    // Removed: only the chunk that held its row changes.
    Song* removed = engine->songs[5];
    ASSERT_TRUE(removed->hasData());
    ASSERT_TRUE(engine->remove(removed, nullptr));
    auto later = engine->analysisIndex.snapshot(*engine);
    EXPECT_NE(later->chunks[0], after->chunks[0]);
    EXPECT_EQ(later->chunks[1], after->chunks[1]);
    EXPECT_EQ(later->chunks[2], after->chunks[2]);
    EXPECT_EQ(later->libraryOrder->size(), after->libraryOrder->size() - 1);

    // Nothing changed: the same copy.
    EXPECT_EQ(engine->analysisIndex.snapshot(*engine), later);
    // A change that names no song: a copy of its own.
    noteAnalysisChange();
    auto rebuilt = engine->analysisIndex.snapshot(*engine);
    EXPECT_NE(rebuilt->chunks[1], later->chunks[1]);
}

// Songs album by album in library order, as a library sorted by folder has
// them; each album's songs share its artist. Some songs wait for analysis.
std::unique_ptr<Engine> makeAlbumOrderedLibrary(int songs, int perAlbum, int albumsPerArtist, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> value(0.0, 5000.0);
    auto engine = std::make_unique<Engine>(nullptr, false, false);
    for (int s = 0; s < songs; ++s) {
        const int album = s / perAlbum;
        std::wstring number = std::to_wstring(s);
        number.insert(0, 6 - number.size(), L'0');
        Song* song = addSong(*engine, L"Song " + number, L"Artist " + std::to_wstring(album / albumsPerArtist),
                             L"Album " + std::to_wstring(album), L"Genre " + std::to_wstring(album % 9),
                             s % perAlbum + 1);
        for (int16_t& v : song->values) v = static_cast<int16_t>(std::clamp(value(random), -30000.0, 30000.0));
        song->seconds = static_cast<int16_t>(100 + s % 200);
        song->size = 1000000 + s;
        if (s % 13 != 5) song->flags |= songHasData | songProcessed;
    }
    calibrate(*engine);
    return engine;
}

// Row by row in library order: the same songs, values and profile values.
void expectSameCopy(const PackedAnalysis& expected, const PackedAnalysis& actual, const std::string& where) {
    ASSERT_EQ(expected.libraryOrder->size(), actual.libraryOrder->size()) << where;
    auto chunkOf = [](const PackedAnalysis& packed, uint32_t row) -> const PackedChunk& {
        return *packed.chunks[row / PackedChunk::capacity];
    };
    for (size_t i = 0; i < expected.libraryOrder->size(); ++i) {
        const uint32_t e = (*expected.libraryOrder)[i];
        const uint32_t a = (*actual.libraryOrder)[i];
        ASSERT_EQ(expected.songAt(e), actual.songAt(a)) << where << " at " << i;
        const PackedChunk& ec = chunkOf(expected, e);
        const PackedChunk& ac = chunkOf(actual, a);
        const uint32_t er = e % PackedChunk::capacity;
        const uint32_t ar = a % PackedChunk::capacity;
        for (int d = 0; d < scoredDimensions; ++d)
            ASSERT_EQ(ec.value(er, d), ac.value(ar, d)) << where << " at " << i << " dimension " << d;
        ASSERT_EQ(ec.genreOf[er], ac.genreOf[ar]) << where << " at " << i;
        const uint32_t ep = ec.profileOf[er];
        const uint32_t ap = ac.profileOf[ar];
        ASSERT_EQ(ep == PackedAnalysis::noProfile, ap == PackedAnalysis::noProfile) << where << " at " << i;
        if (ep != PackedAnalysis::noProfile) {
            const Profile& ef = (*expected.profiles)[ep];
            const Profile& af = (*actual.profiles)[ap];
            ASSERT_EQ(ef.samples, af.samples) << where << " at " << i;
            ASSERT_TRUE(std::equal(std::begin(ef.values), std::end(ef.values), std::begin(af.values)))
                << where << " at " << i;
        }
    }
}

// An analysis lands as the analysis jobs land it: the song's values and flag,
// then its artists and album recalibrated. The copy is updated in the chunks
// that hold the album's and artist's songs and mixes as one built anew.
TEST_F(PackedScoring, AnAnalysisLandingWithItsAlbumAndArtistUpdatesTheCopyInPlace) {
    auto engine = makeAlbumOrderedLibrary(40000, 8, 5, 61);
    std::vector<Song*> waiting;
    for (Song* song : engine->songs)
        if (!song->hasData()) waiting.push_back(song);
    ASSERT_GE(waiting.size(), 3000u);
    // Songs a third apart, and every song of one album still without a profile.
    std::vector<Song*> landing;
    for (size_t i = 0; i < waiting.size(); i += waiting.size() / 16) landing.push_back(waiting[i]);
    Album* bare = engine->songs[800]->album;
    for (Song* song : bare->songs) {
        song->flags &= ~songHasData;
        noteAnalysisChange(song);
    }
    bare->calibrate(*engine);
    ASSERT_EQ(bare->profile, nullptr);
    for (Song* song : bare->songs) landing.push_back(song);

    std::mt19937 random(62);
    std::normal_distribution<double> value(0.0, 5000.0);
    auto before = engine->analysisIndex.snapshot(*engine);
    for (size_t n = 0; n < landing.size(); ++n) {
        Song* song = landing[n];
        const std::string where = "landing " + std::to_string(n);
        std::map<const Song*, uint32_t> rowOf;
        for (size_t c = 0; c < before->chunks.size(); ++c)
            for (uint32_t r = 0; r < before->chunks[c]->rows; ++r)
                rowOf[before->chunks[c]->songs[r]] = static_cast<uint32_t>(c * PackedChunk::capacity + r);

        for (int16_t& v : song->values) v = static_cast<int16_t>(std::clamp(value(random), -30000.0, 30000.0));
        song->flags |= songHasData;
        noteAnalysisChange(song);
        recalibrateSongGroups(engine.get(), song);

        auto after = engine->analysisIndex.snapshot(*engine);
        AnalysisIndex fresh;
        expectSameCopy(*fresh.snapshot(*engine), *after, where);
        // Only the chunks holding songs of its album or artist, and the one
        // its new row went to, are copies of their own.
        std::vector<bool> touched(after->chunks.size(), false);
        touched.back() = true;
        for (Song* other : engine->songs)
            if (other->album == song->album || other->artist == song->artist)
                if (auto found = rowOf.find(other); found != rowOf.end())
                    touched[found->second / PackedChunk::capacity] = true;
        ASSERT_EQ(after->chunks.size(), before->chunks.size()) << where;
        for (size_t c = 0; c < after->chunks.size(); ++c)
            if (!touched[c]) {
                EXPECT_EQ(after->chunks[c].get(), before->chunks[c].get()) << where << " chunk " << c;
            }
        before = after;
    }
    // Profiles replaced one by one take the slots of those they replaced.
    AnalysisIndex fresh;
    EXPECT_LE(before->profiles->size(), fresh.snapshot(*engine)->profiles->size() + 4);
    ASSERT_NE(bare->profile, nullptr);

    for (Song* seed : {landing.front(), bare->songs.front(), engine->songs[20000]})
        for (int style : {0, 20})
            EXPECT_EQ(legacyMix(*engine, {seed}, nullptr, style, 0, false),
                      legacyMix(*engine, {seed}, nullptr, style, 0, true))
                << "style " << style;
}

TEST_F(PackedScoring, MixesBesideAWriterAnalysingAndRemovingSongsRankAsSongBySong) {
    // Mixes hold the engine lock shared and the writer holds it alone; each
    // mix brings the packed copy up to date with the songs named since the
    // last, while the others may still score the copy they took.
    auto engine = makeLibrary({3000, 300, 100, 10, 5000, 0, 200, 51});
    std::vector<Song*> waiting;
    for (Song* song : engine->songs)
        if (!song->hasData()) waiting.push_back(song);
    ASSERT_GE(waiting.size(), 40u);
    std::atomic<bool> writing{true};
    std::atomic<int> mismatches{0};
    std::atomic<int> mixes{0};
    std::thread writer([&] {
        std::mt19937 random(5);
        std::normal_distribution<double> value(0.0, 5000.0);
        for (size_t n = 0; n < 40; ++n) {
            {
                LockOn hold(innerLock, 0, 0);
                Song* song = waiting[n];
                for (int16_t& v : song->values) v = static_cast<int16_t>(std::clamp(value(random), -30000.0, 30000.0));
                song->flags |= songHasData;
                noteAnalysisChange(song);
                if (n % 4 == 0) engine->remove(engine->songs[(n * 97) % engine->songs.size()], nullptr);
            }
            std::this_thread::yield();
        }
        writing = false;
    });
    std::vector<std::thread> mixers;
    for (int t = 0; t < 3; ++t)
        mixers.emplace_back([&, t] {
            for (size_t i = 0; i < 8 || writing; ++i) {
                SharedLockOn hold(innerLock, 0);
                Song* seed = engine->songs[(static_cast<size_t>(t) * 31 + i * 7) % engine->songs.size()];
                if (!seed->hasData()) continue;
                std::unique_ptr<SongDistance> distance(createDistance(seed, i % 2 == 0 ? 0 : 20, nullptr));
                Recorder oneByOne(*distance, 40);
                Recorder packed(*distance, 40);
                MixEngine mixer;
                mixer.add(engine.get());
                mixer.createMixOneByOne(nullptr, *distance, oneByOne);
                mixer.createMix(nullptr, *distance, packed);
                bool same = oneByOne.offers.size() == packed.offers.size();
                for (size_t k = 0; same && k < packed.offers.size(); ++k)
                    same = oneByOne.offers[k].first == packed.offers[k].first;
                if (!same) ++mismatches;
                ++mixes;
            }
        });
    writer.join();
    for (std::thread& mixer : mixers) mixer.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GE(mixes.load(), 12);
}

TEST_F(PackedScoring, ChangesToTheLibraryReachTheNextMix) {
    auto engine = makeLibrary(shapes[1]);
    Song* seed = engine->songs[10];
    std::vector<MusicData*> seeds{seed};
    ASSERT_EQ(legacyMix(*engine, seeds, nullptr, 20, 0, false), legacyMix(*engine, seeds, nullptr, 20, 0, true));

    // A song removed, a new song with the seed's own values, another analysed
    // anew, and new profiles.
    Song* removed = legacyMix(*engine, seeds, nullptr, 0, 0, true).at(1);
    const std::wstring removedTitle = removed->title;
    ASSERT_TRUE(engine->remove(removed, nullptr));
    Song* twin = addSong(*engine, L"Twin", L"Artist 1", L"Album 1");
    std::copy(std::begin(seed->values), std::end(seed->values), twin->values);
    twin->flags |= songHasData;
    Song* analysed = nullptr;
    for (Song* song : engine->songs)
        if (!song->hasData()) analysed = song;
    ASSERT_NE(analysed, nullptr);
    std::copy(std::begin(seed->values), std::end(seed->values), analysed->values);
    analysed->values[0] = static_cast<int16_t>(analysed->values[0] + 1);
    analysed->flags |= songHasData;
    noteAnalysisChange();
    calibrate(*engine);

    for (int style : {0, 20}) {
        std::vector<Song*> expected = legacyMix(*engine, seeds, nullptr, style, 0, false);
        EXPECT_EQ(expected, legacyMix(*engine, seeds, nullptr, style, 0, true));
        EXPECT_NE(std::find(expected.begin(), expected.end(), twin), expected.end());
        EXPECT_NE(std::find(expected.begin(), expected.end(), analysed), expected.end());
        std::vector<std::wstring> titles = titlesOf(expected);
        EXPECT_EQ(std::find(titles.begin(), titles.end(), removedTitle), titles.end());
    }
}

}  // namespace
