// Artists: the cache record of every cache version byte for byte, custom
// fields, name order, album lists, songs by role, genres, profiles and the
// analysis text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Encoders.h"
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

// Serialises through the artist's own writeExternal into a memory buffer, so the tests compare
// exactly the bytes that method produces. Writing takes no version, while readExternal has to be
// told which version's layout to expect.
Bytes write(const Artist& artist) {
    BufferDataOutput out;
    artist.writeExternal(out);
    return bytesOf(out);
}

// The artist owns its name as an array released with delete[], so the old text is freed before the
// copy replaces it. On an artist whose name is still null the delete[] does nothing.
void setName(Artist& artist, const wchar_t* name) {
    delete[] artist.name;
    artist.name = copyString(name);
}

// Builds the array an artist keeps in serviceProfile: analysisValueCount values rising by one from
// first, then the sample count in the slot after them. With first 0.5, index 0 holds 0.5 and index
// 34 holds 34.5. The count is a double here, though the record stores it as an int.
double* serviceProfile(double first, double count) {
    auto* values = new double[Artist::serviceProfileSize];
    for (int i = 0; i < analysisValueCount; ++i) values[i] = first + i;
    values[analysisValueCount] = count;
    return values;
}

// Restores the artist-list mode a test changes.
struct ArtistListMode : qwtest::Setting<int> {
    explicit ArtistListMode(int mode) : Setting(showInArtistList, mode) {}
};

// A library whose engine owns everything the test makes.
struct Library {
    Engine engine{nullptr, false, false};

    Artist* artist(const wchar_t* name) {
        Artist* artist = qwtest::newArtist(name);
        engine.artists.push_back(artist);
        return artist;
    }
    Album* album(const wchar_t* name, const wchar_t* folder = L"/music") {
        Album* album = qwtest::newAlbum(name);
        engine.albums.push_back(album);
        folders.push_back(engine.getCachedString(folder));
        return album;
    }
    Genre* genre(const wchar_t* name) { return qwtest::addGenre(engine, name); }
    // A song of the album, with the artist in the role of a song custom
    // field (0 for the main artist).
    Song* song(Album* album, Artist* artist, int role = 0, Genre* genre = nullptr) {
        auto* song = new Song();
        song->track = static_cast<int16_t>(engine.songs.size() + 1);
        // The folder sits at the same position in folders as the album in engine.albums. The album
        // must therefore come from album(); for one the engine doesn't hold, find returns end()
        // and the index falls past the list.
        song->folder = folders[std::find(engine.albums.begin(), engine.albums.end(), album) - engine.albums.begin()];
        song->genre = genre;
        if (role == 0)
            song->artist = artist;
        else
            song->setCustomField(role, artist);
        engine.songs.push_back(song);
        // Linking the album also enters it in the artist's album list, which
        // AddKeepsRestrictedOrderOnce relies on, so the artist has to be in its role before this
        // call.
        song->setAlbum(album);
        return song;
    }
    // One cached folder text for each album made, in step with engine.albums. Adding an album to
    // the engine without going through album() would shift the pairs apart.
    std::vector<const wchar_t*> folders;
};

}  // namespace

// ---- record ----

TEST(ArtistRecord, WritesNameCoreGenreFieldsFlagsAndLookupTime) {
    // The expected bytes are, in order: name length 3 and "Bob", core genre 7, a field count of 0,
    // the flags with only 0x10 left, and a lookup time of 0 in eight bytes. The song count of 12
    // appears nowhere in them.
    Artist artist;
    setName(artist, L"Bob");
    artist.coreGenre = 7;
    // The hidden bit is never stored; the borrowed-profile bit is.
    artist.flags = artistHidden | artistBorrowedProfile;
    artist.songCount = 12;
    EXPECT_EQ(hex(write(artist)), hex(fromHex("0003 426F62 00000007 00 00000010 0000000000000000")));
}

