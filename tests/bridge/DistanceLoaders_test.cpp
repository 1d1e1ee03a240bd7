// Loading a multi-seed distance from a client's four song lists.
#include <gtest/gtest.h>

#include <vector>

#include "bridge/DistanceLoaders.h"
#include "library/distance/SongDistance.h"
#include "library/model/Song.h"

namespace {

using Quillwater::MusicData;
using Quillwater::Song;

template <class Distance>
Distance makeDistance();
template <>
Quillwater::MultiSongDistance makeDistance() {
    return Quillwater::MultiSongDistance(nullptr);
}
template <>
Quillwater::MultiSongDistanceWithProfile makeDistance() {
    return Quillwater::MultiSongDistanceWithProfile(20);
}

template <class Distance>
class DistanceLoaders : public ::testing::Test {};
using Distances = ::testing::Types<Quillwater::MultiSongDistance, Quillwater::MultiSongDistanceWithProfile>;
TYPED_TEST_SUITE(DistanceLoaders, Distances);

// Seeds then songs become seeds, in order, after what the distance held;
// avoid and exclusions go to their own lists; nothing is cleared.
TYPED_TEST(DistanceLoaders, AppendsEveryListInOrderWithoutClearing) {
    std::vector<Song> pool(9);
    Song* s = pool.data();
    TypeParam distance = makeDistance<TypeParam>();
    distance.seeds = {&s[0]};
    distance.avoid = {&s[1]};
    distance.excluded = {&s[2]};

    bridge::update(distance, {&s[3], &s[4]}, {&s[5]}, {&s[6], &s[7]}, {&s[8]});

    EXPECT_EQ(distance.seeds, (std::vector<const MusicData*>{&s[0], &s[3], &s[4], &s[5]}));
    EXPECT_EQ(distance.avoid, (std::vector<const MusicData*>{&s[1], &s[6], &s[7]}));
    EXPECT_EQ(distance.excluded, (std::vector<const Song*>{&s[2], &s[8]}));

    bridge::update(distance, {}, {&s[3]}, {}, {});
    EXPECT_EQ(distance.seeds.size(), 5u);
    EXPECT_EQ(distance.seeds.back(), &s[3]);
}

}  // namespace
