#include "foundation/FileMove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/TemporaryFiles.h"
#include "support/KillPoints.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A move onto another file system killed before each of its steps in turn
// (every instant between two of its system calls that change a file),
// then the target's folder swept as the next save, organise, publish or
// library walk there does it, or as the next move into it does: the file
// is whole at exactly one of its two paths, and nothing of the move is left
// in either folder.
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
            qwtest::writeFile(later, std::string("later"));
            ASSERT_EQ(moveFileNoReplace(qwtest::widen(later), qwtest::widen(laterTarget)), MoveResult::moved);
            fs::remove(laterTarget);
        }
    });
    // The kills reached the instants a move used to leave the song at both paths.
    EXPECT_GT(atBothPaths, 0);
}

}  // namespace
