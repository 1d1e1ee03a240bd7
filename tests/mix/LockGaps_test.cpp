// The remix, the morph and the nearest artists and albums give the engine
// lock up between pieces of their work, as a mix with a scoring gap does: a
// change made by another thread in a gap is seen, the songs, artists and
// albums it frees are never offered or returned, and a new object at a freed
// one's address is never taken for it. With nothing changing, each gives
// what it gives holding the lock throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/distance/Calibration.h"
#include "library/model/RandomStream.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"
#include "mix/MixMerge.h"
#include "mix/MixTestSupport.h"
#include "mix/MorphPlaylist.h"
#include "mix/ScoringGap.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

using Names = std::vector<std::wstring>;

// More songs, artists and albums than one piece of any of the walks: songs
// on a line, each with an artist and an album of its own whose profiles
// follow the line too.
constexpr int gapLibrarySongs = 700;

struct GapLibrary {
    GapLibrary() {
        for (int i = 0; i < gapLibrarySongs; ++i) {
            const std::wstring n = std::to_wstring(i);
            Song* song = library.add({L"s" + n, i, L"Artist " + n, L"Album " + n});
            const double value = i * 0.01;
            song->album->profile = profileOf({value});
            song->artist->profile = profileOf({value});
            // Shown, as the nearest artists are those shown.
            song->artist->flags &= ~artistHidden;
            songs.push_back(song);
        }
    }
    Engine& engine() const { return *library.engine; }
    // Held by the library and not added by a change: one added at a freed
    // one's address and handed back was taken for the freed one.
    template <typename List>
    bool holdsAsBefore(const List& list, const void* object) const {
        return !added.contains(object) &&
               std::ranges::any_of(list, [&](const void* item) { return item == object; });
    }
    Library library;
    std::vector<Song*> songs;
    std::set<const void*> added;
};

// What a path gives, by name, and the objects it gives.
struct Given {
    Names names;
    std::vector<const void*> objects;
};

// Names read only from objects the library holds: a freed one is not read.
template <typename T>
Given givenOf(const GapLibrary& fixture, const std::vector<T*>& items) {
    Given given;
    const Engine& engine = fixture.engine();
    for (const T* item : items) {
        given.objects.push_back(item);
        if constexpr (std::is_same_v<T, Song>)
            given.names.emplace_back(fixture.holdsAsBefore(engine.songs, item) ? item->title : L"(not held)");
        else if constexpr (std::is_same_v<T, Artist>)
            given.names.emplace_back(fixture.holdsAsBefore(engine.artists, item) ? item->name : L"(not held)");
        else
            given.names.emplace_back(fixture.holdsAsBefore(engine.albums, item) ? item->name : L"(not held)");
    }
    return given;
}

// One path that may give the lock up: run over the library with the gap or
// without; `listed` are the songs the caller hands it (seeds, the stored
// mix's songs, the list to morph), which a change may free too.
struct GapPath {
    const char* name;
    std::function<Given(GapLibrary&, ScoringGap*)> run;
    // Whether it gives artists or albums (the change frees those too).
    bool groups = false;
};

void fillStoredMix(BySongs& stored, GapLibrary& fixture, const std::vector<int>& seeds, int style) {
    for (int i : seeds) stored.addSeed(fixture.songs[static_cast<size_t>(i)]);
    stored.songs.push_back(fixture.songs[static_cast<size_t>(seeds.front() + 3)]);
    stored.style = style;
    stored.addPositive(fixture.songs[static_cast<size_t>(seeds.front() + 5)]);
    stored.addNegative(fixture.songs[static_cast<size_t>(seeds.front() + 40)]);
    stored.addExclusion(fixture.songs[static_cast<size_t>(seeds.front() + 1)]);
}

