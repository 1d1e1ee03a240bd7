// The desktop client finds the players of a stand-in SlimServer on loopback
// and plays library songs on one of them, from a real JVM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JavaHarness.h"
#include "foundation/Encoders.h"
#include "library/MusicFiles.h"
#include "support/FakeSlimServer.h"
#include "support/TestSupport.h"

namespace {

using qwtest::shellQuoted;

TEST(DesktopSlimServer, ClientDetectsPlayersAndPlaysSongsOnTheChosenOne) {
    qwtest::TempDir dir;
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"A", "Ann", "First", "Rock", "", "", ""}, 440);
    musicfiles::makeMp3(dir.file("music/b b.mp3"), {"B", "Bea", "Second", "Rock", "", "", ""}, 550);
    qwtest::FakeSlimServer slim({{"00:04:20:aa:bb:01", "Kitchen"}, {"Bad \xC3\xA9 player", "Hall"}});

    const std::string arguments = "slim " + std::to_string(slim.cliPort()) + " " +
                                  shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path());
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand("MaintenanceHarness", arguments)));

    const std::string discovery[] = {"player count ?", "player id 0 ?", "player name 0 ?", "player id 1 ?",
                                     "player name 1 ?"};
    std::vector<std::string> expected(std::begin(discovery), std::end(discovery));
    // Playing discovers the players again, then plays on the second.
    expected.insert(expected.end(), std::begin(discovery), std::end(discovery));
    const std::string player = "Bad%20%c3%a9%20player";
    const std::string folder = URLEncodeB(dir.file("music"));
    expected.push_back(player + " playlist play " + folder + "%2fa.mp3");
    expected.push_back(player + " playlist add " + folder + "%2fb%20b.mp3");
    EXPECT_EQ(slim.lines(), expected);
}

}  // namespace
