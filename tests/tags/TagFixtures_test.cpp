// Committed files that other programs wrote: what they hold must keep
// reading the same way.
#include <gtest/gtest.h>

#include <filesystem>

#include "TagTestSupport.h"
#include "tags/id3/ID3Reader.h"

using Quillwater::ID3Reader;

namespace {

// Copied, so a failed save never touches the committed file.
std::string fixtureCopy(const qwtest::TempDir& dir, const std::string& name) {
    std::filesystem::copy_file(std::string(QW_FIXTURE_DIR) + "/tags/" + name, dir.file(name));
    return dir.file(name);
}

// An ID3v2.3 tag by mutagen: a UTF-16 title with a character above U+FFFF,
// a Latin-1 artist, a numbered genre, a user text and an ID3v1 tag behind.
TEST(TagFixtures, OddId3v23TagReads) {
    qwtest::TempDir dir;
    ID3Reader reader(qwtest::widen(fixtureCopy(dir, "odd-v23.mp3")), false);
    EXPECT_EQ(reader.getName(), L"Caf\u00e9 \U0001F3B5 Night");
    EXPECT_EQ(reader.getArtist(), L"M\u00f6tley");
    EXPECT_EQ(reader.getGenre(), L"Rock");
    EXPECT_EQ(reader.getTrack(), 7);
    EXPECT_EQ(reader.getTrackString(), L"7/12");
}

}  // namespace
