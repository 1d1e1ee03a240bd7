// Recommendation records: seeds, song and album ideas and music sources, byte
// for byte, and the M3U playlist written from song ideas.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "library/model/Idea.h"
#include "library/model/MusicSource.h"
#include "foundation/WideText.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/RecommendableSong.h"
#include "library/model/Seed.h"
#include "support/TestSupport.h"

using namespace Quillwater;

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the exact bytes that seeds, ideas and music sources write, what they read back, and the
// M3U files made from ideas and recommended songs. The helpers here build the expected bytes by
// hand from strings, integers and single bytes, so the layout is checked independently of the
// stream classes. Reading tests then feed such bytes, or bytes just written, back into a record.
template <typename Record>
Bytes written(const Record& record) {
    BufferDataOutput out;
    record.writeExternal(out);
    return out.getBytes();
}

// A string is a two-byte length, high byte first, followed by its bytes: "Kel" becomes 00 03 4B 65
// 6C and an empty text 00 00. The text must be shorter than 65536 bytes, as the length keeps 16
// bits.
Bytes utf(const std::string& text) {
    Bytes bytes(2 + text.size());
    bytes[0] = static_cast<unsigned char>(text.size() >> 8);
    bytes[1] = static_cast<unsigned char>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 2);
    return bytes;
}

// Lets an expected record be written as a sum of its fields in stream order.
Bytes operator+(const Bytes& a, const Bytes& b) {
    Bytes joined(a.size() + b.size());
    std::copy(a.begin(), a.end(), joined.begin());
    std::copy(b.begin(), b.end(), joined.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return joined;
}

// High byte first: 215 becomes 00 00 00 D7. Going through the unsigned type makes the shifts well
// defined for negative values too.
Bytes int32(int32_t value) {
    auto v = static_cast<uint32_t>(value);
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
}

}  // namespace

TEST(Seeds, RecordsStartWithTheirKind) {
    // The braces make a list holding the byte 1; with round brackets it would be one zero byte.
    EXPECT_EQ(written(ArtistSeed(L"Kel")), (Bytes{1} + utf("Kel")));
    EXPECT_EQ(written(AlbumSeed(L"Al", L"")), Bytes{3} + utf("Al") + utf(""));
    EXPECT_EQ(written(SongNameSeed(L"So", L"Ar", 7)), Bytes{5} + utf("So") + utf("Ar") + int32(7));
}

TEST(Seeds, SongSeedWithoutProfileEndsAfterFalse) {
    int16_t values[analysisValueCount];
    // The values run from -2 to 32, so both the sign and the position of the last value can be
    // checked.
    for (int i = 0; i < analysisValueCount; ++i) values[i] = static_cast<int16_t>(i - 2);
    Bytes bytes = written(SongSeed(nullptr, values));
    // The kind, 35 values of two bytes, and the byte that says whether a profile follows.
    ASSERT_EQ(bytes.size(), 1u + 70u + 1u);
    EXPECT_EQ(bytes[0], 6);
    EXPECT_EQ(bytes[1], 0xff);  // -2
    EXPECT_EQ(bytes[2], 0xfe);
    // The low byte of the last value; the 70 bytes of values end here.
    EXPECT_EQ(bytes[70], 32);
    EXPECT_EQ(bytes[71], 0);

    Profile profile;
    profile.samples = 3;
    Bytes withProfile = written(SongSeed(&profile, values));
    // The same 72 bytes as before, now with the flag set and the profile record after them.
    EXPECT_EQ(withProfile.size(), 72u + Profile::recordSize);
    EXPECT_EQ(withProfile[71], 1);
}

TEST(Seeds, ProfileSeedKeepsTheLowByteOfItsKind) {
    Profile profile;
    // The kind is written as one byte, so 0x10b loses its upper part and leaves 0x0b.
    Bytes bytes = written(ProfileSeed(&profile, 0x10b));
    ASSERT_EQ(bytes.size(), 1u + Profile::recordSize);
    EXPECT_EQ(bytes[0], 0x0b);
}

TEST(Ideas, SongIdeaWithoutAlbumGoesStraightToSeconds) {
    SongIdea idea;
    idea.number = 9;
    idea.title = L"T";
    idea.location = L"http://x/y";
    idea.seconds = 215;
    // The 0 byte after the two empty texts says that there is no album idea; nothing else is
    // written for it before the seconds.
    EXPECT_EQ(written(idea), Bytes{1} + utf("T") + utf("http://x/y") + int32(9) + utf("") + utf("") + Bytes{0} +
                                 int32(215));
}

TEST(Ideas, SongIdeaWithAlbumReadsBack) {
    SongIdea idea;
    idea.title = L"Ünï";
    idea.text3 = L"three";
    // The nested album is owned by the song idea; its text2 stays empty to check that an unset
    // text survives as empty.
    idea.albumIdea = std::make_unique<CDIdea>();
    idea.albumIdea->text1 = L"Album";
    idea.albumIdea->number = 42;
    idea.seconds = 61;
    Bytes bytes = written(idea);

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    SongIdea back;
    back.readExternal(in);
    EXPECT_FALSE(in.failed);
    // Nothing left over shows that the nested album reads exactly the bytes it wrote; otherwise
    // the seconds after it would be misread.
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_EQ(back.title, L"Ünï");
    EXPECT_EQ(back.text3, L"three");
    ASSERT_NE(back.albumIdea, nullptr);
    EXPECT_EQ(back.albumIdea->text1, L"Album");
    EXPECT_EQ(back.albumIdea->text2, L"");
    EXPECT_EQ(back.albumIdea->number, 42);
    EXPECT_EQ(back.seconds, 61);
}

