/*
 * Checks the rules that keep songs or profiles out of a mix: random dropping, artist spacing,
 * duplicates and excluded songs. A test hangs rules on a collector, through an add function or
 * directly, or asks a rule itself, with the songs accepted so far as the state it judges by. The
 * verdict has two parts: the return value of reject, and the defer flag, which decides whether a
 * refused song waits in the deferred list or is gone for good. Offers that pass through the random
 * rule draw from rand(), so those tests call srand first.
 */
#include "mix/Rejectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "foundation/WideText.h"
#include "library/model/Fingerprint.h"
#include "library/distance/ProfileCollector.h"
#include "library/distance/SongCollector.h"
#include "mix/MixTestSupport.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

TEST(Variety, ProbabilityOfDroppingFollowsTheVariety) {
    struct Case {
        int variety;
        double probability;  // 0: no rule
    };
    // The probability is 1 - 1 / (variety + 1): variety 1 gives 0.5, 4 gives 0.8 and 9 gives 0.9.
    // Zero and negative varieties add no rule at all, rather than one with probability 0.
    const Case cases[] = {{-3, 0}, {0, 0}, {1, 0.5}, {2, 2.0 / 3}, {3, 0.75}, {4, 0.8}, {9, 0.9}};
    for (const Case& c : cases) {
        SongCollector songs(10, sizeInSongs);
        ProfileCollector profiles(10);
        addVariety(songs, c.variety);
        addVariety(profiles, c.variety);
        if (c.probability == 0) {
            EXPECT_TRUE(songs.rejectors.empty()) << c.variety;
            EXPECT_TRUE(profiles.rejectors.empty()) << c.variety;
            continue;
        }
        // These assertions end the test before rejectors[0] is read from an empty list.
        ASSERT_EQ(songs.rejectors.size(), 1u);
        ASSERT_EQ(profiles.rejectors.size(), 1u);
        auto* rule = dynamic_cast<RandomRejector*>(songs.rejectors[0]);
        auto* profileRule = dynamic_cast<RandomProfileRejector*>(profiles.rejectors[0]);
        ASSERT_NE(rule, nullptr);
        ASSERT_NE(profileRule, nullptr);
        EXPECT_NEAR(rule->probability, c.probability, 1e-12) << c.variety;
        EXPECT_NEAR(profileRule->probability, c.probability, 1e-12) << c.variety;
    }
}

TEST(Variety, AboutHalfTheOffersAreDroppedForGoodAndPreservedSongsNever) {
    Library library;
    std::vector<Song*> songs = library.line(400);
    // The limit of 1000 lies well above the 400 offers, so a song missing at the end was dropped
    // by the rule and not for lack of room.
    SongCollector collector(1000, sizeInSongs);
    addVariety(collector, 1);
    collector.preserved = {songs[0], songs[1], songs[2]};
    std::srand(11);
    for (Song* song : songs) collector.add(song);
    // With 397 songs at one half plus the three preserved ones, about 201 are expected. The
    // standard deviation is about 10, so the bounds lie roughly four deviations away on either
    // side.
    EXPECT_GT(collector.songs.size(), 160u);
    EXPECT_LT(collector.songs.size(), 240u);
    EXPECT_TRUE(collector.deferred.empty());
    // The preserved songs are offered first and are never dropped, so they must hold the first
    // three places in their original order.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(collector.songs[static_cast<size_t>(i)], songs[static_cast<size_t>(i)]);

    // Probability 0 is the lower edge: the song is not preserved, so only the draw can let it
    // through.
    RandomRejector never(0);
    bool defer = true;
    EXPECT_FALSE(never.reject(&collector, songs[5], defer));
}

// A collector holding the given songs as its mix so far.
struct Mix {
    // The songs are put in place directly, without add, so no rule has a say in what the mix
    // already holds.
    explicit Mix(std::vector<Song*> accepted) : collector(100, sizeInSongs) { collector.songs = std::move(accepted); }
    bool rejects(SongRejector& rule, Song* song, bool* deferOut = nullptr) {
        // The flag starts as true, so a rule that drops a song for good has to clear it. The
        // caller gets the flag whatever the verdict.
        bool defer = true;
        bool rejected = rule.reject(&collector, song, defer);
        if (deferOut != nullptr) *deferOut = defer;
        return rejected;
    }
    SongCollector collector;
};

