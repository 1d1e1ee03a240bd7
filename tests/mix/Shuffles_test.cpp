// Reordering finished lists: the random order drawn from rand(), the energy
// sawtooth, the smooth and contrasting orders with fixed positions, and the
// scan order, on songs whose values the tests set.
#include "mix/Shuffles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "library/distance/Calibration.h"
#include "mix/MixTestSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

// Analysed songs on a line, with energy `energies[i]` in value 12.
std::vector<Song*> songsWithEnergies(Library& library, const std::vector<int>& energies) {
    std::vector<Song*> songs;
    for (size_t i = 0; i < energies.size(); ++i) {
        Song* song = library.add({L"e" + std::to_wstring(i), static_cast<int>(i)});
        // Energy is the sum of values 12, 25, 23 and 32; only the first of them is set here.
        song->values[12] = static_cast<int16_t>(energies[i]);
        songs.push_back(song);
    }
    return songs;
}

// The random order the shuffles draw: position i swaps with rand() % (i + 1).
template <typename Item>
void expectedRandomOrder(std::vector<Item>& items) {
    // The draws must match the shuffles in number and order, or the rest of the sequence drifts
    // apart. Position 0 draws nothing, so three items take two draws: rand() % 2, then rand() % 3.
    for (size_t i = 1; i < items.size(); ++i) std::swap(items[i], items[static_cast<size_t>(rand()) % (i + 1)]);
}

// Sums the squared distances between neighbours, so one long jump weighs more than several short
// steps. Points 0, 1, 2 in order give 1 + 1 = 2, while 0, 2, 1 gives 4 + 1 = 5. Lists of fewer
// than two songs give 0.
long double pathLength(const std::vector<Song*>& songs) {
    long double total = 0;
    for (size_t i = 1; i < songs.size(); ++i) total += distanceSquared(static_cast<const MusicData*>(songs[i - 1]),
                                                                      static_cast<const MusicData*>(songs[i]));
    return total;
}

