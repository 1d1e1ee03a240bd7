/*
 * Exercises the names, sweeping and replacing of temporary files on a real file system, as a save
 * uses them. The tests arrange a fresh folder, plant files whose names carry the id of an ended,
 * running or current process, run a sweep or a save, and compare the complete set of names left,
 * so a stray temporary fails a test as surely as a missing file. A replacement goes from
 * constructor through writes to its stream to a commit; leaving the block without a commit must
 * drop it. Held names and the folders already swept are remembered across calls within the
 * process, so the order of saves and sweeps inside a test matters.
 */
#include "foundation/TemporaryFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ReplacementFile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using qwtest::TempDir;
using qwtest::endedProcess;

using qwtest::namesIn;
TEST(TemporaryFiles, NamesOfThePatternAndOnlyThoseAreRecognised) {
    // Refused names probe the edges of the pattern: a missing dot, text after the ending, capitals
    // in it, an empty, zero or lettered process id, and an empty or punctuated last part. The id
    // 12345678901 has eleven digits and is more than a 32-bit pid_t can hold.
    struct Case {
        const char* name;
        bool recognised;
    } cases[] = {
        {".qw-4711-aB3xYz.tmp", true}, {".qw-4711-2.tmp", true},       {".qw-1-x.tmp", true},
        {"qw-4711-aB3xYz.tmp", false}, {".qw-4711-aB3xYz.tmp~", false}, {".qw-4711-aB3xYz.tmp.bak", false},
        {".qw-4711-aB3xYz.TMP", false}, {".qw--aB3xYz.tmp", false},     {".qw-4711-.tmp", false},
        {".qw-47a1-x.tmp", false},     {".qw-4711-a_b.tmp", false},    {".qw-4711-a.b.tmp", false},
        {".qw-0-x.tmp", false},        {".qw-4711.tmp", false},        {".qw-12345678901-x.tmp", false},
        {"4711-2.tmp", false},         {"song.mp3", false},            {".qw-4711-x", false},
    };
    for (const Case& c : cases) {
        pid_t pid = 0;
        EXPECT_EQ(isTemporaryFileName(c.name, pid), c.recognised) << c.name;
    }
    pid_t pid = 0;
    ASSERT_TRUE(isTemporaryFileName(".qw-4711-aB3xYz.tmp", pid));
    EXPECT_EQ(pid, 4711);

    // The name is made as wide text. Copying it character by character into a narrow string keeps
    // it intact because the pattern admits only ASCII characters.
    const std::wstring own = temporaryFileName(L"7");
    ASSERT_TRUE(isTemporaryFileName(std::string(own.begin(), own.end()).c_str(), pid));
    EXPECT_EQ(pid, getpid());

    // A move's copy and note (FileMove.h): a number, not letters.
    struct Kind {
        const char* name;
        OwnFile kind;
    } kinds[] = {
        {".qw-4711-aB3.tmp", OwnFile::temporary},  {".qwmove-4711-3.part", OwnFile::moveCopy},
        {".qwmove-4711-3.note", OwnFile::moveNote}, {".qwmove-4711-a.part", OwnFile::none},
        {".qwmove-4711-3.partx", OwnFile::none},   {".qwmove--3.part", OwnFile::none},
        {".qwmove-4711.part", OwnFile::none},      {"qwmove-4711-3.part", OwnFile::none},
        {".qwmove-4711-3.tmp", OwnFile::none},     {".qw-4711-3.part", OwnFile::none},
    };
    // Prefix and ending have to belong together: ".qwmove-" goes with ".part" or ".note" and
    // ".qw-" with ".tmp", so ".qwmove-4711-3.tmp" and ".qw-4711-3.part" are both none of the
    // program's own.
    for (const Kind& k : kinds) EXPECT_EQ(ownFileOf(k.name, pid), k.kind) << k.name;
    ASSERT_EQ(ownFileOf(".qwmove-4711-3.note", pid), OwnFile::moveNote);
    EXPECT_EQ(pid, 4711);
}