Given remixOf(GapLibrary& fixture, ScoringGap* gap, std::vector<int> seeds, int style) {
    BySongs stored;
    fillStoredMix(stored, fixture, seeds, style);
    remix(&fixture.engine(), &stored, nullptr, 0, 12, sizeInSongs, 0, 0, gap);
    // The stored mix's lists hold nothing freed either.
    const std::vector<Song*>& songs = fixture.engine().songs;
    for (MusicData* seed : stored.seeds) EXPECT_TRUE(fixture.holdsAsBefore(songs, seed)) << "a freed seed stayed";
    for (std::vector<Song*>* list : {&stored.positive, &stored.negative, &stored.excluded})
        for (Song* song : *list) EXPECT_TRUE(fixture.holdsAsBefore(songs, song)) << "a freed listed song stayed";
    return givenOf(fixture, stored.songs);
}

Given morphOf(GapLibrary& fixture, ScoringGap* gap, int style) {
    std::vector<Song*> given;
    for (int i : {100, 300, 500, 650}) given.push_back(fixture.songs[static_cast<size_t>(i)]);
    return givenOf(fixture, morphPlaylist(fixture.engine(), given, style, true, nullptr, 0, 0, nullptr, gap));
}

// Nearest to the profile of song 350's artist or album, by the walk in
// pieces through the gap, else by the library's form holding the lock.
template <typename T>
Given nearestOf(GapLibrary& fixture, ScoringGap* gap, T* Song::*of) {
    const Profile profile = *(fixture.songs[350]->*of)->profile;
    const Engine& engine = fixture.engine();
    if constexpr (std::is_same_v<T, Artist>)
        return givenOf(fixture, gap != nullptr ? nearestArtists(engine, nullptr, profile, 20, *gap)
                                      : nearestArtists(engine, nullptr, &profile, 20));
    else
        return givenOf(fixture, gap != nullptr ? nearestAlbums(engine, nullptr, profile, 20, *gap)
                                      : nearestAlbums(engine, nullptr, &profile, 20));
}

const std::vector<GapPath>& gapPaths() {
    static const std::vector<GapPath> paths{
        {"remix of one seed", [](GapLibrary& f, ScoringGap* gap) { return remixOf(f, gap, {200}, 0); }},
        {"remix of three seeds with profiles",
         [](GapLibrary& f, ScoringGap* gap) { return remixOf(f, gap, {100, 400, 600}, 1); }},
        {"morph song by song", [](GapLibrary& f, ScoringGap* gap) { return morphOf(f, gap, 0); }},
        {"morph by profiles", [](GapLibrary& f, ScoringGap* gap) { return morphOf(f, gap, 1); }},
        {"nearest artists", [](GapLibrary& f, ScoringGap* gap) { return nearestOf(f, gap, &Song::artist); }, true},
        {"nearest albums", [](GapLibrary& f, ScoringGap* gap) { return nearestOf(f, gap, &Song::album); }, true},
    };
    return paths;
}

// The random rules and the merge's random order draw the same numbers each
// run while one lives.
class SameDraws {
public:
    SameDraws() : draws(19), engine(3) {
        setMergeChoice([this](uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(engine); });
    }
    ~SameDraws() { setMergeChoice({}); }
    SameDraws(const SameDraws&) = delete;
    SameDraws& operator=(const SameDraws&) = delete;

private:
    RandomStream draws;
    std::mt19937_64 engine;
};

// Runs the path holding the lock throughout.
Given runHolding(const GapPath& path, GapLibrary& fixture) {
    SameDraws same;
    SharedLockOn hold(innerLock, 0);
    return path.run(fixture, nullptr);
}

// The same with every pause made, `inGap` called in each gap; answers what
// it gave and how many gaps it made.
Given runGivingWay(const GapPath& path, GapLibrary& fixture, const std::function<void(int)>& inGap, int& gaps) {
    SameDraws same;
    SharedLockOn hold(innerLock, 0);
    ScoringGap gap(innerLock, std::chrono::milliseconds{0});
    gaps = 0;
    gap.whileAway([&] { inGap(++gaps); });
    return path.run(fixture, &gap);
}

