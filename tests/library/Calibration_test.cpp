// Library calibration with its built-in stand-in, raw, aggregate and
// borrowed profiles, the weighted song distance, nearest artists and
// albums, and the genre-model version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/MusicData.h"
#include "library/distance/ProfileDistance.h"
#include "library/model/Song.h"

using namespace Quillwater;

namespace {

// A library of analysed songs whose values the test chooses: dimension d of
// song i is 10 d + 100 for even i and 10 d - 100 for odd i, so the mean is
// 10 d and the sample deviation 100 sqrt(n / (n - 1)).
class Library {
public:
    // Both counts must be at least 1, because addSongs picks a song's artist and album by its
    // index modulo the sizes of these lists.
    Library(int artistCount, int albumCount) {
        for (int i = 0; i < artistCount; ++i) {
            auto* artist = new Artist();
            // Whatever name array a new artist starts with is freed before the pointer to it is
            // overwritten.
            delete[] artist->name;
            artist->name = copyString((L"Artist " + std::to_wstring(i)).c_str());
            engine.artists.push_back(artist);
        }
        for (int i = 0; i < albumCount; ++i) {
            auto* album = new Album();
            album->name = copyString((L"Album " + std::to_wstring(i)).c_str());
            engine.albums.push_back(album);
        }
    }

    // Songs go round-robin over the albums and artists.
    void addSongs(int count, bool analysed) {
        for (int i = 0; i < count; ++i) {
            auto* song = new Song();
            // Numbering goes on from the songs already there, so a second call continues both the
            // even and odd pattern and the round-robin: after 99 songs the next one has index 99
            // and goes to album 1 of 2.
            int index = static_cast<int>(engine.songs.size());
            if (analysed) {
                song->flags |= songHasData | songProcessed;
                // The mean comes to exactly 10 d when as many even as odd songs are analysed, so
                // tests that check it add an even count. Dimension 3, for example, holds 130 and
                // -70 by turns, with mean 30.
                for (int d = 0; d < analysisValueCount; ++d)
                    song->values[d] = static_cast<int16_t>(10 * d + (index % 2 == 0 ? 100 : -100));
            } else {
                for (int d = 0; d < analysisValueCount; ++d) song->values[d] = 30000;  // never counted
            }
            Artist* artist = engine.artists[static_cast<size_t>(index) % engine.artists.size()];
            Album* album = engine.albums[static_cast<size_t>(index) % engine.albums.size()];
            song->artist = artist;
            song->album = album;
            album->songs.push_back(song);
            // An album is listed once per artist, however many songs they share: with one artist
            // and three albums, song 3 comes back to album 0 and must not list it again.
            if (std::find(artist->albums.begin(), artist->albums.end(), album) == artist->albums.end())
                artist->albums.push_back(album);
            engine.songs.push_back(song);
        }
    }

    Engine engine{nullptr, false, false};
};

// Compares with plain equality, not within a tolerance, because the table's own numbers have to be
// in place and not values computed close to them.
void expectBuiltIn(const Engine& engine) {
    for (int d = 0; d < analysisValueCount; ++d) {
        EXPECT_EQ(engine.means[d], defaultMeans[d]) << d;
        EXPECT_EQ(engine.stdDevs[d], defaultStdDevs[d]) << d;
    }
}

// Fills all dimensions with the rest value first, then overwrites the leading ones from the list.
// Values are narrowed to 16 bits, so they must lie in -32768 to 32767, and the list may not be
// longer than analysisValueCount.
std::unique_ptr<VirtualData> data(std::initializer_list<int> firstValues, int rest = 0) {
    auto item = std::make_unique<VirtualData>();
    for (int d = 0; d < analysisValueCount; ++d) item->values[d] = static_cast<int16_t>(rest);
    int d = 0;
    for (int value : firstValues) item->values[d++] = static_cast<int16_t>(value);
    return item;
}

}  // namespace

