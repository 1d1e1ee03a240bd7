// Writes the server's user may not make: the count stays what the command
// answers, and a second line of the reply, and the log, say why nothing was
// written. Root writes every file, so as root the server runs as nobody, as
// a server usually does, and the locked folder stays root's.
#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LoopbackHttp.h"

using namespace servertest;

namespace {

namespace fs = std::filesystem;

std::string userName(uid_t user) {
    const passwd* entry = getpwuid(user);
    return entry != nullptr ? entry->pw_name : std::to_string(user);
}

TEST(ServerWriteRefusals, AWriteTheServersUserMayNotMakeSaysWhy) {
    ServerFolders folders;
    const std::string locked = fs::canonical(folders.root()).string() + "/locked";
    ASSERT_EQ(makeSongs(locked, {sixSongs()[0], sixSongs()[1]}), "");
    const std::string inFolder = locked + "/" + sixSongs()[0].file;   // may be written, its folder not
    const std::string fileToo = locked + "/" + sixSongs()[1].file;    // may not be written either
    const std::string playlists = folders.home() + "/playlists";
    fs::create_directories(playlists);
    const int port = freePort();
    folders.writeSettings(testSettings(port, qwtest::closedPort()));

    const std::string user = userName(geteuid() == 0 ? 65534 : geteuid());
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(playlists.c_str(), 0555), 0);
    ASSERT_EQ(chmod(fileToo.c_str(), 0444), 0);
    std::unique_ptr<ServerRun> started = startAsAUser(folders, {locked, fileToo, playlists});
    ASSERT_NE(started, nullptr);
    ServerRun& run = *started;
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    auto settled = [port] { return settledPage(port, 300); };
    ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(locked)).status(), "HTTP/1.0 302 Found");
    ASSERT_EQ(counter(settled(), "Songs"), "2");
    get(port, "/server/validate?action=Start+Validation");
    ASSERT_EQ(counter(settled(), "Ready to mix"), "2");
    const std::string before = readText(inFolder) + readText(fileToo);

    const std::string folderLine = "Not written: " + inFolder + ": the server's user (" + user +
                                   ") may not write its folder " + locked +
                                   ", where a save writes the new file: Permission denied.\n";
    const std::string fileLine =
        "Not written: " + fileToo + ": the server's user (" + user + ") may not write the file: Permission denied.\n";
    EXPECT_EQ(get(port, "/api/setLyrics?lyrics=la&song=" + URLEncode(inFolder)).body, "0\n" + folderLine);
    EXPECT_EQ(get(port, "/api/setLyrics?lyrics=la&song=" + URLEncode(fileToo) + "&song=" + URLEncode(inFolder) +
                            "&song=%2Fnosuch.mp3")
                  .body,
              "0\n" + fileLine + folderLine);
    EXPECT_EQ(readText(inFolder) + readText(fileToo), before);
    // A rating lives in the library, not the file: it is kept.
    EXPECT_EQ(get(port, "/api/setRating?rating=4&song=" + URLEncode(fileToo)).body, "1\n");
    EXPECT_EQ(get(port, "/api/getRating?song=" + URLEncode(fileToo)).body, "4\n");

    // A playlist file saved where the server's user may not write, or named
    // where it may not go.
    ASSERT_EQ(get(port, "/api/mix?store&size=2&song=" + URLEncode(inFolder)).status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(get(port, "/api/save?file=party.m3u").body,
              "0\nNot written: \"party.m3u\": the server's user (" + user + ") may not write its folder " + playlists +
                  ", where a save writes the new file: Permission denied.\n");
    EXPECT_EQ(get(port, "/api/save?file=..%2Fparty.m3u").body,
              "0\nNot written: \"../party.m3u\": a playlist file is a plain name ending in .m3u, saved as a new or "
              "ordinary file of the playlists folder.\n");
    EXPECT_FALSE(fs::exists(playlists + "/party.m3u"));

    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
    const std::string log = readText(folders.home() + "/log.txt");
    EXPECT_NE(log.find("setLyrics: " + folderLine.substr(0, folderLine.size() - 1)), std::string::npos) << log;
    EXPECT_NE(log.find("setLyrics: " + fileLine.substr(0, fileLine.size() - 1)), std::string::npos) << log;
    chmod(locked.c_str(), 0755);
    chmod(playlists.c_str(), 0755);
}

}  // namespace
