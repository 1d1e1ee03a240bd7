/*
 * Checks copying files: what ends up at the target, what stays when a copy fails or is cancelled,
 * and which existing target counts as already copied. The tests work in a temporary folder, with
 * sources mostly under "music", and go through a fixture helper that widens the paths. Since a
 * copy is written to a new file that takes the target's name at the end, many tests list the
 * folder afterwards to show that no such file is left. The last tests drive the lower-level
 * reading and copying functions directly on open descriptors.
 */
#include "foundation/FileCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/EngineListener.h"
#include "support/RecordingListener.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using qwtest::Bytes;
using qwtest::TempDir;
using qwtest::setModificationTime;
using qwtest::statOf;

// The same seed always gives the same bytes, so a failure can be repeated. Each 32-bit number is
// cut down to its low eight bits.
Bytes randomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}

// The folder must exist, as the listing is read without a check. Hidden names are included, so a
// leftover working file shows up whatever it is called.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    DIR* listing = opendir(folder.c_str());
    while (struct dirent* entry = readdir(listing))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
    closedir(listing);
    return names;
}

// Says "cancel" from the given poll on (1 = the first poll).
class CancelAt : public qwtest::QuietListener {
public:
    explicit CancelAt(int poll) : cancelPoll(poll) {}
    bool isCanceled(void* ctx) override {
        // The copy is expected to poll with a null context.
        EXPECT_EQ(ctx, nullptr);
        // Counts the poll before comparing, so a limit of 1 cancels on the first call. Every later
        // poll says cancel too.
        return ++polls >= cancelPoll;
    }
    int cancelPoll;
    int polls = 0;
};

// Each test gets a fresh folder and log. Only "music" is made beforehand; folders such as
// "device", "out" and "new" are left for the copy itself to create.
class FileCopyTest : public ::testing::Test {
protected:
    void SetUp() override { mkdir(dir.file("music").c_str(), 0755); }
    bool copy(const std::string& from, const std::string& to, Quillwater::EngineListener* listener = nullptr) {
        return copyFile(qwtest::widen(from).c_str(), qwtest::widen(to).c_str(), listener);
    }

    TempDir dir;
    // Must stay below dir: members are built in the order they are declared, and this one asks dir
    // for its path. On the way out the log goes first, while its folder still exists.
    qwtest::LogCapture log{dir.file("log.txt")};
};

TEST_F(FileCopyTest, CopiesIntoNewFoldersWithTheSourceTime) {
    const std::string source = dir.file("music/song.mp3");
    const std::string target = dir.file("device/Artist/Album/song.mp3");
    // Three full MiB and a short remainder, so the copy has to handle a last piece that is not
    // full.
    Bytes bytes = randomBytes(3 * 1048576 + 123, 1);
    qwtest::writeFile(source, bytes);
    setModificationTime(source, 1234567890);
    chmod(source.c_str(), 0664);

    // As cp makes it: the source's permissions less the umask.
    const mode_t mask = umask(022);
    ASSERT_TRUE(copy(source, target));
    umask(mask);
    EXPECT_EQ(qwtest::readFile(target), bytes);
    EXPECT_EQ(statOf(target).st_mtime, 1234567890);
    // 0664 with the bits of 022 taken away is 0644. The mask 07777 leaves out the file-type bits
    // that st_mode also carries.
    EXPECT_EQ(statOf(target).st_mode & 07777, 0644u);
    EXPECT_EQ(namesIn(dir.file("device/Artist/Album")), std::set<std::string>{"song.mp3"});
}

// The source has no bytes to move, yet the target must still be created and the copy must report
// success. The names, given as UTF-8, have to survive the trip through wide characters.
TEST_F(FileCopyTest, CopiesNonAsciiNamesAndEmptyFiles) {
    const std::string source = dir.file("music/caf\xC3\xA9.mp3");
    const std::string target = dir.file("out/\xE2\x99\xAB.mp3");
    qwtest::writeFile(source, "");
    ASSERT_TRUE(copy(source, target));
    EXPECT_TRUE(qwtest::readFile(target).empty());
}

