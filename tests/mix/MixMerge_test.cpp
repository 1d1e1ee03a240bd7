// The merge of a many-seed mix: the slots drawn in a uniformly random order,
// sub-mixes made only once one of their slots is drawn, and the same mixes
// as making every sub-mix first, for every kind of many-seed mix.
#include "mix/MixMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/Fingerprint.h"
#include "library/distance/PackedScoring.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"
#include "mix/MixTestSupport.h"
#include "mix/RecipeBook.h"
#include "mix/Rejectors.h"
#include "mix/ScoringGap.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

using Titles = std::vector<std::wstring>;

// Fixes the merges' random choices to one seeded engine's and puts every
// switch back as it was.
class FixedChoices {
public:
    explicit FixedChoices(uint64_t seed) : engine(seed) {
        setMergeChoice([this](uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(engine); });
    }
    ~FixedChoices() {
        setMergeChoice({});
        setLazyMerge(true);
        setPackedScoring(true);
    }
    FixedChoices(const FixedChoices&) = delete;
    FixedChoices& operator=(const FixedChoices&) = delete;
    void reseed(uint64_t seed) { engine.seed(seed); }

private:
    std::mt19937_64 engine;
};

// Pearson's statistic of two samples of equal size over the same outcomes,
// cells with few observations pooled; `df` its degrees of freedom.
double twoSampleChiSquare(const std::map<std::wstring, int>& a, const std::map<std::wstring, int>& b, int& df) {
    std::set<std::wstring> outcomes;
    for (const auto& [key, count] : a) outcomes.insert(key);
    for (const auto& [key, count] : b) outcomes.insert(key);
    auto countOf = [](const std::map<std::wstring, int>& sample, const std::wstring& key) {
        auto found = sample.find(key);
        return found == sample.end() ? 0 : found->second;
    };
    double statistic = 0;
    int cells = 0;
    int pooledA = 0;
    int pooledB = 0;
    auto add = [&](int x, int y) {
        statistic += static_cast<double>(x - y) * (x - y) / (x + y);
        ++cells;
    };
    for (const std::wstring& key : outcomes) {
        const int x = countOf(a, key);
        const int y = countOf(b, key);
        if (x + y < 10) {
            pooledA += x;
            pooledB += y;
        } else {
            add(x, y);
        }
    }
    if (pooledA + pooledB > 0) add(pooledA, pooledB);
    df = cells - 1;
    return statistic;
}

// Far past any chance outcome of a statistic with `df` degrees of freedom.
double chiSquareBound(int df) {
    return df + 6 * std::sqrt(2.0 * df) + 10;
}

// A collector that takes `room` items and answers false from then on.
struct CountingCollector {
    bool add(const int* item) {
        taken.push_back(*item);
        return static_cast<int>(taken.size()) < room;
    }
    int room = 1000;
    std::vector<int> taken;
};

TEST(SlotDraw, DrawsEverySlotOnceThenStops) {
    for (uint64_t slots : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{17}, uint64_t{5000}}) {
        SlotDraw draw(slots);
        std::vector<int> seen(slots, 0);
        uint64_t slot = 0;
        uint64_t drawn = 0;
        while (draw.next(slot)) {
            ASSERT_LT(slot, slots);
            ++seen[slot];
            ++drawn;
        }
        EXPECT_EQ(drawn, slots);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(slots)) << slots;
        EXPECT_FALSE(draw.next(slot));
    }
}

TEST(SlotDraw, EveryOrderOfFourSlotsIsEquallyLikely) {
    std::srand(2024);
    std::map<std::wstring, int> counts;
    constexpr int draws = 24000;
    for (int i = 0; i < draws; ++i) {
        SlotDraw draw(4);
        std::wstring order;
        uint64_t slot = 0;
        while (draw.next(slot)) order += static_cast<wchar_t>(L'a' + slot);
        ++counts[order];
    }
    ASSERT_EQ(counts.size(), 24u);
    double statistic = 0;
    for (const auto& [order, count] : counts) statistic += (count - 1000.0) * (count - 1000.0) / 1000.0;
    EXPECT_LT(statistic, chiSquareBound(23));
}

