#include "mix/MixFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "foundation/Lock.h"
#include "mix/ApiPlaylist.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/cache/LibraryCache.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/MixTestSupport.h"
#include "mix/ScoringGap.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

// Every test starts and ends without an API playlist.
class MixFunctions : public ::testing::Test {
protected:
    void SetUp() override { storeAPIPlaylist(nullptr); }
    void TearDown() override { storeAPIPlaylist(nullptr); }
};

std::set<Song*> setOf(const std::vector<Song*>& songs) {
    return std::set<Song*>(songs.begin(), songs.end());
}

std::set<Song*> setOf(const std::vector<MusicData*>& seeds) {
    std::set<Song*> out;
    for (MusicData* seed : seeds) out.insert(static_cast<Song*>(seed));
    return out;
}

// Rock songs at the given positions, then unanalysed and jazz songs.
std::vector<Song*> rockAndJazz(Library& library, int rockCount) {
    std::vector<Song*> rock;
    for (int i = 0; i < rockCount; ++i)
        rock.push_back(library.add({L"rock" + std::to_wstring(i), i * 10, L"R" + std::to_wstring(i), L"A", L"Rock"}));
    library.add({L"rawRock", 1, L"X", L"A", L"Rock", 200, 1, false});
    library.add({L"jazz", 2, L"J", L"B", L"Jazz"});
    return rock;
}

TEST_F(MixFunctions, GenreMixWithFewSongsSeedsWithAllOfThem) {
    Library library;
    std::vector<Song*> rock = rockAndJazz(library, 3);
    std::vector<const Genre*> genres{rock[0]->genre};
    std::vector<Song*> result;
    std::srand(3);
    mix(library.engine.get(), genres, result, nullptr, 0, 0, 20, sizeInSongs, true, 0, 0);
    ASSERT_NE(apiPlaylist, nullptr);
    EXPECT_EQ(apiPlaylist->seeds, seedsOf(rock));
    EXPECT_EQ(apiPlaylist->songs, result);
    EXPECT_EQ(apiPlaylist->style, 0);
    // Each seed is nearest to itself, so every seed is in the mix.
    for (Song* song : rock) EXPECT_TRUE(setOf(result).count(song)) << song->title;
}

TEST_F(MixFunctions, GenreMixWithManySongsPicksFourDistinctSeeds) {
    Library library;
    std::vector<Song*> rock = rockAndJazz(library, 10);
    std::vector<const Genre*> genres{rock[0]->genre};
    std::vector<Song*> result;
    std::srand(8);
    mix(library.engine.get(), genres, result, nullptr, nullptr, 30, sizeInSongs, true, 0, 0);
    ASSERT_NE(apiPlaylist, nullptr);
    // The stored seeds are the candidates left after the four picks.
    std::set<Song*> left = setOf(apiPlaylist->seeds);
    EXPECT_EQ(apiPlaylist->seeds.size(), 6u);
    EXPECT_EQ(left.size(), 6u);
    EXPECT_EQ(apiPlaylist->style, 0);
    std::set<Song*> picked;
    for (Song* song : rock)
        if (!left.count(song)) picked.insert(song);
    EXPECT_EQ(picked.size(), 4u);
    // Without a recipe one distance covers the four seeds: they come first.
    ASSERT_GE(result.size(), 4u);
    EXPECT_EQ(setOf(std::vector<Song*>(result.begin(), result.begin() + 4)), picked);
}

TEST_F(MixFunctions, GroupMixWithoutCandidatesTouchesNothing) {
    Library library;
    library.add({L"raw", 1, L"X", L"A", L"Rock", 200, 1, false});
    Song* jazz = library.add({L"jazz", 2, L"J", L"B", L"Jazz"});
    std::vector<MusicData*> seeds{jazz};
    std::vector<Song*> previous{jazz};
    storeAPIPlaylist(seeds, previous, 5);
    BySongs* stored = apiPlaylist;

    std::vector<const Genre*> rock{library.byTitle(L"raw")->genre};
    GenreFilter rockOnly;
    rockOnly.setGenres(rock);
    std::vector<const Album*> albums{library.album(L"B")};
    std::vector<const Artist*> artists{library.artist(L"X")};
    std::vector<Song*> result{jazz, jazz};
    mix(library.engine.get(), rock, result, nullptr, 20, 0, 10, sizeInSongs, true, 0, 0);
    mix(library.engine.get(), albums, result, &rockOnly, nullptr, 10, sizeInSongs, true, 0, 0);
    mix(library.engine.get(), artists, result, nullptr, nullptr, 10, sizeInSongs, true, 0, 0);
    EXPECT_EQ(result, (std::vector<Song*>{jazz, jazz}));
    EXPECT_EQ(apiPlaylist, stored);
}

