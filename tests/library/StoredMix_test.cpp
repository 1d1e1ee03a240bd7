/*
 * Checks how a BySongs mix is written as a binary record, read back and edited in memory. A record
 * names songs by their position in the library, so writing needs the engine, and a mix that was
 * read must be resolved against the same engine before its lists hold Song pointers. The fixture
 * keeps one small library for this, with record and readBack as the two halves of the round trip.
 * Other tests build mixes directly and follow their liked, disliked and excluded lists through
 * edits, a move to another library, genre filters, distance calculations and copying.
 */
#include "library/playlists/StoredMix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "library/filters/GenreFilter.h"
#include "library/distance/SongDistance.h"
#include "mix/MixTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using mixtest::addSong;
using qwtest::Bytes;
using qwtest::fromHex;
using qwtest::hex;

// The expected bytes contain positions, so the order in which SetUp adds the songs is part of the
// test data: adding one before a, or reordering the titles, changes every record below that names
// a song.
class StoredMix : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* title : {L"a", L"b", L"c", L"d"}) {
            // Only d is Jazz. The genre test relies on songs[0] and songs[3] having different
            // genres.
            songs.push_back(addSong(engine, title, L"Artist", L"Album", title == std::wstring(L"d") ? L"Jazz" : L"Rock"));
        }
    }

    Bytes record(const BySongs& mix) {
        BufferDataOutput out;
        mix.writeExternal(out, &engine);
        return qwtest::bytesOf(out);
    }

    // Reads a record and resolves it as the cache reader does.
    std::unique_ptr<BySongs> readBack(const Bytes& bytes) {
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        // readFrom hands back a raw pointer that the caller owns. Failures of the stream are
        // reported through in.failed, so that flag is checked as well as the returned mix.
        std::unique_ptr<BySongs> mix(BySongs::readFrom(in));
        EXPECT_FALSE(in.failed) << in.failMessage;
        // Nothing may be left over: a reader that skipped a trailing list could still return a
        // plausible mix, and only the unread bytes would show it.
        EXPECT_EQ(in.remaining(), 0);
        // The reading flag is raised just around resolve and lowered again at once, because the
        // same engine is used afterwards for mixes that were made in memory.
        engine.reading = true;
        mix->resolve(&engine);
        engine.reading = false;
        return mix;
    }

    Engine engine{nullptr, false, false};
    std::vector<Song*> songs;  // a, b, c, d at positions 0-3
};

TEST_F(StoredMix, RecordHoldsEveryListAsSongPositions) {
    std::vector<MusicData*> seeds{songs[1]};
    std::vector<Song*> result{songs[2], songs[0]};
    BySongs mix(seeds, result, L"Fav", 20, nullptr);
    mix.description = L"My mix";
    std::vector<std::wstring> genres{L"Rock"};
    mix.setGenres(genres);
    mix.addPositive(songs[3]);
    mix.addExclusion(songs[0]);

    Bytes bytes = record(mix);
    // Field by field: version 3; one genre of 4 characters; the filter name; the description; two
    // songs at positions 2 and 0; style 0x14 = 20; flags 0b; then the seed 1, the liked song 3 and
    // the excluded song 0. Each list starts with its count. The flags have three bits set for the
    // three lists that follow, and the empty disliked list takes no bytes at all.
    EXPECT_EQ(hex(bytes), hex(fromHex("03"
                                      "00000001 0004 526f636b"
                                      "0003 466176"
                                      "0006 4d79206d6978"
                                      "00000002 00000002 00000000"
                                      "00000014"
                                      "0b"
                                      "00000001 00000001"
                                      "00000001 00000003"
                                      "00000001 00000000")));

    std::unique_ptr<BySongs> back = readBack(bytes);
    EXPECT_EQ(back->genreNames, genres);
    EXPECT_EQ(back->filterName, L"Fav");
    EXPECT_EQ(back->getDescription(), L"My mix");
    EXPECT_EQ(back->songs, result);
    EXPECT_EQ(back->style, 20);
    EXPECT_EQ(back->seeds, seeds);
    EXPECT_EQ(back->positive, std::vector<Song*>{songs[3]});
    EXPECT_TRUE(back->negative.empty());
    EXPECT_EQ(back->excluded, std::vector<Song*>{songs[0]});
    EXPECT_EQ(back->getType(), ListGenerator::bySongsType);
    // Writing the resolved mix again must give the same bytes, which also catches a change in
    // order that the single checks above could miss.
    EXPECT_EQ(record(*back), bytes);
}