TEST(OfferDrawnAllTaken, PassesOverSlotsPastAListsEndAndStopsAtTheRefusal) {
    // Three seeds of at most 3 entries; the second has none.
    std::vector<std::vector<int>> lists{{10, 11, 12}, {}, {30}};
    std::vector<size_t> asked;
    auto run = [&](int room) {
        asked.clear();
        SlotDraw draw(lists.size() * 3);
        CountingCollector collector;
        collector.room = room;
        const bool allTaken = offerDrawnAllTaken(
            draw, 3, 2, collector, [&](const std::vector<size_t>& seeds) { asked.insert(asked.end(), seeds.begin(), seeds.end()); },
            [&](size_t seed) { return lists[seed].size(); }, [&](size_t seed, size_t i) { return &lists[seed][i]; });
        return std::make_pair(allTaken, collector.taken);
    };
    std::srand(3);
    auto [allTaken, taken] = run(1000);
    EXPECT_TRUE(allTaken);
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<int>{10, 11, 12, 30}));
    // Every slot was drawn, each seed's asked for at least once.
    EXPECT_EQ(std::set<size_t>(asked.begin(), asked.end()), (std::set<size_t>{0, 1, 2}));

    auto [stopped, first] = run(1);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(first.size(), 1u);
}

// A cancelled mix: the make of a window answers false, and nothing drawn
// after it is offered.
TEST(OfferDrawnAllTaken, AMakeAnsweringFalseEndsTheOffersThere) {
    std::vector<std::vector<int>> lists{{10, 11, 12}, {20, 21, 22}, {30, 31, 32}};
    SlotDraw draw(lists.size() * 3);
    CountingCollector collector;
    int windows = 0;
    const bool allTaken = offerDrawnAllTaken(
        draw, 3, 2, collector, [&](const std::vector<size_t>&) { return ++windows < 2; },
        [&](size_t seed) { return lists[seed].size(); }, [&](size_t seed, size_t i) { return &lists[seed][i]; });
    EXPECT_FALSE(allTaken);
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(collector.taken.size(), 2u) << "only the first window's two slots";
}

// Songs s0..s79 on a line, jazz every third, ten artists taking turns.
struct MergeLibrary {
    MergeLibrary() {
        for (int k = 0; k < 80; ++k)
            songs.push_back(library.add({L"s" + std::to_wstring(k), k, L"Artist " + std::to_wstring(k % 10), L"Album",
                                         k % 3 == 0 ? L"Jazz" : L"Rock", 120 + 7 * (k % 9)}));
        for (Artist* artist : library.engine->artists) {
            const int turn = std::stoi(std::wstring(artist->name).substr(7));
            artist->profile = profileOf({static_cast<double>(turn)});
        }
    }
    std::vector<MusicData*> seeds(std::initializer_list<int> positions) const {
        std::vector<MusicData*> chosen;
        for (int position : positions) chosen.push_back(songs[static_cast<size_t>(position)]);
        return chosen;
    }
    Library library;
    std::vector<Song*> songs;
};

const char* const mergeBook = R"(<recipes>
  <recipe name="Merged" aggregate="true">
    <modifiers><modifier weight="1000000">genre is jazz</modifier></modifiers>
    <constraint max="50" scale="100">genre is jazz</constraint>
  </recipe>
</recipes>)";

