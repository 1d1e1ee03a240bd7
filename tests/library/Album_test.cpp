// Albums: the cache record byte for byte, track order, the questions the
// browser and the API ask, profiles and the lookup of albums by text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "support/LibraryBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::bytesOf;
using qwtest::fromHex;
using qwtest::hex;

namespace {

// Serialises through an in-memory output, so tests can compare exact bytes. The call goes through
// an Album reference, and RecommendableAlbum relies on writeExternal being virtual to get its own
// texts into the result.
Bytes write(const Album& album) {
    BufferDataOutput out;
    album.writeExternal(out);
    return bytesOf(out);
}

// Building a std::wstring from a null pointer is undefined, so null becomes a visible marker. A
// name that is unexpectedly null then fails the comparison with a readable message.
std::wstring text(const wchar_t* value) {
    return value == nullptr ? L"<null>" : value;
}

// A library whose engine owns everything the test makes; songs and artists
// are kept in the orders the engine's lookups search.
struct Library {
    Engine engine{nullptr, false, false};

    Artist* artist(const wchar_t* name) {
        Artist* artist = qwtest::newArtist(name);
        // The position is the first one not ordered before the new artist, so the vector stays
        // sorted after each insertion and an equal artist lands in front of the existing one.
        engine.artists.insert(std::lower_bound(engine.artists.begin(), engine.artists.end(), artist,
                                               ArtistSmushCompare()),
                              artist);
        return artist;
    }
    Album* album(const wchar_t* name) {
        auto* album = new Album();
        // A null name stays null instead of becoming empty text, which lets the ordering test
        // build an unnamed album.
        album->name = name == nullptr ? nullptr : copyString(name);
        // Albums are appended in creation order, unlike artists and songs. The lookup by album
        // name expects its results in this order.
        engine.albums.push_back(album);
        return album;
    }
    Genre* genre(const wchar_t* name) { return qwtest::addGenre(engine, name); }
    // The order of steps matters: artist, track and path are filled in first, then the song enters
    // the sorted list, and it joins the album last. Joining places the song by its track and tells
    // its artists, so both must be known by then. A null album leaves the song unattached, so a
    // test can add further roles before calling setAlbum itself.
    Song* song(Album* album, Artist* artist, int track, const wchar_t* folder = L"/music",
               const wchar_t* file = nullptr) {
        auto* song = new Song();
        song->track = static_cast<int16_t>(track);
        song->artist = artist;
        song->folder = engine.getCachedString(folder);
        // The default name takes the current song count, giving track0.mp3, then track1.mp3, so
        // songs made without a file name get distinct paths within one folder.
        std::wstring name = file != nullptr ? file : L"track" + std::to_wstring(engine.songs.size()) + L".mp3";
        song->fileName = engine.getCachedString(name);
        engine.songs.insert(std::lower_bound(engine.songs.begin(), engine.songs.end(), song, SongFileCompare()),
                            song);
        if (album != nullptr) song->setAlbum(album);
        return song;
    }
};

std::vector<int> tracksOf(const Album& album) {
    std::vector<int> tracks;
    for (const Song* song : album.songs) tracks.push_back(song->track);
    return tracks;
}

}  // namespace

// ---- record ----

TEST(AlbumRecord, WritesCustomFieldsYearAndName) {
    // The expected record starts with the field count 02. Field 00 is the rating with its
    // four-byte value 5. Field C8 is the user map: version 01, one entry, then key and value, each
    // with a two-byte length. The year follows as 000007CF, which is 1999, and the name comes last
    // with length 3.
    Album album;
    album.year = 1999;
    album.name = copyString(L"Abc");
    album.setIntField(Album::ratingField, 5);
    album.setMapField(Album::userFields, L"k", L"v");
    // Neither the profile nor the songs nor the hidden state are stored.
    album.hidden = 1;
    EXPECT_EQ(hex(write(album)),
              hex(fromHex("02 00 00000005 C8 01 00000001 0001 6B 0001 76"
                          " 000007CF 0003 416263")));
}