TEST(ArtistSpacing, CountsSongsBackFromTheEnd) {
    Library library;
    Song* a1 = library.add({L"a1", 0, L"A"});
    Song* b = library.add({L"b", 1, L"B"});
    Song* c = library.add({L"c", 2, L"C"});
    Song* d = library.add({L"d", 3, L"D"});
    Song* a2 = library.add({L"a2", 4, L"A"});
    // A spacing of 3 looks at the last three songs. In a1, b, c the matching artist is the third
    // from the end and blocks a2; one more song, d, pushes it out of reach.
    DuplicateArtistRejector rule(3, sizeInSongs);

    bool defer = false;
    EXPECT_TRUE(Mix({a1, b, c}).rejects(rule, a2, &defer));
    EXPECT_TRUE(defer);  // waits in the deferred list
    EXPECT_FALSE(Mix({a1, b, c, d}).rejects(rule, a2));  // four songs back

    // An amount of 0 switches the rule off, even with the same artist directly before.
    DuplicateArtistRejector none(0, sizeInSongs);
    EXPECT_FALSE(Mix({a1}).rejects(none, a2));
}

TEST(ArtistSpacing, MinutesAndMegabytesStepByTheOfferedSongsLength) {
    struct Case {
        int amount;
        int unit;
        int seconds;
        int64_t bytes;
        bool rejected;  // the artist is three songs back
    };
    // The distance walked back is measured in lengths of the offered song, not of the songs
    // passed. Three steps of 1048577 bytes make 3145731, still under 4194304, so the artist three
    // back is found; at 2 MiB two steps use up the amount. A length or size of 0 can never use it
    // up.
    const Case cases[] = {
        {10, sizeInMinutes, 300, 1, false},       // 600 seconds: the last two songs
        {10, sizeInMinutes, 200, 1, true},        // three songs
        {10, sizeInMinutes, 0, 1, true},          // no length: the whole mix
        {10, sizeInMinutes, 601, 1, false},       // only the last song
        {4, sizeInMegabytes, 200, 2 << 20, false},  // 4 MiB by 2 MiB: two songs
        {4, sizeInMegabytes, 200, (1 << 20) + 1, true},
        {4, sizeInMegabytes, 200, 0, true},
    };
    for (const Case& c : cases) {
        Library library;
        Song* a1 = library.add({L"a1", 0, L"A"});
        Song* b = library.add({L"b", 1, L"B"});
        Song* x = library.add({L"x", 2, L"X"});
        // Only the offered song gets a length and size from the case; the songs in the mix keep
        // the defaults.
        Song* a2 = library.add({L"a2", 3, L"A", L"Album", L"Rock", c.seconds, c.bytes});
        DuplicateArtistRejector rule(c.amount, c.unit);
        EXPECT_EQ(Mix({a1, b, x}).rejects(rule, a2), c.rejected) << c.amount << " " << c.unit << " " << c.seconds;
    }
}

TEST(ArtistSpacing, ServiceIdentifiersJoinArtistsExceptTheUnknownOne) {
    Library library;
    Song* one = library.add({L"one", 0, L"Prince"});
    Song* two = library.add({L"two", 1, L"The Artist"});
    DuplicateArtistRejector rule(2, sizeInSongs);
    const struct {
        int32_t id;
        // The names differ, so only the identifier can join the two artists. Equal identifiers of
        // 12 do, while 3799 and 0 join nobody even when both artists carry them.
        bool rejected;
    } cases[] = {{12, true}, {3799, false}, {0, false}};
    for (const auto& c : cases) {
        one->artist->serviceId = c.id;
        two->artist->serviceId = c.id;
        EXPECT_EQ(Mix({one}).rejects(rule, two), c.rejected) << c.id;
    }
    // Two songs without an artist count as the same artist.
    one->artist = nullptr;
    two->artist = nullptr;
    EXPECT_TRUE(Mix({one}).rejects(rule, two));
}

