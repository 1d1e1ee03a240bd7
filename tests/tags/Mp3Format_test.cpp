// The MP3 and WAV formats: which names they claim, their registration and
// the readers they hand out.
#include <gtest/gtest.h>

#include <cwchar>

#include "TagTestSupport.h"
#include "library/scan/FileFormat.h"
#include "library/scan/TagDecoder.h"
#include "tags/Mp3Format.h"
#include "tags/id3/ID3Reader.h"

using namespace Quillwater;

namespace {

// Checks the shared objects mp3Format and waveFormat from name matching to the decoders they
// create. Once initializeMP3 and initializeWave have registered them, getFormat finds the format
// for a path, getDecoder makes a reader for the file, and the same format's freeDecoder takes it
// back. Registration and the _loadWave hook are state shared by the whole process.
bool claims(FileFormat& format, const wchar_t* name) { return format.matches(name, static_cast<int>(wcslen(name))); }

TEST(Mp3Format, NamesClaimed) {
    struct Case {
        const wchar_t* name;
        bool mp3, wave;
    };
    // Case does not matter, only the last extension counts, and something must stand before the
    // dot: a.mp3 is claimed, .mp3 alone is not.
    const Case cases[] = {
        {L"song.mp3", true, false}, {L"song.MP3", true, false}, {L"a.mp3", true, false},  {L".mp3", false, false},
        {L"x.WAV", false, true},    {L"x.Wave", false, true},   {L".wav", false, false},  {L".wave", false, false},
        {L"a.wave", false, true},   {L"mp3", false, false},     {L"x.mp3.tmp", false, false}, {L"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(claims(mp3Format, c.name), c.mp3) << c.name;
        EXPECT_EQ(claims(waveFormat, c.name), c.wave) << c.name;
    }
    // Called directly because claims would pass the null pointer to wcslen.
    EXPECT_FALSE(mp3Format.matches(nullptr, 0));
}

TEST(Mp3Format, DescriptionsAndExtensions) {
    EXPECT_STREQ(mp3Format.getDescription(), L"MP3");
    EXPECT_STREQ(waveFormat.getDescription(), L"Wave");
    EXPECT_STREQ(mp3Format.getExtensions()[0], L".mp3");
    // The list of extensions ends with a null pointer, which callers can use to stop.
    EXPECT_EQ(mp3Format.getExtensions()[1], nullptr);
    EXPECT_STREQ(waveFormat.getExtensions()[0], L".wav");
    EXPECT_STREQ(waveFormat.getExtensions()[1], L".wave");
    EXPECT_EQ(waveFormat.getExtensions()[2], nullptr);
    EXPECT_TRUE(mp3Format.tagWriterCanCreateNewFile(L"anything"));
    EXPECT_TRUE(waveFormat.tagWriterCanCreateNewFile(nullptr));
}

TEST(Mp3Format, RegisteredFormatsFillTheLibraryFromTags) {
    qwtest::TempDir dir;
    const std::string path = tagtest::makeMp3(dir, "tagged.mp3", "-b 128 --tt Registered --ta Someone --add-id3v2");
    initializeMP3(nullptr);
    initializeWave(nullptr);
    ASSERT_EQ(getFormat(L"x.mp3"), &mp3Format);
    ASSERT_EQ(getFormat(L"x.wav"), &waveFormat);
    EXPECT_EQ(getFormat(L".mp3"), nullptr);

    FileFormat* format = getFormat(qwtest::widen(path).c_str());
    ASSERT_NE(format, nullptr);
    TagDecoder* decoder = format->getDecoder(qwtest::widen(path), false);
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->isWriter());
    // The downcast is valid only for a decoder that says it is a writer, as checked just before.
    EXPECT_EQ(static_cast<TagWriter*>(decoder)->kind, TagWriter::id3Kind);
    EXPECT_EQ(decoder->getName(), L"Registered");
    EXPECT_EQ(decoder->getArtist(), L"Someone");
    EXPECT_EQ(decoder->getBitRate(), 128000);
    EXPECT_EQ(decoder->getSeconds(), 3);
    format->freeDecoder(decoder);
    // Freeing null must be harmless.
    format->freeDecoder(nullptr);

    // Skipping the frame scan leaves the audio values to the tags.
    TagDecoder* fast = format->getDecoder(qwtest::widen(path), true);
    // The file is the one that gave 128000 above; with the scan skipped the bit rate stays 0,
    // while the name still comes from the tag.
    EXPECT_EQ(fast->getBitRate(), 0);
    EXPECT_EQ(fast->getName(), L"Registered");
    format->freeDecoder(fast);

    // A file that does not exist still yields a decoder, with empty values, and it has to be freed
    // like any other.
    TagDecoder* missing = waveFormat.getDecoder(dir.wfile("missing.wav"), false);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->getName(), L"");
    waveFormat.freeDecoder(missing);
}

TEST(Mp3Format, LoadHooks) {
    EXPECT_FALSE(mp3Format.load(nullptr, L"a.mp3", 1));
    static std::string seenPath;
    static int seenArg = 0;
    // The lambda captures nothing and hands its arguments out through the two statics.
    _loadWave = [](SongObj*, const char* path, int arg) {
        seenPath = path;
        seenArg = arg;
        return true;
    };
    EXPECT_TRUE(waveFormat.load(nullptr, L"caf\u00E9.wav", 7));
    // The hook receives the wide path as UTF-8, where U+00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(seenPath, "caf\xC3\xA9.wav");
    EXPECT_EQ(seenArg, 7);
    // Clears the hook so that later loads in this process do not reach the lambda.
    _loadWave = nullptr;
}

}  // namespace