TEST(AlbumRecord, ReadsBackWhatItWrote) {
    Album album;
    // A negative year checks that the sign survives the four-byte form. The name mixes an accented
    // letter with a character beyond the 16-bit range, which needs more than one unit in UTF-16.
    album.year = -3;
    album.name = copyString(L"Caf\u00e9 \U0001F3B5");
    album.setIntField(Album::ratingField, 4);
    album.setMapField(Album::userFields, L"mood", L"calm");
    Bytes bytes = write(album);

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Album read;
    read.readExternal(in, 32);
    ASSERT_FALSE(in.failed);
    // The reader must consume exactly one record. A byte too few or too many would shift whatever
    // follows in the same stream.
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_EQ(read.year, -3);
    EXPECT_EQ(text(read.name), L"Caf\u00e9 \U0001F3B5");
    EXPECT_EQ(read.getIntField(Album::ratingField), 4);
    EXPECT_EQ(read.getMapField(Album::userFields, L"mood"), L"calm");
    // Writing the copy again catches differences that the individual getters above would not show.
    EXPECT_EQ(write(read), bytes);
}

// A name length of zero reads back as null, so the record cannot tell a null name from an empty
// one. The seven bytes are a field count of 0, a four-byte year of 0 and a two-byte length of 0.
TEST(AlbumRecord, NullNameIsTheEmptyStringAndReadsBackNull) {
    Album album;
    EXPECT_EQ(hex(write(album)), hex(fromHex("00 00000000 0000")));
    Bytes bytes = write(album);
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Album read;
    read.readExternal(in, 32);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(read.name, nullptr);
}

TEST(AlbumRecord, EmptyUserFieldMapIsNotStored) {
    Album album;
    album.setMapField(Album::userFields, L"k", L"v");
    // Storing an empty value leaves the map object in place, as the assertion below confirms, but
    // with nothing to save. The field count must then be 0, just as for an album that never had a
    // map.
    album.setMapField(Album::userFields, L"k", L"");
    ASSERT_NE(album.getMapField(Album::userFields), nullptr);
    EXPECT_EQ(hex(write(album)), hex(fromHex("00 00000000 0000")));
}

// Which parts a record of each cache version holds.
TEST(AlbumRecord, ReadsTheFieldsOfEachCacheVersion) {
    struct Case {
        int version;
        const char* bytes;
    };
    // The versions sit on both sides of each layout change. Custom fields exist from 26 on, so 25
    // starts directly with the year. Up to 4, a four-byte id (0000002A here) follows the year and
    // has to be skipped, otherwise its bytes would be taken for the name's length.
    const Case cases[] = {
        {33, "01 00 00000002 000007CF 0003 416263"},
        {26, "01 00 00000002 000007CF 0003 416263"},
        {25, "000007CF 0003 416263"},
        {5, "000007CF 0003 416263"},
        // Old album ids come between the year and the name.
        {4, "000007CF 0000002A 0003 416263"},
        {1, "000007CF 0000002A 0003 416263"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes bytes = fromHex(c.bytes);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        Album album;
        album.readExternal(in, c.version);
        EXPECT_FALSE(in.failed);
        EXPECT_EQ(in.remaining(), 0);
        EXPECT_EQ(album.year, 1999);
        EXPECT_EQ(text(album.name), L"Abc");
        // Before version 26 the record has no place for a rating, so the album keeps its default
        // of 0.
        EXPECT_EQ(album.getIntField(Album::ratingField), c.version >= 26 ? 2 : 0);
    }
}

TEST(AlbumRecord, MapOfAnotherVersionThrowsAndTruncationFailsTheStream) {
    // One field, the user map C8, carries map version 02 where the writer produces 01. The reader
    // throws on that byte and does not go on to interpret the entries.
    Bytes badMap = fromHex("01 C8 02 00000000 000007CF 0000");
    BufferDataInput in(badMap.data(), static_cast<int>(badMap.size()));
    Album album;
    // The reader throws a plain C string, so the handler must name const char*. A handler for
    // std::exception would not catch it.
    try {
        album.readExternal(in, 32);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "Unsupported version");
    }

    // A field number the album does not know is a corrupt record.
    Bytes unknown = fromHex("01 CA 00000000");
    BufferDataInput unknownIn(unknown.data(), static_cast<int>(unknown.size()));
    Album other;
    EXPECT_THROW(other.readExternal(unknownIn, 32), const char*);

    // The name announces five characters but only two bytes follow. Truncation sets the failed
    // flag without throwing, so a caller has to handle both the exception and the flag.
    Bytes cut = fromHex("00 000007CF 0005 4142");
    BufferDataInput cutIn(cut.data(), static_cast<int>(cut.size()));
    Album third;
    third.readExternal(cutIn, 32);
    EXPECT_TRUE(cutIn.failed);
}