TEST(LockGaps, EveryPathGivesWhatItGivesHoldingTheLockWhenNothingChanges) {
    for (const GapPath& path : gapPaths()) {
        GapLibrary holding;
        const Given held = runHolding(path, holding);
        ASSERT_GE(held.names.size(), 4u) << path.name;
        GapLibrary giving;
        int gaps = 0;
        const Given givenWay = runGivingWay(path, giving, [](int) {}, gaps);
        EXPECT_GT(gaps, 0) << path.name << " never gave the lock up";
        EXPECT_EQ(givenWay.names, held.names) << path.name;
    }
}

// In a gap two thirds of the way through (with something given by then)
// another thread, holding the lock alone, frees the first and the third
// thing the path gives when nothing changes and songs the caller listed,
// with their artists and albums, then adds as many unanalysed songs of new
// artists and albums, which are never candidates: they take the freed
// addresses, and any of them given back was taken for a freed one.
TEST(LockGaps, AChangeMadeInAGapIsSeenAndNothingFreedIsGiven) {
    for (const GapPath& path : gapPaths()) {
        GapLibrary before;
        int gapsUnchanged = 0;
        const Names unchanged = runGivingWay(path, before, [](int) {}, gapsUnchanged).names;
        ASSERT_GE(unchanged.size(), 4u) << path.name;
        const int changingGap = std::max(1, gapsUnchanged * 2 / 3);
        GapLibrary fixture;
        // Besides: the stored mix's first song and liked song, the seed of
        // the three being scored then, a song morphed by then and the one
        // being morphed.
        const std::set<std::wstring> freedNames{unchanged[0], unchanged[2], L"s203", L"s205",
                                                L"s400",      L"s300",      L"s500"};
        std::vector<std::wstring> freed;
        int changes = 0;
        auto change = [&](int gap) {
            if (gap != changingGap) return;
            std::thread writer([&] {
                LockOn alone(innerLock, 0, 0);
                ++changes;
                Engine& engine = fixture.engine();
                std::vector<Song*> doomed;
                for (Song* song : engine.songs)
                    if (freedNames.contains(song->title) || freedNames.contains(song->artist->name) ||
                        freedNames.contains(song->album->name))
                        doomed.push_back(song);
                for (Song* song : doomed) {
                    freed.emplace_back(song->title);
                    freed.emplace_back(song->artist->name);
                    freed.emplace_back(song->album->name);
                    ASSERT_TRUE(engine.remove(song, nullptr));
                }
                // As many as went: the lists keep their lengths.
                for (size_t k = 0; k < doomed.size(); ++k) {
                    const std::wstring n = std::to_wstring(k);
                    Song* song = fixture.library.add({L"new" + n, 350, L"New artist " + n, L"New album " + n,
                                                      L"Rock", 200, 4000000, false});
                    fixture.added.insert({song, song->artist, song->album});
                }
            });
            writer.join();
        };
        int gaps = 0;
        const Given given = runGivingWay(path, fixture, change, gaps);
        ASSERT_EQ(changes, 1) << path.name << " made too few gaps";
        ASSERT_GE(freed.size(), 9u) << path.name;
        EXPECT_FALSE(given.objects.empty()) << path.name;
        Engine& engine = fixture.engine();
        bool allHeld = true;
        for (const void* object : given.objects) {
            const bool held = path.groups ? fixture.holdsAsBefore(engine.artists, object) ||
                                                fixture.holdsAsBefore(engine.albums, object)
                                          : fixture.holdsAsBefore(engine.songs, object);
            EXPECT_TRUE(held) << path.name << " gave a freed object or one taken for it";
            allHeld = allHeld && held;
        }
        if (!allHeld) continue;
        EXPECT_GE(gaps, changingGap) << path.name;
        for (const std::wstring& name : given.names)
            EXPECT_EQ(std::ranges::count(freed, name), 0) << path.name << " gave the freed " << toUTF8(name.c_str());
    }
}

}  // namespace
