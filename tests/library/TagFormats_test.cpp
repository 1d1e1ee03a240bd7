// The format registry choosing formats by file name, and the readers that
// answer the tag interface from a library song.
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/scan/FileFormat.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/scan/SongDecoder.h"
#include "library/scan/TagDecoder.h"
#include "support/FakeTagDecoder.h"
#include "support/SuffixFormat.h"
#include "support/TestSupport.h"

using namespace Quillwater;

namespace {

using qwtest::SuffixFormat;

// Each test starts from an empty registry and puts the process-wide one back.
class Registry : public ::testing::Test {
protected:
    // The saved list starts empty, so one swap both empties the registry and stores its contents.
    // The second swap in TearDown restores them and leaves the test's own pointers in saved. By
    // then the formats they point to, locals of the test body, are gone, so those pointers must
    // not be followed.
    void SetUp() override { saved.swap(formats); }
    void TearDown() override { saved.swap(formats); }
    std::vector<FileFormat*> saved;
};

// Returns a new[] array with room for the terminator. Whoever receives it must release it with
// delete[].
wchar_t* copyText(const wchar_t* text) {
    wchar_t* copy = new wchar_t[wcslen(text) + 1];
    wcscpy(copy, text);
    return copy;
}

// A song on an album, by an artist, in a genre; the groups are freed with it.
struct SongFixture {
    SongFixture() {
        song.title = copyText(L"Blue in Green");
        // The artist's existing name is released before it is replaced, since the plain assignment
        // that follows would lose the old array.
        delete[] artist.name;
        artist.name = copyText(L"Miles Davis");
        album.name = copyText(L"Kind of Blue");
        genre.name = copyText(L"Jazz");
        song.artist = &artist;
        song.album = &album;
        song.genre = &genre;
        song.fileName = L"03 Blue in Green.mp3";
        song.folder = L"/music/Miles Davis";
        // Track 5 differs from the 03 in the file name, so a decoder that took the number from the
        // name would be noticed.
        song.track = 5;
        song.year = 1999;
        song.seconds = 337;
        song.bitrate = 192;
    }
    Song song;
    Artist artist;
    Album album;
    Genre genre{0};
};

// A writer over nothing, with an analysis payload.
class PayloadWriter : public qwtest::BlankWriter {
public:
    PayloadWriter() : BlankWriter(TagWriter::oggKind, L"/music/a.ogg") {}
    bool supportsComments() override { return true; }
    bool getAnalysis(unsigned char*& data, int& length, bool& separator) override {
        separator = false;
        // The pointer leads into this object, not to a copy. It is valid only while the writer
        // lives, and the caller must not free it.
        data = payload;
        length = sizeof payload;
        return true;
    }

