#include "foundation/FileMove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "foundation/TemporaryFiles.h"
#include "support/KillPoints.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using qwtest::namesIn;
// A move onto another file system killed before each of its steps in turn
// (every instant between two of its system calls that change a file),
// then the target's folder swept as the next save, organise, publish or
// library walk there does it, or as the next move into it does: the file
// is whole at exactly one of its two paths, and nothing of the move is left
// in either folder.
TEST(FileMove, AMoveKilledAtEachStepEndsWholeAtExactlyOnePath) {
    qwtest::TempDir dir;
    qwtest::TempDir shm("/dev/shm");
    const std::string source = dir.file("music/song.mp3"), target = shm.file("song.mp3");
    const std::string later = dir.file("music/later.mp3"), laterTarget = shm.file("later.mp3");
    std::string bytes(96 << 10, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    fs::create_directories(dir.file("music"));
    auto move = [&] { moveFileNoReplace(qwtest::widen(source), qwtest::widen(target)); };

    qwtest::writeFile(source, bytes);
    const long steps = qwtest::stepsOf(move, 0);
    ASSERT_GT(steps, 6) << "a copy, a note, a link and the removals";
    ASSERT_FALSE(fs::exists(source));
    ASSERT_EQ(qwtest::readText(target), bytes);

    int atBothPaths = 0;
    for (long step = 1; step <= steps; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step) + " of " + std::to_string(steps));
        fs::remove(target);
        qwtest::writeFile(source, bytes);
        ASSERT_EQ(qwtest::stepsOf(move, step), -1) << "the move was not killed";
        atBothPaths += fs::exists(source) && fs::exists(target);
        if (step % 2 == 0) {
            removeLeftoverTemporaryFiles(shm.path());
        } else {
            qwtest::writeFile(later, std::string("later"));
            ASSERT_EQ(moveFileNoReplace(qwtest::widen(later), qwtest::widen(laterTarget)), MoveResult::moved);
            fs::remove(laterTarget);
        }
        const bool here = fs::exists(source), there = fs::exists(target);
        ASSERT_NE(here, there) << (here ? "at both paths" : "at neither path");
        EXPECT_EQ(qwtest::readText(here ? source : target), bytes);
        EXPECT_EQ(namesIn(dir.file("music")), here ? std::set<std::string>{"song.mp3"} : std::set<std::string>{});
        EXPECT_EQ(namesIn(shm.path()), there ? std::set<std::string>{"song.mp3"} : std::set<std::string>{});
    }
    // The kills reached the instants a move used to leave the song at both paths.
    EXPECT_GT(atBothPaths, 0);
}

}  // namespace
