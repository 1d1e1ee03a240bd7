/*
 * Checks how the shared oggFormat and flacFormat objects claim file names, describe themselves,
 * hand out tag writers, load songs and register. A table of names runs through both formats, and
 * the single tests then call the same two globals directly. Two tests touch global state: one sets
 * the _loadOgg hook and clears it again, the other adds to Quillwater::formats and then looks
 * paths up through getFormat.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "library/scan/FileFormat.h"
#include "library/scan/TagDecoder.h"
#include "tags/flac/FLACFormat.h"
#include "tags/ogg/OggFormat.h"

namespace {

struct Claim {
    const wchar_t* name;
    bool ogg;
    bool flac;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of raw bytes.
// The cast keeps only ASCII intact, which suffices for the names below.
void PrintTo(const Claim& claim, std::ostream* out) {
    for (const wchar_t* c = claim.name; *c != 0; ++c) *out << static_cast<char>(*c);
}

class OggFlacFormatMatches : public ::testing::TestWithParam<Claim> {};

// Walks the array up to its null end pointer. Each extension is followed by a space, so two of
// them give ".flac .fla " with a trailing space.
std::wstring extensionsOf(Quillwater::FileFormat& format) {
    std::wstring joined;
    for (const wchar_t* const* extension = format.getExtensions(); *extension != nullptr; ++extension) {
        joined += *extension;
        joined += L' ';
    }
    return joined;
}

}  // namespace

// Both formats judge each name, so a claim by the wrong one fails as well.
TEST_P(OggFlacFormatMatches, ClaimsNamesByTheirEnding) {
    const Claim& claim = GetParam();
    int length = static_cast<int>(wcslen(claim.name));
    EXPECT_EQ(oggFormat.matches(claim.name, length), claim.ogg);
    EXPECT_EQ(flacFormat.matches(claim.name, length), claim.flac);
}

// A bare ending such as ".ogg" needs a name before it. A '#' suffix counts after ".flac" but not
// after ".fla", and only at the end: "live.flac#3.ogg" is Ogg's.
INSTANTIATE_TEST_SUITE_P(Names, OggFlacFormatMatches,
                         ::testing::Values(Claim{L"song.ogg", true, false}, Claim{L"a.OGG", true, false},
                                           Claim{L".ogg", false, false}, Claim{L"x.oggx", false, false},
                                           Claim{L"x.FLA", false, true}, Claim{L"x.Flac", false, true},
                                           Claim{L"a.fla", false, true}, Claim{L".fla", false, false},
                                           Claim{L".flac", false, false}, Claim{L"album.flac#3", false, true},
                                           Claim{L"track.FLAC#2", false, true}, Claim{L"x.flac#", false, true},
                                           Claim{L"album.flac3", false, false}, Claim{L"album.fla#3", false, false},
                                           Claim{L"live.flac#3.ogg", true, false}, Claim{L"flac#", false, false},
                                           Claim{L"song.mp3", false, false}, Claim{L"", false, false}));

TEST(OggFlacFormat, MatchesLooksOnlyAtTheGivenLength) {
    // Length 8 ends right after ".ogg", so ".part" is not seen; length 7 leaves "song.og".
    EXPECT_TRUE(oggFormat.matches(L"song.ogg.part", 8));
    EXPECT_FALSE(oggFormat.matches(L"song.ogg", 7));
    EXPECT_TRUE(flacFormat.matches(L"song.flac.part", 9));
    EXPECT_FALSE(oggFormat.matches(nullptr, 0));
    EXPECT_FALSE(flacFormat.matches(nullptr, 0));
}

TEST(OggFlacFormat, DescribesItself) {
    EXPECT_STREQ(oggFormat.getDescription(), L"Ogg Vorbis");
    EXPECT_STREQ(flacFormat.getDescription(), L"FLAC");
    EXPECT_EQ(extensionsOf(oggFormat), L".ogg ");
    EXPECT_EQ(extensionsOf(flacFormat), L".flac .fla ");
    EXPECT_TRUE(oggFormat.tagWriterCanCreateNewFile(nullptr));
    EXPECT_TRUE(oggFormat.tagWriterCanCreateNewFile(L"x.ogg"));
    EXPECT_FALSE(flacFormat.tagWriterCanCreateNewFile(nullptr));
    EXPECT_FALSE(flacFormat.tagWriterCanCreateNewFile(L"x.flac"));
}

TEST(OggFlacFormat, MissingFilesStillGiveWriters) {
    for (Quillwater::FileFormat* format :
         {static_cast<Quillwater::FileFormat*>(&oggFormat), static_cast<Quillwater::FileFormat*>(&flacFormat)}) {
        Quillwater::TagDecoder* decoder = format->getDecoder(L"/nonexistent/folder/song.ogg", true);
        ASSERT_NE(decoder, nullptr);
        // Must hold before the downcast below, which checks nothing itself.
        ASSERT_TRUE(decoder->isWriter());
        auto* writer = static_cast<Quillwater::TagWriter*>(decoder);
        // FLAC gets the ".ogg" path too: the kind follows the format asked, not the name.
        EXPECT_EQ(writer->kind, format == &oggFormat ? 2 : 3);
        EXPECT_EQ(writer->getFile(), L"/nonexistent/folder/song.ogg");
        EXPECT_EQ(writer->getName(), L"");
        EXPECT_EQ(writer->getSeconds(), 0);
        format->freeDecoder(decoder);
        format->freeDecoder(nullptr);
    }
}

TEST(OggFlacFormat, LoadGoesThroughTheHooks) {
    EXPECT_FALSE(oggFormat.load(nullptr, L"a.ogg", 1));
    EXPECT_FALSE(flacFormat.load(nullptr, L"a.flac", 1));
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static std::wstring seen;
    Quillwater::_loadOgg = [](Quillwater::SongObj*, const wchar_t* path, int arg) {
        seen = std::wstring(path) + L":" + std::to_wstring(arg);
        return true;
    };
    EXPECT_TRUE(oggFormat.load(nullptr, L"a.ogg", 7));
    EXPECT_EQ(seen, L"a.ogg:7");
    Quillwater::_loadOgg = nullptr;
}

TEST(OggFlacFormat, RegistersOnceEach) {
    // Counted relative to the current size, since earlier tests in the process may have registered
    // formats.
    size_t before = Quillwater::formats.size();
    initializeOgg(nullptr);
    initializeFLAC(nullptr);
    ASSERT_EQ(Quillwater::formats.size(), before + 2);
    EXPECT_EQ(Quillwater::getFormat(L"/music/a.OGG"), &oggFormat);
    EXPECT_EQ(Quillwater::getFormat(L"/music/live.flac#2"), &flacFormat);
    EXPECT_EQ(Quillwater::getFormat(L"/music/a.flac3"), nullptr);
}
