// The running server against Chromium that reaches it by this machine's host
// name, where the browser sends no fetch metadata: a page of another site
// tries every change of /api, /server and /webui by every means a page has,
// with no referrer, and nothing changes (files, settings, library, playlists,
// the remote, the server itself); then the server's own pages, at the same
// name, change what they should. The browser's side is in
// tests/browser/othersite.mjs and tests/browser/serverpages.mjs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

// A hash in place of the bytes, so that two states compare as short text. std::hash need only
// agree with itself within one run of the program, which is enough here because both states are
// taken in the same process; the value must not be stored or compared with a constant.
std::string digest(const std::string& path) {
    return std::to_string(std::hash<std::string>{}(readText(path)));
}

// The files of a folder, each with a digest of its bytes.
std::string folderContents(const std::string& folder) {
    std::string contents;
    // A missing folder gives "(none)" and an empty one gives an empty string, so the mere creation
    // of the folder shows as a difference. The iterator below would throw on a missing folder.
    if (!fs::exists(folder)) return "(none)\n";
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    // Directory iteration has no set order; without the sort, two equal folders could give
    // different text.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) contents += name + " " + digest(name) + "\n";
    return contents;
}

// SetUp prepares the folders but starts no server, so base(), body() and state() may be called
// only once the test has filled the server pointer.
class ServerCrossSiteBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(analysisProgram().empty()) << "the analysis program tvlcore is built with the tests";
        // The six songs here become the library. The one song in the other folder stays out of it
        // until the last part of the test, so a count of 7 before then means that a request got
        // through.
        music = folders.file("music");
        more = folders.file("more");
        ASSERT_EQ(makeSongs(music, sixSongs()), "");
        ASSERT_EQ(makeSongs(more, {{"07 Chirp.mp3", "Chirp", "Dee Sweep", "Sweeps", "sine 300-3000"}}), "");
        fs::copy(std::string(QW_BINARY_DIR) + "/skins", folders.install() + "/skins", fs::copy_options::recursive);
        song = URLEncode(music + "/02 High Whistle.mp3");
    }

    std::string base() const { return httptest::baseByHostName(server->port); }
    // Drops the status line; a caller that must tell a refusal from an answer uses get() itself.
    std::string body(const std::string& target) const { return server->get(target).body; }

    // Everything a change could touch, read by a program.
    std::string state() const {
        // Settings go in as plain text, so that a failed comparison shows which one changed; the
        // cache is only hashed.
        std::string seen = folderContents(music) + folderContents(more) + folderContents(folders.home() + "/playlists") +
                           "settings\n" + readText(folders.settings()) + "cache " + digest(folders.cache()) + "\n";
        const std::string page = body("/server");
        seen += "songs " + counter(page, "Songs") + " ready " + counter(page, "Ready to mix") + "\n";
        // These reads ask the running server, which also catches a change held in memory and not
        // yet on disk. A target belongs here only if reading it twice gives the same answer, since
        // state() is compared with an earlier call of itself.
        for (const std::string& read :
             std::vector<std::string>{"/api/version", "/api/getSongCount", "/api/getRating?song=" + song, "/api/getPlayCount?song=" + song,
              "/api/getLastPlayed?song=" + song, "/api/getLyrics?song=" + song, "/api/getSongField?key=k&song=" + song,
              "/api/getArtistField?key=k&artist=Ada%20Drone", "/api/getAlbumField?key=k&album=Tones",
              "/api/getPlaylistField?key=k&playlist=Party", "/api/playlists", "/api/getPlaylist?name=Party",
              "/api/getPlaylist?stored", "/api/getCurrentMixSize", "/api/getCurrentMixStyle", "/api/analysis"})
            seen += read + ": " + body(read) + "\n";
        return seen;
    }

    // Declared before the server, so it is destroyed after it: members go in reverse order.
    ServerFolders folders;
    std::unique_ptr<TestServer> server;
    std::string music;
    std::string more;
    std::string song;
};