TEST(Calibration, TheBuiltInTableIsTheOneOfTheLibrary) {
    EXPECT_DOUBLE_EQ(defaultMeans[0], -25404.999046);
    EXPECT_DOUBLE_EQ(defaultStdDevs[0], 4709.235558);
    EXPECT_DOUBLE_EQ(defaultMeans[17], -19707.154991);
    EXPECT_DOUBLE_EQ(defaultStdDevs[17], 2915.498047);
    EXPECT_DOUBLE_EQ(defaultMeans[34], -32127.421967);
    EXPECT_DOUBLE_EQ(defaultStdDevs[34], 2814.583278);
    EXPECT_DOUBLE_EQ(defaultScale[0], 0.6155);
    // Index 32 is the last dimension the song distance weighs; the Distance tests below work out
    // their expected sums with this weight and the one at index 0.
    EXPECT_DOUBLE_EQ(defaultScale[32], 0.6981);
    EXPECT_DOUBLE_EQ(defaultScale[34], 0.2788);
}

TEST(Calibration, SmallLibrariesUseTheBuiltInTable) {
    struct Case {
        const char* what;
        int artists;
        int albums;
        int analysed;
        bool computed;
    };
    // Each case that keeps the built-in table falls short in one respect only: one song under 100,
    // a single album, or a single artist. The computed case sits exactly on the limits for songs,
    // albums and artists.
    const Case cases[] = {
        {"99 analysed songs", 2, 2, 99, false},
        {"100 analysed songs in 2 albums by 2 artists", 2, 2, 100, true},
        {"500 songs in one album", 2, 1, 500, false},
        {"150 songs by one artist", 1, 3, 150, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library library(c.artists, c.albums);
        library.addSongs(c.analysed, true);
        // In the first case these bring the library to 119 songs, so counting them would lift it
        // over the limit of 100 and replace the built-in table.
        library.addSongs(20, false);  // not analysed: never counted
        calibrate(library.engine);
        if (!c.computed) {
            expectBuiltIn(library.engine);
            continue;
        }
        // Every value lies 100 from its mean, so the squares sum to 10000 n, and dividing by n - 1
        // gives this root: about 100.504 for 100 songs. The 1.0 keeps the division in floating
        // point; 100 / 99 in integers would be 1.
        double deviation = 100 * std::sqrt(c.analysed / (c.analysed - 1.0));
        for (int d = 0; d < analysisValueCount; ++d) {
            EXPECT_DOUBLE_EQ(library.engine.means[d], 10.0 * d) << d;
            EXPECT_DOUBLE_EQ(library.engine.stdDevs[d], deviation) << d;
        }
    }
}

TEST(Calibration, ArtistsAndAlbumsGetProfilesAgainstTheNewCalibration) {
    // With two artists and two albums the even songs all land on artist 0 and album 0 and the odd
    // ones on artist 1 and album 1, 50 songs each.
    Library library(2, 2);
    library.addSongs(100, true);
    calibrate(library.engine);
    for (Album* album : library.engine.albums) {
        ASSERT_NE(album->profile, nullptr);
        // Each album holds only even or only odd songs: one deviation off the mean.
        double expected = (album == library.engine.albums[0] ? 100.0 : -100.0) / library.engine.stdDevs[0];
        // The score is about 0.995 rather than 1, since the sample deviation it is divided by is
        // 100.504.
        EXPECT_DOUBLE_EQ(album->profile->values[0], expected);
        EXPECT_EQ(album->profile->samples, 50);
    }
    for (Artist* artist : library.engine.artists) {
        ASSERT_NE(artist->profile, nullptr);
        // addSongs leaves songCount alone, so the 50 found here was counted during calibrate.
        EXPECT_EQ(artist->songCount, 50);
    }
}

// Calibrated in pieces, a library ends as under one hold: the same means
// and deviations, and every artist's and album's profile, however many
// holds it takes. Artists and albums that come or go between the holds
// (new ones before the walk's place, old ones going from before it) leave
// none of the rest without its profile.
TEST(Calibration, InPiecesEndsAsUnderOneHoldWhateverComesOrGoesBetween) {
    using Change = std::function<void(Engine&, int gap)>;
    // Artists and albums made by these two helpers have no songs and so get no profile. Their
    // names begin with E, which is how the removing case tells them from the library's own, whose
    // names begin with A.
    const auto emptyArtist = [](int n) {
        auto* artist = new Artist();
        delete[] artist->name;
        artist->name = copyString((L"Empty " + std::to_wstring(n)).c_str());
        return artist;
    };
    const auto emptyAlbum = [](int n) {
        auto* album = new Album();
        album->name = copyString((L"Empty " + std::to_wstring(n)).c_str());
        return album;
    };
    const std::pair<const char*, Change> cases[] = {
        {"nothing changes", [](Engine&, int) {}},
        {"some go from the front",
         [](Engine& engine, int) {
             for (int k = 0; k < 30; ++k) {
                 // The check on the first letter stops the removal once the 300 empty ones are
                 // gone, after ten gaps at 30 each. Without it later gaps would take out artists
                 // that must end with a profile.
                 if (engine.artists.front()->name[0] == L'E') engine.remove(engine.artists.front(), nullptr);
                 if (engine.albums.front()->name[0] == L'E') engine.remove(engine.albums.front(), nullptr);
             }
         }},
        {"some come at the front",
         [&](Engine& engine, int gap) {
             for (int k = 0; k < 30; ++k) {
                 // Gaps count from 1, so these numbers start at 1000 and repeat neither each other
                 // nor the 0 to 299 used for the empty ones added before the calibration.
                 engine.artists.insert(engine.artists.begin(), emptyArtist(1000 * gap + k));
                 engine.albums.insert(engine.albums.begin(), emptyAlbum(1000 * gap + k));
             }
         }},
    };
    // More artists and albums than one hold makes profiles for, each of 7 songs.
    constexpr int groups = 700;
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        Library library(groups, groups);
        // Gives 4900 songs, 7 for each artist and album. As 700 is even, the songs of one group
        // are all even or all odd, so its mean stays 100 off the library's and it does get a
        // profile; a group exactly at the means would get none.
        library.addSongs(7 * groups, true);
        Engine& engine = library.engine;
        // The empty ones go in front, so that the removing case takes away items from before the
        // place the walk has reached.
        for (int k = 0; k < 300; ++k) {
            engine.artists.insert(engine.artists.begin(), emptyArtist(k));
            engine.albums.insert(engine.albums.begin(), emptyAlbum(k));
        }
        int gaps = 0;
        calibrateInPieces(engine, [&] { change(engine, ++gaps); });
        // Makes sure the work was really split. With few or no gaps the changes would hardly run,
        // and the comparison below would prove nothing.
        EXPECT_GT(gaps, 6);
        // Kept, then made again under one hold from the same values.
        std::vector<const Profile*> kept;
        // Taking the pointers out leaves null behind, so the second calibration has to build new
        // profiles instead of finding these. From here the test owns the ones taken out and
        // deletes them at the end of the round.
        for (Artist* artist : engine.artists) kept.push_back(std::exchange(artist->profile, nullptr));
        for (Album* album : engine.albums) kept.push_back(std::exchange(album->profile, nullptr));
        // Copies are needed because the next calibrate writes into the same engine arrays.
        const std::vector<double> means(engine.means, engine.means + analysisValueCount);
        const std::vector<double> stdDevs(engine.stdDevs, engine.stdDevs + analysisValueCount);
        calibrate(engine);
        EXPECT_EQ(means, std::vector<double>(engine.means, engine.means + analysisValueCount));
        EXPECT_EQ(stdDevs, std::vector<double>(engine.stdDevs, engine.stdDevs + analysisValueCount));
        std::vector<const Profile*> again;
        // Collected in the same order as the kept ones, artists before albums, so that index i
        // means the same item in both lists.
        for (const Artist* artist : engine.artists) again.push_back(artist->profile);
        for (const Album* album : engine.albums) again.push_back(album->profile);
        ASSERT_EQ(kept.size(), again.size());
        int withProfile = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            // Stops the test on a mismatch, since the lines after it read through both pointers.
            ASSERT_EQ(kept[i] != nullptr, again[i] != nullptr) << "item " << i << " was not calibrated";
            if (kept[i] == nullptr) continue;
            ++withProfile;
            EXPECT_EQ(kept[i]->samples, again[i]->samples);
            EXPECT_TRUE(std::equal(kept[i]->values, kept[i]->values + analysisValueCount, again[i]->values)) << i;
        }
        // 700 artists and 700 albums make 1400 profiles; the empty ones, whether added before or
        // in the gaps, contribute none.
        EXPECT_EQ(withProfile, 2 * groups);
        for (const Profile* profile : kept) delete profile;
    }
}