TEST_F(FileCopyTest, OnlyAnExactCopyAtTheTargetCountsAsDone) {
    // Size, bytes and modification time to the nanosecond must all match. The source's time ends
    // in 250000000, so a target one nanosecond later is not accepted as the copy.
    struct Case {
        const char* what;
        std::string old;
        long nanoseconds;
        bool copy;  // the target already is the copy
    };
    const Case cases[] = {
        {"the copy", "source!", 250000000, true},
        {"other bytes of the same size and time", "target!", 250000000, false},
        {"the same bytes from earlier in the second", "source!", 0, false},
        {"the same bytes from later in the second", "source!", 250000001, false},
    };
    const std::string source = dir.file("music/a.mp3");
    const std::string target = dir.file("music/b.mp3");
    qwtest::writeFile(source, "source!");
    setModificationTime(source, 1000000000, 250000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qwtest::writeFile(target, c.old);
        setModificationTime(target, 1000000000, c.nanoseconds);
        // The inode number shows whether the file was replaced. A new file renamed over the target
        // brings its own number, while a target left alone keeps the old one.
        const ino_t before = statOf(target).st_ino;
        EXPECT_EQ(isCopyOf(qwtest::widen(source).c_str(), qwtest::widen(target).c_str()), c.copy);
        // Succeeds in every row, whether the copy is skipped or made, so the return value alone
        // does not tell which happened.
        ASSERT_TRUE(copy(source, target));
        EXPECT_EQ(qwtest::readFile(target), qwtest::bytesOf("source!"));
        // The nanoseconds must be carried over as well. If they were cut off, a finished copy
        // would not pass isCopyOf and would be made again each time.
        EXPECT_EQ(statOf(target).st_mtim.tv_nsec, 250000000);
        EXPECT_EQ(statOf(target).st_ino == before, c.copy) << "left as it was only when it is the copy";
        EXPECT_TRUE(isCopyOf(qwtest::widen(source).c_str(), qwtest::widen(target).c_str()));
    }
    EXPECT_FALSE(isCopyOf(qwtest::widen(source).c_str(), dir.wfile("music/missing.mp3").c_str()));
    EXPECT_FALSE(isCopyOf(dir.wfile("music/missing.mp3").c_str(), qwtest::widen(target).c_str()));
    // A folder does not count as a copy even of itself.
    EXPECT_FALSE(isCopyOf(dir.wfile("music").c_str(), dir.wfile("music").c_str()));
}

TEST_F(FileCopyTest, AnyOtherExistingTargetIsReplacedByAnExactCopy) {
    // The second and third targets carry the source's time, so their length and contents alone
    // must cause the replacement.
    struct Case {
        std::string old;
        time_t oldTime;
    };
    const Case cases[] = {
        {"same size, other time", 1000000000},
        {"a target much longer than its source", 1300000000},
        {"short", 1300000000},
    };
    const std::string source = dir.file("music/a.mp3");
    const std::string target = dir.file("music/b.mp3");
    qwtest::writeFile(source, "same size, new contents");
    setModificationTime(source, 1300000000);
    for (const Case& c : cases) {
        qwtest::writeFile(target, c.old);
        setModificationTime(target, c.oldTime);
        ASSERT_TRUE(copy(source, target)) << c.old;
        // For the longer old target this also shows that none of its tail is left behind the new
        // bytes.
        EXPECT_EQ(qwtest::readFile(target), qwtest::bytesOf("same size, new contents")) << c.old;
        EXPECT_EQ(statOf(target).st_mtime, 1300000000);
    }
    EXPECT_EQ(namesIn(dir.file("music")), (std::set<std::string>{"a.mp3", "b.mp3"}));
}

TEST_F(FileCopyTest, ACopyThatMustKeepTheTargetNeverReplacesIt) {
    const std::string source = dir.file("music/a.mp3");
    const std::string target = dir.file("music/b.mp3");
    qwtest::writeFile(source, "source!");
    setModificationTime(source, 1000000000);
    qwtest::writeFile(target, "someone else's file");
    // The target differs from the source in size and contents, so it is not taken for a finished
    // copy, and keepTarget then forbids replacing it.
    EXPECT_FALSE(copyFile(qwtest::widen(source).c_str(), qwtest::widen(target).c_str(), nullptr,
                          CopyPlacement::keepTarget));
    EXPECT_EQ(qwtest::readFile(target), qwtest::bytesOf("someone else's file"));
    EXPECT_EQ(namesIn(dir.file("music")), (std::set<std::string>{"a.mp3", "b.mp3"}));

    // A new name is taken; the copy itself, already there, counts as done.
    ASSERT_TRUE(copyFile(qwtest::widen(source).c_str(), dir.wfile("music/c.mp3").c_str(), nullptr,
                         CopyPlacement::keepTarget));
    EXPECT_EQ(qwtest::readFile(dir.file("music/c.mp3")), qwtest::bytesOf("source!"));
    // Passes because the first copy gave c.mp3 the source's modification time as well as its
    // bytes. With another time the name would count as taken by a different file.
    EXPECT_TRUE(copyFile(qwtest::widen(source).c_str(), dir.wfile("music/c.mp3").c_str(), nullptr,
                         CopyPlacement::keepTarget));
}