TEST(LazyMerge, GivesTheMixesOfMakingEverySubMixFirst) {
    MergeLibrary fixture;
    Engine* engine = fixture.library.engine.get();
    const std::vector<Song*>& songs = fixture.songs;
    qwtest::TempDir dir;
    const std::string path = dir.file("recipes.xml");
    qwtest::writeFile(path, mergeBook);
    RecipeBook book;
    ASSERT_TRUE(book.load(path.c_str()));
    Recipe* recipe = book.getRecipe(L"Merged");
    ASSERT_NE(recipe, nullptr);

    auto legacy = [&](std::vector<MusicData*> seeds, int style, int variety, int size, int unit, bool keepSeeds,
                      int rejectSize) {
        return [=]() mutable {
            MixEngine mixer;
            mixer.add(engine);
            mixer.mix(seeds, nullptr, style, variety, size, unit, keepSeeds, rejectSize, sizeInSongs);
            return titlesOf(mixer.collector.songs);
        };
    };
    auto byRecipe = [&](std::vector<MusicData*> seeds, int size, bool keepSeeds, bool letGo) {
        return [=]() mutable {
            MixEngine mixer;
            mixer.add(engine);
            MixSettings settings;
            settings.byRecipe = true;
            settings.recipe = recipe;
            settings.size = size;
            settings.keepSeeds = keepSeeds;
            settings.rejectSize = 2;
            SharedLockOn hold(innerLock, 0);
            ScoringGap gap(innerLock);
            if (letGo) settings.gap = &gap;
            mixer.mix(engine, seeds, settings);
            return titlesOf(mixer.collector.songs);
        };
    };
    auto remixOf = [&](std::vector<MusicData*> seeds, std::vector<int> previous, Recipe* with) {
        return [=, &songs]() mutable {
            std::vector<Song*> mixed;
            for (int position : previous) mixed.push_back(songs[static_cast<size_t>(position)]);
            BySongs stored(seeds, mixed, L"", 0, nullptr);
            if (with != nullptr)
                remix(engine, &stored, nullptr, with, 9, sizeInSongs, 1, sizeInSongs, true);
            else
                remix(engine, &stored, nullptr, 2, 9, sizeInSongs, 1, sizeInSongs);
            return titlesOf(stored.songs);
        };
    };
    auto profiles = [&](std::vector<int> turns, int variety, bool keepSeeds) {
        const Library& library = fixture.library;
        return [=, &library]() {
            std::vector<ProfileProvider*> seeds;
            for (int turn : turns) seeds.push_back(library.artist(L"Artist " + std::to_wstring(turn)));
            ProfileMixEngine mixer;
            mixer.add(engine);
            mixer.addSource(Profile::artistType);
            mixer.mix(seeds, nullptr, variety, 4, keepSeeds);
            Titles names;
            for (ProfileProvider* provider : mixer.collector.providers)
                names.push_back(static_cast<Artist*>(provider->getProfileAssociation())->name);
            return names;
        };
    };

    struct Case {
        const char* name;
        std::function<Titles()> run;
        bool packed = true;
    };
    const std::vector<MusicData*> spread = fixture.seeds({3, 17, 30, 44, 58, 71});
    const std::vector<MusicData*> close = fixture.seeds({20, 21, 22, 23});
    const std::vector<Case> cases{
        {"plain", legacy(spread, 0, 0, 10, sizeInSongs, false, 0)},
        {"plain, scored song by song", legacy(spread, 0, 0, 10, sizeInSongs, false, 0), false},
        {"profile style", legacy(spread, 100, 0, 10, sizeInSongs, false, 0)},
        {"keep seeds", legacy(spread, 0, 0, 10, sizeInSongs, true, 0)},
        {"variety", legacy(spread, 0, 3, 10, sizeInSongs, false, 0)},
        {"variety, scored song by song", legacy(spread, 0, 3, 10, sizeInSongs, false, 0), false},
        {"artist spacing", legacy(spread, 0, 0, 12, sizeInSongs, false, 4)},
        {"close seeds, duplicates filtered", legacy(close, 0, 0, 8, sizeInSongs, false, 0)},
        {"minutes", legacy(spread, 0, 1, 30, sizeInMinutes, false, 0)},
        {"megabytes", legacy(spread, 0, 0, 30, sizeInMegabytes, false, 0)},
        {"recipe", byRecipe(spread, 10, false, false)},
        {"recipe, keep seeds, letting go of the lock", byRecipe(close, 10, true, true)},
        {"recipe, scored song by song", byRecipe(spread, 10, true, false), false},
        {"remix", remixOf(spread, {3, 4, 60}, nullptr)},
        {"remix by recipe", remixOf(close, {22, 40}, recipe)},
        {"profile", profiles({0, 3, 5, 8}, 0, false)},
        {"profile, keep seeds", profiles({0, 3, 5, 8}, 0, true)},
    };
    FixedChoices choices(0);
    for (const Case& c : cases)
        for (uint64_t seed : {uint64_t{1}, uint64_t{77}}) {
            setPackedScoring(c.packed);
            auto once = [&](bool lazy) {
                setLazyMerge(lazy);
                choices.reseed(seed);
                std::srand(5);
                return c.run();
            };
            const Titles full = once(false);
            EXPECT_FALSE(full.empty()) << c.name;
            EXPECT_EQ(once(true), full) << c.name << ", choices " << seed;
        }
}

// 300 songs of 250 titles by 7 artists: the last 50 copies of the first 50.
void addTitlesWithCopies(Library& library) {
    for (int k = 0; k < 300; ++k) {
        const int original = k < 250 ? k : k - 250;
        library.add({L"s" + std::to_wstring(original), k, L"Artist " + std::to_wstring(original % 7)});
    }
}