    unsigned char payload[4] = {'Q', 'W', 'D', 0};
};

TEST_F(Registry, EmptyRegistryFindsNothing) {
    EXPECT_EQ(getFormat(L"song.mp3"), nullptr);
    EXPECT_EQ(getFormat(L"song.mp3", 8), nullptr);
}

TEST_F(Registry, FormatsAreChosenByFileName) {
    SuffixFormat mp3(L"MP3", L".mp3");
    SuffixFormat ogg(L"Ogg Vorbis", L".ogg");
    QuillwaterMixer::addFormat(&mp3);
    QuillwaterMixer::addFormat(&ogg);

    struct Case {
        const wchar_t* name;
        FileFormat* expected;
    } cases[] = {
        {L"/music/song.MP3", &mp3}, {L"a.mp3", &mp3},  {L".mp3", nullptr},
        {L"/music/b.Ogg", &ogg},    {L"c.flac", nullptr}, {L"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(getFormat(c.name), c.expected);
        // Passing the full length must give the same answer as the overload that finds the length
        // itself.
        EXPECT_EQ(getFormat(c.name, static_cast<int>(wcslen(c.name))), c.expected);
    }
}

TEST_F(Registry, TheGivenLengthIsAllTheRegistryLooksAt) {
    SuffixFormat mp3(L"MP3", L".mp3");
    QuillwaterMixer::addFormat(&mp3);
    const wchar_t* name = L"a.mp3.txt";
    EXPECT_EQ(getFormat(name), nullptr);
    // The first 5 characters are "a.mp3", which matches although ".txt" follows in memory. With 4
    // the registry sees "a.mp" and finds nothing. A null name or a negative length gives no format
    // instead of being read.
    EXPECT_EQ(getFormat(name, 5), &mp3);
    EXPECT_EQ(getFormat(name, 4), nullptr);
    EXPECT_EQ(getFormat(nullptr), nullptr);
    EXPECT_EQ(getFormat(nullptr, 3), nullptr);
    EXPECT_EQ(getFormat(name, -1), nullptr);
}

TEST_F(Registry, ANameSeveralFormatsClaimGoesToTheFirstRegistered) {
    SuffixFormat wave(L"Wave", L".wav");
    // The suffix "v" also fits "take.wav", so both formats would accept that name and only the
    // order of registration decides.
    SuffixFormat anyAudio(L"Audio", L"v");
    QuillwaterMixer::addFormat(&wave);
    QuillwaterMixer::addFormat(&anyAudio);
    EXPECT_EQ(getFormat(L"take.wav"), &wave);
    EXPECT_EQ(anyAudio.claims, 0);  // never asked once an earlier format claimed the name
    EXPECT_EQ(getFormat(L"take.mov"), &anyAudio);

    // Clearing drops only the pointers; the formats are locals and can be registered again in the
    // opposite order.
    formats.clear();
    QuillwaterMixer::addFormat(&anyAudio);
    QuillwaterMixer::addFormat(&wave);
    EXPECT_EQ(getFormat(L"take.wav"), &anyAudio);
}

TEST_F(Registry, AddFormatAppendsAndIgnoresNull) {
    SuffixFormat mp3(L"MP3", L".mp3");
    QuillwaterMixer mixer;
    mixer.addFormat(&mp3);
    // A null entry must not reach the list, because a lookup that asks each format in turn would
    // call through it.
    mixer.addFormat(nullptr);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0], &mp3);
    EXPECT_STREQ(formats[0]->getDescription(), L"MP3");
    // The list of extensions ends with a null pointer: here one extension and then the end mark.
    EXPECT_EQ(formats[0]->getExtensions()[1], nullptr);
}

TEST(QuillwaterMixer, AcceptsInterfaceVersionsOneAndTwo) {
    EXPECT_FALSE(QuillwaterMixer::checkVersion(0));
    EXPECT_TRUE(QuillwaterMixer::checkVersion(1));
    EXPECT_TRUE(QuillwaterMixer::checkVersion(2));
    EXPECT_FALSE(QuillwaterMixer::checkVersion(3));
}

// The hooks are globals shared by the whole test process, so a test that sets one has to put it
// back for this check to hold.
TEST(LoadHooks, NothingSetsThem) {
    EXPECT_EQ(_loadMP3, nullptr);
    EXPECT_EQ(_loadWave, nullptr);
    EXPECT_EQ(_loadOgg, nullptr);
    EXPECT_EQ(_loadFLAC, nullptr);
}