TEST(ArtistRecord, LookupDataFollowsAPositiveLookupTime) {
    Artist artist;
    setName(artist, L"Bob");
    artist.lookupTime = 1234567890;
    artist.serviceId = 42;
    artist.type = 10;
    artist.setHasPUID(true);
    for (int i = 0; i < 16; ++i) artist.puid[i] = static_cast<uint8_t>(0xA0 + i);
    // 499602D2 is 1234567890. After the lookup time come the service id 42 (2A), the type 10 (0A)
    // and a 00 byte for no service profile. The sixteen identifier bytes close the record,
    // announced by flag 8.
    EXPECT_EQ(hex(write(artist)), hex(fromHex("0003 426F62 00000000 00 00000008 00000000499602D2"
                                              " 0000002A 0000000A 00"
                                              " A0A1A2A3A4A5A6A7A8A9AAABACADAEAF")));

    // Service data without a lookup time is not stored.
    artist.lookupTime = -5;
    artist.serviceProfile = serviceProfile(0, 1);
    // The lookup time itself is still written, -5 as FFFFFFFFFFFFFFFB, but the id, type and
    // profile after it are skipped. The identifier stays because it depends on its flag alone, not
    // on the lookup time.
    EXPECT_EQ(hex(write(artist)), hex(fromHex("0003 426F62 00000000 00 00000008 FFFFFFFFFFFFFFFB"
                                              " A0A1A2A3A4A5A6A7A8A9AAABACADAEAF")));
}

TEST(ArtistRecord, ServiceProfileIs35DoublesAndTheSampleCount) {
    Artist artist;
    setName(artist, L"B");
    artist.lookupTime = 1;
    artist.serviceProfile = serviceProfile(0.5, 12.9);
    Bytes bytes = write(artist);
    Bytes head = fromHex("0001 42 00000000 00 00000000 0000000000000001 00000000 00000000 01"
                         " 3FE0000000000000 3FF8000000000000");
    // The terms follow the record: name length and one letter (3), core genre, field count, flags,
    // lookup time, service id, type, the byte saying a profile follows, 35 doubles and the count.
    // That makes 313 bytes.
    ASSERT_EQ(bytes.size(), 3 + 4 + 1 + 4 + 8 + 4 + 4 + 1 + 35 * 8 + 4u);
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + head.size())), hex(head));
    // The count goes as an int, truncated.
    EXPECT_EQ(hex(Bytes(bytes.end() - 4, bytes.end())), hex(fromHex("0000000C")));

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Artist read;
    read.readExternal(in, 32);
    ASSERT_FALSE(in.failed);
    EXPECT_EQ(in.remaining(), 0);
    ASSERT_NE(read.serviceProfile, nullptr);
    EXPECT_EQ(read.serviceProfile[0], 0.5);
    EXPECT_EQ(read.serviceProfile[34], 34.5);
    // The count went in as 12.9 and comes back as 12, so a profile with a fractional count does
    // not survive a save unchanged. The 35 values before it keep their full precision.
    EXPECT_EQ(read.serviceProfile[35], 12);
}

TEST(ArtistRecord, OutOfRangeSampleCountIsHeldInAnInt) {
    const struct {
        double count;
        const char* bytes;
    } cases[] = {{1e12, "7FFFFFFF"}, {-1e12, "80000000"}, {-7.9, "FFFFFFF9"}, {std::nan(""), "00000000"}};
    // Converting a double to an int is undefined in C++ when the value doesn't fit, so the writer
    // has to settle the range before it converts. 1e12 ends at the largest int, -1e12 at the
    // smallest, -7.9 loses its fraction to become -7, and NaN becomes 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Artist artist;
        artist.lookupTime = 1;
        artist.serviceProfile = serviceProfile(0, c.count);
        Bytes bytes = write(artist);
        EXPECT_EQ(hex(Bytes(bytes.end() - 4, bytes.end())), hex(fromHex(c.bytes)));
    }
}