TEST_F(StoredMix, OnlySongSeedsAreKept) {
    std::vector<MusicData*> seeds{songs[0]};
    std::vector<Song*> result;
    BySongs mix(seeds, result, L"", 0, nullptr);
    mix.addSeed(songs[3]);
    // Any seed that is not a song (here a placeholder) is left out.
    VirtualData placeholder;
    mix.addSeed(&placeholder);

    Bytes bytes = record(mix);
    // version, genres, filter, description, songs, style, flags, seeds
    EXPECT_EQ(hex(Bytes(bytes.begin() + 17, bytes.end())), hex(fromHex("01 00000002 00000000 00000003")));
    std::unique_ptr<BySongs> back = readBack(bytes);
    EXPECT_EQ(back->seeds, (std::vector<MusicData*>{songs[0], songs[3]}));

    BySongs empty(seeds, result, L"", 0, nullptr);
    empty.seeds.clear();
    // With no seeds the flag bit is clear and the record ends at the flags byte, with no zero
    // count after it.
    EXPECT_EQ(hex(record(empty)), hex(fromHex("03 00000000 0000 0000 00000000 00000000 00")));
}

TEST_F(StoredMix, OlderVersionsHoldFewerFields) {
    // Version 1: description, songs, style, flags.
    std::unique_ptr<BySongs> one = readBack(fromHex("01 0002 4869 00000001 00000003 00000007 04 00000001 00000002"));
    EXPECT_TRUE(one->filterName.empty());
    EXPECT_TRUE(one->genreNames.empty());
    EXPECT_EQ(one->description, L"Hi");
    EXPECT_EQ(one->songs, std::vector<Song*>{songs[3]});
    EXPECT_EQ(one->style, 7);
    EXPECT_EQ(one->negative, std::vector<Song*>{songs[2]});

    // Version 2 adds the filter name.
    std::unique_ptr<BySongs> two = readBack(fromHex("02 0001 46 0000 00000000 00000000 00"));
    EXPECT_EQ(two->filterName, L"F");
    EXPECT_TRUE(two->description.empty());

    for (const char* version : {"00", "04", "ff"}) {
        // The bytes after the version form a valid body of version 3, so the version byte alone
        // can be the reason for refusing the record.
        Bytes bytes = fromHex(std::string(version) + "00000000 0000 0000 00000000 00000000 00");
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        try {
            // The delete frees the mix if a version is accepted by mistake; the failure is then
            // recorded on the next line.
            delete BySongs::readFrom(in);
            ADD_FAILURE() << "version " << version << " was read";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Unsupported BySongs version");
        }
    }
}

TEST_F(StoredMix, PositionsOutsideTheLibraryVanishAtResolve) {
    std::unique_ptr<BySongs> mix =
        readBack(fromHex("03 00000000 0000 0000 00000004 00000002 00000009 ffffffff 00000000 00000000 00"));
    EXPECT_EQ(mix->songs, (std::vector<Song*>{songs[2], songs[0]}));

    // A mix that was made, not read, keeps its songs when resolved.
    std::vector<MusicData*> seeds{songs[1]};
    std::vector<Song*> result{songs[1]};
    BySongs made(seeds, result, L"", 0, nullptr);
    // Here engine.reading is false and the mix already holds Song pointers. Resolving must not
    // treat it as a freshly read record and empty its list.
    made.resolve(&engine);
    EXPECT_EQ(made.songs, result);
}

