// Every file the program reads, made in turn each thing that is no regular
// file (a named pipe, a link to /dev/zero, a folder, a socket, a link to
// nothing): the program names the file and what it is, answers every other
// request meanwhile, and a stop still ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/OddFiles.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

const std::string someSong = "01 Low Hum.mp3";

// One file the program reads, where it stands and how the program comes to
// read it; the refusal shows in the log, on the console or in a reply.
struct ReadFileRow {
    const char* what;
    std::function<std::string(const ServerFolders&)> path;
    // The kinds (by OddFile name) whose refusal the program names; any other
    // kind it passes over as no file yet, or refuses in other words.
    std::set<std::string> named;
};

std::set<std::string> everyKind() {
    std::set<std::string> names;
    for (const qwtest::OddFile& odd : qwtest::oddFiles()) names.insert(odd.name);
    return names;
}

std::string music(const ServerFolders& folders) { return folders.file("music"); }

const std::vector<ReadFileRow>& readFiles() {
    static const std::vector<ReadFileRow> rows = {
        {"the recipes", [](const ServerFolders& f) { return f.home() + "/recipes.xml"; }, everyKind()},
        {"the power words", [](const ServerFolders& f) { return f.home() + "/powerwords.txt"; }, everyKind()},
        {"the UPnP device's UUID", [](const ServerFolders& f) { return f.home() + "/upnpuuid.txt"; }, everyKind()},
        // A folder or a link to nothing is no file yet; the IDs are written through the link.
        {"the UPnP object IDs held", [](const ServerFolders& f) { return f.home() + "/upnpids.txt"; },
         {"a named pipe", "a link to /dev/zero", "a socket"}},
        {"a skin's settings", [](const ServerFolders& f) { return f.install() + "/skins/blue/config.txt"; },
         everyKind()},
        {"a mood", [](const ServerFolders& f) { return f.home() + "/moods/odd.m3u"; },
         // A folder is no mood: none by that name is offered.
         {"a named pipe", "a link to /dev/zero", "a socket", "a link to nothing"}},
        // A folder of that name is walked as a folder.
        {"a playlist file added", [](const ServerFolders& f) { return music(f) + "/odd.m3u"; },
         {"a named pipe", "a link to /dev/zero", "a socket", "a link to nothing"}},
        {"a library playlist refreshed", [](const ServerFolders& f) { return music(f) + "/kept.m3u"; },
         // Gone is gone: a link to nothing is a playlist whose file was deleted.
         {"a named pipe", "a link to /dev/zero", "a folder", "a socket"}},
    };
    return rows;
}

// Whether the program answers a plain request at once.
void expectAnswered(const TestServer& server, const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(server.get("/api/getSongCount").status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(server.get("/api/songs").status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(server.get("/webui/top?player=blue").status(), "HTTP/1.0 200 OK");
}

}  // namespace

TEST(ServerOddFiles, EveryFileReadThatIsNoRegularFileIsNamedAndNothingWaits) {
    qwtest::TempDir made;
    ASSERT_EQ(makeSongs(made.file("music"), {sixSongs()[0]}, 2), "");
    for (const qwtest::OddFile& odd : qwtest::oddFiles()) {
        SCOPED_TRACE(odd.name);
        ServerFolders folders;
        folders.installMediaServices();
        fs::copy(made.file("music"), music(folders), fs::copy_options::recursive);
        fs::create_directories(folders.home() + "/moods");
        qwtest::writeFile(music(folders) + "/kept.m3u", someSong + "\n");
        // Older than whatever takes its place, so the refresh reads that.
        fs::last_write_time(music(folders) + "/kept.m3u", fs::file_time_type::clock::now() - std::chrono::hours(1));
        for (const ReadFileRow& row : readFiles())
            if (row.what != std::string("a library playlist refreshed")) {
                fs::remove(row.path(folders));
                odd.make(row.path(folders));
            }

        TestServer server(folders, "upnp=1\nssdpaddress=127.0.0.1\n");
        ASSERT_TRUE(server.listening) << server.run->errors();
        expectAnswered(server, "after the start");

        // The music and its playlist, then the playlist replaced before a refresh.
        const std::string kept = music(folders) + "/kept.m3u";
        for (const std::string& path : {music(folders), kept}) {
            EXPECT_EQ(server.get("/server/add?root=" + URLEncode(path)).status(), "HTTP/1.0 302 Found");
            ASSERT_FALSE(settledPage(server).empty());
        }
        EXPECT_EQ(server.get("/api/getSongCount").body, "1\n");
        ASSERT_EQ(lines(server.get("/api/playlists").body), std::vector<std::string>{"kept"});
        fs::remove(kept);
        odd.make(kept);
        EXPECT_EQ(server.get("/server/refresh").status(), "HTTP/1.0 302 Found");
        ASSERT_FALSE(settledPage(server).empty());
        expectAnswered(server, "after the refresh");

        const std::string added = music(folders) + "/odd.m3u";
        EXPECT_EQ(server.get("/server/add?root=" + URLEncode(added)).status(), "HTTP/1.0 302 Found");
        expectAnswered(server, "while the playlist is added");
        const std::string page = settledPage(server);
        const std::string told = odd.name == std::string("a folder")
                                     ? added + " holds no music that is not in the library already."
                                     : added + ": " + odd.told + ".";
        EXPECT_NE(page.find(stringToHTML(("Nothing was added: " + told).c_str())), std::string::npos) << page;

        const Reply mood = server.get("/api/mix?mood=odd");
        if (odd.name == std::string("a folder")) {
            EXPECT_EQ(mood.status(), "HTTP/1.0 404 Not Found") << mood.body;
        } else {
            EXPECT_EQ(mood.status(), "HTTP/1.0 409 Conflict") << mood.body;
            EXPECT_NE(mood.body.find(folders.home() + "/moods/odd.m3u: " + odd.told), std::string::npos) << mood.body;
        }
        EXPECT_EQ(server.get("/webui/top?player=blue").status(), "HTTP/1.0 200 OK");
        expectAnswered(server, "after the mix and the web remote");

        const auto asked = std::chrono::steady_clock::now();
        const Exit stop = runToEnd(folders, {"-home", folders.install(), "stop"});
        EXPECT_EQ(stop.status, 0) << stop.out << stop.err;
        const Exit ended = server.run->finish();
        // Kept in the test's report, not judged: a loaded machine decides it.
        RecordProperty(std::string("stopMilliseconds ") + odd.name,
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - asked)
                                            .count()));
        EXPECT_EQ(ended.status, 0) << ended.err;

        const std::string said = readText(folders.home() + "/log.txt") + ended.out + ended.err;
        EXPECT_EQ(said.find("still open after the stop's grace"), std::string::npos) << said;
        for (const ReadFileRow& row : readFiles()) {
            if (row.named.count(odd.name) == 0) continue;
            EXPECT_NE(said.find(row.path(folders) + ": " + odd.told), std::string::npos)
                << row.what << " is not named:\n" << said;
        }
        // Nothing was made at a link to nothing's target.
        if (odd.name == std::string("a link to nothing")) {
            for (const char* name : {"/recipes.xml.gone", "/powerwords.txt.gone", "/upnpuuid.txt.gone"})
                EXPECT_FALSE(fs::exists(folders.home() + name)) << name;
        }
    }
}