TEST(ArtistRecord, RoundTripKeepsEveryStoredField) {
    Engine engine(nullptr, false, false);
    Artist artist;
    setName(artist, L"Sigur R\u00f3s");
    artist.coreGenre = -2;
    artist.flags = artistHasPUID | artistServiceOnly;
    // Times are 64-bit in memory and in the record.
    artist.lookupTime = 0x100000001LL;
    artist.serviceId = 77;
    artist.type = 20;
    artist.serviceProfile = serviceProfile(-3.25, 40);
    std::memset(artist.puid, 0x5A, sizeof artist.puid);
    artist.setIntField(Artist::ratingField, 3);
    artist.setCustomField(Artist::relatedArtistsField, new RelatedArtistIds{{3, 5}});
    artist.setMapField(Artist::userFields, L"spotdj", L"x");
    // The field holds a pointer to a local engine, so the artist must not delete it as it would a
    // value of its own. The engine is declared before the artist and therefore outlives it.
    artist.setCustomField(Artist::engineField, &engine);
    Bytes bytes = write(artist);

    // Field 202 (the library) stays in memory.
    Bytes fields = fromHex("03 00 00000003 C8 00000002 00000003 00000005 C9 01 00000001 0006 73706F74646A 0001 78");
    auto at = std::search(bytes.begin(), bytes.end(), fields.begin(), fields.end());
    // The name has nine characters but takes ten bytes, since the accented letter needs two. With
    // the two length bytes and the four of the core genre, the field count starts at offset 16.
    EXPECT_EQ(at - bytes.begin(), 2 + 10 + 4);  // after the name and the core genre

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Artist read;
    read.readExternal(in, 33);
    ASSERT_FALSE(in.failed);
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_STREQ(read.name, L"Sigur R\u00f3s");
    EXPECT_EQ(read.coreGenre, -2);
    EXPECT_EQ(read.flags, artistHasPUID | artistServiceOnly);
    EXPECT_EQ(read.lookupTime, 0x100000001LL);
    EXPECT_EQ(read.serviceId, 77);
    EXPECT_EQ(read.type, 20);
    EXPECT_EQ(std::memcmp(read.puid, artist.puid, 16), 0);
    EXPECT_EQ(read.getIntField(Artist::ratingField), 3);
    auto* related = static_cast<RelatedArtistIds*>(read.getCustomField(Artist::relatedArtistsField));
    ASSERT_NE(related, nullptr);
    EXPECT_EQ(related->ids, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(read.getMapField(Artist::userFields, L"spotdj"), L"x");
    EXPECT_EQ(read.getCustomField(Artist::engineField), nullptr);
    // Writing the artist that was read back must give the same bytes again. This also covers the
    // service profile, which has no check of its own above.
    EXPECT_EQ(write(read), bytes);
}

TEST(ArtistRecord, EmptyRelatedListIsStoredEmptyUserMapIsNot) {
    Artist artist;
    artist.setCustomField(Artist::relatedArtistsField, new RelatedArtistIds{});
    artist.setMapField(Artist::userFields, L"k", L"v");
    // Setting a key to empty text takes it out of the map. The map is then empty and is left out
    // of the record, so the field count is 01 for the related artists alone, whose zero count is
    // stored.
    artist.setMapField(Artist::userFields, L"k", L"");
    EXPECT_EQ(hex(write(artist)), hex(fromHex("0000 00000000 01 C8 00000000 00000000 0000000000000000")));
}

// Which parts a record of each cache version holds.
TEST(ArtistRecord, ReadsTheFieldsOfEachCacheVersion) {
    struct Case {
        int version;
        const char* bytes;
        int32_t coreGenre;
        int32_t rating;
        uint32_t flags;
        int64_t lookupTime;
        int32_t serviceId;
        bool puid;
    };
    // Each row has only the parts its version knows. Version 12 has just the name and 13 adds the
    // lookup time, with service data if it is positive. The row for 25 has flags before that time,
    // 26 a field list (01 00 00000004 is one field, rating 4), 27 the core genre, and 30 the
    // identifier bytes.
    const Case cases[] = {
        {12, "0003 426F62", 0, 0, 0, 0, 0, false},
        {13, "0003 426F62 0000000000000000", 0, 0, 0, 0, 0, false},
        {13, "0003 426F62 000000000000000A 0000002A 00000001 00", 0, 0, 0, 10, 42, false},
        {25, "0003 426F62 00000008 000000000000000A 0000002A 00000001 00", 0, 0, 8, 10, 42, false},
        {26, "0003 426F62 01 00 00000004 00000010 0000000000000000", 0, 4, 0x10, 0, 0, false},
        {27, "0003 426F62 00000009 00 00000000 0000000000000000", 9, 0, 0, 0, 0, false},
        // Before version 30 a stored identifier flag brings no identifier bytes.
        {29, "0003 426F62 00000009 00 00000008 0000000000000000", 9, 0, 8, 0, 0, false},
        {30, "0003 426F62 00000009 00 00000008 0000000000000000 0102030405060708090A0B0C0D0E0F10", 9, 0, 8, 0, 0,
         true},
        {30, "0003 426F62 00000009 00 00000000 0000000000000000", 9, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("version ") + std::to_string(c.version) + ": " + c.bytes);
        Bytes bytes = fromHex(c.bytes);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        Artist artist;
        artist.readExternal(in, c.version);
        EXPECT_FALSE(in.failed);
        // Nothing may be left over: a part read for the wrong version would shift everything after
        // it, and in a cache the next record would then start at the wrong byte.
        EXPECT_EQ(in.remaining(), 0);
        EXPECT_STREQ(artist.name, L"Bob");
        EXPECT_EQ(artist.coreGenre, c.coreGenre);
        EXPECT_EQ(artist.getIntField(Artist::ratingField), c.rating);
        EXPECT_EQ(artist.flags, c.flags);
        EXPECT_EQ(artist.lookupTime, c.lookupTime);
        EXPECT_EQ(artist.serviceId, c.serviceId);
        EXPECT_EQ(artist.serviceProfile, nullptr);
        // Index 15 is the last identifier byte, so 0x10 there shows that all sixteen were read.
        // For the version 29 row it stays 0 although the flag is set.
        EXPECT_EQ(artist.puid[15], c.puid ? 0x10 : 0);
    }
}

TEST(ArtistRecord, NullNameReadsAsEmptyText) {
    Bytes bytes = fromHex("0000 00000000 00 00000000 0000000000000000");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Artist artist;
    artist.readExternal(in, 32);
    EXPECT_FALSE(in.failed);
    // A null name and an empty one are both stored as length 0, so the reader can't tell them
    // apart and settles on empty text. An artist saved with a null name has a non-null one after
    // loading.
    ASSERT_NE(artist.name, nullptr);
    EXPECT_STREQ(artist.name, L"");
}

TEST(ArtistRecord, BadFieldsFailOrThrow) {
    // A related-artist count larger than the stream fails it; the field is dropped.
    Bytes badCount = fromHex("0000 00000000 01 C8 7FFFFFFF 00000001");
    BufferDataInput badCountIn(badCount.data(), static_cast<int>(badCount.size()));
    Artist first;
    // The record claims 2147483647 ids but only four bytes follow. The count has to be compared
    // with what remains before any ids are read or room is made for them.
    first.readExternal(badCountIn, 32);
    EXPECT_TRUE(badCountIn.failed);
    EXPECT_EQ(badCountIn.failMessage, "Bad count");
    EXPECT_EQ(first.getCustomField(Artist::relatedArtistsField), nullptr);

    Bytes negative = fromHex("0000 00000000 01 C8 FFFFFFFF");
    BufferDataInput negativeIn(negative.data(), static_cast<int>(negative.size()));
    Artist second;
    second.readExternal(negativeIn, 32);
    EXPECT_TRUE(negativeIn.failed);

    // The library field is never stored, so a record naming it is corrupt.
    Bytes engineField = fromHex("0000 00000000 01 CA 00000000");
    BufferDataInput engineIn(engineField.data(), static_cast<int>(engineField.size()));
    Artist third;
    // Unlike the bad counts above, which only mark the stream as failed, an unknown field key ends
    // the read with an exception. It is a plain const char*, so a handler for std::exception would
    // not catch it. CA is key 202.
    EXPECT_THROW(third.readExternal(engineIn, 32), const char*);

    Bytes badMap = fromHex("0000 00000000 01 C9 02");
    BufferDataInput mapIn(badMap.data(), static_cast<int>(badMap.size()));
    Artist fourth;
    try {
        fourth.readExternal(mapIn, 32);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "Unsupported version");
    }

    // A service profile cut short.
    Bytes cut = fromHex("0000 00000000 00 00000000 0000000000000001 00000001 00000001 01 3FE0");
    BufferDataInput cutIn(cut.data(), static_cast<int>(cut.size()));
    Artist fifth;
    fifth.readExternal(cutIn, 32);
    EXPECT_TRUE(cutIn.failed);
}