TEST(AlbumRecord, RecommendableAlbumPutsItsTextsFirst) {
    // Two length-prefixed texts come before the ordinary album record. The unset second text takes
    // the two bytes 0000 and reads back as null, then the field count, year and name follow as for
    // a plain album.
    RecommendableAlbum album;
    album.firstText = copyString(L"X");
    album.year = 1;
    album.name = copyString(L"A");
    Bytes bytes = write(album);
    EXPECT_EQ(hex(bytes), hex(fromHex("0001 58 0000 00 00000001 0001 41")));

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    RecommendableAlbum read;
    read.readExternal(in, 32);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(text(read.firstText), L"X");
    EXPECT_EQ(read.secondText, nullptr);
    EXPECT_EQ(text(read.name), L"A");
    EXPECT_EQ(read.year, 1);
}

// ---- songs ----

TEST(AlbumSongs, AddKeepsTrackOrderWithNewEqualTracksFirst) {
    Library library;
    Artist* artist = library.artist(L"A");
    Album* album = library.album(L"Album");
    Song* three = library.song(album, artist, 3);
    Song* one = library.song(album, artist, 1);
    // Songs arrive as 3, 1, 2 and must end up as 1, 2, 3 without a call to sort().
    Song* firstTwo = library.song(album, artist, 2);
    EXPECT_EQ(tracksOf(*album), (std::vector<int>{1, 2, 3}));

    Song* secondTwo = library.song(album, artist, 2);
    // The second song with track 2 goes in front of the earlier one, so equal tracks stand in
    // reverse order of arrival.
    EXPECT_EQ(album->songs, (std::vector<Song*>{one, secondTwo, firstTwo, three}));
    // The artist knows the album once.
    EXPECT_EQ(artist->albums, (std::vector<Album*>{album}));
}

TEST(AlbumSongs, AddTellsEveryArtistOfTheSong) {
    Library library;
    Artist* main = library.artist(L"Main");
    Artist* composer = library.artist(L"Composer");
    Album* album = library.album(L"Album");
    auto* song = new Song();
    song->artist = main;
    // The composer is set before setAlbum, because joining the album is the moment when the
    // artists of the song learn about it.
    song->setCustomField(SongCustomField::composer, composer);
    // The song is built by hand, so it must be handed to the engine here to be owned like the
    // others. With a single song the list is still in order.
    library.engine.songs.push_back(song);
    song->setAlbum(album);
    EXPECT_EQ(main->albums, (std::vector<Album*>{album}));
    EXPECT_EQ(composer->albums, (std::vector<Album*>{album}));
}

TEST(AlbumSongs, RemoveRefreshesTheArtistsAlbums) {
    Library library;
    Artist* a = library.artist(L"A");
    Artist* b = library.artist(L"B");
    Album* album = library.album(L"Album");
    Song* songA = library.song(album, a, 1);
    Song* songB = library.song(album, b, 2);

    // Artist A has no other song on this album, so the album must leave A's list, while B keeps it
    // through the remaining song.
    album->remove(songA);
    EXPECT_EQ(album->songs, (std::vector<Song*>{songB}));
    EXPECT_TRUE(a->albums.empty());
    EXPECT_EQ(b->albums, (std::vector<Album*>{album}));

    // A song that is not there changes nothing.
    album->remove(songA);
    EXPECT_EQ(album->songs, (std::vector<Song*>{songB}));
    // The engine still owns the song, so its link is cleared by hand and does not refer to an
    // album that no longer lists it.
    songA->album = nullptr;
}