TEST(TemporaryFiles, OnlyLeftoversOfEndedProcessesAndUnheldOwnNamesAreRemoved) {
    TempDir dir;
    const std::string dead = std::to_string(endedProcess());
    const std::string own = std::to_string(getpid());
    // The parent is a process other than this one that is alive and started before the files below
    // are written, so it still counts as their possible writer.
    const std::string running = std::to_string(getppid());
    const std::set<std::string> leftovers = {".qw-" + dead + "-aB3xYz.tmp", ".qw-" + own + "-unheld.tmp",
                                             ".qwmove-" + dead + "-3.part"};
    const std::set<std::string> kept = {
        ".qw-" + running + "-aB3xYz.tmp",  // another process still writing it
        ".qwmove-" + running + "-3.part",
        ".qw-" + own + "-held.tmp",        // this process's, in use
        ".qw-" + dead + "-aB3xYz.tmp.bak", "qw-" + dead + "-aB3xYz.tmp", dead + "-2.tmp",
        ".qw-" + dead + "-a_b.tmp",        "song.flac",
    };
    for (const std::string& name : leftovers) qwtest::writeFile(dir.file(name), std::string("x"));
    for (const std::string& name : kept) qwtest::writeFile(dir.file(name), std::string("user data"));
    // Of the pattern, but not a regular file: neither it nor what it names goes.
    const std::string folderName = ".qw-" + dead + "-folder.tmp", linkName = ".qw-" + dead + "-link.tmp";
    fs::create_directory(dir.file(folderName));
    fs::create_symlink(dir.file("song.flac"), dir.file(linkName));
    // Has to come before the sweep: the file carries this process's id just as the unheld one
    // does, and the hold is all that tells the two apart.
    holdTemporaryFile(".qw-" + own + "-held.tmp");

    // Three go: the ended process's temporary, its move copy, and this process's unheld name. The
    // folder and the link carry an ended process's id too but are not counted.
    EXPECT_EQ(removeLeftoverTemporaryFiles(qwtest::widen(dir.path())), 3);
    std::set<std::string> expected = kept;
    expected.insert(folderName);
    expected.insert(linkName);
    EXPECT_EQ(namesIn(dir.path()), expected);
    // Names alone would not show a file that was emptied or rewritten. This also covers song.flac,
    // which the planted link points to.
    for (const std::string& name : kept) EXPECT_EQ(qwtest::readText(dir.file(name)), "user data") << name;

    // The hold was taken with the bare name and is released with the whole path. The next sweep
    // removes exactly this one file, which shows that both forms reach the same entry.
    releaseTemporaryFile(dir.file(".qw-" + own + "-held.tmp"));
    EXPECT_EQ(removeLeftoverTemporaryFiles(qwtest::widen(dir.path())), 1);
    EXPECT_FALSE(fs::exists(dir.file(".qw-" + own + "-held.tmp")));
}

// A process id given out again: the process that has it now started after
// the file last changed, so it cannot be the one writing it.
TEST(TemporaryFiles, ALiveProcessThatStartedAfterTheFileChangedIsNotItsWriter) {
    // The child sends one byte through this pipe once it runs, so the clock is read only after the
    // child has started.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        (void)!write(ready[1], "r", 1);
        // Keeps the child alive until it is killed. Should the pause ever return, _exit ends the
        // child without running the test program's own exit handlers a second time.
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 and the test fail; with it open, the read would wait forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec minuteAgo = {now.tv_sec - 60, now.tv_nsec};
    EXPECT_TRUE(processMayHaveWritten(child, now));
    EXPECT_FALSE(processMayHaveWritten(child, minuteAgo)) << "started a minute after the file last changed";
    // A process that started before the change may be writing still, though
    // a little time went by: the start is reckoned from whole seconds.
    const struct timespec justBefore = {now.tv_sec - 1, now.tv_nsec};
    EXPECT_TRUE(processMayHaveWritten(child, justBefore));
    kill(child, SIGKILL);
    int status = 0;
    // A killed child keeps its process id as a zombie until it is waited for. Only after this call
    // is the id truly without a process, as the last check needs.
    waitpid(child, &status, 0);
    // The time is the one that gave true above, so the changed answer comes from the process
    // having ended and not from the clock.
    EXPECT_FALSE(processMayHaveWritten(child, now)) << "ended";
}