// The only analysed song of its artist, on an album shared with a far song,
// and a near song on an album whose profile differs.
struct StyleLibrary {
    StyleLibrary() {
        seed = library.add({L"seed", 0, L"Solo", L"Mixed"});
        library.add({L"unanalysed", 0, L"Solo", L"Mixed", L"Rock", 200, 1, false});
        sameAlbumFar = library.add({L"sameAlbumFar", 0, L"Other", L"Mixed"});
        sameAlbumFar->values[0] = 2236;
        otherAlbumNear = library.add({L"otherAlbumNear", 0, L"Third", L"Else"});
        otherAlbumNear->values[1] = 3000;
        library.album(L"Mixed")->profile = profileOf({1.0});
        library.album(L"Else")->profile = profileOf({1.0, 1.0});
    }
    Library library;
    Song* seed;
    Song* sameAlbumFar;
    Song* otherAlbumNear;
};

TEST_F(MixFunctions, LegacyArtistMixLeansOnTheProfileButStoresTheStyleGiven) {
    StyleLibrary fixture;
    std::vector<const Artist*> artists{fixture.library.artist(L"Solo")};
    std::vector<Song*> result;
    mix(fixture.library.engine.get(), artists, result, nullptr, 20, 0, 2, sizeInSongs, true, 0, 0);
    // At style 20 otherAlbumNear would come second; at 100 the profile term wins.
    EXPECT_EQ(titlesOf(result), (std::vector<std::wstring>{L"seed", L"sameAlbumFar"}));
    ASSERT_NE(apiPlaylist, nullptr);
    EXPECT_EQ(apiPlaylist->style, 20);
    EXPECT_EQ(apiPlaylist->seeds, seedsOf({fixture.seed}));

    std::vector<MusicData*> seeds{fixture.seed};
    mix(fixture.library.engine.get(), seeds, result, nullptr, 20, 0, 2, sizeInSongs, false, false, 0, 0);
    EXPECT_EQ(titlesOf(result), (std::vector<std::wstring>{L"seed", L"otherAlbumNear"}));
    std::vector<const Album*> albums{fixture.library.album(L"Mixed")};
    mix(fixture.library.engine.get(), albums, result, nullptr, 20, 0, 1, sizeInSongs, false, 0, 0);
    EXPECT_EQ(result.size(), 1u);
}

TEST_F(MixFunctions, SeedMixesReplaceTheResultAndStoreTheirSeeds) {
    Library library;
    std::vector<Song*> songs = library.line(10);
    std::vector<MusicData*> seeds{songs[4]};
    std::vector<Song*> result{songs[9]};
    mix(library.engine.get(), seeds, result, nullptr, 0, 0, 3, sizeInSongs, false, true, 0, 0);
    EXPECT_EQ(result.size(), 3u);
    EXPECT_EQ(result.front(), songs[4]);
    ASSERT_NE(apiPlaylist, nullptr);
    EXPECT_EQ(apiPlaylist->seeds, seeds);
    EXPECT_EQ(apiPlaylist->songs, result);
    EXPECT_TRUE(apiPlaylist->filterName.empty());

    // A mix that comes out empty is refused, never kept: the current
    // playlist stays the last mix answered.
    const std::vector<Song*> kept = result;
    std::vector<MusicData*> none;
    mix(library.engine.get(), none, result, nullptr, nullptr, 3, sizeInSongs, false, true, 0, 0);
    EXPECT_TRUE(result.empty());
    ASSERT_NE(apiPlaylist, nullptr);
    EXPECT_EQ(apiPlaylist->seeds, seeds);
    EXPECT_EQ(apiPlaylist->songs, kept);
}