TEST(AlbumSongs, SortFollowsChangedTracks) {
    Library library;
    Artist* artist = library.artist(L"A");
    Album* album = library.album(L"Album");
    Song* first = library.song(album, artist, 1);
    library.song(album, artist, 2);
    // Changing the track directly does not move the song within the album. The order is stale
    // until sort() runs, which here turns 9, 2 into 2, 9.
    first->track = 9;
    album->sort();
    EXPECT_EQ(tracksOf(*album), (std::vector<int>{2, 9}));
}

TEST(AlbumSongs, GenreFilterChoosesSongs) {
    Library library;
    Artist* artist = library.artist(L"A");
    Genre* rock = library.genre(L"Rock");
    Genre* jazz = library.genre(L"Jazz");
    Album* album = library.album(L"Album");
    Song* rockSong = library.song(album, artist, 1);
    rockSong->genre = rock;
    Song* jazzSong = library.song(album, artist, 2);
    jazzSong->genre = jazz;

    GenreFilter filter;
    std::vector<const Genre*> genres{jazz};
    filter.setGenres(genres);

    std::vector<Song*> out;
    album->addSongs(out, &filter);
    EXPECT_EQ(out, (std::vector<Song*>{jazzSong}));
    // Without a filter both songs are added, in track order. The list is not cleared first, so the
    // jazz song from the previous call stays in front and there are three entries.
    album->addSongs(out, nullptr);
    EXPECT_EQ(out, (std::vector<Song*>{jazzSong, rockSong, jazzSong}));
    // True means the filter leaves out at least one song of the album. Once both songs are jazz,
    // nothing is left out and the answer turns false.
    EXPECT_TRUE(album->isFiltered(filter));

    rockSong->genre = jazz;
    EXPECT_FALSE(album->isFiltered(filter));
}

// ---- questions ----

TEST(AlbumQuestions, ArtistsAndGenres) {
    Library library;
    Artist* a = library.artist(L"A");
    Artist* b = library.artist(L"B");
    Genre* rock = library.genre(L"Rock");
    Genre* jazz = library.genre(L"Jazz");

    // An album without songs has no common artist, and it counts as neither mixed in artists nor
    // in genres.
    Album* empty = library.album(L"Empty");
    EXPECT_EQ(empty->getCommonArtist(), nullptr);
    EXPECT_FALSE(empty->containsMultipleArtists());
    EXPECT_FALSE(empty->containsMultipleGenres());
    EXPECT_EQ(empty->getArtistCount(), 0);

    Album* same = library.album(L"Same");
    // The genre is assigned after the song has joined, so the album has to look at its songs when
    // asked rather than rely on what it saw when they were added.
    library.song(same, a, 1)->genre = rock;
    library.song(same, a, 2)->genre = rock;
    EXPECT_EQ(same->getCommonArtist(), a);
    EXPECT_FALSE(same->containsMultipleArtists());
    EXPECT_FALSE(same->containsMultipleGenres());
    EXPECT_EQ(same->getArtistCount(), 1);

    Album* mixed = library.album(L"Mixed");
    library.song(mixed, a, 1)->genre = rock;
    library.song(mixed, a, 2)->genre = rock;
    // The song by B stands between songs by A. The artists run A, A, B, A, so counting changes
    // between neighbours would give three groups, while the distinct count is 2.
    library.song(mixed, b, 3)->genre = jazz;
    library.song(mixed, a, 4)->genre = rock;
    EXPECT_EQ(mixed->getCommonArtist(), nullptr);
    EXPECT_TRUE(mixed->containsMultipleArtists());
    EXPECT_TRUE(mixed->containsMultipleGenres());
    EXPECT_EQ(mixed->getArtistCount(), 2);
    EXPECT_TRUE(mixed->contains(jazz));
    EXPECT_FALSE(same->contains(jazz));
}