// The first save of a run in a folder sweeps it; what a process killed after
// that leaves waits for the next run or a library walk there, so a save in a
// folder of thousands of songs does not read the whole folder every time.
TEST(ReplacementFile, AFolderIsSweptAtItsFirstSaveOfARun) {
    TempDir dir;
    ASSERT_TRUE(replaceFileContents(qwtest::widen(dir.file("song.ogg")), 0600, "one", 3));
    // The leftovers are planted after the first save on purpose. Put there earlier, they would be
    // taken by the sweep which that save makes.
    const std::string leftover = ".qw-" + std::to_string(endedProcess()) + "-aB3xYz.tmp";
    const std::string moveCopy = ".qwmove-" + std::to_string(endedProcess()) + "-1.part";
    qwtest::writeFile(dir.file(leftover), std::string(4096, 'x'));
    qwtest::writeFile(dir.file(moveCopy), std::string(4096, 'y'));
    ASSERT_TRUE(replaceFileContents(qwtest::widen(dir.file("song.ogg")), 0600, "two", 3));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"song.ogg", leftover, moveCopy}));

    // A library walk sweeps every time.
    EXPECT_EQ(removeLeftoverTemporaryFiles(qwtest::widen(dir.path())), 2);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"song.ogg"});
    EXPECT_EQ(qwtest::readText(dir.file("song.ogg")), "two");
}

// Saves on many threads in several folders while their folders are swept
// again and again: a sweep never takes a save's temporary file, whichever
// thread made it, so every save ends with its file and nothing else.
TEST(ReplacementFile, SweepsBesideSavesOnOtherThreadsNeverTakeTheirTemporaries) {
    TempDir dir;
    // Each saver goes round the folders, so its 150 saves come to 50 replacements of its own file
    // in each of the 3 folders.
    constexpr int folders = 3, savers = 4, saves = 150;
    for (int f = 0; f < folders; ++f) fs::create_directory(dir.file("f" + std::to_string(f)));
    std::atomic<bool> saving{true};
    std::thread sweeper([&] {
        // Sweeps without a pause for as long as the savers run, to make it likely that a sweep
        // reads a folder while a temporary is there waiting for its rename.
        while (saving)
            for (int f = 0; f < folders; ++f) removeLeftoverTemporaryFiles(dir.file("f" + std::to_string(f)));
    });
    std::vector<std::thread> threads;
    // Counted by the saver threads and checked once on the main thread after they are joined. A
    // temporary swept from under a save would make its rename fail and show up here.
    std::atomic<int> failed{0};
    for (int t = 0; t < savers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < saves; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                // Saver 2 at i = 7 writes "f1/s2", since 7 % 3 is 1. No two savers share a path,
                // so a failure cannot come from two threads replacing the same file.
                const std::string path = dir.file("f" + std::to_string(i % folders) + "/s" + std::to_string(t));
                if (!replaceFileContents(qwtest::widen(path), 0600, text.data(), text.size())) ++failed;
            }
        });
    // The order matters: the savers are joined first so that sweeping goes on beside the last
    // save, then the flag is cleared, and only then can the sweeper's loop end and its join
    // return.
    for (std::thread& thread : threads) thread.join();
    saving = false;
    sweeper.join();
    EXPECT_EQ(failed, 0);
    for (int f = 0; f < folders; ++f) {
        std::set<std::string> expected;
        for (int t = 0; t < savers; ++t) expected.insert("s" + std::to_string(t));
        EXPECT_EQ(namesIn(dir.file("f" + std::to_string(f))), expected);
    }
}

