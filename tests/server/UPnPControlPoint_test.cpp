// A real UPnP control point (GUPnP through Python) finds the server program,
// calls every action the service descriptions list, sees the same tree
// whatever it browsed before, browses the whole tree page by page and plays
// every song by byte ranges.
// It all runs in a network namespace the test makes, on its loopback only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"

namespace {

using servertest::ServerFolders;
using servertest::shellQuoted;

TEST(UPnPControlPoint, DiscoversBrowsesAndPlays) {
    ServerFolders folders;
    for (const char* description : {"ContentDirectory1.xml", "ConnectionManager1.xml"})
        std::filesystem::copy_file(std::string(QW_SOURCE_DIR) + "/media/upnp/" + description,
                                   folders.install() + "/" + description);
    // Ada Drone has an album in each genre, so the artist shows both under
    // Artists and one under each genre.
    std::string music = folders.file("music");
    ASSERT_EQ(servertest::makeSongs(
                  music,
                  {{"01 Low Hum.mp3", "Low Hum", "Ada Drone", "Tones", "sine 110", "Folk"},
                   {"02 Rain.mp3", "Rain", "Brook Static", "Weather", "pinknoise vol 0.3", "Electronic"},
                   {"03 Pulse.mp3", "Pulse", "Cora Wave", "Shapes", "square 220 vol 0.3", "Electronic"},
                   {"04 Chime.mp3", "Chime", "Ada Drone", "Bells", "sine 880 vol 0.3", "Electronic"}},
                  3),
              "");
    std::string script = std::string(QW_SOURCE_DIR) + "/tests/server/upnp_control_point.py";
    qwtest::CommandResult result =
        qwtest::run("unshare -rn " + std::string(qwtest::systemPython) + " " + shellQuoted(script) + " " +
                    shellQuoted(QW_SERVER_BINARY) + " " + shellQuoted(folders.home()) + " " +
                    shellQuoted(folders.install()) + " " + shellQuoted(music) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("OK 4 songs"), std::string::npos) << result.output;
}

}  // namespace
