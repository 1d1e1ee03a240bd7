// Waypoint mixes on songs laid out on a line, their size arithmetic, and
// the choice among duplicate copies and similar artists.
#include "mix/Waypoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "library/model/Fingerprint.h"
#include "mix/MixTestSupport.h"
#include "mix/MixUtilities.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

// Checks the waypoint mixes and their helpers on small libraries where the right answer can be
// worked out by hand. The tests build their own library, lay songs at numbered positions, call one
// function and compare titles, pointers or counts with the expected ones. Where the choice may be
// random, the test seeds rand first and asserts only what must hold for every seed. The later
// tests cover the choice among copies of one song and the ranking of artists by how near their
// songs lie.
std::vector<Song*> songsOfLengths(Library& library, const std::vector<int>& seconds) {
    std::vector<Song*> songs;
    for (size_t i = 0; i < seconds.size(); ++i)
        songs.push_back(library.add({L"len" + std::to_wstring(i), 0, L"A", L"Album", L"Rock", seconds[i]}));
    return songs;
}

TEST(WaypointSizes, ConversionsAreSixtyFourBit) {
    EXPECT_EQ(cvtToInternal(3, sizeInMinutes), 180);
    EXPECT_EQ(cvtToInternal(2, sizeInMegabytes), 2097152);
    EXPECT_EQ(cvtToInternal(7, sizeInSongs), 7);
    // 50,000,000 minutes times 60 is 3,000,000,000 seconds, above the signed 32-bit limit of
    // 2,147,483,647, so the product must be formed in 64 bits and not merely returned in them.
    EXPECT_EQ(cvtToInternal(50000000, sizeInMinutes), 3000000000LL) << "minutes must not wrap in 32 bits";
    EXPECT_EQ(cvtToInternal(4000, sizeInMegabytes), 4194304000LL);
    // Converting back truncates toward zero: -90 / 60 gives -1, where rounding down would give -2.
    // The next case is one byte short of two megabytes and so yields 1.
    EXPECT_EQ(cvtToExternal(-90, sizeInMinutes), -1);
    EXPECT_EQ(cvtToExternal(2097151, sizeInMegabytes), 1);
    EXPECT_EQ(cvtToExternal(3000000000LL, sizeInMinutes), 50000000);
    EXPECT_EQ(cvtToExternal(12, sizeInSongs), 12);
}

