// The library's start settles the moves across file systems that a killed
// process left listed in the home folder. A file of its own: it sets the
// process's home folder.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/FileMove.h"
#include "foundation/HomeDir.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "support/KillPoints.h"
#include "support/TestSupport.h"

using namespace Quillwater;

namespace {

namespace fs = std::filesystem;

using qwtest::namesIn;
using qwtest::widen;

std::set<std::string> listedMoves(const qwtest::TempDir& home) {
    return fs::exists(home.file("moves")) ? namesIn(home.file("moves")) : std::set<std::string>{};
}

class MoveAtStart : public ::testing::Test {
protected:
    void SetUp() override {
        setHomeDir(widen(home.path()).c_str());
        Engine engine(nullptr, false, false);
        ASSERT_TRUE(engine.save(widen(cache).c_str()));
    }
    // The main library's start, as the server and the desktop client make it.
    void start() {
        std::unique_ptr<Engine> started(loadEngine(widen(cache).c_str(), false, false, nullptr, nullptr));
        ASSERT_NE(started, nullptr);
    }

    qwtest::TempDir home, dir;
    qwtest::TempDir shm{"/dev/shm"};
    const std::string cache = home.file("library.qwlib");
};

// A move onto another file system killed before each of its steps in turn,
// then the library's next start with nothing else touching either folder:
// the file is whole at exactly one of its two paths, nothing of the move is
// left in either folder, and the list of moves is empty.
TEST_F(MoveAtStart, TheNextStartSettlesAMoveKilledAtAnyStep) {
    fs::create_directories(dir.file("music"));
    int listed = 0;
    const int atBothPaths = qwtest::killMoveAtEachStep(dir.file("music/song.mp3"), shm.file("song.mp3"), [&](long) {
        listed += !listedMoves(home).empty();
        start();
        EXPECT_EQ(listedMoves(home), std::set<std::string>{});
    });
    // The kills reached the instants a move used to leave the song at both paths.
    EXPECT_GT(atBothPaths, 0);
    EXPECT_GT(listed, 0);
    // A move that ends takes itself off the list.
    qwtest::writeFile(dir.file("music/whole.mp3"), std::string("whole"));
    ASSERT_EQ(moveFileNoReplace(widen(dir.file("music/whole.mp3")), widen(shm.file("whole.mp3"))), MoveResult::moved);
    EXPECT_EQ(listedMoves(home), std::set<std::string>{});
}

// A listed move of a process that still runs is its own: a start leaves it.
// Once the process is gone, the next start drops it.
TEST_F(MoveAtStart, AStartLeavesTheMoveOfAProcessThatRuns) {
    const pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    const std::string entry = std::to_string(static_cast<long>(running)) + "-1";
    fs::create_directories(home.file("moves"));
    qwtest::writeFile(home.file("moves/" + entry), shm.file(".qwmove-" + entry + ".note"));
    start();
    EXPECT_EQ(listedMoves(home), std::set<std::string>{entry});
    kill(running, SIGKILL);
    int status = 0;
    waitpid(running, &status, 0);
    start();
    EXPECT_EQ(listedMoves(home), std::set<std::string>{});
}

}  // namespace