TEST_F(StoredMix, ImpossibleCountsFailTheStream) {
    // The genre count is 2147483647 while only two bytes follow. The count has to be checked
    // against what is left in the stream; otherwise the reader would loop or allocate for entries
    // that cannot exist.
    Bytes bytes = fromHex("03 7fffffff 0000");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    std::unique_ptr<BySongs> mix(BySongs::readFrom(in));
    EXPECT_TRUE(in.failed);
    EXPECT_TRUE(mix->genreNames.empty());
}

TEST_F(StoredMix, ReactionsMoveSongsOutOfTheLikedList) {
    std::vector<MusicData*> seeds{songs[0]};
    std::vector<Song*> result{songs[1], songs[2], songs[1]};
    BySongs mix(seeds, result, L"Fav", 0, nullptr);
    mix.addPositive(songs[1]);
    mix.addPositive(songs[2]);
    EXPECT_TRUE(mix.containsPositive(songs[1]));
    // Disliking a liked song takes it off the liked list, so a song is not left in both.
    mix.addNegative(songs[1]);
    EXPECT_FALSE(mix.containsPositive(songs[1]));
    EXPECT_EQ(mix.negative, std::vector<Song*>{songs[1]});
    mix.addNegative(songs[3]);  // not liked: only appended
    EXPECT_EQ(mix.negative, (std::vector<Song*>{songs[1], songs[3]}));
    // Excluding also takes back the like, but songs[2] stays in the mix's song list, as the check
    // after removeSong shows.
    mix.addExclusion(songs[2]);
    EXPECT_TRUE(mix.positive.empty());
    EXPECT_EQ(mix.excluded, std::vector<Song*>{songs[2]});
    EXPECT_TRUE(mix.containsSeed(songs[0]));
    EXPECT_FALSE(mix.containsSeed(songs[1]));

    // removeSong covers the reaction lists as well: the disliked list goes from b, d to d.
    mix.removeSong(songs[1]);
    EXPECT_EQ(mix.songs, (std::vector<Song*>{songs[2]})) << "every copy goes";
    EXPECT_EQ(mix.negative, std::vector<Song*>{songs[3]});
    mix.removeSong(songs[0]);
    EXPECT_TRUE(mix.seeds.empty());

    // Filter names are compared with case, so "fav" does not match "Fav" and nothing changes.
    EXPECT_FALSE(mix.removeReferencesTo(L"fav"));
    mix.updateReferences(L"Other", L"New");
    EXPECT_EQ(mix.filterName, L"Fav");
    mix.updateReferences(L"Fav", L"Best");
    EXPECT_EQ(mix.filterName, L"Best");
    EXPECT_TRUE(mix.removeReferencesTo(L"Best"));
    EXPECT_TRUE(mix.filterName.empty());
}