// A mix of the seeds in songs, its merge's choices and rand() started afresh.
Titles legacyMixOf(Library& library, std::vector<MusicData*> seeds, FixedChoices& choices, uint64_t choice,
                   int variety, int size, int rejectSize) {
    choices.reseed(choice);
    std::srand(5);
    MixEngine mixer;
    mixer.add(library.engine.get());
    mixer.mix(seeds, nullptr, 0, variety, size, sizeInSongs, false, rejectSize, sizeInSongs);
    return titlesOf(mixer.collector.songs);
}

// Long sub-mixes are made several at once, one a core: the mixes are those
// made one after another, with random rules, artist spacing and copies of
// songs to filter out, drawn lazily or every sub-mix made first.
TEST(LazyMerge, SubMixesMadeOnSeveralThreadsGiveTheMixesOfOne) {
    Library library;
    addTitlesWithCopies(library);
    std::vector<MusicData*> seeds;
    for (const wchar_t* title : {L"s10", L"s60", L"s120", L"s180", L"s240", L"s40"})
        seeds.push_back(library.byTitle(title));
    struct Case {
        int variety;
        int rejectSize;
    };
    FixedChoices choices(0);
    for (const Case& c : {Case{0, 0}, Case{3, 0}, Case{0, 3}, Case{2, 5}})
        for (bool lazy : {true, false}) {
            auto mixOn = [&](size_t threads) {
                setScoringThreads(threads);
                setLazyMerge(lazy);
                return legacyMixOf(library, seeds, choices, 11, c.variety, 120, c.rejectSize);
            };
            const Titles alone = mixOn(1);
            const Titles together = mixOn(4);
            setScoringThreads(0);
            EXPECT_EQ(alone.size(), 120u) << c.variety << " " << c.rejectSize;
            EXPECT_EQ(together, alone) << "variety " << c.variety << ", spacing " << c.rejectSize << ", lazy " << lazy;
        }
}

// Drawn lazily, a sub-mix of rows keeps only the rows at the places drawn
// then or soon after; a mix that turns away most of what it draws (it asks
// for more songs than the library has titles) draws past those and makes
// sub-mixes again: the mixes are those of making every sub-mix whole first.
TEST(LazyMerge, SubMixesMadeAgainWhenDrawnPastTheirKeptRowsGiveTheMixesOfMakingEveryOneFirst) {
    Library library;
    addTitlesWithCopies(library);
    std::vector<MusicData*> seeds;
    for (int k = 0; k < 40; ++k) seeds.push_back(library.byTitle(L"s" + std::to_wstring(k * 6)));
    FixedChoices choices(0);
    for (int rejectSize : {0, 3}) {
        auto mixed = [&](bool lazy) {
            setLazyMerge(lazy);
            return legacyMixOf(library, seeds, choices, 23, 0, 260, rejectSize);
        };
        const Titles whole = mixed(false);
        const uint64_t before = subMixesMadeAgain();
        const Titles sparse = mixed(true);
        EXPECT_GT(subMixesMadeAgain(), before) << "spacing " << rejectSize;
        EXPECT_GE(whole.size(), 200u) << "spacing " << rejectSize;
        EXPECT_EQ(sparse, whole) << "spacing " << rejectSize;
    }
    setLazyMerge(true);
}

// Counts every question whether the mix was cancelled: a sub-mix scored
// song by song asks once per song, one scored packed a few times.
class CountingListener : public enginetest::RecordingListener {
public:
    bool isCanceled(void*) override {
        ++questions;
        return false;
    }
    int questions = 0;
};

TEST(LazyMerge, MakesOnlyTheSubMixesItDrawsFrom) {
    CountingListener listener;
    Library library(&listener);
    std::vector<Song*> songs = library.line(600);
    std::vector<MusicData*> seeds(songs.begin(), songs.end());
    FixedChoices restore(9);
    for (bool packed : {true, false}) {
        setPackedScoring(packed);
        auto questionsOf = [&](bool lazy) {
            setLazyMerge(lazy);
            listener.questions = 0;
            MixEngine mixer;
            mixer.add(library.engine.get());
            mixer.mix(seeds, nullptr, 0, 0, 5, sizeInSongs, false, 0, 0);
            EXPECT_EQ(mixer.collector.songs.size(), 5u);
            return listener.questions;
        };
        const int full = questionsOf(false);
        const int lazy = questionsOf(true);
        // 600 sub-mixes against a first window of 15 slots.
        EXPECT_LT(lazy * 10, full) << (packed ? "packed" : "song by song");
    }
}