TEST_F(MixFunctions, ResetFilterListsGenresInOrderOfFirstAppearance) {
    Library library;
    Song* a1 = library.add({L"a1", 0, L"X", L"One", L"A"});
    Song* a2 = library.add({L"a2", 1, L"X", L"One", L"A"});
    Song* b = library.add({L"b", 2, L"Y", L"Two", L"B"});
    Song* a3 = library.add({L"a3", 3, L"Y", L"Two", L"A"});
    Song* c = library.add({L"c", 4, L"Z", L"Three", L"C"});
    const Genre* A = a1->genre;
    const Genre* B = b->genre;
    const Genre* C = c->genre;

    GenreFilter filter;
    std::vector<Song*> songs{a1, a2, b, a3};
    resetFilter(&filter, songs);
    EXPECT_EQ(filter.genres, (std::vector<const Genre*>{A, B}));

    VirtualData placeholder;
    std::vector<MusicData*> seeds{&placeholder, c, a1};
    resetFilter(&filter, seeds);
    EXPECT_EQ(filter.genres, (std::vector<const Genre*>{C, A}));

    std::vector<const Album*> albums{library.album(L"Two"), library.album(L"One")};
    resetFilter(&filter, albums);
    EXPECT_EQ(filter.genres, (std::vector<const Genre*>{B, A}));

    std::vector<const Artist*> artists{library.artist(L"Z"), library.artist(L"Y")};
    resetFilter(&filter, artists);
    EXPECT_EQ(filter.genres, (std::vector<const Genre*>{C, B, A}));

    resetFilter(&filter, library.artist(L"X"));
    EXPECT_EQ(filter.genres, std::vector<const Genre*>{A});
    resetFilter(&filter, library.album(L"Three"));
    EXPECT_EQ(filter.genres, std::vector<const Genre*>{C});
    resetFilter(&filter, b);
    EXPECT_EQ(filter.genres, std::vector<const Genre*>{B});
}

TEST_F(MixFunctions, RemixOfOneSeedKeepsAwayFromDislikedAndExcludedSongs) {
    Library library;
    std::vector<Song*> songs = library.line(21);
    std::vector<MusicData*> seeds{songs[10]};
    std::vector<Song*> previous{songs[10], songs[11]};
    BySongs stored(seeds, previous, L"", 0, nullptr);
    stored.addNegative(songs[14]);
    stored.addExclusion(songs[11]);
    remix(library.engine.get(), &stored, nullptr, 0, 5, sizeInSongs, 0, 0);
    // s12 is as near to s14 as to the seed and stays; s13 and beyond go.
    EXPECT_EQ(setOf(stored.songs), (std::set<Song*>{songs[10], songs[9], songs[12], songs[8], songs[7]}));
    EXPECT_EQ(stored.songs.front(), songs[10]);
}

TEST_F(MixFunctions, RemixOfSeveralSeedsPutsRefoundSongsFirstInTheirOrder) {
    Library library;
    std::vector<Song*> songs = library.line(40);
    std::vector<MusicData*> seeds{songs[10], songs[30]};
    std::vector<Song*> previous{songs[31], songs[20], songs[9], songs[10]};
    BySongs stored(seeds, previous, L"", 0, nullptr);
    std::srand(4);
    remix(library.engine.get(), &stored, nullptr, 0, 6, sizeInSongs, 0, 0);
    ASSERT_EQ(stored.songs.size(), 6u);
    // s20 is in no sub-mix; the other three come back in their order.
    EXPECT_EQ(std::vector<Song*>(stored.songs.begin(), stored.songs.begin() + 3),
              (std::vector<Song*>{songs[31], songs[9], songs[10]}));
    for (Song* song : stored.songs) {
        int position = song->values[0] / 100;
        EXPECT_TRUE(std::abs(position - 10) <= 3 || std::abs(position - 30) <= 3) << position;
    }

    // Without seeds the re-mix is empty.
    BySongs empty;
    empty.songs = previous;
    remix(library.engine.get(), &empty, nullptr, 0, 6, sizeInSongs, 0, 0);
    EXPECT_TRUE(empty.songs.empty());
    BySongs emptyToo;
    emptyToo.songs = previous;
    remix(library.engine.get(), &emptyToo, nullptr, nullptr, 6, sizeInSongs, 0, 0, true);
    EXPECT_TRUE(emptyToo.songs.empty());
}