TEST(Ideas, UnknownVersionsThrow) {
    for (unsigned char version : {0, 2}) {
        Bytes bytes{version};
        BufferDataInput songIn(bytes.data(), 1);
        // Unlike a profile, which marks the stream as failed, these records throw a plain C
        // string, so a handler must catch that type. The version is the only byte given, so it is
        // refused before any field is needed.
        EXPECT_THROW(SongIdea().readExternal(songIn), const char*);
        BufferDataInput albumIn(bytes.data(), 1);
        EXPECT_THROW(CDIdea().readExternal(albumIn), const char*);
    }
}

TEST(MusicSources, WriteAndReadBackAllFields) {
    MusicSource source(L"Lorvanti", 12, true);
    source.textA = L"a";
    source.textB = L"b";
    Bytes bytes = written(source);
    // The order is version 3, flag, textB, textA, key, name, with textB ahead of textA. The outer
    // brackets keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(bytes, (Bytes{3, 1} + utf("b") + utf("a") + int32(12) + utf("Lorvanti")));

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    MusicSource back;
    back.readExternal(in);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(back.name, L"Lorvanti");
    EXPECT_EQ(back.textA, L"a");
    EXPECT_EQ(back.textB, L"b");
    EXPECT_EQ(back.key, 12);
    EXPECT_TRUE(back.flag);
}

TEST(MusicSources, OlderVersionsKeepFieldsTheyLack) {
    MusicSource source(L"old", 1, true);
    source.textA = L"keep A";
    // Version 1 holds just the key and the name. Reading it into a filled object must leave the
    // flag and textA as they were, so callers wanting defaults need a fresh object.
    Bytes version1 = Bytes{1} + int32(5) + utf("new");
    BufferDataInput in(version1.data(), static_cast<int>(version1.size()));
    source.readExternal(in);
    EXPECT_EQ(source.name, L"new");
    EXPECT_EQ(source.key, 5);
    EXPECT_TRUE(source.flag);
    EXPECT_EQ(source.textA, L"keep A");

    // Version 2 adds the two texts, textB first, but still has no flag, so the flag set at
    // construction stays true.
    Bytes version2 = Bytes{2} + utf("B") + utf("A") + int32(6) + utf("two");
    BufferDataInput in2(version2.data(), static_cast<int>(version2.size()));
    source.readExternal(in2);
    EXPECT_EQ(source.textA, L"A");
    EXPECT_EQ(source.textB, L"B");
    EXPECT_TRUE(source.flag);

    // The nearest values on either side of the accepted versions 1 to 3.
    for (unsigned char version : {0, 4}) {
        Bytes bad{version};
        BufferDataInput badIn(bad.data(), 1);
        EXPECT_THROW(source.readExternal(badIn), const char*);
    }
}

TEST(IdeaPlaylists, ExtendedM3UOfSongIdeas) {
    qwtest::TempDir dir;
    SongIdea first;
    first.title = L"Ünï, one";
    first.location = L"http://127.0.0.1/a.mp3";
    first.seconds = 215;
    SongIdea second;
    second.title = L"two";
    second.location = L"http://127.0.0.1/b.mp3";
    // The list points to ideas living on the stack; they must outlive the call that saves them.
    std::vector<SongIdea*> ideas{&first, &second};
    std::string path = dir.file("ideas.m3u");
    ASSERT_TRUE(savePlaylistAsM3U(expandUTF8(path.c_str()).c_str(), ideas));
    qwtest::Bytes bytes = qwtest::readFile(path);
    // Titles are written as UTF-8 with their commas unchanged, and an idea whose seconds were
    // never set gets the length 0.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "#EXTM3U\n#EXTINF:215,\xC3\x9Cn\xC3\xAF, one\nhttp://127.0.0.1/a.mp3\n"
              "#EXTINF:0,two\nhttp://127.0.0.1/b.mp3\n");
}

TEST(IdeaPlaylists, RecommendedSongsAreWrittenByTheirReference) {
    RecommendableSong withReference(1);
    withReference.storeCode = L"http://127.0.0.1/store/7";
    withReference.seconds = 30;
    // Without a store code the song has an empty URL, and it is left out of the playlist
    // altogether.
    RecommendableSong withoutReference(2);
    EXPECT_EQ(getURL(&withReference), L"http://127.0.0.1/store/7");
    EXPECT_EQ(getURL(&withoutReference), L"");

    qwtest::TempDir dir;
    std::string path = dir.file("recommended.m3u");
    std::vector<Song*> songs{&withReference, &withoutReference};
    ASSERT_TRUE(savePlaylistAsM3U(expandUTF8(path.c_str()).c_str(), nullptr, songs));
    qwtest::Bytes bytes = qwtest::readFile(path);
    // One entry for two songs; the missing title leaves nothing after the comma.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "#EXTM3U\n#EXTINF:30,\nhttp://127.0.0.1/store/7\n");
}