// A settings file that cannot be read ends the start and a stop with status
// 1, naming it; a link to nothing is refused, never written through.
TEST(ServerOddFiles, ASettingsFileThatIsNoRegularFileEndsTheStart) {
    for (const qwtest::OddFile& odd : qwtest::oddFiles()) {
        SCOPED_TRACE(odd.name);
        ServerFolders folders;
        odd.make(folders.settings());
        for (const char* command : {"start", "stop"}) {
            const Exit run = runToEnd(folders, {"-home", folders.install(), command});
            EXPECT_EQ(run.status, 1) << command << run.out << run.err;
            EXPECT_NE(run.err.find("the settings file " + folders.settings() + " cannot be read: " + odd.told),
                      std::string::npos)
                << command << run.err;
        }
        EXPECT_FALSE(fs::exists(folders.settings() + ".gone"));
        EXPECT_FALSE(fs::exists(folders.cache()));
    }
}

// M3U files as players write them: a byte-order mark before the first
// entry, CR LF line ends, and a NUL inside a line, which makes that line
// name nothing (never the path before the NUL). Each door that reads a
// playlist file reads it alike.
TEST(ServerOddFiles, PlaylistFilesAreReadWholeLineByLine) {
    ServerFolders folders;
    const std::string songs = folders.file("music");
    ASSERT_EQ(makeSongs(songs, {sixSongs()[0], sixSongs()[1]}, 2), "");
    const std::string low = songs + "/" + sixSongs()[0].file;
    const std::string high = songs + "/" + sixSongs()[1].file;
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(server.get("/server/add?root=" + URLEncode(songs)).status(), "HTTP/1.0 302 Found");
    ASSERT_FALSE(settledPage(server).empty());
    ASSERT_EQ(server.get("/api/getSongCount").body, "2\n");

    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> songs;  // what the playlist holds, in order
    };
    const Case cases[] = {
        {"a byte-order mark, CR LF", "\xEF\xBB\xBF" + low + "\r\n" + high + "\r\n", {low, high}},
        {"a byte-order mark before a relative entry", "\xEF\xBB\xBF" + sixSongs()[1].file + "\n", {high}},
        {"a byte-order mark before #EXTM3U", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:2,Low\r\n" + low + "\r\n", {low}},
        {"a NUL after a song's path", low + "\0junk\n"s + high + "\n", {high}},
        {"a NUL alone", low + "\0\n"s, {}},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "list" + std::to_string(++made);
        const std::string path = songs + "/" + name + ".m3u";
        qwtest::writeFile(path, c.bytes);

        // Read by a mix of the file, which names the first seed it read
        // (none is analysed, so the mix goes no further).
        const Reply mixed = server.get("/api/mix?size=10&playlist=" + URLEncode(path));
        if (c.songs.empty()) {
            EXPECT_EQ(mixed.status(), "HTTP/1.0 404 Not Found") << mixed.body;
            EXPECT_NE(mixed.body.find("holds no song of the library"), std::string::npos) << mixed.body;
        } else {
            EXPECT_EQ(mixed.status(), "HTTP/1.0 409 Conflict") << mixed.body;
            EXPECT_NE(mixed.body.find("The seed \"" + c.songs.front() + "\" is not analysed yet"), std::string::npos)
                << mixed.body;
        }

        // Added to the library, and listed.
        EXPECT_EQ(server.get("/server/add?root=" + URLEncode(path)).status(), "HTTP/1.0 302 Found");
        ASSERT_FALSE(settledPage(server).empty());
        const Reply listed = server.get("/api/getPlaylist?name=" + name);
        EXPECT_EQ(listed.status(), "HTTP/1.0 200 OK") << listed.body;
        EXPECT_EQ(lines(listed.body), c.songs);
    }
    EXPECT_EQ(server.shutdown().status, 0);
}