TEST_F(MixFunctions, RecipeRemixWithoutARecipeUsesEverySeedAndReaction) {
    Library library;
    std::vector<Song*> songs = library.line(30);
    std::vector<MusicData*> seeds{songs[5], songs[20]};
    std::vector<Song*> previous;
    BySongs stored(seeds, previous, L"", 0, nullptr);
    stored.addPositive(songs[28]);
    stored.addExclusion(songs[20]);
    remix(library.engine.get(), &stored, nullptr, nullptr, 3, sizeInSongs, 0, 0, false);
    // Nearest of s5, s20 and the liked s28; the excluded seed itself never.
    EXPECT_EQ(setOf(std::vector<Song*>(stored.songs.begin(), stored.songs.begin() + 2)),
              (std::set<Song*>{songs[5], songs[28]}));
    EXPECT_EQ(stored.songs.size(), 3u);
    EXPECT_EQ(std::count(stored.songs.begin(), stored.songs.end(), songs[20]), 0);
}

TEST_F(MixFunctions, StoredMixSurvivesTheCacheAndMixesTheSameAgain) {
    Library library;
    library.line(30);
    std::vector<MusicData*> seeds{library.byTitle(L"s5")};
    std::vector<Song*> first;
    mix(library.engine.get(), seeds, first, nullptr, 0, 0, 6, sizeInSongs, false, true, 0, 0);
    ASSERT_NE(apiPlaylist, nullptr);
    apiPlaylist->addExclusion(library.byTitle(L"s6"));
    apiPlaylist->addNegative(library.byTitle(L"s1"));

    auto* playlist = new UserPlaylist();
    playlist->setName(L"Tuesday");
    playlist->update(apiPlaylist->copy());
    library.engine->playlists.push_back(playlist);
    BufferDataOutput out;
    ASSERT_TRUE(library.engine->writeOn(out, thisEngineVersion));
    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<Engine> loaded(readEngine(in, nullptr, false, false, nullptr, nullptr));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->playlists.size(), 1u);
    BySongs* back = loaded->playlists[0]->getMix();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(titlesOf(back->songs), titlesOf(first));
    ASSERT_EQ(back->seeds.size(), 1u);
    EXPECT_EQ(static_cast<Song*>(back->seeds[0])->title, std::wstring(L"s5"));
    EXPECT_EQ(titlesOf(back->excluded), std::vector<std::wstring>{L"s6"});
    EXPECT_EQ(titlesOf(back->negative), std::vector<std::wstring>{L"s1"});

    remix(library.engine.get(), apiPlaylist, nullptr, 0, 6, sizeInSongs, 0, 0);
    remix(loaded.get(), back, nullptr, 0, 6, sizeInSongs, 0, 0);
    EXPECT_EQ(titlesOf(back->songs), titlesOf(apiPlaylist->songs));
    // s6 is excluded; s2 is nearer to the disliked s1 than to s5, s3 only as near.
    std::vector<std::wstring> again = titlesOf(back->songs);
    EXPECT_EQ(std::set<std::wstring>(again.begin(), again.end()),
              (std::set<std::wstring>{L"s5", L"s4", L"s3", L"s7", L"s8", L"s9"}));
    for (UserPlaylist* list : loaded->playlists) list->selfDestruct(nullptr);
    loaded->playlists.clear();
}

TEST_F(MixFunctions, TheApiPlaylistIsReplacedUnderTheEngineLock) {
    Library library;
    std::vector<Song*> songs = library.line(5);
    std::atomic<bool> done{false};
    std::atomic<long> seen{0};
    std::thread reader([&] {
        while (!done) {
            LockOn guard(innerLock, 0, 0);
            if (apiPlaylist != nullptr) seen += static_cast<long>(apiPlaylist->songs.size() + apiPlaylist->description.size());
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                std::vector<MusicData*> seeds{songs[0]};
                std::vector<Song*> list(songs.begin(), songs.begin() + 1 + i % 5);
                storeAPIPlaylist(seeds, list, i);
            }
        });
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();
    // Each reader saw a whole playlist (ASan reports a deleted one).
    ASSERT_NE(apiPlaylist, nullptr);
    EXPECT_EQ(apiPlaylist->style, 299);
    EXPECT_EQ(apiPlaylist->songs.size(), 5u);
}