TEST(AlbumQuestions, ContainsAnArtistInAnyRoleOrInOne) {
    Library library;
    Artist* main = library.artist(L"Main");
    Artist* composer = library.artist(L"Composer");
    Artist* stranger = library.artist(L"Stranger");
    Album* album = library.album(L"Album");
    // The song starts without an album so that the composer is in place before setAlbum passes the
    // album to its artists.
    Song* song = library.song(nullptr, main, 1);
    song->setCustomField(SongCustomField::composer, composer);
    song->setAlbum(album);

    EXPECT_TRUE(album->contains(main));
    EXPECT_TRUE(album->contains(composer));
    EXPECT_FALSE(album->contains(stranger));
    // The second argument selects a role: 1 is the song's own artist, 14 the composer, and -1
    // accepts any role, like the call without a role. The composer therefore matches 14 and -1 but
    // neither 1 nor 15.
    EXPECT_TRUE(album->contains(main, 1));
    EXPECT_FALSE(album->contains(composer, 1));
    EXPECT_TRUE(album->contains(composer, 14));
    EXPECT_FALSE(album->contains(composer, 15));
    EXPECT_TRUE(album->contains(composer, -1));
}

TEST(AlbumQuestions, ProcessedAndMaxTrack) {
    Library library;
    Artist* artist = library.artist(L"A");
    Album* album = library.album(L"Album");
    // With no songs there is none left to wait for, so an empty album counts as processed, and its
    // highest track is 0.
    EXPECT_TRUE(album->isProcessed());
    EXPECT_EQ(album->getMaxTrack(), 0);

    library.song(album, artist, 0)->flags = songProcessed;
    // A song that cannot be analysed counts as finished too, otherwise it would keep its album
    // unprocessed forever.
    library.song(album, artist, 0)->flags = songUnanalyzable;
    EXPECT_TRUE(album->isProcessed());
    EXPECT_EQ(album->getMaxTrack(), 0);

    // This song has neither finishing flag, and one such song is enough to make the whole album
    // unprocessed. Its track 7 stays the maximum although track 3 is added after it.
    Song* waiting = library.song(album, artist, 7);
    library.song(album, artist, 3)->flags = songProcessed;
    EXPECT_FALSE(album->isProcessed());
    EXPECT_EQ(album->getMaxTrack(), 7);
    waiting->flags = songHasData | songProcessed;
    EXPECT_TRUE(album->isProcessed());
}