// ---- identity ----

TEST(ArtistNames, SortNamesAndComparators) {
    Artist beatles, plain, acdc, acdcPlain;
    setName(beatles, L"The Beatles");
    setName(plain, L"beatles");
    setName(acdc, L"AC/DC");
    setName(acdcPlain, L"acdc");
    EXPECT_EQ(beatles.getSortName(), L"Beatles");
    EXPECT_EQ(Artist().getSortName(), L"");

    // The smush order compares names without a leading "The", letter case or punctuation. Two
    // names count as equal when neither sorts before the other, which is why the equal pairs are
    // checked to be false; for "The Beatles" and "beatles" both directions are tried.
    ArtistSmushCompare smush;
    EXPECT_FALSE(smush(&beatles, &plain));
    EXPECT_FALSE(smush(&plain, &beatles));
    EXPECT_FALSE(smush(&acdc, &acdcPlain));
    EXPECT_TRUE(smush(&acdc, &plain));

    // Equal sort names go by the exact names.
    ArtistFullCompare full;
    EXPECT_TRUE(full(&beatles, &plain));  // 'T' before 'b'
    EXPECT_FALSE(full(&plain, &beatles));
    EXPECT_TRUE(full(&acdc, &acdcPlain));
    EXPECT_FALSE(full(&acdc, &acdc));
}