TEST_F(FileCopyTest, ACopyCalledOffLeavesTheOldTargetAndNoScraps) {
    const std::string source = dir.file("music/a.mp3");
    const std::string target = dir.file("music/b.mp3");
    qwtest::writeFile(source, randomBytes(3 * 1048576, 2));
    // With a 3 MiB source these polls fall before the first piece, after the first MiB and after
    // the second, so the last two cancel a copy that is already partly written.
    for (int poll : {1, 2, 3}) {
        qwtest::writeFile(target, "the old target");
        CancelAt listener(poll);
        EXPECT_FALSE(copy(source, target, &listener)) << poll;
        // Equal counts show that the copy stops at the first poll that says cancel and does not
        // ask again.
        EXPECT_EQ(listener.polls, poll);
        EXPECT_EQ(qwtest::readFile(target), qwtest::bytesOf("the old target")) << poll;
        EXPECT_EQ(namesIn(dir.file("music")), (std::set<std::string>{"a.mp3", "b.mp3"})) << poll;
    }
    // The first poll is before the first piece; one poll per MiB after that.
    CancelAt never(100);
    EXPECT_TRUE(copy(source, target, &never));
    // One poll before the start and one after each of the three MiB make four.
    EXPECT_EQ(never.polls, 4);
}

TEST_F(FileCopyTest, ACancelledCopyToANewTargetLeavesNothing) {
    const std::string source = dir.file("music/a.mp3");
    qwtest::writeFile(source, randomBytes(2 * 1048576, 3));
    // The second poll comes after the first MiB, when the folder and the working file already
    // exist. The folder stays and is only emptied, which is why it can be listed below.
    CancelAt listener(2);
    EXPECT_FALSE(copy(source, dir.file("new/b.mp3"), &listener));
    EXPECT_TRUE(namesIn(dir.file("new")).empty());
}

TEST_F(FileCopyTest, FailuresLeaveTheTargetAlone) {
    qwtest::writeFile(dir.file("music/b.mp3"), "kept");
    qwtest::writeFile(dir.file("plain"), "a file where a folder should be");
    qwtest::writeFile(dir.file("music/a.mp3"), "source");
    mkdir(dir.file("music/folder.mp3").c_str(), 0755);

    EXPECT_FALSE(copy(dir.file("music/missing.mp3"), dir.file("music/b.mp3")));
    EXPECT_EQ(qwtest::readFile(dir.file("music/b.mp3")), qwtest::bytesOf("kept"));
    // "plain" is an ordinary file, so it cannot serve as the target's folder.
    EXPECT_FALSE(copy(dir.file("music/a.mp3"), dir.file("plain/b.mp3")));
    // A folder in the target's place is not replaced.
    EXPECT_FALSE(copy(dir.file("music/a.mp3"), dir.file("music/folder.mp3")));
    EXPECT_EQ(namesIn(dir.file("music")), (std::set<std::string>{"a.mp3", "b.mp3", "folder.mp3"}));
    // A null path is refused with false, like any other failure.
    EXPECT_FALSE(copyFile(nullptr, dir.wfile("x").c_str(), nullptr));
}

// Each refused copy says why, in words for the user.
TEST_F(FileCopyTest, EachFailureSaysWhy) {
    qwtest::writeFile(dir.file("music/a.mp3"), "source");
    qwtest::writeFile(dir.file("music/b.mp3"), "kept");
    qwtest::writeFile(dir.file("plain"), "a file where a folder should be");
    mkdir(dir.file("music/folder.mp3").c_str(), 0755);
    // Paths are relative to the test folder, and the expected text is the whole message. Where a
    // system call failed, the message ends in the system's own words for the error, such as "Is a
    // directory" when a file is renamed over a folder.
    struct Case {
        std::string from, to;
        CopyPlacement placement;
        bool cancelled;
        std::string why;
    };
    const Case cases[] = {
        {"music/missing.mp3", "music/c.mp3", CopyPlacement::replaceTarget, false,
         "the file to copy " + dir.file("music/missing.mp3") + ": it does not exist"},
        {"music/a.mp3", "plain/b.mp3", CopyPlacement::replaceTarget, false,
         "its folder " + dir.file("plain") + " could not be made: Not a directory"},
        {"music/a.mp3", "plain/sub/b.mp3", CopyPlacement::replaceTarget, false,
         "its folder " + dir.file("plain/sub") + " could not be made: Not a directory"},
        {"music/a.mp3", "music/folder.mp3", CopyPlacement::replaceTarget, false,
         "the new file could not be renamed over the file: Is a directory"},
        {"music/a.mp3", "music/b.mp3", CopyPlacement::keepTarget, false,
         "the new file could not be given the file's name: File exists"},
        {"music/a.mp3", "music/c.mp3", CopyPlacement::replaceTarget, true, "the copy was cancelled"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.to);
        // Cancels at the first poll, but is handed to the copy only in the row that asks for it.
        // The other rows pass no listener, so their failures have other causes.
        CancelAt listener(1);
        // Starts with a text that no failure gives, so a path that forgets to set the reason is
        // noticed.
        std::string why = "not told";
        EXPECT_FALSE(copyFile(dir.wfile(each.from).c_str(), dir.wfile(each.to).c_str(),
                              each.cancelled ? &listener : nullptr, each.placement, &why));
        EXPECT_EQ(why, each.why);
        // The listing is the same after each row because no refused copy may add, remove or rename
        // anything, so the rows do not depend on their order.
        EXPECT_EQ(namesIn(dir.file("music")), (std::set<std::string>{"a.mp3", "b.mp3", "folder.mp3"}));
    }
    std::string why = "not told";
    EXPECT_TRUE(copyFile(dir.wfile("music/a.mp3").c_str(), dir.wfile("music/c.mp3").c_str(), nullptr,
                         CopyPlacement::keepTarget, &why));
    // Success clears the text, so a caller never reads an old reason after a good copy.
    EXPECT_EQ(why, "");
}