// Follows one replacement from creation to commit, looking at the folder before and after the
// rename.
TEST(ReplacementFile, CommitReplacesKeepingTheModeAndLeavesOnlyTheFile) {
    TempDir dir;
    const std::string path = dir.file("song.ogg");
    qwtest::writeFile(path, std::string("old"));
    // Set explicitly because the mode of a newly written file depends on the umask of whoever runs
    // the tests.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Old and new file exist side by side until the rename, so they cannot share an inode number.
    // A different number afterwards proves that the file was replaced and not rewritten in place.
    const ino_t before = qwtest::statOf(path).st_ino;
    {
        ReplacementFile output(qwtest::widen(path), 0640);
        ASSERT_TRUE(output.created());
        fputs("new", output.stream());
        EXPECT_EQ(qwtest::readText(path), "old") << "the old file stays until the commit";
        // The old file and the temporary beside it. The temporary is made in the same folder,
        // which keeps the rename within one file system.
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
        ASSERT_TRUE(output.commit());
    }
    EXPECT_EQ(qwtest::readText(path), "new");
    EXPECT_NE(qwtest::statOf(path).st_ino, before);
    // The mask drops the file type bits of st_mode and leaves the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(qwtest::statOf(path).st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"song.ogg"});
}

// The block ends with half the text written and no commit, so the destructor alone has to remove
// the temporary and leave the old file as it was.
TEST(ReplacementFile, WithoutCommitTheOldFileStaysAndNothingIsLeft) {
    TempDir dir;
    const std::string path = dir.file("song.ogg");
    qwtest::writeFile(path, std::string("old"));
    {
        ReplacementFile output(qwtest::widen(path), 0600);
        ASSERT_TRUE(output.created());
        fputs("half", output.stream());
    }
    EXPECT_EQ(qwtest::readText(path), "old");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"song.ogg"});
}

// Whichever way the replacement is made, a link stays a link and the file
// it names is written, in its own folder, whether or not it is there yet.
TEST(ReplacementFile, ALinkStaysALinkAndItsFileIsReplaced) {
    struct Case {
        const char* name;
        const char* link;    // made in the folder "home", naming the target
        bool targetThere;
    };
    const Case cases[] = {
        {"absolute", "", true},          // "" for the target's absolute path
        {"relative", "../music/song.ogg", true},
        {"through a second link", "second", true},
        {"to no file yet", "", false},
    };
    for (const Case& c : cases) {
        // Runs each kind of link with both constructors, since the temporary is named differently
        // in each.
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", a temporary named by the caller" : ""));
            TempDir dir;
            fs::create_directory(dir.file("music"));
            fs::create_directory(dir.file("home"));
            const std::string real = dir.file("music/song.ogg"), link = dir.file("home/link.ogg");
            if (c.targetThere) qwtest::writeFile(real, std::string("old"));
            if (std::string(c.link) == "second") {
                // Makes a chain: link.ogg names "second", which names the real file. Following a
                // single step would end at "second" and replace that link with a file.
                fs::create_symlink(real, dir.file("home/second"));
                fs::create_symlink("second", link);
            } else {
                // A relative target is resolved from the folder holding the link, so
                // "../music/song.ogg" leads from home to music. A link can be made before its
                // target exists, which the last case relies on.
                fs::create_symlink(*c.link != '\0' ? std::string(c.link) : real, link);
            }
            {
                const std::wstring wide = qwtest::widen(link);
                // Optional, so that either constructor can be chosen in a branch while the object
                // outlives that branch. It is destroyed at the end of the block, before the
                // folders are looked at.
                std::optional<ReplacementFile> output;
                if (named)
                    output.emplace(wide, 0640, wide + L"-saving");
                else
                    output.emplace(wide, 0640);
                ASSERT_TRUE(output->created());
                fputs("new", output->stream());
                ASSERT_TRUE(output->commit());
            }
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(qwtest::readText(real), "new");
            EXPECT_EQ(namesIn(dir.file("music")), std::set<std::string>{"song.ogg"});
            // Looks for this one name and not the whole set, because home also holds "second" in
            // one of the cases.
            EXPECT_EQ(namesIn(dir.file("home")).count("link.ogg-saving"), 0u);
        }
    }
}