// Both comparators also take a name key on either side, which allows a search by name without
// building an artist. The mixed forms must agree with the artist-to-artist form for every pair, or
// a binary search in a sorted list could miss its entry. The empty name is among the cases.
TEST(ArtistNames, NameKeysSortExactlyAsTheirArtists) {
    const wchar_t* names[] = {L"The Beatles", L"beatles", L"Beatles", L"AC/DC", L"acdc", L"A-ha", L"", L"Zappa"};
    std::vector<std::unique_ptr<Artist>> artists;
    for (const wchar_t* name : names) {
        artists.push_back(std::make_unique<Artist>());
        setName(*artists.back(), name);
    }
    ArtistSmushCompare smush;
    ArtistFullCompare full;
    for (const auto& x : artists) {
        for (const auto& y : artists) {
            const ArtistNameKey xKey{x->name}, yKey{y->name};
            EXPECT_EQ(smush(x.get(), yKey), smush(x.get(), y.get())) << x->name << " / " << y->name;
            EXPECT_EQ(smush(xKey, y.get()), smush(x.get(), y.get())) << x->name << " / " << y->name;
            EXPECT_EQ(full(x.get(), yKey), full(x.get(), y.get())) << x->name << " / " << y->name;
            EXPECT_EQ(full(xKey, y.get()), full(x.get(), y.get())) << x->name << " / " << y->name;
        }
    }
}