// The mixes of seeds whose sub-mixes hold fewer songs than their room,
// each its own number, come as often each as those of an independent
// merge: every seed mixed on its own, the lists appended, shuffled and
// offered until refused. Songs far apart score past the cut-off, so each
// seed's sub-mix holds its own group's songs: 1, 3 and 6.
TEST(LazyMerge, MixesComeAsOftenAsByShufflingEveryList) {
    Library library;
    std::vector<Song*> seeds;
    for (int group : {1, 3, 6})
        for (int k = 0; k < group; ++k) {
            const int position = 100 * group + k;
            Song* song = library.add({L"s" + std::to_wstring(position), position, L"Artist " + std::to_wstring(position)});
            // Groups differ by most of the range in half the dimensions or more.
            for (int d = 0; d < scoredDimensions; ++d) {
                const bool high = group == 6 || (group == 3 && d % 2 == 0);
                song->values[d] = static_cast<int16_t>((high ? 32000 : -32000) + k);
            }
            if (k == 0) seeds.push_back(song);
        }
    constexpr int mixes = 6000;
    constexpr int size = 8;
    constexpr int variety = 0;
    // The first two songs: fewer outcomes, each seen often.
    auto key = [](const std::vector<Song*>& mix) {
        std::wstring joined;
        for (size_t i = 0; i < mix.size() && i < 2; ++i) joined += std::wstring(mix[i]->title) + L" ";
        return joined;
    };

    std::vector<Song*> merged;
    std::vector<size_t> lengths;
    for (Song* seed : seeds) {
        // One seed alone has the rules each sub-mix has.
        MixEngine alone;
        alone.add(library.engine.get());
        std::vector<MusicData*> one{seed};
        alone.mix(one, nullptr, 0, variety, size, sizeInSongs, false, 0, 0);
        merged.insert(merged.end(), alone.collector.songs.begin(), alone.collector.songs.end());
        lengths.push_back(alone.collector.songs.size());
    }
    ASSERT_EQ(lengths, (std::vector<size_t>{1, 3, 6}));

    std::srand(17);
    std::map<std::wstring, int> lazy;
    for (int i = 0; i < mixes; ++i) {
        MixEngine mixer;
        mixer.add(library.engine.get());
        std::vector<MusicData*> these(seeds.begin(), seeds.end());
        mixer.mix(these, nullptr, 0, variety, size, sizeInSongs, false, 0, 0);
        ++lazy[key(mixer.collector.songs)];
    }

    std::mt19937 shuffler(23);
    std::map<std::wstring, int> shuffled;
    for (int i = 0; i < mixes; ++i) {
        std::shuffle(merged.begin(), merged.end(), shuffler);
        SongCollector collector(size, sizeInSongs);
        addDuplicateSongFilter(collector);
        for (Song* song : merged)
            if (!collector.add(song)) break;
        ++shuffled[key(collector.songs)];
    }
    int df = 0;
    const double statistic = twoSampleChiSquare(lazy, shuffled, df);
    ASSERT_GT(df, 10);
    EXPECT_LT(statistic, chiSquareBound(df)) << df;
}