// Builds a repeatable fingerprint: equal arguments give equal prints, and another start shifts the
// table entries. The remainder by 20000 keeps each entry within int16_t. The caller receives a raw
// pointer from new.
Fingerprint* printOf(int start, uint8_t pitch) {
    auto* print = new Fingerprint();
    for (int row = 0; row < Fingerprint::rows; ++row)
        for (int column = 0; column < Fingerprint::columns; ++column)
            print->print[row][column] = static_cast<int16_t>((start + row * 37 + column * 101) % 20000);
    for (int i = 0; i < Fingerprint::pitchCount; ++i) print->pitch[i] = static_cast<uint8_t>(pitch + i);
    print->sortPitches();
    return print;
}

TEST(DuplicateSongs, TheSongItselfACopyOrAMatchingFingerprintGoForGood) {
    Library library;
    Song* original = library.add({L"Don't Stop", 0, L"A"});
    // Same artist, and a title that differs only in letter case and the apostrophe, which the rule
    // ignores.
    Song* copy = library.add({L"dont stop", 1, L"A"});
    Song* otherArtist = library.add({L"Don't Stop", 2, L"B"});
    Song* sameRecording = library.add({L"Live", 3, L"C"});
    Song* different = library.add({L"Other", 4, L"D"});
    original->fingerprint = printOf(0, 10);
    sameRecording->fingerprint = printOf(0, 10);
    // The pitches equal those of the original, so the table alone must tell these two recordings
    // apart.
    different->fingerprint = printOf(5000, 10);
    // Without a fingerprint the copy can be recognised only by its title and artist.
    copy->fingerprint = nullptr;

    DuplicateSongRejector rule;
    bool defer = true;
    EXPECT_TRUE(Mix({original}).rejects(rule, original, &defer));
    EXPECT_FALSE(defer);
    EXPECT_TRUE(Mix({original}).rejects(rule, copy, &defer));
    EXPECT_FALSE(defer);
    EXPECT_TRUE(Mix({original}).rejects(rule, sameRecording, &defer));
    EXPECT_FALSE(defer);
    EXPECT_FALSE(Mix({original}).rejects(rule, otherArtist));
    EXPECT_FALSE(Mix({original}).rejects(rule, different));
    // Deferred songs are not part of the mix.
    Mix waiting({});
    waiting.collector.deferred.push_back(original);
    EXPECT_FALSE(waiting.rejects(rule, copy));
}

TEST(DuplicateSongs, ListedSongsAndTheirCopiesAreExcluded) {
    Library library;
    Song* listed = library.add({L"Hit", 0, L"A"});
    Song* copy = library.add({L"Hit!", 1, L"A"});
    Song* printTwin = library.add({L"Remaster", 2, L"B"});
    Song* other = library.add({L"Other", 3, L"B"});
    // The twin shares neither title nor artist with the listed song, so only the equal prints
    // connect them.
    listed->fingerprint = printOf(0, 40);
    printTwin->fingerprint = printOf(0, 40);
    SongCollector collector(10, sizeInSongs);
    std::vector<Song*> excluded{listed};
    // The collector holds no songs, so a rejection below comes from the exclusion list and not
    // from a repeat within the mix.
    addExclusions(collector, excluded);
    for (Song* song : {listed, copy, printTwin}) {
        bool defer = true;
        EXPECT_TRUE(collector.rejectors[0]->reject(&collector, song, defer)) << song->title;
        EXPECT_FALSE(defer);
    }
    // This song shares its artist with the print twin, which is not enough to exclude it.
    bool defer = true;
    EXPECT_FALSE(collector.rejectors[0]->reject(&collector, other, defer));
    EXPECT_EQ(collector.rejectors[0]->getDescription(), L"SpecificSongRejector");
}

