// Real UPnP control points (GUPnP and GUPnP-AV through Python, and a
// keep-alive HTTP/1.1 client) against the server program. One finds it,
// calls every action the service descriptions list, sees the same tree
// whatever it browsed before, browses the whole tree page by page and plays
// every song by byte ranges; the other holds subscriptions, connections and
// IDs across a reload, a restart and a refresh that takes a song away.
// It all runs in a network namespace the test makes, on its loopback only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"

namespace {

using servertest::ServerFolders;
using servertest::shellQuoted;

// The server program's home and installation folders with the service
// descriptions, the skins and four songs; Ada Drone has an album in each
// genre, so the artist shows both under Artists and one under each genre.
class UPnPControlPoint : public ::testing::Test {
protected:
    void SetUp() override {
        folders.installMediaServices();
        ASSERT_EQ(servertest::makeSongs(
                      music,
                      {{"01 Low Hum.mp3", "Low Hum", "Ada Drone", "Tones", "sine 110", "Folk"},
                       {"02 Rain.mp3", "Rain", "Brook Static", "Weather", "pinknoise vol 0.3", "Electronic"},
                       {"03 Pulse.mp3", "Pulse", "Cora Wave", "Shapes", "square 220 vol 0.3", "Electronic"},
                       {"04 Chime.mp3", "Chime", "Ada Drone", "Bells", "sine 880 vol 0.3", "Electronic"}},
                      3),
                  "");
    }

    // Runs a control point script of this folder in a network namespace of its own.
    qwtest::CommandResult controlPoint(const std::string& name) {
        std::string script = std::string(QW_SOURCE_DIR) + "/tests/server/" + name;
        return qwtest::run("unshare -rn " + std::string(qwtest::systemPython) + " " + shellQuoted(script) + " " +
                           shellQuoted(QW_SERVER_BINARY) + " " + shellQuoted(folders.home()) + " " +
                           shellQuoted(folders.install()) + " " + shellQuoted(music) + " 2>&1");
    }

    ServerFolders folders;
    std::string music = folders.file("music");
};

// Browse bodies nesting tens of thousands deep or holding tens of thousands
// of arguments, up to the 4 MiB a body may hold, are refused as Invalid
// Args saying why, at the cost of their size: the program grows by a few
// dozen MB at most, and GUPnP browses as before.
TEST_F(UPnPControlPoint, NestedAndWideBodiesAreRefusedAtTheCostOfTheirSize) {
    qwtest::CommandResult result = controlPoint("upnp_xml_bodies.py");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("OK "), std::string::npos) << result.output;
}

TEST_F(UPnPControlPoint, DiscoversBrowsesAndPlays) {
    qwtest::CommandResult result = controlPoint("upnp_control_point.py");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("OK 4 songs"), std::string::npos) << result.output;
}

// What a control point holds stays true: subscriptions, connections it keeps,
// IDs across a reload and a restart, the device across a restart; the IDs of
// what a refresh took away name nothing.
TEST_F(UPnPControlPoint, WhatItHoldsStaysTrue) {
    qwtest::CommandResult result = controlPoint("upnp_held_ids.py");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("OK "), std::string::npos) << result.output;
}

// The file of IDs held across restarts is written anew without the lines
// that name nothing, and the program killed while it writes loses none.
TEST_F(UPnPControlPoint, HeldIdsSurviveAKillWhileTheirFileIsWrittenAnew) {
    qwtest::CommandResult result = controlPoint("upnp_held_ids_file.py");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("OK "), std::string::npos) << result.output;
}

// The IDs a reply gives are on the disk before it: killed right after it,
// the program answers them once started again. A file of IDs that cannot
// be written (a folder, read-only, a full file system) turns no client away,
// is said once in the log, and keeps the IDs once it is writable again.
TEST_F(UPnPControlPoint, HeldIdsAreKeptBeforeTheReplyAndNeverTurnClientsAway) {
    qwtest::CommandResult result = controlPoint("upnp_held_ids_kept.py");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("OK "), std::string::npos) << result.output;
}

// A renderer resuming a queue it took from mixes: after a restart each song
// it held names the same song under the same Mix and streams, whatever the
// reopened mix picks; a song whose file went names nothing. Enough songs
// that a mix leaves some out.
TEST_F(UPnPControlPoint, SongsHeldFromMixesStayTheirs) {
    std::vector<servertest::SongToMake> more;
    const char* const artists[] = {"Ada Drone", "Brook Static", "Cora Wave"};
    const char* const albums[] = {"Tones", "Weather", "Shapes", "Bells"};
    for (int k = 1; k <= 26; ++k) {
        const std::string title = "Tone " + std::to_string(k);
        const std::string synth = (k % 3 == 0 ? "square " : k % 3 == 1 ? "sine " : "sawtooth ") +
                                  std::to_string(90 + 45 * k) + " vol 0.3";
        more.push_back({title + ".mp3", title, artists[k % 3], albums[k % 4], synth, k % 2 ? "Folk" : "Electronic"});
    }
    ASSERT_EQ(servertest::makeSongs(music, more, 3), "");
    qwtest::CommandResult result = controlPoint("upnp_held_mix_songs.py");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("OK "), std::string::npos) << result.output;
}

}  // namespace
