// Song distances: the acoustic distance, the distance weighted by the seed's
// profile with its profile term, and the multi-seed distances with their
// avoided and excluded songs.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/model/Album.h"
#include "library/model/MusicData.h"
#include "library/distance/Profile.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"

using namespace Quillwater;

namespace {

// A profile whose values are all `weight`.
std::unique_ptr<Profile> uniformProfile(double weight) {
    RawStyleScore scores[analysisValueCount];
    for (double& score : scores) score = weight;
    return std::make_unique<Profile>(scores, 10);
}

// A song whose album carries the given profile (none when null).
struct ProfiledSong {
    // The album takes over the released profile. Without a profile the song gets no album either,
    // so the distances meet a song whose album is null, not an album lacking a profile.
    explicit ProfiledSong(std::unique_ptr<Profile> profile = nullptr) {
        if (profile != nullptr) {
            album.profile = profile.release();
            song.album = &album;
        }
    }
    // This body runs before the members are destroyed, so the song no longer refers to the album
    // when its own destructor runs.
    ~ProfiledSong() { song.album = nullptr; }
    Album album;
    Song song;
};

// Counts how often it is called and is deleted, for the owning modifier.
struct CountingDistance : SongDistance {
    explicit CountingDistance(int* deleted) : deleted(deleted) {}
    ~CountingDistance() override { ++*deleted; }
    long double operator()(const Song*) override { return 1; }
    std::string debug() override { return "CountingDistance"; }
    int* deleted;
};

struct Modifier : ModifierDistance {
    using ModifierDistance::ModifierDistance;
    // A modifier may have no core, in which case it scores 0 instead of calling through null.
    long double operator()(const Song* song) override { return core == nullptr ? 0 : (*core)(song); }
    std::string debug() override { return "Modifier"; }
};

TEST(SongDistanceScores, TheMixLimitAndTheNeverChosenScore) {
    EXPECT_EQ(mixScoreLimit, 1.6e10L);
    // One above the limit, so a song that was ruled out still ranks behind a song whose score just
    // reaches the limit.
    EXPECT_EQ(ruledOutScore, 16000000001.0L);
    EXPECT_GT(ruledOutScore, mixScoreLimit);
}

TEST(ModifierDistanceCore, OwnedAndReplaced) {
    int deleted = 0;
    {
        Modifier modifier(new CountingDistance(&deleted));
        // Passing the core it already owns must not delete it, or the modifier would be left
        // holding a freed object.
        modifier.setCore(modifier.core.get());  // the same core stays
        EXPECT_EQ(deleted, 0);
        modifier.setCore(new CountingDistance(&deleted));
        EXPECT_EQ(deleted, 1);
        modifier.setCore(nullptr);
        EXPECT_EQ(deleted, 2);
        // This last core is never replaced. The modifier's destructor frees it at the end of the
        // block, which brings the count to 3; the counter is declared outside the block because
        // that destructor still writes to it.
        modifier.setCore(new CountingDistance(&deleted));
    }
    EXPECT_EQ(deleted, 3);
    Modifier empty(nullptr);
    EXPECT_EQ(empty.debug(), "Modifier");
}

TEST(BasicSongDistanceScores, WeightedOverTheFirst33Values) {
    VirtualData seed;
    Song song;
    // The seed is all zeros, so the difference is the value itself: 1000 * 0.6155 = 615.5, squared
    // 378840.25. The comparison allows a small error because 0.6155 has no exact binary form.
    song.values[0] = 1000;
    song.values[33] = 30000;  // never counts
    song.values[34] = -30000;
    BasicSongDistance distance(&seed);
    EXPECT_NEAR(static_cast<double>(distance(&song)), 378840.25, 1e-6);  // (1000 * 0.6155)^2
    EXPECT_EQ(distance.debug(), "BasicSongDistance");
}

TEST(DistanceWithProfileFactor, IntegerScaleSquared) {
    // The scale is weight * 652 / 14 in whole numbers, and the factor is its square. The product
    // is taken before the division: weight 7 gives 4564 / 14 = 326, whereas dividing first would
    // give 7 * 46 = 322. Weight 20 gives 13040 / 14 = 931, squared 866761.
    const struct {
        int weight;
        double factor;
    } cases[] = {
        {0, 0},          {1, 2116},          // 652 / 14 = 46
        {7, 106276},     {14, 425104},       // 326, 652
        {20, 866761},    {100, 21687649},    // 931, 4657
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        DistanceWithProfile distance(nullptr, c.weight, nullptr);
        EXPECT_EQ(distance.factor, c.factor);
        EXPECT_EQ(distance.weight, c.weight);
    }
}

TEST(DistanceWithProfileScores, AcousticPartWeightedByTheSeedProfilePlusProfileTerm) {
    VirtualData seed;
    auto seedProfile = uniformProfile(1);
    // All other weights stay 1, so dimensions 0 and 5 show whether each difference is multiplied
    // by the seed's own weight before it is squared.
    seedProfile->values[0] = 2;
    seedProfile->values[5] = 10;

    // The song's profile lies at squared distance 2 from the seed's.
    auto nearProfile = std::make_unique<Profile>(*seedProfile);
    // Value 0 goes from 2 to 3 and value 1 from 1 to 0, each adding 1 to the squared distance,
    // which makes 2.
    nearProfile->values[0] = 3;
    nearProfile->values[1] = 0;

    struct Case {
        const char* name;
        int weight;
        int16_t value0;
        int16_t value5;
        int16_t value33;
        bool songProfile;
        long double expected;
    };
    // The acoustic part is (10 * 2)^2 = 400 in the first five rows. The profile term is the factor
    // of the weight, 425104 for 14 and 866761 for 20, times the squared profile distance, or times
    // a fixed 196 when the song has no profile. Weight 0 makes the factor 0, so the term vanishes.
    const Case cases[] = {
        {"weight 0: acoustic part alone", 0, 10, 0, 0, false, 400},
        {"no song profile: term 196", 14, 10, 0, 0, false, 400 + 196.0L * 425104},
        {"song profile: its distance", 14, 10, 0, 0, true, 400 + 2.0L * 425104},
        {"style 20", 20, 10, 0, 0, true, 400 + 2.0L * 866761},
        {"values 33 and 34 never count", 0, 10, 0, 20000, false, 400},
        // (100 * 2)^2 + (30000 * 10)^2 passes 1.6e10 at dimension 5.
        {"partial sum without profile term", 14, 100, 30000, 0, false, 40000 + 9e10L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfiledSong candidate(c.songProfile ? std::make_unique<Profile>(*nearProfile) : nullptr);
        candidate.song.values[0] = c.value0;
        candidate.song.values[5] = c.value5;
        candidate.song.values[33] = c.value33;
        // With weight 1 this would add 1000^2 = 1000000 to the sum. The exact match in the last
        // row therefore proves that adding stops as soon as the limit is passed at dimension 5.
        candidate.song.values[6] = c.value5 == 0 ? 0 : 1000;  // would count after dimension 5
        DistanceWithProfile distance(seedProfile.get(), c.weight, &seed);
        EXPECT_EQ(distance(&candidate.song), c.expected);
        EXPECT_EQ(distance.distanceSquared(&candidate.song), c.expected);
    }
    DistanceWithProfile distance(seedProfile.get(), 1, &seed);
    EXPECT_EQ(distance.debug(), "DistanceWithProfile");
}

TEST(DistanceWithProfileScores, SeedWithoutProfileFallsBackToTheAcousticDistance) {
    VirtualData seed;
    Song song;
    song.values[0] = 1000;
    // Weight 14 would normally add a profile term, but without a seed profile both that term and
    // the profile's weights are left out, so the two scores are exactly equal.
    DistanceWithProfile distance(nullptr, 14, &seed);
    EXPECT_EQ(distance(&song), BasicSongDistance(&seed)(&song));
}

// Seeds A (all 0) and B (value 0 at 1000); songs differ in value 0 only.
class MultiSeed : public ::testing::Test {
protected:
    MultiSeed() : distance(nullptr) {
        b.values[0] = 1000;
        // The seeds are held as plain addresses of the fixture's own members, so tests can change
        // a seed's values later and the distance sees it.
        distance.seeds = {&a, &b};
    }
    // The value goes into the fixture's candidate even when another song is passed, so such a song
    // has to bring its own values.
    long double score(int16_t value0, const Song* song = nullptr) {
        candidate.values[0] = value0;
        return distance(song != nullptr ? song : &candidate);
    }
    static long double acoustic(double difference) {
        long double scaled = difference * 0.6155L;
        return scaled * scaled;
    }
    VirtualData a, b, avoided;
    Song candidate;
    MultiSongDistance distance;
};

TEST_F(MultiSeed, ClosestSeedWins) {
    // 100 lies 100 from seed A and 900 from seed B; 900 is the mirror case. Both score (100 *
    // 0.6155)^2, about 3788.4, so the smaller distance is used, not a sum or an average.
    EXPECT_NEAR(static_cast<double>(score(100)), static_cast<double>(acoustic(100)), 1e-3);
    EXPECT_NEAR(static_cast<double>(score(900)), static_cast<double>(acoustic(100)), 1e-3);
    EXPECT_EQ(score(1000), 0);
    EXPECT_EQ(score(0), 0);
    EXPECT_EQ(distance.debug(), "MultiSongDistance");
}

TEST_F(MultiSeed, CandidateCloserToAnAvoidedSongIsRuledOut) {
    avoided.values[0] = 200;
    distance.avoid = {&avoided};
    EXPECT_EQ(score(190), ruledOutScore);
    // 101 lies 99 from the avoided song and 101 from seed A, just past the midpoint, so it is out.
    // At 100 both are 100 away, and a tie keeps the song.
    EXPECT_EQ(score(101), ruledOutScore);
    // Equally close to the seed and the avoided song: kept.
    EXPECT_NEAR(static_cast<double>(score(100)), static_cast<double>(acoustic(100)), 1e-3);
    EXPECT_NEAR(static_cast<double>(score(90)), static_cast<double>(acoustic(90)), 1e-3);
}

TEST_F(MultiSeed, ExcludedSongIsRuledOutEvenWhenItEqualsASeed) {
    Song twin;
    twin.values[0] = 1000;
    // Exclusion goes by the song's address, not its values: the fixture's candidate with the same
    // value 1000 still scores 0 below.
    distance.excluded = {&twin};
    EXPECT_EQ(score(1000, &twin), ruledOutScore);
    EXPECT_EQ(score(1000), 0);
}

TEST_F(MultiSeed, NoSeedRulesEverythingOut) {
    // With no seed there is no closest distance to report, so the result is the ruled-out score
    // and not 0, which would rank as a perfect match.
    distance.seeds.clear();
    EXPECT_EQ(score(0), ruledOutScore);
}

TEST(MultiSongDistanceWithProfileScores, EachSeedWeighsWithItsOwnProfile) {
    // Seed A at 0 with weights 1, seed B at 100 with weights 2.
    ProfiledSong a(uniformProfile(1));
    ProfiledSong b(uniformProfile(2));
    b.song.values[0] = 100;
    ProfiledSong candidate;

    // Weight 0 makes the factor 0, so the candidate's missing profile adds nothing and the scores
    // below are purely acoustic.
    MultiSongDistanceWithProfile distance(0);
    distance.seeds = {&a.song, &b.song};
    EXPECT_EQ(distance.factor, 0);
    candidate.song.values[0] = 60;
    EXPECT_EQ(distance(&candidate.song), 3600);  // A: 60^2; B: (40 * 2)^2
    // From A this is 80^2 = 6400, so the closest seed has changed from A to B.
    candidate.song.values[0] = 80;
    EXPECT_EQ(distance(&candidate.song), 1600);  // B: (20 * 2)^2

    // An avoided song closer under its own profile rules the candidate out.
    ProfiledSong avoided(uniformProfile(1));
    avoided.song.values[0] = 70;
    distance.avoid = {&avoided.song};
    // The avoided song is 10 away, giving 10^2 = 100, far below the 3600 of the best seed.
    candidate.song.values[0] = 60;
    EXPECT_EQ(distance(&candidate.song), ruledOutScore);
    // Emptied so that the next ruled-out score can only come from the exclusion.
    distance.avoid.clear();

    distance.excluded = {&candidate.song};
    EXPECT_EQ(distance(&candidate.song), ruledOutScore);
    EXPECT_EQ(distance.debug(), "MultiSongDistanceWithProfile");
}

TEST(MultiSongDistanceWithProfileScores, ProfileTermOfTheStyle) {
    ProfiledSong seed(uniformProfile(1));
    ProfiledSong candidate;
    candidate.song.values[0] = 60;
    MultiSongDistanceWithProfile distance(14);
    distance.seeds = {&seed.song};
    // The acoustic part is 60^2 = 3600. The candidate has no album and so no profile, which brings
    // in the fixed 196, as with a single seed.
    EXPECT_EQ(distance(&candidate.song), 3600 + 196.0L * 425104);

    ProfiledSong profiled(uniformProfile(1));
    profiled.song.values[0] = 60;
    profiled.album.profile->values[0] = 4;  // squared distance 9 from the seed's profile
    // The acoustic part is the same 3600; only the profile term differs, with the real squared
    // distance (4 - 1)^2 = 9 taking the place of 196.
    EXPECT_EQ(distance(&profiled.song), 3600 + 9.0L * 425104);
}

}  // namespace