TEST(AlbumQuestions, DerivedIdentifierIsTheXorOfTheSongs) {
    Library library;
    Artist* artist = library.artist(L"A");
    Album* album = library.album(L"Album");
    // XOR over no songs leaves the starting value, sixteen zero bytes, so an empty album still has
    // a derived identifier.
    EXPECT_TRUE(album->hasDerivedPUID());
    EXPECT_EQ(album->getDerivedPUID(), "00000000-0000-0000-0000-000000000000");

    Song* first = library.song(album, artist, 1);
    Song* second = library.song(album, artist, 2);
    const uint8_t firstId[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    std::memcpy(first->puid, firstId, 16);
    // XOR with FF inverts each bit of the first id: 00 becomes FF and 11 becomes EE, which gives
    // the expected text ffeeddcc and so on.
    std::memset(second->puid, 0xff, 16);
    // Only the first song is flagged, although the second already holds its bytes. The flag
    // decides whether an id counts, and one song without it leaves the album with no derived
    // identifier.
    first->flags |= songHasPUID;
    EXPECT_FALSE(album->hasDerivedPUID());
    EXPECT_EQ(album->getDerivedPUID(), "");

    second->flags |= songHasPUID;
    EXPECT_TRUE(album->hasDerivedPUID());
    EXPECT_EQ(album->getDerivedPUID(), "ffeeddcc-bbaa-9988-7766-554433221100");
}

TEST(AlbumQuestions, ProfileNeedsSixSongsWithData) {
    Library library;
    // A deviation of 1 in each dimension leaves the values unscaled, so the expected profile can
    // be worked out directly from the raw numbers.
    for (int d = 0; d < analysisValueCount; ++d) library.engine.stdDevs[d] = 1;
    Artist* artist = library.artist(L"A");
    Album* album = library.album(L"Album");
    for (int i = 0; i < 5; ++i) {
        Song* song = library.song(album, artist, i + 1);
        song->flags = songHasData;
        song->values[0] = static_cast<int16_t>(10 * (i + 1));
    }
    // An existing profile shows that calibrate also clears: with only five usable songs the old
    // one must not remain in place.
    album->profile = new Profile();  // replaced, not leaked
    album->calibrate(library.engine);
    EXPECT_EQ(album->profile, nullptr);

    Song* sixth = library.song(album, artist, 6);
    sixth->flags = songHasData;
    // The six values are 10, 20, 30, 40, 50 and 60. Their sum is 210, and divided by 6 samples
    // this gives the 35.0 expected below.
    sixth->values[0] = 60;
    album->calibrate(library.engine);
    ASSERT_NE(album->profile, nullptr);
    EXPECT_EQ(album->profile->samples, 6);
    EXPECT_DOUBLE_EQ(album->profile->values[0], 35.0);  // mean raw value with mean 0, deviation 1
    EXPECT_EQ(album->getProfile(), album->profile);
    EXPECT_EQ(album->getProfileType(), 2);
    EXPECT_EQ(album->getProfileAssociation(), album);
}

// ---- order ----

TEST(AlbumOrder, CompareBySortNameThenFolders) {
    Library library;
    Artist* artist = library.artist(L"A");
    // The five sea albums share one sort name, since case and a leading "The" or "A" do not count.
    // Only their folders, or the lack of songs, can tell them apart.
    Album* theSea = library.album(L"The Sea");
    library.song(theSea, artist, 1, L"/music/b");
    Album* sea = library.album(L"sea");
    library.song(sea, artist, 1, L"/music/a");
    Album* sameFolder = library.album(L"SEA");
    library.song(sameFolder, artist, 1, L"/MUSIC/B");
    Album* emptySea = library.album(L"Sea");
    Album* otherEmptySea = library.album(L"A Sea");
    Album* alpha = library.album(L"Alpha");
    Album* unnamed = library.album(nullptr);

    struct Case {
        const Album* a;
        const Album* b;
        bool restrict;
        int sign;
    };
    // The restrict flag adds the folder as a tie-break. Without it, albums of equal sort name
    // compare as 0 even when they lie in different folders or one of them is empty. The name is
    // decided first in either mode, and an unnamed album sorts before a named one.
    const Case cases[] = {
        {theSea, theSea, true, 0},
        {theSea, sea, false, 0},
        {theSea, sea, true, 1},       // "/music/b" after "/music/a"
        {sea, theSea, true, -1},
        {theSea, sameFolder, true, 0},  // folders equal ignoring case
        {emptySea, sea, true, 1},     // an empty album goes last
        {sea, emptySea, true, -1},
        {emptySea, sea, false, 0},
        {alpha, sea, true, -1},
        {sea, alpha, false, 1},
        {unnamed, alpha, true, -1},
    };
    // Only the sign of compare matters, so results are reduced to -1, 0 or 1 before they are
    // checked.
    auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.a->name) + L" / " + text(c.b->name) + (c.restrict ? L" restricted" : L""));
        EXPECT_EQ(sign(Album::compare(c.a, c.b, c.restrict)), c.sign);
        // The functor must be true exactly when compare is negative. Equal albums give false, as
        // standard sorting and ordered containers require.
        EXPECT_EQ(AlbumCompare(c.restrict)(c.a, c.b), c.sign < 0);
    }
    // Two empty albums of one sort name differ, one way round each.
    int forward = Album::compare(emptySea, otherEmptySea, true);
    // Which of the two goes first is left open, but swapping the arguments must reverse the sign.
    // If both directions gave the same sign, the ordering would contradict itself.
    EXPECT_NE(forward, 0);
    EXPECT_EQ(sign(Album::compare(otherEmptySea, emptySea, true)), -sign(forward));
}

TEST(AlbumOrder, TrackCompare) {
    Song low, high;
    low.track = 1;
    high.track = 2;
    EXPECT_TRUE(TrackCompare()(&low, &high));
    EXPECT_FALSE(TrackCompare()(&high, &low));
    // A song is not before itself. Strictness is a precondition of std::sort and std::lower_bound.
    EXPECT_FALSE(TrackCompare()(&low, &low));
}

// ---- lookup by text ----