// A mix over packed rows gives the lock up between its windows as well as
// in its first: a song of the mix that the library frees meanwhile leaves
// it, one freed before its place is drawn is never offered, and every other
// song still comes. Groups of four songs far apart: each seed's sub-mix
// holds its own group, so the mix never fills and every window is drawn.
TEST(LazyMerge, GivesTheLockUpBetweenWindowsAndKeepsItsSongsByIdentity) {
    Library library;
    std::vector<MusicData*> seeds;
    for (int group = 0; group < 8; ++group)
        for (int k = 0; k < 4; ++k) {
            const int position = 100 * group + k;
            Song* song = library.add({L"s" + std::to_wstring(position), position, L"Artist " + std::to_wstring(position)});
            for (int d = 0; d < scoredDimensions; ++d)
                song->values[d] = static_cast<int16_t>(((group >> (d % 3)) & 1 ? 32000 : -32000) + k);
            if (k == 0) seeds.push_back(song);
        }
    Engine* engine = library.engine.get();
    FixedChoices choices(3);
    // Song by song first: the packed mix's gaps free songs, seeds among them.
    for (bool packed : {false, true}) {
        setPackedScoring(packed);
        MixEngine mixer;
        mixer.add(engine);
        MixSettings settings;
        settings.size = 40;
        // Every pause asked for is made.
        SharedLockOn hold(innerLock, 0);
        ScoringGap gap(innerLock, std::chrono::milliseconds{0});
        settings.gap = &gap;
        int gapsWithSongs = 0;
        std::wstring leftTheMix;
        std::wstring neverOffered;
        gap.whileAway([&] {
            if (mixer.collector.songs.empty() || ++gapsWithSongs > 1) return;
            // The library changed while the mix lets go of the lock.
            LockOn alone(innerLock, 0, 0);
            Song* mixed = mixer.collector.songs.front();
            leftTheMix = mixed->title;
            Song* waiting = nullptr;
            for (Song* song : engine->songs)
                if (std::find(mixer.collector.songs.begin(), mixer.collector.songs.end(), song) ==
                    mixer.collector.songs.end())
                    waiting = song;
            neverOffered = waiting->title;
            ASSERT_TRUE(engine->remove(mixed, nullptr));
            ASSERT_TRUE(engine->remove(waiting, nullptr));
        });
        std::vector<MusicData*> these = seeds;
        mixer.mix(engine, these, settings);
        const Titles titles = titlesOf(mixer.collector.songs);
        if (!packed) {
            // Sub-mixes of songs keep the hold throughout.
            EXPECT_EQ(gapsWithSongs, 0);
            EXPECT_EQ(titles.size(), 32u);
            continue;
        }
        // The first of them changed the library; more came after.
        ASSERT_GE(gapsWithSongs, 2) << "no gap between windows";
        EXPECT_EQ(titles.size(), 30u);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), leftTheMix), 0);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), neverOffered), 0);
        for (Song* song : mixer.collector.songs)
            EXPECT_NE(std::find(engine->songs.begin(), engine->songs.end(), song), engine->songs.end());
    }
}

// Long sub-mixes are made a slice of offers at a time, the lock given up
// between slices: with every pause made and nothing changed, the mixes are
// those made holding the lock; songs freed between two slices of a sub-mix
// never reach the mix, and every song in it is still in the library.
TEST(LazyMerge, LongSubMixesGiveTheLockUpBetweenSlicesOfTheirOffers) {
    Library library;
    std::mt19937 random(29);
    std::uniform_int_distribution<int> value(-3000, 3000);
    std::vector<MusicData*> seeds;
    for (int k = 0; k < 6000; ++k) {
        // Copies of earlier songs' titles and artists for the duplicate and artist rules.
        const int original = k % 5000;
        Song* song = library.add({L"s" + std::to_wstring(original), 0, L"Artist " + std::to_wstring(original % 900)});
        for (int d = 0; d < scoredDimensions; ++d) song->values[d] = static_cast<int16_t>(value(random));
        if (k % 1500 == 7) seeds.push_back(song);
    }
    Engine* engine = library.engine.get();
    FixedChoices choices(5);
    struct Run {
        Titles titles;
        int gaps = 0;
        std::vector<std::wstring> freed;
    };
    // With `freeing`, every gap after the first scoring frees one song the
    // mix does not hold yet.
    auto run = [&](bool letGo, bool freeing) {
        Run result;
        MixEngine mixer;
        mixer.add(engine);
        MixSettings settings;
        settings.size = 2500;
        settings.variety = 3;
        SharedLockOn hold(innerLock, 0);
        ScoringGap gap(innerLock, std::chrono::milliseconds{0});
        if (letGo) settings.gap = &gap;
        gap.whileAway([&] {
            ++result.gaps;
            if (!freeing || result.gaps < 3 || result.freed.size() >= 12) return;
            LockOn alone(innerLock, 0, 0);
            for (size_t at = engine->songs.size(); at-- > 0;) {
                Song* song = engine->songs[at];
                if (std::find(mixer.collector.songs.begin(), mixer.collector.songs.end(), song) !=
                        mixer.collector.songs.end() ||
                    std::find(seeds.begin(), seeds.end(), song) != seeds.end())
                    continue;
                result.freed.push_back(std::wstring(song->title) + L"/" + std::to_wstring(at));
                ASSERT_TRUE(engine->remove(song, nullptr));
                break;
            }
        });
        choices.reseed(11);
        std::srand(5);
        std::vector<MusicData*> these = seeds;
        mixer.mix(engine, these, settings);
        result.titles = titlesOf(mixer.collector.songs);
        for (Song* song : mixer.collector.songs)
            EXPECT_NE(std::find(engine->songs.begin(), engine->songs.end(), song), engine->songs.end());
        return result;
    };
    for (size_t threads : {size_t{1}, size_t{4}}) {
        setScoringThreads(threads);
        const Run held = run(false, false);
        EXPECT_EQ(held.titles.size(), 2500u);
        const Run letGo = run(true, false);
        // On one thread, far more gaps than batches and windows: the
        // sub-mixes' slices paused.
        if (threads == 1) {
            EXPECT_GT(letGo.gaps, 20);
        }
        EXPECT_EQ(letGo.titles, held.titles) << threads << " threads";
    }
    const Run changing = run(true, true);
    ASSERT_GE(changing.freed.size(), 5u);
    EXPECT_EQ(changing.titles.size(), 2500u);
    setScoringThreads(0);
}