// Calibrated in pieces, a calibration asks its cancel between them and
// ends at the first yes, never asking again: cut while the songs are read it
// leaves the library as it was, cut among the profiles it has made the
// means and only the profiles it reached.
TEST(Calibration, InPiecesEndsAtItsCancel) {
    struct Case {
        const char* when;
        int answersNo;  // asks answered no before the yes
        bool done;
        bool meansMade;
    };
    const Case cases[] = {
        {"while the songs are read", 0, false, false},
        {"as the profiles begin", 2, false, true},
        {"among the artists' profiles", 3, false, true},
        {"never", 1000000, true, true},
    };
    constexpr int groups = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        // More songs than one shared hold reads, more groups than one hold profiles.
        Library library(groups, groups);
        library.addSongs(7 * groups, true);
        Engine& engine = library.engine;
        // The true mean of dimension 0 is 0, so -1 marks means that were never written and lets
        // the check below tell the two states apart.
        std::fill(engine.means, engine.means + analysisValueCount, -1.0);
        int asked = 0;
        // The empty braces pass no function to run between the holds. The cancel counts its calls
        // and says yes on the first one past answersNo: with 2, the third call ends the work.
        const bool done = calibrateInPieces(engine, {}, [&] { return ++asked > c.answersNo; });
        EXPECT_EQ(done, c.done);
        if (!c.done) {
            EXPECT_EQ(asked, c.answersNo + 1) << "asked on after the cancel";
        }
        EXPECT_EQ(engine.means[0], c.meansMade ? 0.0 : -1.0);
        const auto profiled = [](const auto& items) {
            return std::count_if(items.begin(), items.end(), [](const auto* item) { return item->profile != nullptr; });
        };
        const long artists = profiled(engine.artists);
        const long albums = profiled(engine.albums);
        if (c.done) {
            EXPECT_EQ(artists, groups);
            EXPECT_EQ(albums, groups);
        } else {
            // Artists get their profiles before albums, so a cut this early leaves some artists
            // without one and has not reached any album.
            EXPECT_LT(artists, groups);
            EXPECT_EQ(albums, 0);
        }
    }
}

