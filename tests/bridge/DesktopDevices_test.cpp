// The desktop client's devices, driven from a real JVM: a folder becomes a
// disk device, songs made by lame, oggenc and flac and a playlist are
// published to it, and the devices are closed, found again and forgotten.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "JavaHarness.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"

namespace {

using qwtest::shellQuoted;
namespace fs = std::filesystem;

TEST(DesktopDevices, JavaClientPublishesToAFolderDeviceAndFindsItAgain) {
    qwtest::TempDir dir;
    const std::string music = dir.file("music");
    musicfiles::makeMp3(music + "/a.mp3", {"Tone A", "Ann", "First", "Rock", "", "1", ""}, 440);
    musicfiles::makeOgg(music + "/b.ogg", {"Ogg Song", "Bea", "Second", "Jazz", "", "2", ""}, 550);
    musicfiles::makeFlac(music + "/c.flac", {"Flac Song", "Cid", "Third", "Jazz", "", "3", ""}, 660);
    fs::create_directories(dir.file("player"));

    const std::string arguments = shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path()) + " " +
                                  shellQuoted(dir.file("devices"));
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand("DeviceHarness", arguments)));

    // The copies on the device are the files themselves.
    EXPECT_EQ(qwtest::readFile(dir.file("player/Music/Ann/First/01 - Tone A.mp3")), qwtest::readFile(music + "/a.mp3"));
    EXPECT_EQ(qwtest::readFile(dir.file("player/Music/Bea/Second/02 - Ogg Song.ogg")),
              qwtest::readFile(music + "/b.ogg"));
    EXPECT_EQ(qwtest::readFile(dir.file("player/Music/Cid/Third/03 - Flac Song.flac")),
              qwtest::readFile(music + "/c.flac"));
    EXPECT_EQ(qwtest::readFile(dir.file("copies/Ann/Tone A.mp3")), qwtest::readFile(music + "/a.mp3"));
    EXPECT_TRUE(fs::is_empty(dir.file("devices")));
}

// Runs a device harness over a scratch folder holding two songs (an MP3 by
// lame, an Ogg Vorbis file by oggenc) and an empty player folder.
void runOverTwoSongs(const char* harness) {
    qwtest::TempDir dir;
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"Tone A", "Ann", "First", "Rock", "", "1", ""}, 440);
    musicfiles::makeOgg(dir.file("music/b.ogg"), {"Ogg Song", "Bea", "Second", "Jazz", "", "2", ""}, 550);
    fs::create_directories(dir.file("player"));
    const std::string arguments = shellQuoted(dir.file("library.qwlib")) + " " + shellQuoted(dir.path()) + " " +
                                  shellQuoted(dir.file("devices"));
    qwtest::expectCleanRun(qwtest::run(qwtest::javaHarnessCommand(harness, arguments)));
}

// The client's peers of a device's songs, albums, artists, genres and
// library, and of the device itself, are let go with the device.
TEST(DesktopDevices, PeersOfAClosedDeviceAreCollected) { runOverTwoSongs("DevicePeersHarness"); }

// A folder opened as a device twice is one device, a closed device takes
// no song (it used to copy it into the main library instead), and a later
// publish into a folder removes what a killed publish left there.
TEST(DesktopDevices, AFolderIsOneDeviceAndAClosedOneTakesNothing) { runOverTwoSongs("DeviceReopenHarness"); }

}  // namespace
