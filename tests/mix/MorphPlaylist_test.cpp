/*
 * Checks which songs morphPlaylist returns for a given list. Each test builds its own small
 * library, passes some of its songs as the list, and compares what comes back by position or by
 * title. The position is read from a song's first analysis value, in steps of 100. The cancel test
 * also hands its library a listener that counts and answers the questions asked while the call
 * runs.
 */
#include "mix/MorphPlaylist.h"

#include <gtest/gtest.h>

#include <set>

#include "mix/MixTestSupport.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

// Whole hundreds count, since the division truncates: a first value of 1099 is position 10.
bool within(const Song* song, int position, int distance) {
    return std::abs(song->values[0] / 100 - position) <= distance;
}

TEST(MorphPlaylist, OneNewNeighbourPerAnalysedSongNeverTheGivenOnesOrTheirCopies) {
    Library library;
    std::vector<Song*> songs = library.line(41);
    // A copy of s20 (same artist, same title apart from punctuation) on the same spot.
    library.add({L"S20!", 20, L"Artist 20"});
    Song* raw = library.add({L"raw", 30, L"Raw", L"Album", L"Rock", 200, 1, false});
    std::vector<Song*> given{songs[10], raw, songs[20], songs[30]};

    std::vector<Song*> morphed = morphPlaylist(*library.engine, given, 0, false, nullptr, 0, 0, nullptr);
    // Four songs are given but three come back: the unanalysed one yields no neighbour and leaves
    // no gap in the order.
    ASSERT_EQ(morphed.size(), 3u);
    // A distance of 1 accepts either side, as s9 and s11 are equally far from s10.
    EXPECT_TRUE(within(morphed[0], 10, 1)) << morphed[0]->title;
    EXPECT_TRUE(within(morphed[1], 20, 1)) << morphed[1]->title;
    EXPECT_TRUE(within(morphed[2], 30, 1)) << morphed[2]->title;
    for (Song* song : morphed) {
        EXPECT_EQ(std::count(given.begin(), given.end(), song), 0) << song->title;
        EXPECT_NE(song->title, std::wstring(L"S20!"));
    }
}

TEST(MorphPlaylist, ArtistSpacingAppliesAcrossTheWholeList) {
    Library library;
    library.add({L"seed1", 0, L"A"});
    library.add({L"seed2", 10, L"B"});
    library.add({L"nearA", 1, L"C"});
    library.add({L"nearB", 11, L"C"});
    library.add({L"other", 12, L"D"});
    std::vector<Song*> given{library.byTitle(L"seed1"), library.byTitle(L"seed2")};
    std::vector<Song*> morphed = morphPlaylist(*library.engine, given, 0, true, nullptr, 1, sizeInSongs, nullptr);
    // nearB at 11 is closest to seed2 at 10, but shares artist C with nearA just before it, so the
    // pick moves on to 12.
    EXPECT_EQ(titlesOf(morphed), (std::vector<std::wstring>{L"nearA", L"other"}));
}

// Cancels the morph loop (asked with the caller's context) on its second
// question; the candidate walks (asked with none) go on.
class LoopCanceller : public enginetest::RecordingListener {
public:
    bool isCanceled(void* ctx) override {
        if (ctx == nullptr) {
            ++walkQuestions;
            return false;
        }
        return ++loopQuestions > 1;
    }
    int walkQuestions = 0;
    int loopQuestions = 0;
};

TEST(MorphPlaylist, CancellingKeepsWhatWasCollected) {
    // Declared before the library that takes its address, so it is destroyed after it.
    LoopCanceller listener;
    Library library(&listener);
    std::vector<Song*> songs = library.line(30);
    std::vector<Song*> given{songs[5], songs[15], songs[25]};
    // Only the address matters: being non-null, it tells the loop's questions from the walks'.
    int context = 0;
    std::vector<Song*> morphed = morphPlaylist(*library.engine, given, 0, false, nullptr, 0, 0, &context);
    ASSERT_EQ(morphed.size(), 1u);
    EXPECT_TRUE(within(morphed[0], 5, 1));
    EXPECT_EQ(listener.loopQuestions, 2);
    // As many questions as the library has songs: one walk, for the first seed; the second seed's
    // never began.
    EXPECT_EQ(listener.walkQuestions, 30);
}

TEST(MorphPlaylist, StyleWeighsByTheListsOwnProfiles) {
    Library library;
    Song* seed = library.add({L"seed", 0, L"Solo", L"Mixed"});
    Song* far = library.add({L"sameAlbumFar", 0, L"Other", L"Mixed"});
    far->values[0] = 2236;
    Song* near = library.add({L"otherAlbumNear", 0, L"Third", L"Else"});
    near->values[1] = 3000;
    library.album(L"Mixed")->profile = profileOf({1.0});
    library.album(L"Else")->profile = profileOf({1.0, 1.0});
    std::vector<Song*> given{seed};
    // One analysed song gives no aggregate profile: the song's own is used.
    EXPECT_EQ(titlesOf(morphPlaylist(*library.engine, given, 20, false, nullptr, 0, 0, nullptr)),
              std::vector<std::wstring>{L"otherAlbumNear"});
    // At style 0 the song 2236 away beats the one 3000 away; at 20 above, the order is reversed.
    EXPECT_EQ(titlesOf(morphPlaylist(*library.engine, given, 0, false, nullptr, 0, 0, nullptr)),
              std::vector<std::wstring>{L"sameAlbumFar"});
    EXPECT_EQ(titlesOf(morphPlaylist(*library.engine, given, 100, true, nullptr, 0, 0, nullptr)),
              std::vector<std::wstring>{L"sameAlbumFar"});
}

}  // namespace