// Ranges run from the first offset up to but not including the second: 2 to 5 of "0123456789"
// gives "234" and 8 to 10 gives "89". Text put into the stream before a copy has to come out ahead
// of the copied bytes, and text after it behind them.
TEST(ReplacementFile, CopiesRangesOfAnotherFileBetweenWrites) {
    TempDir dir;
    const std::string source = dir.file("source"), path = dir.file("target");
    qwtest::writeFile(source, std::string("0123456789"));
    FILE* from = fopen(source.c_str(), "rb");
    ASSERT_NE(from, nullptr);
    {
        ReplacementFile output(qwtest::widen(path), 0600);
        fputs("<", output.stream());
        ASSERT_TRUE(output.copyFrom(fileno(from), 2, 5));
        fputs("|", output.stream());
        ASSERT_TRUE(output.copyFrom(fileno(from), 8, 10));
        // The source has 10 bytes, so a range ending at 12 cannot be filled. This is tried on a
        // replacement that is never committed, and a fresh one is written below for the check of
        // the contents.
        EXPECT_FALSE(output.copyFrom(fileno(from), 9, 12)) << "past the end of the source";
    }
    {
        ReplacementFile output(qwtest::widen(path), 0600);
        fputs("<", output.stream());
        ASSERT_TRUE(output.copyFrom(fileno(from), 2, 5));
        fputs("|", output.stream());
        ASSERT_TRUE(output.copyFrom(fileno(from), 8, 10));
        fputs(">", output.stream());
        ASSERT_TRUE(output.commit());
    }
    fclose(from);
    EXPECT_EQ(qwtest::readText(path), "<234|89>");
}

// The counterpart of the sweep test above: here the leftover is planted before the folder's first
// save. The ending ".tmp" alone does not make a file a leftover, so notes.tmp stays.
TEST(ReplacementFile, TheFirstSaveInAFolderRemovesItsLeftovers) {
    TempDir dir;
    const std::string leftover = ".qw-" + std::to_string(endedProcess()) + "-aB3xYz.tmp";
    qwtest::writeFile(dir.file(leftover), std::string(4096, 'x'));
    qwtest::writeFile(dir.file("notes.tmp"), std::string("user data"));
    ASSERT_TRUE(replaceFileContents(qwtest::widen(dir.file("song.ogg")), 0600, "new", 3));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"notes.tmp", "song.ogg"}));
}

// A temporary name of the caller's: an older file of it goes first, the new
// one is created exclusively, and it is gone after a commit or a failure.
TEST(ReplacementFile, ATemporaryNamedByTheCallerIsReplacedAndNeverLeftBehind) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib"), saving = path + "-saving";
    qwtest::writeFile(path, std::string("old"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Longer than the new text on purpose. Writing "new" over it without starting afresh would
    // leave "newolder, longer unfinished save", which the exact comparison after finish would
    // catch.
    qwtest::writeFile(saving, std::string("an older, longer unfinished save"));
    {
        ReplacementFile output(qwtest::widen(path), 0640, qwtest::widen(saving));
        ASSERT_TRUE(output.created());
        fputs("new", output.stream());
        // Finishing brings the text to the temporary but renames nothing, so for a moment both the
        // new and the old contents can be read under their own names. The commit may still follow.
        ASSERT_TRUE(output.finish());
        EXPECT_EQ(qwtest::readText(saving), "new") << "finished: on the disk under the caller's name";
        EXPECT_EQ(qwtest::readText(path), "old");
        ASSERT_TRUE(output.commit());
        EXPECT_FALSE(output.commit()) << "a second commit has nothing to rename";
    }
    EXPECT_EQ(qwtest::readText(path), "new");
    EXPECT_EQ(qwtest::statOf(path).st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"library.qwlib"});

    {
        ReplacementFile output(qwtest::widen(path), 0600, qwtest::widen(saving));
        fputs("half", output.stream());
        // Shows that the temporary really was there under the caller's name; without this, the
        // check after the block could pass with nothing having been made.
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"library.qwlib", "library.qwlib-saving"}));
    }
    EXPECT_EQ(qwtest::readText(path), "new");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"library.qwlib"});

    // A rename that fails (a folder is in the way) leaves the folder and no temporary.
    const std::string folder = dir.file("folder");
    // A regular file cannot be renamed over a folder, so creating the temporary succeeds and only
    // the commit fails.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    qwtest::writeFile(folder + "/inside", std::string("x"));
    {
        ReplacementFile output(qwtest::widen(folder), 0600, qwtest::widen(folder + "-saving"));
        ASSERT_TRUE(output.created());
        EXPECT_FALSE(output.commit());
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"folder", "library.qwlib"}));
    // Here the containing folder does not exist, so the temporary itself cannot be made and the
    // failure already shows in created().
    EXPECT_FALSE(ReplacementFile(qwtest::widen(dir.file("missing/x")), 0600, qwtest::widen(dir.file("missing/x-s")))
                     .created());
}

