#include "foundation/ReadFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <vector>

#include "support/OddFiles.h"
#include "support/TestSupport.h"

using namespace std::string_literals;

namespace {

std::vector<std::string> linesOf(FileLines& lines) {
    std::vector<std::string> read;
    for (std::string line; lines.next(line);) read.push_back(line);
    return read;
}

}  // namespace

// Only a regular file is read, by each form: anything else is refused at
// once (a pipe's open would wait for a writer, a device be read forever),
// and the refusal names the file and what it is.
TEST(ReadFile, EachFormRefusesWhatIsNoRegularFile) {
    for (const qwtest::OddFile& odd : qwtest::oddFiles()) {
        SCOPED_TRACE(odd.name);
        qwtest::TempDir dir;
        const std::string path = dir.file("odd.m3u");
        odd.make(path);
        const std::string refusal = path + ": " + odd.told;

        ReadFile opened = ReadFile::open(qwtest::widen(path));
        EXPECT_FALSE(opened.ok());
        EXPECT_FALSE(opened.missing());
        EXPECT_LT(opened.fd(), 0);
        EXPECT_EQ(opened.refusal(qwtest::widen(path)), refusal);
        EXPECT_EQ(ReadFile::open(path.c_str()).refusal(path), refusal);

        const WholeFile whole = readWholeFile(qwtest::widen(path), 1024);
        EXPECT_FALSE(whole.ok());
        EXPECT_TRUE(whole.bytes.empty());
        EXPECT_EQ(whole.refusal(path), refusal);

        FileLines lines(qwtest::widen(path));
        EXPECT_FALSE(lines.opened());
        EXPECT_TRUE(linesOf(lines).empty());
        EXPECT_EQ(lines.file().refusal(path), refusal);
    }
}

TEST(ReadFile, NothingThereIsMissingAndARegularFileIsRead) {
    qwtest::TempDir dir;
    const ReadFile missing = ReadFile::open(dir.wfile("none.txt"));
    EXPECT_TRUE(missing.missing());
    EXPECT_EQ(missing.kind(), FileKind::missing);
    EXPECT_EQ(missing.refusal(dir.file("none.txt")), dir.file("none.txt") + ": it does not exist");
    EXPECT_TRUE(readWholeFile(dir.wfile("none.txt"), 10).missing());

    qwtest::writeFile(dir.file("song list.m3u"), "a\0b\n"s);
    ReadFile opened = ReadFile::open(dir.wfile("song list.m3u"));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.size(), 4);
    EXPECT_EQ(opened.problem(), "");
    // What a reader is handed blocks as an ordinary descriptor does.
    EXPECT_EQ(fcntl(opened.fd(), F_GETFL) & O_NONBLOCK, 0);
    FileHandle stream = opened.stream();
    ASSERT_TRUE(stream);
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, stream.get()), 4u);
    EXPECT_EQ(std::string(bytes, 4), "a\0b\n"s);
}

// A link is followed, unless the reader follows none.
TEST(ReadFile, ALinkIsFollowedUnlessTheReaderFollowsNone) {
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("real.txt"), "held");
    std::filesystem::create_symlink(dir.file("real.txt"), dir.file("link.txt"));
    EXPECT_EQ(readWholeFile(dir.wfile("link.txt"), 100).bytes, "held");

    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const ReadFile direct = ReadFile::openIn(folder, "link.txt", false);
    EXPECT_EQ(direct.kind(), FileKind::link);
    EXPECT_EQ(direct.problem(), "it is a link, not a regular file");
    EXPECT_TRUE(ReadFile::openIn(folder, "real.txt", false).ok());
    EXPECT_TRUE(ReadFile::openIn(folder, "link.txt", true).ok());
    EXPECT_TRUE(ReadFile::openIn(folder, "none.txt", false).missing());
    close(folder);
}

// A format with a bound reads no more than the bound and a byte: a longer
// file is refused whole, never read in part.
TEST(ReadFile, AWholeReadStopsAtItsBound) {
    qwtest::TempDir dir;
    struct Case {
        size_t size;
        bool read;
    } cases[] = {{0, true}, {1, true}, {16, true}, {17, false}, {100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir.file("file-" + std::to_string(c.size));
        qwtest::writeFile(path, std::string(c.size, 'x'));
        const WholeFile whole = readWholeFile(qwtest::widen(path), 16);
        EXPECT_EQ(whole.ok(), c.read);
        EXPECT_EQ(whole.bytes.size(), c.read ? c.size : 0u);
        EXPECT_EQ(whole.tooLarge, !c.read);
        EXPECT_EQ(whole.problem(), c.read ? "" : "it is longer than 16 bytes");
    }
    // A file that tells no size (as /proc files do) is bounded as it is read.
    const WholeFile status = readWholeFile("/proc/self/status", 16);
    EXPECT_TRUE(status.tooLarge);
    EXPECT_TRUE(status.bytes.empty());
    EXPECT_TRUE(readWholeFile("/proc/self/status", 1 << 20).ok());
}

// The byte-order mark many players write before an M3U8 is dropped from the
// first line alone; every line is read whole, a NUL and all.
TEST(ReadFile, LinesDropALeadingByteOrderMark) {
    qwtest::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
        bool marked;
    } cases[] = {
        {"marked, CR LF", "\xEF\xBB\xBF#EXTM3U\r\n/music/a.mp3\r\n", {"#EXTM3U", "/music/a.mp3"}, true},
        {"marked path first", "\xEF\xBB\xBF/music/a.mp3\n", {"/music/a.mp3"}, true},
        {"a mark after the start stays", "/music/a.mp3\n\xEF\xBB\xBF/music/b.mp3\n",
         {"/music/a.mp3", "\xEF\xBB\xBF/music/b.mp3"}, false},
        {"half a mark stays", "\xEF\xBB/music/a.mp3\n", {"\xEF\xBB/music/a.mp3"}, false},
        {"only a mark", "\xEF\xBB\xBF", {""}, true},
        {"a NUL inside", "/music/a.mp3\0junk\r\n/music/b.mp3"s, {"/music/a.mp3\0junk"s, "/music/b.mp3"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("list.m3u");
        qwtest::writeFile(path, c.bytes);
        FileLines lines(qwtest::widen(path), LineReader::Ends::any);
        ASSERT_TRUE(lines.opened());
        EXPECT_EQ(linesOf(lines), c.lines);
        EXPECT_EQ(lines.marked(), c.marked);
        EXPECT_FALSE(lines.failed());
    }
}