TEST(Calibration, ComputedValuesOfOneOrNoSongs) {
    double means[analysisValueCount];
    double stdDevs[analysisValueCount];
    Song song;
    // The songHasData flag alone makes a song count here, without songProcessed.
    // computeCalibration also sets no minimum, unlike calibrate, so a single song is enough.
    song.flags = songHasData;
    for (int d = 0; d < analysisValueCount; ++d) song.values[d] = static_cast<int16_t>(-d * 7);
    EXPECT_EQ(computeCalibration({&song}, means, stdDevs), 1);
    for (int d = 0; d < analysisValueCount; ++d) {
        EXPECT_EQ(means[d], -d * 7.0);
        // With one song the divisor n - 1 would be 0, so the deviation is given as 0 instead.
        EXPECT_EQ(stdDevs[d], 0);
    }
    song.flags = 0;
    // Songs without data and null entries are passed over. The outputs are still written: means[3]
    // was -21 after the call above and must now be 0.
    EXPECT_EQ(computeCalibration({&song, nullptr}, means, stdDevs), 0);
    EXPECT_EQ(means[3], 0);
    EXPECT_EQ(stdDevs[3], 0);
}

TEST(Profiles, RawProfileIsTheTruncatedMean) {
    auto a = data({1, -1, 32767}, 5);
    auto b = data({2, -2, 32767}, 5);
    auto c = data({2, -2, 32766}, 6);
    Song unanalysed;
    for (int d = 0; d < analysisValueCount; ++d) unanalysed.values[d] = 999;
    // Five entries, but only three count: the song has no data flag and the last entry is null. A
    // minimum of 4 therefore fails and 3 succeeds.
    std::vector<MusicData*> items{a.get(), &unanalysed, b.get(), c.get(), nullptr};

    int16_t out[analysisValueCount];
    for (int16_t& value : out) value = 77;
    EXPECT_FALSE(getRawProfile(out, items, 4));
    EXPECT_EQ(out[0], 77);  // untouched
    ASSERT_TRUE(getRawProfile(out, items, 3));
    EXPECT_EQ(out[0], 1);   // 5/3 truncated
    EXPECT_EQ(out[1], -1);  // -5/3 truncated toward zero
    // The sum is 98300, far past 16 bits, so it has to be built in a wider type before the
    // division gives 32766.67 and the cut to 32766.
    EXPECT_EQ(out[2], 32766);
    EXPECT_EQ(out[3], 5);   // 16/3

    std::vector<Song*> noSongs;
    // An empty list meets a minimum of 0, yet there is no mean to form, so the answer is still no.
    EXPECT_FALSE(getRawProfile(out, noSongs, 0));
}