// Removes songs the first time it is asked whether the mix was cancelled
// while the mix holds no share of the engine lock: while it scores.
class RemovingWhileScoring : public enginetest::RecordingListener {
public:
    bool isCanceled(void*) override {
        if (removed || innerLock.sharedByThisThread()) return false;
        removed = true;
        std::thread([this] {
            LockOn alone(innerLock, 0, 0);
            for (Song* song : doomed) engine->remove(song, nullptr);
        }).join();
        return false;
    }

    Engine* engine = nullptr;
    std::vector<Song*> doomed;
    std::atomic<bool> removed{false};
};

// A mix of several seeds lets go of the engine lock while it scores: songs
// removed meanwhile, a seed and the nearest candidates of others, are left
// out of the mix, of the seeds handed back and of the playlist stored,
// while the rest is found again; a seed's songs scored before it went stay.
TEST_F(MixFunctions, SongsRemovedWhileAMixScoresAreLeftOutOfItsSongsAndSeeds) {
    RemovingWhileScoring listener;
    Library library(&listener);
    std::vector<Song*> songs = library.line(60);
    listener.engine = library.engine.get();
    listener.doomed = {songs[20], songs[1], songs[41]};
    const std::set<std::wstring> gone{L"s20", L"s1", L"s41"};
    std::vector<MusicData*> seeds{songs[0], songs[20], songs[40]};
    std::vector<Song*> result;
    std::vector<std::wstring> titles;
    {
        SharedLockOn hold(innerLock, 0);
        ScoringGap gap(innerLock);
        MixSettings settings;
        settings.size = 12;
        settings.store = true;
        settings.gap = &gap;
        mix(library.engine.get(), seeds, result, settings);
        for (const Song* song : result) titles.push_back(song->title);
    }
    ASSERT_TRUE(listener.removed);
    EXPECT_EQ(result.size(), 12u);
    for (size_t i = 0; i < result.size(); ++i) {
        EXPECT_EQ(gone.count(titles[i]), 0u) << titles[i];
        EXPECT_NE(std::find(library.engine->songs.begin(), library.engine->songs.end(), result[i]),
                  library.engine->songs.end());
    }
    EXPECT_EQ(seeds, seedsOf({songs[0], songs[40]}));
    ASSERT_NE(apiPlaylist, nullptr);
    EXPECT_EQ(apiPlaylist->seeds, seedsOf({songs[0], songs[40]}));
}

// Counts the questions whether the mix was cancelled, and those asked while
// the asking thread holds a share of the engine lock.
class CountingHeldQuestions : public enginetest::RecordingListener {
public:
    bool isCanceled(void*) override {
        ++asked;
        if (innerLock.sharedByThisThread()) ++askedHolding;
        return false;
    }

    std::atomic<int> asked{0};
    std::atomic<int> askedHolding{0};
};

// The listener is outside code: a mix that lets go of the engine lock asks
// it only in its gaps, also while it makes room for a batch's rankings and
// while it offers a ranking longer than a slice, both holding the lock.
TEST_F(MixFunctions, AMixThatLetsGoOfTheLockAsksWhetherItWasCancelledOnlyInItsGaps) {
    constexpr int songCount = 3000;
    for (const bool gapped : {true, false}) {
        SCOPED_TRACE(gapped);
        CountingHeldQuestions listener;
        Library library(&listener);
        std::vector<Song*> songs = library.line(songCount);
        std::vector<MusicData*> seeds{songs[0]};
        std::vector<Song*> result;
        {
            SharedLockOn hold(innerLock, 0);
            ScoringGap gap(innerLock);
            MixSettings settings;
            settings.size = songCount;
            settings.gap = gapped ? &gap : nullptr;
            mix(library.engine.get(), seeds, result, settings);
        }
        EXPECT_EQ(result.size(), static_cast<size_t>(songCount));
        EXPECT_GT(listener.asked.load(), 0);
        // Holding the lock throughout, the mix asks holding it.
        if (gapped)
            EXPECT_EQ(listener.askedHolding.load(), 0);
        else
            EXPECT_EQ(listener.askedHolding.load(), listener.asked.load());
    }
}

}  // namespace