TEST(SongDecoder, AnswersFromTheSong) {
    SongFixture fixture;
    // The VBR and protected answers come from separate bits of the flags field, so both are set
    // together here.
    fixture.song.flags = songVBR | songProtected;
    std::unique_ptr<SongDecoder> decoder(getSongDecoder(&fixture.song));
    EXPECT_EQ(decoder->getName(), L"Blue in Green");
    EXPECT_EQ(decoder->getArtist(), L"Miles Davis");
    EXPECT_EQ(decoder->getAlbum(), L"Kind of Blue");
    EXPECT_EQ(decoder->getGenre(), L"Jazz");
    EXPECT_EQ(decoder->getTrack(), 5);
    EXPECT_EQ(decoder->getYear(), 1999);
    EXPECT_EQ(decoder->getSeconds(), 337);
    EXPECT_EQ(decoder->getBitRate(), 192);
    EXPECT_TRUE(decoder->isVBR());
    EXPECT_TRUE(decoder->isProtected());
    // The text forms of track and year stay empty even though the numbers are 5 and 1999. Callers
    // have to use the numeric getters.
    EXPECT_EQ(decoder->getTrackString(), L"");
    EXPECT_EQ(decoder->getYearString(), L"");
    EXPECT_EQ(decoder->getComposer(), L"");
    EXPECT_FALSE(decoder->supportsComments());
    EXPECT_FALSE(decoder->isWriter());
    EXPECT_FALSE(decoder->isReadonly());
    EXPECT_FALSE(decoder->hasAnalysis());
    EXPECT_FALSE(decoder->hasFingerprint());
    EXPECT_FALSE(decoder->hasImage());

    // Size and type start with wrong values so that the checks prove getImage resets both when
    // there is no image, instead of leaving the caller's old values.
    int size = 99;
    std::string mime = "image/png";
    EXPECT_EQ(decoder->getImage(&size, mime), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(mime, "");
}

TEST(SongDecoder, SixteenBitFieldsAreSignExtendedAndMissingGroupsAreEmpty) {
    Song song;
    // Stored in 16 bits, -128 is FF80 and would come back as 65408 if it were widened without its
    // sign; likewise -1 would become 65535.
    song.bitrate = -128;
    song.track = -1;
    SongDecoder decoder(&song);
    EXPECT_EQ(decoder.getBitRate(), -128);
    EXPECT_EQ(decoder.getTrack(), -1);
    // This song has no title, artist, album or genre set. Each getter must answer with an empty
    // text instead of following a null pointer.
    EXPECT_EQ(decoder.getName(), L"");
    EXPECT_EQ(decoder.getArtist(), L"");
    EXPECT_EQ(decoder.getAlbum(), L"");
    EXPECT_EQ(decoder.getGenre(), L"");
    EXPECT_FALSE(decoder.isVBR());
}

TEST(CDBabyDecoder, WithoutMetadataAnswersLikeTheSongDecoder) {
    SongFixture fixture;
    std::unique_ptr<CDBabyDecoder> decoder(getCDBabyDecoder(&fixture.song));
    // A second decoder for the same song must be an object of its own, since each unique_ptr
    // deletes the one it holds.
    std::unique_ptr<CDBabyDecoder> again(getCDBabyDecoder(&fixture.song));
    SongDecoder plain(&fixture.song);
    EXPECT_EQ(decoder->metaData, nullptr);
    EXPECT_EQ(decoder->getName(), plain.getName());
    EXPECT_EQ(decoder->getArtist(), plain.getArtist());
    EXPECT_EQ(decoder->getAlbum(), plain.getAlbum());
    EXPECT_EQ(decoder->getGenre(), plain.getGenre());
    EXPECT_EQ(decoder->getTrack(), plain.getTrack());
    EXPECT_EQ(decoder->getYear(), plain.getYear());
}

TEST(CDBabyDecoder, MetadataUnderTheFileNameOverridesTheTags) {
    SongFixture fixture;
    MetaData entry;
    entry.track = 9;
    entry.name = L"Store title";
    entry.artist = L"Store artist";
    // The map is global and keyed by the bare file name, while the entry is a local variable, so
    // it must be erased before the test ends.
    tags[L"03 Blue in Green.mp3"] = &entry;
    std::unique_ptr<CDBabyDecoder> decoder(getCDBabyDecoder(&fixture.song));
    // Erasing before the checks shows that the decoder looks the entry up once, when it is
    // created, and keeps the pointer. The entry therefore has to outlive the decoder, which the
    // order of declaration ensures here.
    tags.erase(L"03 Blue in Green.mp3");

    EXPECT_EQ(decoder->metaData, &entry);
    EXPECT_EQ(decoder->getName(), L"Store title");
    EXPECT_EQ(decoder->getArtist(), L"Store artist");
    EXPECT_EQ(decoder->getAlbum(), L"");  // the entry's, even when empty
    EXPECT_EQ(decoder->getTrack(), 9);
    EXPECT_EQ(decoder->getYear(), 1999);  // not part of the store metadata
    EXPECT_EQ(lookup(L"03 Blue in Green.mp3"), nullptr);
}

TEST(TagWriter, IsAWriterOfItsKindWithoutPeer) {
    PayloadWriter writer;
    // The calls go through the base class, as for code that knows only the reading interface, so
    // they test the overrides. PayloadWriter does not define hasAnalysis itself; it only supplies
    // the payload.
    TagDecoder& reader = writer;
    EXPECT_TRUE(reader.isWriter());
    EXPECT_EQ(writer.kind, TagWriter::oggKind);
    EXPECT_EQ(writer.peer, nullptr);
    EXPECT_TRUE(reader.hasAnalysis());
    EXPECT_FALSE(reader.hasFingerprint());
}

}  // namespace