TEST(Profiles, AggregateProfileIsTheZScoreOfTheMean) {
    double means[analysisValueCount] = {};
    double stdDevs[analysisValueCount];
    for (int d = 0; d < analysisValueCount; ++d) stdDevs[d] = 10;
    stdDevs[2] = 0;
    auto a = data({10, 20, 500});
    auto b = data({30, -20, 700});
    std::vector<MusicData*> items{a.get(), b.get()};

    EXPECT_EQ(getAggregateProfile(items, 3, means, stdDevs), nullptr);
    std::unique_ptr<Profile> profile(getAggregateProfile(items, 2, means, stdDevs));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->samples, 2);
    // (10 + 30) / 2 is 20, and 20 / 10 gives 2; in the next dimension 20 and -20 cancel out.
    EXPECT_DOUBLE_EQ(profile->values[0], 2.0);
    EXPECT_DOUBLE_EQ(profile->values[1], 0.0);
    EXPECT_DOUBLE_EQ(profile->values[2], 0.0);  // no deviation: no score

    // Items sitting exactly at the means give no profile.
    means[0] = 20;
    means[2] = 600;
    auto c = data({20, 0, 600});
    std::vector<MusicData*> atMeans{c.get()};
    EXPECT_EQ(getAggregateProfile(atMeans, 1, means, stdDevs), nullptr);

    // The song form counts only analysed songs.
    Song analysed, unanalysed;
    analysed.flags = songHasData;
    analysed.values[0] = 40;
    unanalysed.values[0] = 1000;
    std::vector<Song*> songs{&analysed, &unanalysed};
    std::unique_ptr<Profile> songProfile(getAggregateProfile(songs, 1, means, stdDevs));
    ASSERT_NE(songProfile, nullptr);
    EXPECT_EQ(songProfile->samples, 1);
    // means[0] is still 20 from the step above, so 40 gives (40 - 20) / 10 = 2. Counting the other
    // song would raise the mean to 520 and the score to 50.
    EXPECT_DOUBLE_EQ(songProfile->values[0], 2.0);
}