TEST_F(StoredMix, AReactionRepeatedKeepsOneCopyAndRemovalLeavesNone) {
    struct Case {
        const char* reaction;
        void (*react)(BySongs&, Song*);
        // A pointer to the member list each reaction fills. It is null for seeds, because that
        // list holds MusicData pointers and has another type, so the loop checks it separately.
        std::vector<Song*> BySongs::*list;
    } cases[] = {
        {"seed", [](BySongs& mix, Song* song) { mix.addSeed(song); }, nullptr},
        {"liked", [](BySongs& mix, Song* song) { mix.addPositive(song); }, &BySongs::positive},
        {"disliked", [](BySongs& mix, Song* song) { mix.addNegative(song); }, &BySongs::negative},
        {"excluded", [](BySongs& mix, Song* song) { mix.addExclusion(song); }, &BySongs::excluded},
    };
    for (const Case& c : cases) {
        std::vector<MusicData*> seeds{songs[0]};
        std::vector<Song*> result{songs[1], songs[2]};
        BySongs mix(seeds, result, L"", 0, nullptr);
        c.react(mix, songs[2]);
        // The same reaction is given twice on purpose; the second must find the song already
        // listed.
        c.react(mix, songs[2]);
        if (c.list == nullptr)
            EXPECT_EQ(mix.seeds, (std::vector<MusicData*>{songs[0], songs[2]})) << c.reaction;
        else
            EXPECT_EQ(mix.*c.list, std::vector<Song*>{songs[2]}) << c.reaction;
        mix.removeSong(songs[2]);
        EXPECT_FALSE(mix.containsSeed(songs[2])) << c.reaction;
        for (const std::vector<Song*>* list : {&mix.songs, &mix.positive, &mix.negative, &mix.excluded})
            EXPECT_EQ(std::count(list->begin(), list->end(), songs[2]), 0) << c.reaction;
    }

    // Lists filled by hand (a record read back, a copy) lose every copy too.
    std::vector<MusicData*> seeds{songs[1], songs[0], songs[1]};
    std::vector<Song*> result{songs[1], songs[2], songs[1]};
    BySongs mix(seeds, result, L"", 0, nullptr);
    // Direct assignment bypasses the add methods and their check for duplicates. A removeSong that
    // stopped at the first match would leave copies here.
    mix.positive = {songs[1], songs[1]};
    mix.negative = {songs[1], songs[3], songs[1]};
    mix.excluded = {songs[1], songs[1]};
    mix.removeSong(songs[1]);
    EXPECT_EQ(mix.seeds, std::vector<MusicData*>{songs[0]});
    EXPECT_EQ(mix.songs, std::vector<Song*>{songs[2]});
    EXPECT_TRUE(mix.positive.empty());
    EXPECT_EQ(mix.negative, std::vector<Song*>{songs[3]});
    EXPECT_TRUE(mix.excluded.empty());
}

TEST_F(StoredMix, FindsItsSongsAgainByPathInAnotherLibrary) {
    // The other library lacks a, holds b, c and d at the same paths, and more.
    Engine other{nullptr, false, false};
    // z takes the first position, where the other library has a. Matching by position would turn a
    // into z; matching by path finds nothing for a and drops it.
    addSong(other, L"z");
    Song* b = addSong(other, L"b");
    Song* c = addSong(other, L"c");
    Song* d = addSong(other, L"d", L"Artist", L"Album", L"Jazz");
    VirtualData byValues;  // a seed known by its analysis values only
    std::vector<MusicData*> seeds{songs[0], songs[1], &byValues};
    std::vector<Song*> result{songs[3], songs[0], songs[2]};
    BySongs mix(seeds, result, L"Fav", 20, nullptr);
    mix.addPositive(songs[2]);
    mix.addNegative(songs[0]);
    mix.addExclusion(songs[3]);

    // The song list d, a, c becomes d, c: survivors keep their order and now point at the other
    // library's objects.
    mix.findAgainIn(other);
    // Songs the other library lacks and seeds that are not songs are let go.
    EXPECT_EQ(mix.seeds, std::vector<MusicData*>{b});
    EXPECT_EQ(mix.songs, (std::vector<Song*>{d, c}));
    EXPECT_EQ(mix.positive, std::vector<Song*>{c});
    EXPECT_TRUE(mix.negative.empty());
    EXPECT_EQ(mix.excluded, std::vector<Song*>{d});
    EXPECT_EQ(mix.filterName, L"Fav");
    EXPECT_EQ(mix.style, 20);

    // Found back in the first library, the surviving songs are its own again.
    mix.findAgainIn(engine);
    EXPECT_EQ(mix.seeds, std::vector<MusicData*>{songs[1]});
    EXPECT_EQ(mix.songs, (std::vector<Song*>{songs[3], songs[2]}));
}