TEST_F(ServerCrossSiteBrowser, AnotherSitesPageChangesNothingAndTheServersOwnPagesWork) {
    server = std::make_unique<TestServer>(folders, "", std::vector<std::string>{"start", "-pardove"});
    ASSERT_TRUE(server->listening) << server->run->errors();
    server->get("/server/add?root=" + URLEncode(music));
    ASSERT_EQ(counter(settledPage(*server), "Songs"), "6");
    server->get("/server/validate?action=Start+Validation");
    ASSERT_EQ(counter(settledPage(*server, 300), "Ready to mix"), "6");
    // A stored playlist, a saved playlist file and a current mix, all of
    // which other sites' requests would change.
    ASSERT_EQ(server->get("/api/mix?store&song=" + song).status(), "HTTP/1.0 200 OK");
    ASSERT_EQ(body("/api/save?playlist=Party"), "1\n");
    ASSERT_EQ(server->get("/api/save?file=party.m3u").status(), "HTTP/1.0 200 OK");
    // Seeded from another song than the mix saved as Party, so a select of Party that got through
    // would replace the current mix and show in state().
    ASSERT_EQ(server->get("/api/mix?store&song=" + URLEncode(music + "/05 Pulse.mp3")).status(), "HTTP/1.0 200 OK");
    // The remote's cursor on its third entry.
    for (const char* command : {"top", "down", "down"})
        ASSERT_EQ(server->get(std::string("/webui/") + command + "?player=blue").status(), "HTTP/1.0 200 OK");
    // The cache file is hashed by state(), so pending changes are written first; a later write of
    // them would otherwise look like a change made by the other site.
    ASSERT_EQ(body("/api/flush"), "1\n");
    const std::string before = state();

    const std::string other = URLEncode(music + "/05 Pulse.mp3");
    // One target to a line once written to the file, so no entry may hold a raw line break. The
    // values differ from what the setup left where they can: a play count of 99, for example,
    // would come back from getPlayCount.
    std::vector<std::string> changes = {
        "/api/setRating?rating=5&song=" + song,
        "/api/setSongRating?rating=5&song=" + song,
        "/api/setPlayCount?count=99&song=" + song,
        "/api/incrementPlayCount?song=" + song,
        "/api/setLastPlayed?time=1234567&song=" + song,
        "/api/setLyrics?lyrics=other%20site&song=" + song,
        "/api/setSongField?key=k&value=other&song=" + song,
        "/api/setArtistField?key=k&value=other&artist=Ada%20Drone",
        "/api/setAlbumField?key=k&value=other&album=Tones",
        "/api/setPlaylistField?key=k&value=other&playlist=Party",
        "/api/mix?store&song=" + song,
        "/api/replace?song=" + other,
        "/api/moreLike?song=" + URLEncode(music + "/03 Rain.mp3"),
        "/api/lessLike?song=" + URLEncode(music + "/04 Surf.mp3"),
        "/api/save?playlist=Party",
        "/api/save?playlist=Other",
        "/api/save?file=party.m3u",
        "/api/select?playlist=Party",
        "/api/duplicates",
        "/api/flush",
        "/api/player?play",
        "/api/player?volume=30",
        "/api/setTarget?target=Kitchen",
        "/api/analysis?threads=3",
        "/api/analysis?start=start",
        "/api/analysis?stop=stop",
        "/api/hello?user=x&port=1",
        "/api/goodbye?user=x&port=1",
        "/api/send?data=qwlib",
        "/server/add?root=" + URLEncode(more),
        "/server/refresh",
        "/server/validate?action=Start+Validation",
        "/server/validate?action=Stop+Validation",
        "/server/cancel",
        "/server/reload",
        "/server/updateProcessorUse?use=0",
        "/server/updateMixSettings?style=3&variety=4&size=5&type=0&seed=on",
        "/server/updateServerSettings?proxy=on&host=evil.example&port=8080",
        "/webui/top?player=blue",
        "/webui/up?player=blue",
        "/webui/down?player=blue",
        "/webui/left?player=blue",
        "/webui/right?player=blue",
        "/webui/select?player=blue",
        "/webui/mix?player=blue",
        "/webui/play?player=blue",
        "/webui/program?player=blue&song=" + song,
        "/api/shutdown",
        "/shutdown",
    };
    const std::string targets = folders.file("targets.txt");
    {
        // The block closes the stream, and so flushes it, before the browser script reads the
        // list.
        std::ofstream out(targets);
        for (const std::string& change : changes) out << change << "\n";
    }
    qwtest::CommandResult attacked =
        qwtest::run("/usr/bin/node " QW_SOURCE_DIR "/tests/browser/othersite.mjs " + base() + " " + targets + " 2>&1");
    EXPECT_EQ(attacked.exitCode, 0) << attacked.output;
    // The summary is checked besides the exit code, so a script that stops early with 0 still
    // fails. The comma and space matter: "3 passed, 10 failed" does not match.
    EXPECT_NE(attacked.output.find(" passed, 0 failed"), std::string::npos) << attacked.output;
    // Anything a refused request might have started has ended by now.
    settledPage(*server);
    // Taken before the cursor is moved below. The cursor is not part of state(): top, down, down
    // left it on the third entry, so one up must reach the second, and a stray down would make it
    // land on the third.
    EXPECT_EQ(state(), before);
    // The remote's cursor moves on from where it was left.
    EXPECT_NE(body("/webui/up?player=blue").find("CLASS=selected>Playlists</TD>"), std::string::npos);

    // Runs after the comparison because these pages do change the library and the settings.
    qwtest::CommandResult used =
        qwtest::run("/usr/bin/node " QW_SOURCE_DIR "/tests/browser/serverpages.mjs " + base() + " " + more + " 2>&1");
    EXPECT_EQ(used.exitCode, 0) << used.output;
    EXPECT_NE(used.output.find(" passed, 0 failed"), std::string::npos) << used.output;
    // Six songs plus the one in the second folder.
    EXPECT_EQ(counter(settledPage(*server), "Songs"), "7");
    const std::string settings = readText(folders.settings());
    // The closing space keeps a value such as 170 from matching, as the line break does for the
    // user name below.
    EXPECT_NE(settings.find("mixsize=17 "), std::string::npos) << settings;
    EXPECT_NE(settings.find("user=pageuser\n"), std::string::npos) << settings;
    EXPECT_EQ(server->shutdown().status, 0);
}

}  // namespace