TEST(Profiles, BorrowedProfileTurnsStoredMeansIntoZScores) {
    double means[analysisValueCount] = {};
    double stdDevs[analysisValueCount] = {};
    double values[analysisValueCount] = {};
    means[0] = 100;
    stdDevs[0] = 50;
    values[0] = 0;
    values[1] = 9;  // no deviation: 0
    EXPECT_EQ(getBorrowedProfile(nullptr, 3, means, stdDevs), nullptr);
    std::unique_ptr<Profile> profile(getBorrowedProfile(values, 7, means, stdDevs));
    ASSERT_NE(profile, nullptr);
    // The sample count is taken over from the argument, as there are no items here to count.
    EXPECT_EQ(profile->samples, 7);
    // (0 - 100) / 50 gives -2.
    EXPECT_DOUBLE_EQ(profile->values[0], -2.0);
    EXPECT_DOUBLE_EQ(profile->values[1], 0.0);
}

TEST(Distance, WeightedOverTheFirst33Dimensions) {
    auto a = data({100});
    auto b = data({0});
    // The weight applies to the difference before squaring: 61.55 squared is about 3788.4.
    long double expected = (100 * 0.6155L) * (100 * 0.6155L);
    EXPECT_NEAR(static_cast<double>(distanceSquared(a.get(), b.get())), static_cast<double>(expected), 1e-6);

    auto c = data({});
    auto d = data({});
    // Indices 33 and 34 lie past the weighted range 0 to 32, so even differences of 30000 there
    // must add exactly nothing.
    c->values[33] = 30000;
    d->values[34] = -30000;
    EXPECT_EQ(distanceSquared(c.get(), d.get()), 0);
    c->values[32] = 10;
    EXPECT_NEAR(static_cast<double>(distanceSquared(c.get(), d.get())), 10 * 0.6981 * 10 * 0.6981, 1e-6);
}

TEST(Distance, StopsOnceTheSumPassesTheMixLimit) {
    // These are the ends of the 16-bit range, so each difference is 65535 and needs a wider type.
    // Dimension 0 alone adds about 1.63e9, roughly a tenth of the limit.
    auto low = data({}, -32768);
    auto high = data({}, 32767);
    long double full = 0;
    for (int d = 0; d < 33; ++d) full += (65535 * defaultScale[d]) * (65535 * defaultScale[d]);
    long double partial = distanceSquared(low.get(), high.get());
    // A result above the limit but below the full sum shows that the loop broke off early. Such a
    // value says only that the songs are too far apart, not how far.
    EXPECT_GT(partial, 1.6e10L);
    EXPECT_LT(partial, full);
}

namespace {

// Scores a profile by its first value, which the test sets per artist or album.
class FirstValueDistance : public ProfileDistance {
public:
    // Reads through the pointer without a check, so the search must leave out artists and albums
    // without a profile before it scores them.
    long double operator()(const Profile* profile) override { return profile->values[0]; }
};

// The caller owns the result: the fixture hands it to an artist or album, and a test keeps its
// seed in a unique_ptr.
Profile* profileAt(double first) {
    double values[analysisValueCount] = {};
    values[0] = first;
    return new Profile(values, 6);
}

class Nearest : public ::testing::Test {
protected:
    void SetUp() override {
        // By score the usable ones come in the order 1, 5, 2, 0, with scores 1, 2, 3 and 5. Index
        // 3 is negative, index 4 is NaN, and index 6, added after the loop, has no profile.
        const double firsts[] = {5, 1, 3, -1, std::numeric_limits<double>::quiet_NaN(), 2};
        for (double first : firsts) {
            auto* artist = new Artist();
            artist->profile = profileAt(first);
            engine.artists.push_back(artist);
            auto* album = new Album();
            album->profile = profileAt(first);
            engine.albums.push_back(album);
        }
        engine.artists.push_back(new Artist());  // no profile
        engine.albums.push_back(new Album());
    }

    Artist* artist(size_t i) { return engine.artists[i]; }
    Album* album(size_t i) { return engine.albums[i]; }

    Engine engine{nullptr, false, false};
};

}  // namespace