// A many-seed mix of a long playlist ends: the duplicate rule looks a song
// up among those the mix holds rather than walking them all.
TEST(DuplicateSongRejector, FindsCopiesAmongManySongsByTitleOrFingerprint) {
    Library library;
    std::vector<Song*> songs = library.line(3000);
    auto elsewhere = [&](const wchar_t* title, const wchar_t* artist) {
        return qwtest::addSong(*library.engine, {L"/other", std::wstring(title) + L".mp3", title, artist, L"Other",
                                                 L"Rock", 1});
    };
    Song* copy = elsewhere(L"s17", L"Artist 17");
    Song* sameTitleOtherArtist = elsewhere(L"s18", L"Someone else");
    Song* punctuated = elsewhere(L"s.1.9", L"Artist 19");
    auto printed = [](int start, std::array<uint8_t, 4> pitch) {
        auto* print = new Fingerprint();
        for (int row = 0; row < Fingerprint::rows; ++row)
            for (int column = 0; column < Fingerprint::columns; ++column)
                print->print[row][column] = static_cast<int16_t>((start + row * 37 + column * 101) % 20000);
        std::copy(pitch.begin(), pitch.end(), print->pitch);
        return print;
    };
    songs[100]->fingerprint = printed(0, {9, 50, 120, 200});
    songs[2000]->fingerprint = printed(5000, {1, 2, 3, 4});
    SongCollector collector(5000, sizeInSongs);
    addDuplicateSongFilter(collector);
    for (Song* song : songs) ASSERT_TRUE(collector.add(song));
    ASSERT_EQ(collector.songs.size(), 3000u);
    bool defer = true;
    SongRejector& rule = *collector.rejectors.front();
    EXPECT_TRUE(rule.reject(&collector, songs[2500], defer));
    EXPECT_FALSE(defer);
    EXPECT_TRUE(rule.reject(&collector, copy, defer));
    EXPECT_TRUE(rule.reject(&collector, punctuated, defer));
    EXPECT_FALSE(rule.reject(&collector, sameTitleOtherArtist, defer));
    // A recording found again by three of its four pitch values, wherever
    // they stand, and a print that matches; two values are not enough,
    // nor a print that differs.
    struct PrintCase {
        const wchar_t* title;
        int start;
        std::array<uint8_t, 4> pitch;
        bool duplicate;
    };
    for (const PrintCase& c : {PrintCase{L"live", 0, {200, 120, 7, 50}, true},
                               PrintCase{L"same values", 5000, {4, 3, 2, 1}, true},
                               PrintCase{L"two values", 0, {200, 120, 7, 8}, false},
                               PrintCase{L"a value twice", 0, {50, 50, 120, 7}, true},
                               PrintCase{L"other print", 5000, {9, 50, 120, 200}, false}}) {
        Song* offered = elsewhere(c.title, L"Someone else");
        offered->fingerprint = printed(c.start, c.pitch);
        EXPECT_EQ(rule.reject(&collector, offered, defer), c.duplicate) << toUTF8(c.title);
    }

    // A list changed behind the rule's back is read anew.
    collector.songs.resize(10);
    EXPECT_FALSE(rule.reject(&collector, songs[2500], defer));
    EXPECT_TRUE(rule.reject(&collector, songs[9], defer));
    collector.songs.back() = songs[2999];
    EXPECT_FALSE(rule.reject(&collector, songs[9], defer));
    EXPECT_TRUE(rule.reject(&collector, songs[2999], defer));
}

}  // namespace
