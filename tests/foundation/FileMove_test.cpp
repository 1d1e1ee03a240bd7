#include "foundation/FileMove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/TemporaryFiles.h"
#include "support/KillPoints.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A move onto another file system killed before each of its steps in turn
// (every instant between two of its system calls that change a file),
// then the target's folder swept as the next organise or library walk
// there does it, or as the first move into it of the next run does: the
// file is whole at exactly one of its two paths, and nothing of the move is
// left in either folder.
TEST(FileMove, AMoveKilledAtEachStepEndsWholeAtExactlyOnePath) {
    qwtest::TempDir dir;
    qwtest::TempDir shm("/dev/shm");
    const std::string later = dir.file("later/later.mp3"), laterTarget = shm.file("later.mp3");
    fs::create_directories(dir.file("music"));
    fs::create_directories(dir.file("later"));
    const int atBothPaths = qwtest::killMoveAtEachStep(dir.file("music/song.mp3"), shm.file("song.mp3"), [&](long step) {
        if (step % 2 == 0) {
            removeLeftoverTemporaryFiles(shm.path());
        } else {
            // A process of its own: this one never moved into the folder.
            qwtest::writeFile(later, std::string("later"));
            EXPECT_GE(qwtest::stepsOf([&] { moveFileNoReplace(qwtest::widen(later), qwtest::widen(laterTarget)); }, 0),
                      0);
            EXPECT_FALSE(fs::exists(later));
            fs::remove(laterTarget);
        }
    });
    // The kills reached the instants a move used to leave the song at both paths.
    EXPECT_GT(atBothPaths, 0);
}

// The note a move writes beside its copy, by hand: the source and target
// paths with their lengths, then the source's identity as it was copied.
std::string moveNote(const std::string& source, const std::string& target, const struct stat& copied) {
    return "qwmove 1\n" + std::to_string(source.size()) + "\n" + source + "\n" + std::to_string(target.size()) + "\n" +
           target + "\n" + std::to_string(copied.st_dev) + " " + std::to_string(copied.st_ino) + " " +
           std::to_string(copied.st_size) + " " + std::to_string(copied.st_mtim.tv_sec) + " " +
           std::to_string(copied.st_mtim.tv_nsec) + "\n";
}

// The files a move killed at some instant leaves (its copy and note in the
// target's folder, the copy linked to the target or not, the source there or
// not), and what the user did since; the sweep of the target's folder
// settles the move. A song the user deleted never comes back.
TEST(FileMove, ASweepSettlesWhatAKilledMoveLeftAndNeverBringsBackADeletedSong) {
    struct Case {
        const char* state;
        bool sourceThere, copyAtTarget;
        bool syncsFail;
        bool sourceAfter, targetAfter;
    } cases[] = {
        {"killed before the copy took the target's name", true, false, false, true, false},
        {"killed once the copy took the target's name", true, true, false, false, true},
        {"killed once the copy took the name, the target's folder failing its sync", true, true, true, true, false},
        {"killed once the source went, then the user deleted the song", false, false, false, false, false},
        {"killed before the copy took the name, then the user deleted the source", false, false, false, false, false},
        {"killed once the copy took the name, then the user deleted the source", false, true, false, false, true},
    };
    const std::string bytes(4096, 's');
    const std::string stem = ".qwmove-" + std::to_string(qwtest::endedProcess()) + "-1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        qwtest::TempDir dir;
        fs::create_directories(dir.file("music"));
        fs::create_directories(dir.file("moved"));
        const std::string source = dir.file("music/song.mp3"), target = dir.file("moved/song.mp3");
        const std::string copy = dir.file("moved/" + stem + ".part");
        qwtest::writeFile(source, bytes);
        const struct stat copied = qwtest::statOf(source);
        qwtest::writeFile(copy, bytes);
        qwtest::writeFile(dir.file("moved/" + stem + ".note"), moveNote(source, target, copied));
        if (c.copyAtTarget) fs::create_hard_link(copy, target);
        if (!c.sourceThere) fs::remove(source);

        qwtest::failFolderSyncs(c.syncsFail);
        removeLeftoverTemporaryFiles(dir.file("moved"));
        qwtest::failFolderSyncs(false);
        EXPECT_EQ(fs::exists(source), c.sourceAfter);
        EXPECT_EQ(fs::exists(target), c.targetAfter) << (c.targetAfter ? "target gone" : "target EXISTS AGAIN");
        EXPECT_EQ(qwtest::namesIn(dir.file("moved")),
                  c.targetAfter ? std::set<std::string>{"song.mp3"} : std::set<std::string>{});
        for (const std::string& left : {source, target}) {
            if (fs::exists(left)) {
                EXPECT_EQ(qwtest::readText(left), bytes) << left;
            }
        }
    }
}

// A move onto another file system whose target's folder cannot be synced
// after the copy took its name: a crash could lose that name while the
// source's removal lasted, so the source stays and nothing else is left.
TEST(FileMove, AMoveKeepsItsSourceWhenTheTargetsFolderCannotBeSynced) {
    qwtest::TempDir dir;
    qwtest::TempDir shm("/dev/shm");
    const std::string source = dir.file("song.mp3"), target = shm.file("song.mp3");
    const std::string bytes(8192, 'm');
    qwtest::writeFile(source, bytes);
    qwtest::failFolderSyncs(true);
    const MoveResult result = moveFileNoReplace(qwtest::widen(source), qwtest::widen(target));
    qwtest::failFolderSyncs(false);
    EXPECT_EQ(result, MoveResult::failed);
    ASSERT_TRUE(fs::exists(source));
    EXPECT_EQ(qwtest::readText(source), bytes);
    EXPECT_EQ(qwtest::namesIn(dir.path()), std::set<std::string>{"song.mp3"});
    EXPECT_EQ(qwtest::namesIn(shm.path()), std::set<std::string>{});
}

}  // namespace