// Takes copies and sorts them by address, so the callers' orders survive. Comparing the sorted
// lists finds lost songs as well as repeated ones.
void expectSameSongs(std::vector<Song*> a, std::vector<Song*> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(Shuffle, ShortListsAndModes) {
    Library library;
    std::vector<Song*> three = library.line(3);
    // With fewer than two songs there is nothing to order, so even an unknown mode reports success
    // with 1.
    for (int mode : {0, 1, 2, 3, 4, 5, 6, 99, -1}) {
        std::vector<Song*> empty;
        EXPECT_EQ(shuffle(empty, mode), 1) << mode;
        std::vector<Song*> one{three[0]};
        EXPECT_EQ(shuffle(one, mode), 1) << mode;
        EXPECT_EQ(one, std::vector<Song*>{three[0]});
    }
    // From three songs on the mode matters: these return 0 and must leave the list as it was.
    for (int mode : {4, 6, 99, -1}) {
        std::vector<Song*> songs = three;
        EXPECT_EQ(shuffle(songs, mode), 0) << mode;
        EXPECT_EQ(songs, three) << mode;
    }
}

TEST(Shuffle, FixedSeedGivesTheRandomOrder) {
    Library library;
    std::vector<Song*> two = library.line(2);
    std::vector<Song*> twelve = library.line(12);
    for (unsigned seed : {1u, 7u, 42u, 2026u}) {
        // Two songs go in random order whatever the mode.
        for (int mode : {0, 4, 5, 99}) {
            std::vector<Song*> expected = two;
            // The same seed is set again before the shuffle, so the expected order and the real
            // one consume the same sequence of draws.
            srand(seed);
            expectedRandomOrder(expected);
            std::vector<Song*> songs = two;
            srand(seed);
            EXPECT_EQ(shuffle(songs, mode), 1);
            EXPECT_EQ(songs, expected) << seed << " mode " << mode;
        }
        std::vector<Song*> expected = twelve;
        srand(seed);
        expectedRandomOrder(expected);
        std::vector<Song*> songs = twelve;
        srand(seed);
        EXPECT_EQ(shuffle(songs, shuffleRandom), 1);
        EXPECT_EQ(songs, expected) << seed;
    }
}

TEST(Shuffle, SawtoothAlternatesHighAndLow) {
    Library library;
    std::vector<Song*> songs = songsWithEnergies(library, {3, 5, 1, 4, 2});
    for (unsigned seed : {3u, 11u, 12345u}) {
        // Low half: energies 1 and 2; high half 3, 4, 5; each in random order.
        std::vector<Song*> low{songs[2], songs[4]};
        // Both halves start in ascending energy, here 3, 4, 5, because the random swaps work on
        // the sorted order. With five songs the odd one belongs to the high half.
        std::vector<Song*> high{songs[0], songs[3], songs[1]};
        srand(seed);
        // The low half must be drawn first, since both halves share one sequence: it takes one
        // draw and the high half takes the next two.
        expectedRandomOrder(low);
        expectedRandomOrder(high);
        // The larger high half takes the even positions, so it both opens and closes the list.
        std::vector<Song*> expected{high[0], low[0], high[1], low[1], high[2]};

        std::vector<Song*> shuffled = songs;
        srand(seed);
        EXPECT_EQ(shuffle(shuffled, shuffleSawtooth), 1);
        EXPECT_EQ(shuffled, expected) << seed;
        for (size_t i = 0; i < shuffled.size(); ++i)
            EXPECT_EQ(energyLevel(shuffled[i]) >= 3, i % 2 == 0) << "position " << i;
    }
}

TEST(Shuffle, EnergyReadsFourValues) {
    Library library;
    Song* song = library.add({L"loud", 0});
    song->values[12] = 10;
    song->values[25] = -3;
    song->values[23] = 100;
    song->values[32] = 7;
    // Value 0 is large on purpose: 10 - 3 + 100 + 7 is 114, and any share of this value would
    // show.
    song->values[0] = 1000;
    EXPECT_EQ(energyLevel(song), 114);
    // The values stay in place; clearing the flag alone brings the energy to 0.
    song->flags &= ~songHasData;
    EXPECT_EQ(energyLevel(song), 0) << "no analysis data, no energy";
    std::unique_ptr<Profile> profile(profileOf({}));
    profile->values[12] = 0.5;
    profile->values[32] = 2;
    EXPECT_EQ(energyLevel(profile.get()), 2.5);
    // The cast selects the Profile overload, which accepts null and returns 0.
    EXPECT_EQ(energyLevel(static_cast<const Profile*>(nullptr)), 0);
}

TEST(Shuffle, HighestEnergyWindowWraps) {
    Library library;
    struct Case {
        std::vector<int> energies;
        // The cases fit a window of a song and its neighbours on both sides, with the ends joined
        // and the first of equal windows winning. In 0, 0, 5, 0, 0 the window around position 1 is
        // the first to contain the 5. Sums that never rise above zero give position 0, as does an
        // empty list.
        int expected;
    } cases[] = {{{}, 0},
                 {{0, 0, 0}, 0},
                 {{-5, -1}, 0},
                 {{0, 0, 5, 0, 0}, 1},
                 {{9, 0, 0, 0, 1}, 0},
                 {{1, 0, 0, 0, 9, 8}, 5},
                 {{4}, 0}};
    for (const Case& c : cases) {
        std::vector<Song*> songs = songsWithEnergies(library, c.energies);
        EXPECT_EQ(pickHighestEnergy(songs), c.expected) << testing::PrintToString(c.energies);
    }
    // The window around position 5 wraps to the front and holds 9 + 8 + 1 = 18, which beats the 0
    // + 9 + 8 = 17 around position 4.
    std::vector<Song*> songs = songsWithEnergies(library, {1, 0, 0, 0, 9, 8});
    std::vector<Song*> original = songs;
    adjustForEnergy(songs);
    EXPECT_EQ(songs.front(), original[5]) << "the list opens with its most energetic window";
    expectSameSongs(songs, original);
}

TEST(SmoothShuffle, FixedPositionsStay) {
    Library library;
    std::vector<Song*> songs = library.line(8);
    std::reverse(songs.begin(), songs.end());
    std::vector<Song*> original = songs;
    for (unsigned seed : {1u, 5u, 99u}) {
        srand(seed);
        // smooth_shuffle takes a plain bool pointer, which a std::vector<bool> could not supply.
        std::unique_ptr<bool[]> all(new bool[8]);
        std::fill(all.get(), all.get() + 8, true);
        std::vector<Song*> list = original;
        smooth_shuffle(list, true, all.get());
        EXPECT_EQ(list, original);

        // The empty parentheses set every flag to false; without them the flags would be
        // indeterminate.
        std::unique_ptr<bool[]> some(new bool[8]());
        some[0] = true;
        some[5] = true;
        list = original;
        // The seeds are all odd, so this call passes false where the one above passes true. Only
        // positions 0 and 5 are pinned, and the other six songs may land anywhere else.
        smooth_shuffle(list, seed % 2 == 0, some.get());
        EXPECT_EQ(list[0], original[0]);
        EXPECT_EQ(list[5], original[5]);
        expectSameSongs(list, original);
    }
}

TEST(SmoothShuffle, NeighboursCloserThanInContrastingOrder) {
    Library library;
    std::vector<Song*> songs = library.line(10);
    srand(17);
    std::vector<Song*> scrambled = songs;
    expectedRandomOrder(scrambled);
    for (unsigned seed : {2u, 8u, 31u}) {
        std::vector<Song*> smooth = scrambled;
        std::vector<Song*> contrasting = scrambled;
        // Both orders start from the same scrambled list and the same seed, so the difference in
        // path length comes from the mode.
        srand(seed);
        EXPECT_EQ(shuffle(smooth, shuffleSmooth), 1);
        srand(seed);
        EXPECT_EQ(shuffle(contrasting, shuffleContrasting), 1);
        expectSameSongs(smooth, songs);
        expectSameSongs(contrasting, songs);
        EXPECT_LT(pathLength(smooth), pathLength(scrambled));
        EXPECT_GT(pathLength(contrasting), pathLength(smooth));
        // On a line the shortest walk visits the songs in order; the smooth
        // order may leave only a short detour.
        EXPECT_LE(pathLength(smooth), 2 * pathLength(songs)) << seed;
    }
}

// A profile owner for the provider twins.
class Owner : public ProfileProvider {
public:
    explicit Owner(Profile* profile) : profile(profile) {}
    // Returns null for an owner built without a profile, which is the case the provider test
    // needs.
    const Profile* getProfile() const override { return profile.get(); }
    // The interface wants a mutable pointer from a const method, hence the cast.
    void* getProfileAssociation() const override { return const_cast<Owner*>(this); }
    int getProfileType() const override { return Profile::artistType; }
    std::unique_ptr<Profile> profile;
};

TEST(SmoothShuffle, ProvidersWithoutProfileStillComplete) {
    // The capture has to exist before the shuffle runs, because the missing profile is reported
    // while distances are taken.
    qwtest::LogCapture log;
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<ProfileProvider*> providers;
    for (int i = 0; i < 6; ++i) {
        // Provider i sits at (2i, 1), except number 3, which has no profile. Numbers 0 and 2 are
        // thus 4 apart, which gives the squared distance of 16 checked below.
        owners.push_back(std::make_unique<Owner>(i == 3 ? nullptr : profileOf({double(i) * 2, 1})));
        providers.push_back(owners.back().get());
    }
    std::vector<ProfileProvider*> original = providers;
    srand(4);
    smooth_shuffle(providers, true, nullptr);
    std::sort(providers.begin(), providers.end());
    std::sort(original.begin(), original.end());
    EXPECT_EQ(providers, original);
    EXPECT_NE(log.text().find("Missing profile in distanceSquared"), std::string::npos);
    // A missing profile counts as a fixed, very large distance, so the order can still be
    // completed.
    EXPECT_EQ(distanceSquared(owners[0].get(), owners[3].get()), 1e12L);
    EXPECT_EQ(distanceSquared(owners[0].get(), owners[2].get()), 16.0L);

    std::vector<ProfileProvider*> none;
    EXPECT_EQ(pickHighestEnergy(none), 0);
    owners[4]->profile->values[23] = 50;
    // The windows around positions 0, 2 and 3 all contain the last provider and reach 50, and the
    // first of them wins.
    std::vector<ProfileProvider*> listed{owners[0].get(), owners[1].get(), owners[2].get(), owners[4].get()};
    EXPECT_EQ(pickHighestEnergy(listed), 0) << "position 0's window wraps round to the energetic last one";
}

TEST(ScanShuffle, UnanalysedSongsGoLast) {
    Library library;
    std::vector<Song*> songs = library.line(10);
    Song* plainA = library.add({L"plainA", 3, L"A", L"Album", L"Rock", 200, 4000000, false});
    Song* plainB = library.add({L"plainB", 4, L"B", L"Album", L"Rock", 200, 4000000, false});
    // The two songs without analysis data start at positions 2 and 6, among the others, so the
    // shuffle has to move them to the end.
    songs.insert(songs.begin() + 2, plainA);
    songs.insert(songs.begin() + 6, plainB);
    for (unsigned seed : {1u, 2u, 3u, 77u}) {
        std::vector<Song*> list = songs;
        srand(seed);
        EXPECT_EQ(shuffle(list, shuffleScan), 1);
        expectSameSongs(list, songs);
        ASSERT_EQ(list.size(), 12u);
        // Ten of the twelve songs have data. If they fill the first ten places, the other two can
        // only be last.
        for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(list[i]->hasData()) << i;
    }
}

TEST(ScanShuffle, FewAnalysedSongsRandomiseTheWholeList) {
    Library library;
    // Two analysed songs stand against three without data. The resulting order is random, so only
    // the membership of the list is checked.
    std::vector<Song*> songs = library.line(2);
    for (int i = 0; i < 3; ++i)
        songs.push_back(library.add({L"plain" + std::to_wstring(i), i, L"A", L"Album", L"Rock", 200, 4000000, false}));
    for (unsigned seed : {5u, 6u}) {
        std::vector<Song*> list = songs;
        srand(seed);
        scan_shuffle(list, true);
        expectSameSongs(list, songs);
    }
}

TEST(ScanShuffle, NeighboursFartherThanInSmoothOrder) {
    Library library;
    std::vector<Song*> songs = library.line(16);
    for (unsigned seed : {9u, 10u}) {
        std::vector<Song*> scan = songs;
        std::vector<Song*> smooth = songs;
        srand(seed);
        // Seed 9 passes false and seed 10 passes true, so both values of the argument are covered.
        scan_shuffle(scan, seed % 2 == 0);
        srand(seed);
        smooth_shuffle(smooth, true, nullptr);
        expectSameSongs(scan, songs);
        EXPECT_GT(pathLength(scan), pathLength(smooth)) << seed;
    }
}

}  // namespace