TEST_F(StoredMix, GenreNamesAndTheFilterTheyMake) {
    std::vector<MusicData*> seeds;
    std::vector<Song*> result;
    BySongs mix(seeds, result, L"", 0, nullptr);
    std::vector<const Genre*> genres{songs[0]->genre};
    // Given Genre objects, the mix keeps only their names, which is why the later call with plain
    // names can replace them.
    mix.setGenres(genres);
    std::vector<std::wstring> more{L"ROCK", L"Jazz", L"Polka"};
    EXPECT_TRUE(mix.contains(songs[0]->genre));
    EXPECT_FALSE(mix.contains(songs[3]->genre));
    mix.setGenres(more);
    EXPECT_EQ(mix.genreNames, more);

    GenreFilter filter;
    // The filter matches names to library genres without regard to case, so "ROCK" finds Rock.
    // "Polka" has no genre in this library and is passed over without making the call fail.
    EXPECT_TRUE(mix.setupFilter(&engine, &filter));
    EXPECT_EQ(filter.genres, (std::vector<const Genre*>{songs[0]->genre, songs[3]->genre}));

    EXPECT_FALSE(mix.removeGenre(songs[0]->genre));  // names are exact: "ROCK" is not "Rock"
    EXPECT_TRUE(mix.removeGenre(songs[3]->genre));
    EXPECT_TRUE(mix.removeGenre(L"ROCK"));
    EXPECT_EQ(mix.genreNames, std::vector<std::wstring>{L"Polka"});

    GenreFilter untouched;
    // Only "Polka" is left. With no genre found, setupFilter returns false and leaves the filter
    // as it was.
    EXPECT_FALSE(mix.setupFilter(&engine, &untouched));
    EXPECT_TRUE(untouched.genres.empty());
}

TEST_F(StoredMix, UpdateFeedsSeedsLikesDislikesAndExclusions) {
    std::vector<MusicData*> seeds{songs[0], songs[1]};
    std::vector<Song*> result;
    BySongs mix(seeds, result, L"", 0, nullptr);
    mix.addPositive(songs[2]);
    mix.addNegative(songs[3]);
    mix.addExclusion(songs[1]);

    MultiSongDistance all(&engine);
    mix.update(all);
    // Liked songs join the seeds after the mix's own seeds. Song b is both a seed and excluded,
    // and it is passed on in both roles.
    EXPECT_EQ(all.seeds, (std::vector<const MusicData*>{songs[0], songs[1], songs[2]}));
    EXPECT_EQ(all.avoid, std::vector<const MusicData*>{songs[3]});
    EXPECT_EQ(all.excluded, std::vector<const Song*>{songs[1]});

    MultiSongDistanceWithProfile one(20);
    // The given song stands in for the mix's seeds, so a is absent. Likes, dislikes and exclusions
    // are still passed on.
    mix.update(songs[1], one);
    EXPECT_EQ(one.seeds, (std::vector<const MusicData*>{songs[1], songs[2]}));
    EXPECT_EQ(one.avoid, std::vector<const MusicData*>{songs[3]});
    EXPECT_EQ(one.excluded, std::vector<const Song*>{songs[1]});
}

TEST_F(StoredMix, CopyIsIndependent) {
    std::vector<MusicData*> seeds{songs[0]};
    std::vector<Song*> result{songs[1]};
    BySongs mix(seeds, result, L"Fav", 30, nullptr);
    mix.description = L"Tuesday";
    mix.fixed = true;
    mix.genreNames = {L"Rock"};
    mix.addPositive(songs[2]);
    mix.addNegative(songs[3]);
    mix.addExclusion(songs[1]);
    std::unique_ptr<BySongs> copy(mix.copy());
    // Comparing records covers names, lists and style in one step; the fixed flag is checked on
    // its own below.
    EXPECT_EQ(record(*copy), record(mix));
    EXPECT_TRUE(copy->isFixed());
    // Editing the original must not reach the copy: the lists are separate, though both point at
    // the same Song objects.
    mix.removeSong(songs[1]);
    EXPECT_EQ(copy->songs, result);
}

}  // namespace