// A mask of 022 gives 0644, 077 gives 0600 and 002 gives 0664: read and write for everyone, less
// the bits that the mask takes away.
TEST(ReplacementFile, ANewFileModeFollowsTheUmask) {
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const mode_t old = umask(mask);
        EXPECT_EQ(ReplacementFile::newFileMode(), 0666 & ~mask) << std::oct << mask;
        // The umask belongs to the whole process, so it is put back in each round. The check above
        // is an EXPECT, which lets the test reach this line even when it fails.
        umask(old);
    }
}

// A file that is there is replaced only where the process may write it and
// can give the new file its owner and group, by either way of making the
// replacement; otherwise none is made, the old file and its folder stay as
// they were, and the reason names the rule that refused.
TEST(ReplacementFile, AFileTheUserMayNotReplaceIsLeftWhicheverWayTheReplacementIsMade) {
    if (geteuid() != 0) GTEST_SKIP() << "other users' files can only be arranged by root";
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        const char* reason;
    };
    // The first two cases are stopped by the file's mode. The last two may be written, by all or
    // by the owner, but an ordinary user can give a file neither to root nor to a group he is not
    // in.
    const Case cases[] = {
        {"its own read-only file", 65534, 65534, 0444, "may not write the file: Permission denied"},
        {"root's file", 0, 0, 0644, "may not write the file: Permission denied"},
        {"root's file that all may write", 0, 0, 0666,
         "may not give the new file the owner and group of the file (root:root), which a save keeps"},
        {"its own file of a group it is not in", 65534, 0, 0664,
         "may not give the new file the owner and group of the file (nobody:root), which a save keeps"},
    };
    for (const Case& c : cases) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", a temporary named by the caller" : ""));
            TempDir dir;
            // The folder belongs to the unprivileged user, who may therefore create and rename
            // files in it. A refusal can then come only from the file itself.
            ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            const std::string path = dir.file("song.ogg");
            qwtest::writeFile(path, std::string("old"));
            ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            const struct stat before = qwtest::statOf(path);
            // The answer comes back as one string, so both results share it: "made" or "refused"
            // on the first line and the reason after it.
            const std::string answer = qwtest::answerAsNobody([&] {
                const std::wstring wide = qwtest::widen(path);
                const bool made = named ? ReplacementFile(wide, 0644, wide + L"-saving").created()
                                        : ReplacementFile(wide, 0644).created();
                return std::string(made ? "made" : "refused") + "\n" + replaceRefusal(wide);
            });
            EXPECT_EQ(answer, std::string("refused\n") + c.reason);
            const struct stat after = qwtest::statOf(path);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(qwtest::readText(path), "old");
            EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"song.ogg"});
        }
    }
    // Root may give a new file any owner: the owner, group and mode stay.
    TempDir dir;
    const std::string path = dir.file("song.ogg");
    qwtest::writeFile(path, std::string("old"));
    // A file newly made by root would normally belong to user 0, so finding 65534 after the save
    // shows that the owner was carried over from the old file.
    ASSERT_EQ(chown(path.c_str(), 65534, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    EXPECT_EQ(replaceRefusal(qwtest::widen(path)), "");
    ASSERT_TRUE(replaceFileContents(qwtest::widen(path), 0604, "new", 3));
    EXPECT_EQ(qwtest::readText(path), "new");
    EXPECT_EQ(qwtest::statOf(path).st_uid, 65534u);
    EXPECT_EQ(qwtest::statOf(path).st_gid, 0u);
    EXPECT_EQ(qwtest::statOf(path).st_mode & 07777, 0604u);
}

}  // namespace