TEST(WaypointSizes, EstimatesAndTotals) {
    Library library;
    std::vector<Song*> songs = songsOfLengths(library, {200, 400});
    std::vector<Song*> silent = songsOfLengths(library, {0, 0});
    std::vector<Song*> none;
    EXPECT_EQ(getSize(sizeInSongs, songs.begin(), songs.end()), 2);
    EXPECT_EQ(getSize(sizeInMinutes, songs.begin(), songs.end()), 600);
    // Each song has the helper's default size of 4,000,000 bytes, so the total is in bytes, just
    // as the total for minutes is in seconds.
    EXPECT_EQ(getSize(sizeInMegabytes, songs.begin(), songs.end()), 8000000);
    // 9 is not one of the three units, and an unknown unit measures as zero.
    EXPECT_EQ(getSize(9, songs.begin(), songs.end()), 0);
    // The estimate divides the remaining budget by the average song so far: 200 and 400 seconds
    // average 300, so 600 gives 2, 1000 gives 3 after truncation, and 100 gives 0, raised to the
    // minimum of 1. A count in songs needs no average, which is why 5 with no songs stays 5. An
    // empty list, silent songs or an unknown unit leave no usable average, and the answer falls
    // back to 1.
    struct Case {
        long long remaining;
        int unit;
        std::vector<Song*>* songs;
        int expected;
    } cases[] = {{0, sizeInSongs, &songs, 1},         {5, sizeInSongs, &none, 5},
                 {600, sizeInMinutes, &songs, 2},     {1000, sizeInMinutes, &songs, 3},
                 {100, sizeInMinutes, &songs, 1},     {-600, sizeInMinutes, &songs, 1},
                 {600, sizeInMinutes, &none, 1},      {600, sizeInMinutes, &silent, 1},
                 {16000000, sizeInMegabytes, &songs, 4}, {600, 9, &songs, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(estimateTracksRemaining(c.remaining, c.unit, *c.songs), c.expected)
            << c.remaining << " unit " << c.unit;
}

TEST(WaypointSizes, PreparationDropsUnanalysedSongs) {
    Library library;
    Song* analysed = library.add({L"a", 1});
    Song* plain = library.add({L"p", 2, L"A", L"Album", L"Rock", 200, 4000000, false});
    std::vector<Song*> songs{analysed, plain};
    // The vector is filtered in place, and the result tells whether enough songs are left to mix:
    // one is too few, three are enough.
    EXPECT_FALSE(prepareForWaypointMix(songs));
    EXPECT_EQ(songs, std::vector<Song*>{analysed});
    std::vector<Song*> three = library.line(3);
    EXPECT_TRUE(prepareForWaypointMix(three));
    EXPECT_EQ(three.size(), 3u);
}

TEST(ToggledSongRejector, RejectsWaypointsOnlyWhileActive) {
    Library library;
    std::vector<Song*> songs = library.line(3);
    ToggledSongRejector rule({songs[0], songs[2]});
    SongCollector collector(10, sizeInSongs);
    bool defer = false;
    // A rejected waypoint also sets defer through the reference. The flag is cleared by hand
    // before the next call, so that the check after it shows an accepted song leaves it alone.
    EXPECT_TRUE(rule.reject(&collector, songs[0], defer));
    EXPECT_TRUE(defer);
    defer = false;
    EXPECT_FALSE(rule.reject(&collector, songs[1], defer));
    EXPECT_FALSE(defer);
    rule.active = false;
    // songs[2] is a waypoint too, so only the cleared active flag can let it through.
    EXPECT_FALSE(rule.reject(&collector, songs[2], defer));
    EXPECT_EQ(rule.getDescription(), L"ToggledSongRejector");
}

TEST(RigidWaypointMix, WalksThroughInterpolatedSongs) {
    Library library;
    std::vector<Song*> songs = library.line(10);
    std::vector<Song*> two{songs[0], songs[9]};
    // Four songs from position 0 to 9 leave two fillers, at thirds of the way: 3 and 6.
    std::vector<Song*> mix = rigidWaypointMix(library.engine.get(), two, nullptr, 0, 0, 4, sizeInSongs, 0, 0);
    EXPECT_EQ(titlesOf(mix), (std::vector<std::wstring>{L"s0", L"s3", L"s6", L"s9"}));

    // With three waypoints each gap gets its share and no filler is a waypoint.
    std::vector<Song*> three{songs[0], songs[4], songs[8]};
    // Seven songs less three waypoints leave four fillers, two for each gap. Between 0 and 4 the
    // ideal points are 1.33 and 2.67, whose nearest songs are s1 and s3; between 4 and 8 they are
    // 5.33 and 6.67, giving s5 and s7.
    mix = rigidWaypointMix(library.engine.get(), three, nullptr, 1, 5, 7, sizeInSongs, 0, 0);
    EXPECT_EQ(titlesOf(mix), (std::vector<std::wstring>{L"s0", L"s1", L"s3", L"s4", L"s5", L"s7", L"s8"}));
}

TEST(RigidWaypointMix, EdgeCases) {
    Library library;
    std::vector<Song*> songs = library.line(5);
    std::vector<Song*> none;
    EXPECT_TRUE(rigidWaypointMix(library.engine.get(), none, nullptr, 0, 0, 4, sizeInSongs, 0, 0).empty());
    std::vector<Song*> one{songs[2]};
    // With a single waypoint there is no gap to fill, so the mix is that song alone although four
    // were asked for.
    EXPECT_EQ(rigidWaypointMix(library.engine.get(), one, nullptr, 0, 0, 4, sizeInSongs, 0, 0),
              std::vector<Song*>{songs[2]});
    // A budget in minutes far beyond the library fills each gap with what there is.
    std::vector<Song*> two{songs[0], songs[4]};
    std::vector<Song*> mix =
        rigidWaypointMix(library.engine.get(), two, nullptr, 0, 0, 2000000000, sizeInMinutes, 0, 0);
    EXPECT_EQ(titlesOf(mix), (std::vector<std::wstring>{L"s0", L"s1", L"s2", L"s3", L"s4"}));
}

TEST(LooseWaypointMix, PassesThroughTheWaypointsInOrder) {
    Library library;
    std::vector<Song*> songs = library.line(16);
    std::vector<Song*> waypoints{songs[0], songs[7], songs[15]};
    for (unsigned seed : {1u, 2u, 3u}) {
        srand(seed);
        std::vector<Song*> mix =
            looseWaypointMix(library.engine.get(), waypoints, nullptr, 0, 0, 10, sizeInSongs, 0, 0);
        // An assertion that ends the test, since front and back must not be called on an empty
        // vector.
        ASSERT_GE(mix.size(), 3u);
        EXPECT_EQ(mix.front(), songs[0]);
        EXPECT_EQ(mix.back(), songs[15]);
        // The ends are already known to be the first and last waypoints, so finding the middle one
        // anywhere proves the order.
        auto middle = std::find(mix.begin(), mix.end(), songs[7]);
        ASSERT_NE(middle, mix.end());
        EXPECT_LE(mix.size(), 10u);
    }
}

TEST(LooseWaypointMix, OneOrNoWaypoint) {
    Library library;
    std::vector<Song*> songs = library.line(6);
    std::vector<Song*> none;
    EXPECT_TRUE(looseWaypointMix(library.engine.get(), none, nullptr, 0, 0, 4, sizeInSongs, 0, 0).empty());
    std::vector<Song*> one{songs[3]};
    std::vector<Song*> mix = looseWaypointMix(library.engine.get(), one, nullptr, 0, 0, 4, sizeInSongs, 0, 0);
    ASSERT_FALSE(mix.empty());
    // Unlike the rigid mix, this one may add songs around a lone waypoint, so only its presence
    // and the upper limit are checked.
    EXPECT_NE(std::find(mix.begin(), mix.end(), songs[3]), mix.end());
    EXPECT_LE(mix.size(), 4u);
}

TEST(PickBestSong, BitRateArtistAndAlbum) {
    Library library;
    Song* low = library.add({L"low", 0});
    Song* highA = library.add({L"highA", 0});
    Song* highB = library.add({L"highB", 0});
    low->bitrate = 128;
    highA->bitrate = 320;
    highB->bitrate = 320;
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        srand(seed);
        // The two copies at 320 tie and either may win, so the test only rules out the one at 128.
        EXPECT_NE(pickBestSong({low, highA, highB}), low);
    }
    EXPECT_EQ(pickBestSong({}), nullptr);
    EXPECT_EQ(pickBestSong({low}), low);

    Song* onMisc = library.add({L"onMisc", 0, L"A", L"Miscellaneous"});
    Song* onAlbum = library.add({L"onAlbum", 0, L"A", L"Real"});
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        srand(seed);
        EXPECT_EQ(pickBestSong({onMisc, onAlbum}), onAlbum);
    }

    // A catch-all artist loses to a real one, but never empties the choice.
    Song* various = library.add({L"various", 0, L"Various", L"V1"});
    Song* real = library.add({L"real", 0, L"Real Artist", L"R1"});
    library.artist(L"Various")->serviceId = variousArtistsServiceId;
    library.artist(L"Real Artist")->serviceId = 12;
    EXPECT_EQ(pickBestSong({various, real}), real);
    EXPECT_EQ(pickBestSong({various}), various);
}