TEST_F(Nearest, ByADistanceDropsNegativeAndNaNScores) {
    FirstValueDistance distance;
    EXPECT_TRUE(nearestArtists(engine, nullptr, 0, distance).empty());
    EXPECT_EQ(nearestArtists(engine, nullptr, 2, distance), (std::vector<Artist*>{artist(1), artist(5)}));
    EXPECT_EQ(nearestArtists(engine, nullptr, 10, distance),
              (std::vector<Artist*>{artist(1), artist(5), artist(2), artist(0)}));
    EXPECT_EQ(nearestAlbums(engine, nullptr, 3, distance), (std::vector<Album*>{album(1), album(5), album(2)}));
    EXPECT_TRUE(nearestAlbums(engine, nullptr, -1, distance).empty());

    // Hidden objects count in the distance form.
    artist(1)->flags |= artistHidden;
    album(1)->hidden = 1;
    EXPECT_EQ(nearestArtists(engine, nullptr, 1, distance), std::vector<Artist*>{artist(1)});
    EXPECT_EQ(nearestAlbums(engine, nullptr, 1, distance), std::vector<Album*>{album(1)});
    // A genre filter hides them again.
    GenreFilter visible;
    // With number 1 hidden, the next best score is the 2 of number 5.
    EXPECT_EQ(nearestArtists(engine, &visible, 1, distance), std::vector<Artist*>{artist(5)});
    EXPECT_EQ(nearestAlbums(engine, &visible, 1, distance), std::vector<Album*>{album(5)});
}

TEST_F(Nearest, ByAProfileSkipsHiddenOnesAndKeepsEveryScore) {
    std::unique_ptr<Profile> seed(profileAt(0));
    // Squared distances: 25, 1, 9, 1, NaN, 4 -- NaN sorts wherever, so leave it out of the count.
    engine.artists[4]->profile->values[0] = 100;
    // Puts this one at a squared distance of 10000, behind all the others, in place of a NaN whose
    // order is undefined.
    engine.albums[4]->profile->values[0] = 100;
    std::vector<Artist*> artists = nearestArtists(engine, nullptr, seed.get(), 3);
    ASSERT_EQ(artists.size(), 3u);
    EXPECT_EQ(artists[2], artist(5));
    // Scores 1 and -1 are equally far from the seed at 0, so either may come first and the pair is
    // compared as a set.
    EXPECT_EQ(std::set<Artist*>(artists.begin(), artists.begin() + 2), (std::set<Artist*>{artist(1), artist(3)}));

    artist(1)->flags |= artistHidden;
    album(1)->hidden = 1;
    EXPECT_EQ(nearestArtists(engine, nullptr, seed.get(), 2), (std::vector<Artist*>{artist(3), artist(5)}));
    EXPECT_EQ(nearestAlbums(engine, nullptr, seed.get(), 2), (std::vector<Album*>{album(3), album(5)}));
    // Of seven albums one is hidden and one has no profile. The far one at 100 stays in, as this
    // form sets no distance limit.
    EXPECT_EQ(nearestAlbums(engine, nullptr, seed.get(), 99).size(), 5u);
    EXPECT_TRUE(nearestAlbums(engine, nullptr, nullptr, 3).empty());
}

TEST(CoreGenreVersion, ANewVersionClearsTheCoreGenres) {
    Engine engine(nullptr, false, false);
    engine.genres.push_back(new Genre(0));
    engine.artists.push_back(new Artist());
    engine.genres[0]->coreGenre = 12;
    engine.artists[0]->coreGenre = 34;
    engine.coreGenreVersion = 3;

    setCoreGenreVersion(engine, 3);
    // Also shows that the direct writes above leave the engine unmarked, so the dirty state
    // checked later comes from the version change.
    EXPECT_FALSE(engine.isDirty());
    EXPECT_EQ(engine.genres[0]->coreGenre, 12);

    setCoreGenreVersion(engine, 4);
    EXPECT_EQ(engine.coreGenreVersion, 4);
    EXPECT_EQ(engine.genres[0]->coreGenre, 0);
    EXPECT_EQ(engine.artists[0]->coreGenre, 0);
    EXPECT_TRUE(engine.isDirty());
    EXPECT_FALSE(engine.needsWork);
}