TEST_F(FileCopyTest, CopyingAFileOntoItselfKeepsIt) {
    const std::string path = dir.file("music/a.mp3");
    qwtest::writeFile(path, "self");
    // Source and target are one file here. Opening the target for writing first would empty the
    // source before it was read.
    EXPECT_TRUE(copy(path, path));
    EXPECT_EQ(qwtest::readFile(path), qwtest::bytesOf("self"));
}

TEST_F(FileCopyTest, ReadBytesReadsExactlyOrFails) {
    const std::string path = dir.file("data");
    Bytes bytes = randomBytes(10000, 4);
    qwtest::writeFile(path, bytes);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes got(9000);
    EXPECT_TRUE(readBytes(fd, got.data(), 9000));
    // The read leaves the descriptor at byte 9000, where the next one goes on.
    EXPECT_EQ(got, Bytes(bytes.begin(), bytes.begin() + 9000));
    // Only 1000 bytes are left: the read fails with those in place.
    Bytes rest(2000, 0xEE);
    EXPECT_FALSE(readBytes(fd, rest.data(), 2000));
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 1000), Bytes(bytes.begin() + 9000, bytes.end()));
    // Asking for nothing succeeds even at the end of the file, where any other count fails.
    EXPECT_TRUE(readBytes(fd, rest.data(), 0));
    close(fd);
}

TEST_F(FileCopyTest, ReadBytesWaitsForSlowWriters) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Bytes bytes = randomBytes(10000, 5);
    std::thread writer([&] {
        // A read from a pipe returns what has arrived so far, so 13 small writes, twelve of 777
        // bytes and one of 676, may take readBytes several reads to gather.
        for (size_t at = 0; at < bytes.size(); at += 777)
            ASSERT_GT(write(ends[1], bytes.data() + at, std::min<size_t>(777, bytes.size() - at)), 0);
        // Closing this end lets the reader see the end of the data. Without it, a reader still
        // short of bytes would wait forever.
        close(ends[1]);
    });
    Bytes got(bytes.size());
    EXPECT_TRUE(readBytes(ends[0], got.data(), static_cast<int>(got.size())));
    // The read end is closed only after the writer has finished, as writing to a pipe that nobody
    // can read raises SIGPIPE.
    writer.join();
    close(ends[0]);
    EXPECT_EQ(got, bytes);
}

TEST_F(FileCopyTest, CopyBytesMovesTheCountFromTheCurrentPositions) {
    const std::string from = dir.file("from");
    const std::string to = dir.file("to");
    Bytes bytes = randomBytes(1048576 + 5000, 6);
    qwtest::writeFile(from, bytes);
    qwtest::writeFile(to, "head:");
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // The copy must begin at the descriptors' positions and not at the start of the files: it
    // skips 100 bytes of the source and keeps the five bytes of "head:".
    lseek(in, 100, SEEK_SET);
    lseek(out, 5, SEEK_SET);
    // Ten bytes more than a MiB, so the count does not end on a full piece. Of the 1053576 bytes
    // in the source, 4890 are then left.
    EXPECT_TRUE(copyBytes(in, out, 1048576 + 10, nullptr));
    EXPECT_TRUE(copyBytes(in, out, 0, nullptr));
    // A count of zero or below succeeds without moving a byte, so the positions stay where they
    // were.
    EXPECT_TRUE(copyBytes(in, out, -1, nullptr));
    // More than is left in the source fails.
    EXPECT_FALSE(copyBytes(in, out, 1048576, nullptr));
    close(in);
    close(out);
    Bytes expected = qwtest::bytesOf("head:");
    // Runs to the end of the source because the failed last call still wrote the 4890 bytes it
    // found before it ran out. A false result therefore does not mean that the output is
    // unchanged.
    expected.insert(expected.end(), bytes.begin() + 100, bytes.end());
    EXPECT_EQ(qwtest::readFile(to), expected);
}

}  // namespace