class AlbumLookup : public ::testing::Test {
protected:
    // The data is built to be ambiguous: two albums share a sort name but not an artist, two songs
    // are both called one.mp3 in different folders, and /music/first holds songs of two albums. A
    // lookup that ignores part of its input would return the wrong album.
    void SetUp() override {
        Artist* first = library.artist(L"First");
        Artist* second = library.artist(L"The Second");
        firstAlbum = library.album(L"The Album");
        library.song(firstAlbum, first, 1, L"/music/first", L"one.mp3");
        secondAlbum = library.album(L"album");
        library.song(secondAlbum, second, 1, L"/music/second", L"one.mp3");
        otherAlbum = library.album(L"Other");
        song = library.song(otherAlbum, first, 2, L"/music/first", L"two.mp3");
    }
    std::vector<const Album*> find(const std::wstring& text, int expectedCount) {
        std::vector<const Album*> out;
        // The returned count is checked apart from the list itself. The search text is narrowed
        // character by character for the failure message, which suits the plain ASCII texts used
        // here.
        EXPECT_EQ(getAlbums(&library.engine, text, out), expectedCount) << std::string(text.begin(), text.end());
        return out;
    }
    // GoogleTest creates a new fixture for each test, so SetUp fills a fresh library and no test
    // sees changes made by another.
    Library library;
    Album* firstAlbum = nullptr;
    Album* secondAlbum = nullptr;
    Album* otherAlbum = nullptr;
    Song* song = nullptr;
};

TEST_F(AlbumLookup, PathOfALibrarySongFindsItsAlbum) {
    EXPECT_EQ(find(L"/music/first/two.mp3", 1), (std::vector<const Album*>{otherAlbum}));
    // Both folder and file name match regardless of case.
    EXPECT_EQ(find(L"/MUSIC/First/TWO.mp3", 1), (std::vector<const Album*>{otherAlbum}));
}

TEST_F(AlbumLookup, ArtistAndAlbumNameFindOnlyThatArtistsAlbums) {
    EXPECT_EQ(find(L"First@@album", 1), (std::vector<const Album*>{firstAlbum}));
    // The "@@" separates artist from album, and both sides are compared by sort name. "Second"
    // therefore finds "The Second", and "The Album" finds the album stored as "album".
    EXPECT_EQ(find(L"Second@@The Album", 1), (std::vector<const Album*>{secondAlbum}));
    find(L"First@@Missing", 0);
    // Albums of this name exist, but an unknown artist must not make the lookup fall back to the
    // name alone.
    find(L"Nobody@@Album", 0);
}

TEST_F(AlbumLookup, AlbumNameFindsEveryAlbumOfThatSortName) {
    EXPECT_EQ(find(L"ALBUM", 2), (std::vector<const Album*>{firstAlbum, secondAlbum}));
    EXPECT_EQ(find(L"The Other", 1), (std::vector<const Album*>{otherAlbum}));
    // The folder is known but the file is not, and no album has this text as its name, so nothing
    // is found. An empty text finds nothing either.
    find(L"/music/first/three.mp3", 0);
    find(L"", 0);
}

TEST_F(AlbumLookup, AppendsToWhatTheListHolds) {
    std::vector<const Album*> out{otherAlbum};
    // The result counts only the two albums added by this call, while the list also keeps the
    // entry it already held, giving three.
    EXPECT_EQ(getAlbums(&library.engine, L"album", out), 2);
    EXPECT_EQ(out.size(), 3u);
}

// ---- lifecycle ----

TEST(AlbumLifecycle, DeletingWithALivePeerIsLogged) {
    qwtest::LogCapture log;
    // Only the address is used, as a peer that is not null. The value is not read here.
    int peer = 0;
    auto* live = new Album();
    live->peer = &peer;
    delete live;
    auto* released = new Album();
    released->peer = &peer;
    released->selfDestruct(nullptr);  // no client context: nothing to release, but marked
    auto* never = new Album();
    delete never;
    // The exact match proves that one message was logged, for the album deleted with its peer
    // still attached. The album ended through selfDestruct and the one that never had a peer add
    // nothing.
    EXPECT_EQ(log.text(), "Invalid delete of Album\n");
}