TEST(DefaultRules, OrderDecidesWhetherARejectedSongWaits) {
    Library library;
    Song* a1 = library.add({L"a1", 0, L"A"});
    Song* a2 = library.add({L"a2", 1, L"A"});
    SongCollector collector(10, sizeInSongs);
    // A variety of 1000000 gives a drop probability of about 0.999999, so the random rule
    // practically always speaks first.
    addDefaultSpices(collector, 1000000, 5, sizeInSongs);
    EXPECT_EQ(ruleNames(collector), (std::vector<std::wstring>{L"RandomRejector", L"DuplicateArtistRejector",
                                                               L"DuplicateSongRejector"}));
    // Preserving a1 gets it past the random rule, so that a2 then meets a repeated artist.
    collector.preserved = {a1};
    collector.add(a1);
    std::srand(1);
    collector.add(a2);
    // Dropped by the random rule first: never deferred, though the artist repeats.
    EXPECT_EQ(collector.songs, std::vector<Song*>{a1});
    EXPECT_TRUE(collector.deferred.empty());

    SongCollector spacingOnly(10, sizeInSongs);
    // Variety 0 leaves the random rule out. The spacing rule is then the first to refuse a2, and
    // it leaves the song waiting.
    addDefaultSpices(spacingOnly, 0, 5, sizeInSongs);
    spacingOnly.add(a1);
    spacingOnly.add(a2);
    EXPECT_EQ(spacingOnly.deferred, std::vector<Song*>{a2});

    SongCollector bare(10, sizeInSongs);
    // A spacing of zero or less adds no rule, whichever unit it is given in.
    addReject(bare, 0, sizeInSongs);
    addReject(bare, -2, sizeInMinutes);
    EXPECT_TRUE(bare.rejectors.empty());
}

std::unique_ptr<Artist> artistNamed(const wchar_t* name) {
    auto artist = std::make_unique<Artist>();
    // The name the constructor set is released before the copy replaces it, otherwise it would
    // leak.
    delete[] artist->name;
    artist->name = copyString(name);
    return artist;
}

TEST(ProfileArtists, NamesAndIdentifiersRepeatOnlyAfterAnotherKind) {
    // Libraries merge artists whose names differ in case; a profile mix may
    // draw from several libraries.
    auto abbaOwner = artistNamed(L"Abba");
    auto shoutingOwner = artistNamed(L"ABBA!");
    auto lowerOwner = artistNamed(L"abba");
    auto beatlesOwner = artistNamed(L"Beatles");
    Artist* abba = abbaOwner.get();
    Artist* shouting = shoutingOwner.get();
    Artist* lower = lowerOwner.get();
    Artist* beatles = beatlesOwner.get();
    Album albumObject;
    Album* album = &albumObject;
    DuplicateArtistProfileRejector rule;
    ProfileCollector collector(10);
    // Each call replaces the whole list of accepted providers, so the cases do not build on each
    // other. The defer flag must stay true whether or not the offer is rejected.
    auto rejects = [&](std::vector<ProfileProvider*> accepted, ProfileProvider* offered) {
        collector.providers = std::move(accepted);
        bool defer = true;
        bool rejected = rule.reject(&collector, offered, defer);
        EXPECT_TRUE(defer);
        return rejected;
    };
    EXPECT_TRUE(rejects({abba}, lower));          // letter case alone
    EXPECT_FALSE(rejects({abba}, shouting));      // punctuation counts
    EXPECT_FALSE(rejects({abba}, album));         // not an artist
    EXPECT_FALSE(rejects({abba, album}, lower));  // the walk stops at the album
    // Another artist does not stop the walk, so Abba is still found behind Beatles.
    EXPECT_TRUE(rejects({abba, beatles}, lower));
    // The names differ, so the shared identifier 77 alone makes these two the same artist. An
    // identifier of 0 on both sides joins nothing.
    shouting->serviceId = 77;
    beatles->serviceId = 77;
    EXPECT_TRUE(rejects({beatles}, shouting));
    shouting->serviceId = 0;
    beatles->serviceId = 0;
    EXPECT_FALSE(rejects({beatles}, shouting));

    ProfileCollector withRule(10);
    addDuplicateProfileFilter(withRule);
    ASSERT_EQ(withRule.rejectors.size(), 1u);
    EXPECT_EQ(withRule.rejectors[0]->getDescription(), L"DuplicateArtistProfileRejector");
}

}  // namespace