TEST(ArtistNames, AcousticIdentifier) {
    Artist artist;
    for (int i = 0; i < 16; ++i) artist.puid[i] = static_cast<uint8_t>(i);
    // The bytes alone don't count: until the flag is set, the getters return null and empty text
    // although puid is already filled. Once it is set, getPUID returns the artist's own array, not
    // a copy.
    EXPECT_FALSE(artist.hasPUID());
    EXPECT_EQ(artist.getPUID(), nullptr);
    EXPECT_EQ(artist.getPUIDString(), "");
    artist.setHasPUID(true);
    EXPECT_EQ(artist.flags, artistHasPUID);
    EXPECT_EQ(artist.getPUID(), artist.puid);
    EXPECT_EQ(artist.getPUIDString(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    artist.setHasPUID(false);
    EXPECT_EQ(artist.flags, 0u);
}

// ---- albums ----

TEST(ArtistAlbums, AddKeepsRestrictedOrderOnce) {
    Library library;
    Artist* artist = library.artist(L"A");
    Album* b = library.album(L"B");
    Album* a2 = library.album(L"a", L"/music/2");
    Album* a1 = library.album(L"A", L"/music/1");
    Song* songB = library.song(b, artist);
    library.song(a2, artist);
    library.song(a1, artist);
    // The songs were added for b, then a2, then a1, yet the list comes out sorted. The names "a"
    // and "A" differ only in case, and a1 also has the earlier folder. Both albums stay, as they
    // are separate entries.
    EXPECT_EQ(artist->albums, (std::vector<Album*>{a1, a2, b}));
    artist->add(a2);
    EXPECT_EQ(artist->albums.size(), 3u);

    artist->remove(a2);
    EXPECT_EQ(artist->albums, (std::vector<Album*>{a1, b}));
    artist->remove(a2);
    EXPECT_EQ(artist->albums.size(), 2u);

    // Refresh drops albums that no longer hold the artist in any role.
    Artist* other = library.artist(L"Other");
    // The main artist is swapped directly on the song, so the artist's album list isn't told and
    // stays stale until refreshAlbums runs. The lyricist role alone is then enough to keep b, and
    // clearing that role makes the next refresh drop it.
    songB->artist = other;
    songB->setCustomField(SongCustomField::lyricist, artist);
    artist->refreshAlbums();
    EXPECT_EQ(artist->albums, (std::vector<Album*>{a1, b}));
    songB->clearCustomField(SongCustomField::lyricist);
    artist->refreshAlbums();
    EXPECT_EQ(artist->albums, (std::vector<Album*>{a1}));
}

// Songs by role: the artist is the main artist of s1, composer of s2,
// conductor of s3, orchestra of s4, lyricist of s5, and main artist and
// composer of s6.
class ArtistRoles : public ::testing::Test {
protected:
    void SetUp() override {
        artist = library.artist(L"X");
        Artist* other = library.artist(L"Y");
        first = library.album(L"First");
        second = library.album(L"Second");
        s1 = library.song(first, artist);
        s2 = library.song(first, artist, SongCustomField::composer);
        s3 = library.song(first, artist, SongCustomField::conductor);
        s4 = library.song(second, artist, SongCustomField::orchestra);
        s5 = library.song(second, artist, SongCustomField::lyricist);
        s6 = library.song(second, artist);
        s6->setCustomField(SongCustomField::composer, artist);
        // song() sets no main artist when it is given a custom role. These four get the other
        // artist, so that X is found through the custom role alone.
        for (Song* song : {s2, s3, s4, s5}) song->artist = other;
    }
    Library library;
    Artist* artist = nullptr;
    Album* first = nullptr;
    Album* second = nullptr;
    Song *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, *s4 = nullptr, *s5 = nullptr, *s6 = nullptr;
};

TEST_F(ArtistRoles, ModeChoosesTheRole) {
    struct Case {
        int mode;
        std::vector<Song*> songs;
    };
    // Mode 1 means the main artist, and 14 to 17 are composer, conductor, orchestra and lyricist.
    // The other values tried here (-1, 0 and 5) take every role. s6 matches both mode 1 and mode
    // 14, but appears only once when all roles are taken.
    const Case cases[] = {
        {1, {s1, s6}},
        {14, {s2, s6}},
        {15, {s3}},
        {16, {s4}},
        {17, {s5}},
        {-1, {s1, s2, s3, s4, s5, s6}},
        {0, {s1, s2, s3, s4, s5, s6}},
        {5, {s1, s2, s3, s4, s5, s6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<Song*> out;
        int count = 0;
        artist->addSongs(out, nullptr, &count, c.mode);
        EXPECT_EQ(out, c.songs);
        EXPECT_EQ(count, static_cast<int>(c.songs.size()));
    }
}

TEST_F(ArtistRoles, FilterChoosesWhatIsAppendedNotWhatIsCounted) {
    Genre* rock = library.genre(L"Rock");
    Genre* jazz = library.genre(L"Jazz");
    for (Song* song : {s1, s2, s3}) song->genre = rock;
    for (Song* song : {s4, s5, s6}) song->genre = jazz;
    GenreFilter filter;
    std::vector<const Genre*> genres{jazz};
    filter.setGenres(genres);

    // The list starts with one song and the counter at 10 to show that addSongs appends and adds,
    // and never resets either. All six songs are counted, giving 16, while only the three jazz
    // songs are appended.
    std::vector<Song*> out{s3};
    int count = 10;
    artist->addSongs(out, &filter, &count, -1);
    EXPECT_EQ(out, (std::vector<Song*>{s3, s4, s5, s6}));
    EXPECT_EQ(count, 16);
    artist->addSongs(out, &filter, nullptr, 1);
    EXPECT_EQ(out.back(), s6);
}

TEST_F(ArtistRoles, ListModeDecidesGetSongsAndTheAdditionalFilter) {
    Genre* rock = library.genre(L"Rock");
    for (Song* song : {s1, s2, s3, s4, s5, s6}) song->genre = rock;
    s4->genre = nullptr;
    GenreFilter filter;
    std::vector<const Genre*> genres{rock};
    filter.setGenres(genres);
    {
        // The mode lasts until the end of the block, which keeps the two halves of the test apart.
        // Here the artist has only s1 and s6, both rock, so the filter hides nothing and the
        // result is false.
        ArtistListMode mode(1);
        EXPECT_EQ(artist->getSongs(nullptr), (std::vector<Song*>{s1, s6}));
        EXPECT_FALSE(artist->isAdditionallyFiltered(filter));
    }
    {
        ArtistListMode mode(16);
        EXPECT_EQ(artist->getSongs(nullptr), (std::vector<Song*>{s4}));
        EXPECT_TRUE(artist->isAdditionallyFiltered(filter));
        // Hidden songs do not count.
        s4->flags |= songHidden;
        EXPECT_FALSE(artist->isAdditionallyFiltered(filter));
        std::vector<Song*> out;
        int count = 0;
        // With no mode given, addSongs follows the list mode: the count is 1 for s4 alone, not 6.
        // A hidden song is still counted here, although isAdditionallyFiltered ignores it.
        artist->addSongs(out, nullptr, &count);
        EXPECT_EQ(count, 1);
    }
}

TEST_F(ArtistRoles, GenresOfVisibleSongsOnce) {
    Genre* rock = library.genre(L"Rock");
    Genre* jazz = library.genre(L"Jazz");
    Genre* pop = library.genre(L"Pop");
    s1->genre = rock;
    s6->genre = rock;
    s2->genre = pop;
    artist->addGenre(s2);
    EXPECT_EQ(artist->genres, (std::vector<Genre*>{pop}));

    // Taking all roles lets s2, where X is only the composer, contribute its genre. The
    // recalculation starts afresh, so rock from s1 now comes before pop, and rock from s6 isn't
    // added twice. Songs without a genre add nothing.
    ArtistListMode mode(-1);
    s3->genre = jazz;
    s3->flags |= songHidden;
    artist->calibrateGenres();
    EXPECT_EQ(artist->genres, (std::vector<Genre*>{rock, pop}));
    EXPECT_TRUE(artist->contains(rock));
    EXPECT_FALSE(artist->contains(jazz));
}

// ---- profiles ----

class ArtistProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        // With mean 1 and deviation 2 in every dimension, a raw value x becomes (x - 1) / 2 in a
        // profile, which gives the round numbers the tests expect.
        for (int d = 0; d < analysisValueCount; ++d) {
            library.engine.means[d] = 1;
            library.engine.stdDevs[d] = 2;
        }
        artist = library.artist(L"X");
        album = library.album(L"Album");
    }
    void addSongs(int count, int16_t value) {
        for (int i = 0; i < count; ++i) {
            Song* song = library.song(album, artist);
            // The flag marks the song as analysed, and all its values are the same so that the
            // average is known beforehand. The genre is taken from the fixture at this moment, so
            // a test has to set it before adding songs.
            song->flags = songHasData;
            for (int16_t& v : song->values) v = value;
            song->genre = genre;
        }
    }
    Library library;
    Artist* artist = nullptr;
    Album* album = nullptr;
    Genre* genre = nullptr;
};

TEST_F(ArtistProfiles, FiveSongsAndAServiceProfileBorrow) {
    addSongs(5, 21);
    artist->serviceProfile = serviceProfile(5, 17.8);
    // Five analysed songs are too few for a profile of their own, so the service profile is used,
    // scaled by the engine's means and deviations. Its count of 17.8 is cut to 17 samples.
    artist->calibrate(library.engine, false);
    EXPECT_EQ(artist->songCount, 5);
    ASSERT_NE(artist->profile, nullptr);
    EXPECT_EQ(artist->flags & artistBorrowedProfile, artistBorrowedProfile);
    EXPECT_EQ(artist->profile->samples, 17);
    EXPECT_DOUBLE_EQ(artist->profile->values[0], 2.0);   // (5 - 1) / 2
    EXPECT_DOUBLE_EQ(artist->profile->values[34], 19.0);  // (39 - 1) / 2
    EXPECT_EQ(artist->getProfile(), artist->profile);
    EXPECT_EQ(artist->getProfileType(), 1);
    EXPECT_EQ(artist->getProfileAssociation(), artist);
}

TEST_F(ArtistProfiles, SixAnalysedSongsAggregate) {
    addSongs(6, 21);
    artist->serviceProfile = serviceProfile(5, 17);
    artist->flags |= artistBorrowedProfile;
    artist->profile = new Profile();
    // Six songs are enough, so their values win over the service profile. The artist starts with a
    // leftover profile and the borrowed flag to show that calibrate replaces the one and clears
    // the other.
    artist->calibrate(library.engine, false);
    EXPECT_EQ(artist->songCount, 6);
    ASSERT_NE(artist->profile, nullptr);
    EXPECT_EQ(artist->flags & artistBorrowedProfile, 0u);
    EXPECT_EQ(artist->profile->samples, 6);
    EXPECT_DOUBLE_EQ(artist->profile->values[0], 10.0);  // (21 - 1) / 2
}

TEST_F(ArtistProfiles, NeitherGivesNoProfileAndGenresFollowOnRequest) {
    genre = library.genre(L"Rock");
    addSongs(5, 21);
    artist->profile = new Profile();
    // Five songs and no service profile leave nothing to build from, so the old profile must go
    // instead of lingering. The second argument decides whether genres are recalculated too: they
    // stay empty with false and are filled with true.
    artist->calibrate(library.engine, false);
    EXPECT_EQ(artist->profile, nullptr);
    EXPECT_EQ(artist->flags, 0u);
    EXPECT_TRUE(artist->genres.empty());
    artist->calibrate(library.engine, true);
    EXPECT_EQ(artist->genres, (std::vector<Genre*>{genre}));
}

TEST_F(ArtistProfiles, BorrowedProfileAgainstAnyCalibration) {
    EXPECT_EQ(artist->getBorrowedProfile(library.engine.means, library.engine.stdDevs), nullptr);
    artist->serviceProfile = serviceProfile(10, 3);
    double means[analysisValueCount] = {};
    double stdDevs[analysisValueCount];
    std::fill(std::begin(stdDevs), std::end(stdDevs), 5.0);
    // The caller owns the returned profile, hence the unique_ptr. It is scaled by the arrays
    // passed in, not by the engine's: 10 / 5 is 2.0 and 11 / 5 is 2.2.
    std::unique_ptr<Profile> profile(artist->getBorrowedProfile(means, stdDevs));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->samples, 3);
    EXPECT_DOUBLE_EQ(profile->values[0], 2.0);
    EXPECT_DOUBLE_EQ(profile->values[1], 2.2);
}

namespace {

Bytes decode(const std::string& text) {
    // The decoder wants a buffer it may write to, so it gets a copy of the text. It returns a new
    // array that the unique_ptr frees, and reports the decoded length through size.
    std::string copy = text;
    int size = 0;
    std::unique_ptr<unsigned char[]> bytes(
        base64decode(reinterpret_cast<unsigned char*>(copy.data()), static_cast<int>(copy.size()), size));
    return Bytes(bytes.get(), bytes.get() + size);
}

}  // namespace

TEST_F(ArtistProfiles, DataStringFromTheSongs) {
    addSongs(6, -300);
    artist->serviceId = 0x01020304;
    artist->serviceProfile = serviceProfile(5, 17);
    Bytes record = decode(artist->getDataString());
    // Two leading bytes, a four-byte service id and 35 values of two bytes make 76. FED4 is -300,
    // the songs' raw value, not scaled by the engine's means. With six songs the service profile
    // is passed over, and the second byte is 00.
    ASSERT_EQ(record.size(), 76u);
    EXPECT_EQ(hex(Bytes(record.begin(), record.begin() + 8)), hex(fromHex("01 00 01020304 FED4")));
    EXPECT_EQ(hex(Bytes(record.end() - 2, record.end())), hex(fromHex("FED4")));
}

TEST_F(ArtistProfiles, DataStringFromTheServiceProfileTruncatedAndClamped) {
    addSongs(5, -300);
    artist->serviceProfile = serviceProfile(-1.9, 17);
    artist->serviceProfile[1] = 40000.7;
    artist->serviceProfile[2] = -1e9;
    // With only five songs the service profile supplies the values and the second byte is 01.
    // Fractions are cut towards zero, so -1.9 gives -1 (FFFF), and values beyond 16 bits stop at
    // 7FFF or 8000.
    Bytes record = decode(artist->getDataString());
    ASSERT_EQ(record.size(), 76u);
    EXPECT_EQ(hex(Bytes(record.begin(), record.begin() + 14)),
              hex(fromHex("01 01 00000000 FFFF 7FFF 8000 0001")));  // -1.9, 40000.7, -1e9, 1.1
}

TEST_F(ArtistProfiles, DataStringWithoutEitherIsEmpty) {
    addSongs(5, 7);
    EXPECT_EQ(artist->getDataString(), "");
}

// ---- lifecycle ----

TEST(ArtistLifecycle, DeletingWithALivePeerIsLogged) {
    qwtest::LogCapture log;
    int peer = 0;
    auto* live = new Artist();
    live->peer = &peer;
    delete live;
    auto* released = new Artist();
    released->peer = &peer;
    released->selfDestruct(nullptr);  // no client context: nothing to release, but marked
    auto* never = new Artist();
    delete never;
    // One line for three artists: deleting with a peer still set is reported, while the one that
    // went through selfDestruct and the one that never had a peer stay silent.
    EXPECT_EQ(log.text(), "Invalid delete of Artist\n");
}
