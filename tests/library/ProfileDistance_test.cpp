// Profile distances: several seed profiles with avoided ones, one seed
// profile against profile owners, the adaptor, and the list conversions.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/MusicData.h"
#include "library/distance/Profile.h"
#include "library/distance/ProfileDistance.h"
#include "library/playlists/UserPlaylist.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace Quillwater;

namespace {

// Checks how a profile is scored against seed profiles and how lists of profile owners are
// converted and filtered by type. The helper sets the first value and leaves the others zero, so
// an expected score is the squared difference of two numbers: 7 against 10 gives 9. Scores of -1
// mean ruled out, and a large fixed score stands for a missing profile. Owners hand their profile
// to the distances by pointer, which matters because a seed is recognised by its address.
Profile profileAt(double value0) {
    RawStyleScore scores[analysisValueCount] = {};
    scores[0] = value0;
    return Profile(scores, 6);
}

// A profile owner of any type, such as a user playlist or a mood.
class Owner : public ProfileProvider {
public:
    // The profile is borrowed, not copied, so it must outlive the owner; null makes an owner
    // without a profile.
    Owner(int type, const Profile* profile) : type(type), profile(profile) {}
    const Profile* getProfile() const override { return profile; }
    void* getProfileAssociation() const override { return const_cast<Owner*>(this); }
    int getProfileType() const override { return type; }
    int type;
    const Profile* profile;
};

// Writes the log to a file of its own while a test runs.
class LogFile : public ::testing::Test {
protected:
    // Gives the whole log so far, so a test comparing it also notices an extra or repeated
    // message.
    std::string logText() const { return log.text(); }
    qwtest::LogCapture log;
};

}  // namespace

TEST(MultiProfileDistanceScores, ClosestSeedAvoidedAndTheFirstSeedItself) {
    Profile first = profileAt(0);
    Profile second = profileAt(10);
    MultiProfileDistance distance;
    distance.seeds = {&first, &second};

    // Equal values in another object: it scores 0 where the seed itself gives -1, so the exclusion
    // goes by address and not by content.
    Profile copy = first;
    EXPECT_EQ(distance(&first), -1);  // the first seed's own object
    EXPECT_EQ(distance(&copy), 0);
    // The exclusion covers the first seed alone; a later seed's own object scores 0.
    EXPECT_EQ(distance(&second), 0);
    Profile near = profileAt(7);
    // The smaller of 49 (from 0) and 9 (from 10).
    EXPECT_EQ(distance(&near), 9);

    Profile avoided = profileAt(6);
    distance.avoid = {&avoided};
    EXPECT_EQ(distance(&near), -1);  // 1 from the avoided profile
    Profile between = profileAt(8);
    EXPECT_EQ(distance(&between), 4);  // as close to the seed as to the avoided one: kept
}

TEST(MultiProfileDistanceScores, NoSeedRulesOutAndNoProfileScoresAsMissing) {
    MultiProfileDistance distance;
    Profile profile = profileAt(1);
    EXPECT_EQ(distance(&profile), -1);
    // The profile is now itself the first seed, but a null argument must score as missing and not
    // as ruled out.
    distance.seeds = {&profile};
    EXPECT_EQ(distance(nullptr), missingProfileScore);
}

TEST_F(LogFile, BasicProfileDistanceScoresOwnersAndLogsAMissingProfile) {
    Profile seed = profileAt(0);
    Profile other = profileAt(3);
    BasicProfileDistance distance(&seed);
    Album album;
    album.profile = new Profile(other);
    Artist artist;

    EXPECT_EQ(distance(&album), 9);
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(missingProfileScore, 1e12L);
    EXPECT_EQ(distance(&artist), 1e12L);
    EXPECT_EQ(logText(), "Missing profile in BasicProfileDistance.\n");
    // A null owner scores like one without a profile; the log is not checked again here.
    EXPECT_EQ(distance(nullptr), 1e12L);
}

TEST_F(LogFile, AdaptorAppliesItsDistanceToTheOwnersProfileSilently) {
    Profile seed = profileAt(0);
    Profile other = profileAt(-2);
    MultiProfileDistance inner;
    inner.seeds = {&seed};
    ProfileDistanceAdaptor adaptor(&inner);

    Owner withProfile(5, &other);
    Owner seedOwner(1, &seed);
    Owner without(2, nullptr);
    EXPECT_EQ(adaptor(&withProfile), 4);
    // The adaptor passes on the owner's own pointer, so the seed is still recognised by address; a
    // copy would score 0.
    EXPECT_EQ(adaptor(&seedOwner), -1);
    EXPECT_EQ(adaptor(&without), 1e12L);
    EXPECT_EQ(adaptor(nullptr), 1e12L);
    EXPECT_EQ(logText(), "");
}

TEST(ProfileProviderLists, ConvertKeepsOrderAndNulls) {
    Album album;
    Artist artist;
    std::vector<ProfileProvider*> out;
    std::vector<Album*> albums{&album, nullptr};
    // Each call appends to the same list, giving 2 + 1 + 1 = 4 entries.
    convert(albums, out);
    std::vector<Artist*> artists{&artist};
    convert(artists, out);
    std::vector<UserPlaylist*> playlists{nullptr};
    convert(playlists, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], static_cast<ProfileProvider*>(&album));
    EXPECT_EQ(out[1], nullptr);
    EXPECT_EQ(out[2], static_cast<ProfileProvider*>(&artist));
    EXPECT_EQ(out[3], nullptr);
}

TEST(ProfileProviderLists, OwnersOfOneTypeAreTakenOut) {
    Album album;
    Artist artist;
    Owner playlist(Profile::playlistType, nullptr);
    Owner mood(Profile::moodType, nullptr);
    // Neither this placeholder, the mood nor the null entry may turn up in any of the three lists.
    VirtualData placeholder;
    Artist secondArtist;
    std::vector<ProfileProvider*> in{&album, &artist, &playlist, nullptr, &mood, &placeholder, &secondArtist};

    std::vector<Artist*> artists;
    getArtists(in, artists);
    EXPECT_EQ(artists, (std::vector<Artist*>{&artist, &secondArtist}));

    std::vector<Album*> albums;
    getAlbums(in, albums);
    EXPECT_EQ(albums, (std::vector<Album*>{&album}));

    std::vector<UserPlaylist*> playlists;
    getPlaylists(in, playlists);
    ASSERT_EQ(playlists.size(), 1u);
    // The object behind this pointer is an Owner, not a UserPlaylist, so its address is compared
    // and it must not be used as a playlist.
    EXPECT_EQ(static_cast<void*>(playlists[0]), static_cast<void*>(&playlist));

    // Appended to what the lists hold.
    getArtists(in, artists);
    // The same two artists are added to the two already there; duplicates are kept.
    EXPECT_EQ(artists.size(), 4u);
}