TEST(PickBestSong, CopiesToDelete) {
    Library library;
    std::vector<Song*> songs = library.line(4);
    EXPECT_EQ(pickRecommendSongsToDelete(songs), (std::vector<int>{0, 0, 0, 0}));
    std::vector<Song*> none;
    EXPECT_TRUE(pickRecommendSongsToDelete(none).empty());

    auto* print = new Fingerprint();
    // The values vary with both row and column, so the print is not a uniform block.
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c) print->print[r][c] = static_cast<int16_t>(r * 300 - c * 7);
    for (int p = 0; p < Fingerprint::pitchCount; ++p) print->pitch[p] = static_cast<uint8_t>(10 + p * 20);
    songs[0]->fingerprint = print;
    songs[2]->fingerprint = new Fingerprint(print);
    songs[0]->bitrate = 128;
    songs[2]->bitrate = 256;
    // The result has one flag per song, in input order. Songs 0 and 2 carry equal fingerprints, so
    // they count as copies, and the one at 128 is flagged while the one at 256 is kept.
    EXPECT_EQ(pickRecommendSongsToDelete(songs), (std::vector<int>{1, 0, 0, 0}));
}

TEST(SimilarArtists, RankedByCollectionDistance) {
    Library library;
    // Four songs each for near (positions 1-4) and far (20-23), two for small.
    for (int i = 0; i < 4; ++i) {
        library.add({L"seed" + std::to_wstring(i), i, L"Seed"});
        library.add({L"near" + std::to_wstring(i), 1 + i, L"Near"});
        library.add({L"far" + std::to_wstring(i), 20 + i, L"Far"});
        library.add({L"bare" + std::to_wstring(i), 2 + i, L"Bare"});
    }
    library.add({L"small0", 0, L"Small"});
    library.add({L"small1", 1, L"Small"});
    // Bare is left out on purpose: its songs at 2 to 5 lie close to the seed's at 0 to 3, so only
    // the absent profile can keep it off the list.
    for (const wchar_t* name : {L"Seed", L"Near", L"Far", L"Small"}) library.artist(name)->profile = profileOf({1});
    Artist* seed = library.artist(L"Seed");

    std::vector<Artist*> similar = getSimilarArtists(library.engine.get(), seed, 5);
    ASSERT_EQ(similar.size(), 2u) << "Small has too few songs, Bare no profile";
    EXPECT_EQ(similar[0], library.artist(L"Near"));
    EXPECT_EQ(similar[1], library.artist(L"Far"));
    // The limit cuts the list after ranking, so the nearest artist is the one that stays.
    EXPECT_EQ(getSimilarArtists(library.engine.get(), seed, 1), std::vector<Artist*>{library.artist(L"Near")});
    EXPECT_TRUE(getSimilarArtists(library.engine.get(), seed, 0).empty());

    std::vector<Song*> seedSongs = seed->getSongs(nullptr);
    std::vector<Song*> one{library.byTitle(L"near3")};
    std::vector<Song*> empty;
    // near3 lies at position 4, outside the seed's 0 to 3, so the distance cannot be zero.
    EXPECT_GT(collectionDistance(seedSongs, one, 20), 0) << "a single song is its own middle";
    EXPECT_EQ(collectionDistance(seedSongs, seedSongs, 20), 0);
    // An empty collection gets a huge distance rather than zero, which would rank it as a perfect
    // match.
    EXPECT_GT(collectionDistance(seedSongs, empty, 20), 1e10);
    EXPECT_FALSE(extractPlaylists(library.engine.get(), seedSongs, L"x", nullptr));
}

}  // namespace
