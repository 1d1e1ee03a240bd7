// The server program keeps each song with its file: files swapped or
// rewritten within one second are told apart by their size, their time to
// the nanosecond and their inode, so that after a refresh /api, UPnP and
// TiVo each name and stream the file at a path as it stands; and a TiVo
// number names the song it was handed for (or nothing) across a rename, a
// new file at the old path and a reload. UPnP and TiVo answer in a network
// of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/MediaListings.h"
#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PrivateNetwork.h"

using namespace servertest;

namespace {

// Every file the test makes has its time in this second.
constexpr time_t fileSecond = 1700000000;

void setTimeInTheSecond(const std::string& path, long nanoseconds) {
    const struct timespec times[2] = {{fileSecond, nanoseconds}, {fileSecond, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ServerSongFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(qwtest::enterPrivateNetwork(), ""); }

    void SetUp() override { folders.installMediaServices(); }

    // The songs of the music folder, once the add has ended.
    bool add(const TestServer& server) {
        get(server.port, "/server/add?root=" + URLEncode(music));
        return !settledPage(server).empty();
    }

    ServerFolders folders;
    const std::string music = folders.file("music");
};

// What the library says of the song at a path: its title, and its rating.
std::string apiTitle(int port, const std::string& path) {
    const std::string record = get(port, "/api/getSong?song=" + URLEncode(path)).body;
    return between(record, "name ", "\n");
}

std::string apiRating(int port, const std::string& path) {
    return get(port, "/api/getRating?song=" + URLEncode(path)).body;
}

// Two pairs of files swap names, two files are rewritten in place and one
// is replaced by a file written beside it, all within the second their
// songs were read in: after a refresh, the song at each path is the file
// there, by /api, UPnP and TiVo alike, and a swapped file's rating went
// with it.
TEST_F(ServerSongFiles, FilesSwappedOrRewrittenWithinASecondAreNamedAndStreamedAsTheyStand) {
    struct Made {
        std::string file;
        std::string title;
        int seconds;
        const char* synth;
    };
    // Titles of one length: a pair of one length of sound is of one size.
    const std::vector<Made> made = {
        {"01 Ember.mp3", "T00450 Ember", 2, "sine 440"},   {"02 Flint.mp3", "T00451 Flint", 2, "sine 660"},
        {"03 Cedar.mp3", "T00452 Cedar", 2, "sine 550"},   {"04 Dunes.mp3", "T00453 Dunes", 3, "sine 770"},
        {"05 Grove.mp3", "T00454 Grove", 2, "sine 330"},   {"06 Heath.mp3", "T00455 Heath", 2, "sine 880"},
        {"07 Inlet.mp3", "T00456 Inlet", 2, "sine 990"},
    };
    std::vector<SongToMake> songs;
    for (const Made& song : made) songs.push_back({song.file, song.title, "Ada Drone", "Ember Album", song.synth});
    // The new contents, made aside.
    const std::string aside = folders.file("aside");
    ASSERT_EQ(makeSongs(aside, {{"grove.mp3", "T00464 Gleam", "Ada Drone", "Ember Album", "sine 300"},
                                {"heath.mp3", "T00465 Haven", "Ada Drone", "Ember Album", "sine 800"},
                                {"inlet.mp3", "T00466 Islet", "Ada Drone", "Ember Album", "sine 900"}},
                        2),
              "");
    ASSERT_EQ(makeSongs(aside, {{"heath long.mp3", "T00475 Haven", "Ada Drone", "Ember Album", "sine 800"}}, 3), "");
    for (const Made& song : made) ASSERT_EQ(makeSongs(music, {songs[&song - made.data()]}, song.seconds), "");
    const auto at = [&](const std::string& name) { return music + "/" + name; };
    ASSERT_EQ(fs::file_size(at("01 Ember.mp3")), fs::file_size(at("02 Flint.mp3")));
    ASSERT_NE(fs::file_size(at("03 Cedar.mp3")), fs::file_size(at("04 Dunes.mp3")));
    ASSERT_EQ(fs::file_size(at("05 Grove.mp3")), fs::file_size(aside + "/grove.mp3"));
    ASSERT_NE(fs::file_size(at("06 Heath.mp3")), fs::file_size(aside + "/heath long.mp3"));
    ASSERT_EQ(fs::file_size(at("07 Inlet.mp3")), fs::file_size(aside + "/inlet.mp3"));
    for (size_t i = 0; i < made.size(); ++i) setTimeInTheSecond(at(made[i].file), static_cast<long>(100 * (i + 1)));

    TestServer server(folders, "upnp=1\ntivo=1\nssdpaddress=127.0.0.1\n", {"-remoteaccess", "start"});
    ASSERT_TRUE(server.listening) << server.run->errors();
    const int port = server.port;
    ASSERT_TRUE(add(server));
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_EQ(apiTitle(port, at(made[i].file)), made[i].title);
        get(port, "/api/setRating?rating=" + std::to_string(i % 5 + 1) + "&song=" + URLEncode(at(made[i].file)));
    }
    ASSERT_EQ(apiRating(port, at("01 Ember.mp3")), "1\n");

    const auto swap = [&](const std::string& a, const std::string& b) {
        fs::rename(at(a), at("swapping.mp3"));
        fs::rename(at(b), at(a));
        fs::rename(at("swapping.mp3"), at(b));
    };
    // Written over in place, the inode kept; or written beside and renamed over it.
    const auto rewrite = [&](const std::string& name, const std::string& from, long nanoseconds) {
        std::ofstream(at(name), std::ios::binary | std::ios::in | std::ios::trunc) << readText(aside + "/" + from);
        setTimeInTheSecond(at(name), nanoseconds);
    };
    swap("01 Ember.mp3", "02 Flint.mp3");
    swap("03 Cedar.mp3", "04 Dunes.mp3");
    rewrite("05 Grove.mp3", "grove.mp3", 5000);
    rewrite("06 Heath.mp3", "heath long.mp3", 6000);
    setTimeInTheSecond(aside + "/inlet.mp3", 700);
    fs::rename(aside + "/inlet.mp3", at("07 Inlet.mp3"));
    ASSERT_EQ(get(port, "/server/refresh").status(), "HTTP/1.0 302 Found");
    ASSERT_FALSE(settledPage(server).empty());

    // Each path's title now, and the rating that went with its file.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"01 Ember.mp3", {"T00451 Flint", "2\n"}}, {"02 Flint.mp3", {"T00450 Ember", "1\n"}},
        {"03 Cedar.mp3", {"T00453 Dunes", "4\n"}}, {"04 Dunes.mp3", {"T00452 Cedar", "3\n"}},
        {"05 Grove.mp3", {"T00464 Gleam", "5\n"}}, {"06 Heath.mp3", {"T00475 Haven", "1\n"}},
        {"07 Inlet.mp3", {"T00466 Islet", "2\n"}},
    };
    std::map<std::string, std::string> fileOfTitle;
    for (const auto& [name, standing] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(apiTitle(port, at(name)), standing.first);
        EXPECT_EQ(apiRating(port, at(name)), standing.second);
        EXPECT_TRUE(streamed(port, "/api/getAudio?song=" + URLEncode(at(name))) == readText(at(name)));
        fileOfTitle[standing.first] = at(name);
    }
    for (const auto& [client, listed] : {std::make_pair("UPnP", upnpSongs(port)), std::make_pair("TiVo", tivoSongs(port))}) {
        SCOPED_TRACE(client);
        std::map<std::string, std::string> titles;
        for (const Listed& song : listed) titles[song.title] = song.address;
        EXPECT_EQ(titles.size(), expected.size());
        for (const auto& [title, file] : fileOfTitle) {
            SCOPED_TRACE(title);
            ASSERT_EQ(titles.count(title), 1u);
            EXPECT_TRUE(streamed(port, titles[title]) == readText(file)) << titles[title] << " streams another file";
        }
    }
    const Exit exit = server.shutdown();
    EXPECT_EQ(exit.status, 0) << exit.err;
}

// A TiVo number handed out for a song names that song wherever its file
// goes: renamed and followed by a refresh, with a new file added at the old
// path, and after a reload.
TEST_F(ServerSongFiles, ATiVoNumberNamesItsSongAcrossARenameANewFileAtItsOldPathAndAReload) {
    ASSERT_EQ(makeSongs(music, {{"10 Seed.mp3", "T00700 Seed", "Ada Drone", "Ember Album", "sine 440"},
                                {"11 Stone.mp3", "T00701 Stone", "Ada Drone", "Ember Album", "sine 660"}},
                        2),
              "");
    TestServer server(folders, "tivo=1\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    const int port = server.port;
    ASSERT_TRUE(add(server));
    std::string held;
    for (const Listed& song : tivoSongs(port))
        if (song.title == "T00700 Seed") held = song.address;
    ASSERT_NE(held.find("%2FSong%2F"), std::string::npos) << held;
    const std::string item = "/TiVoConnect?Command=QueryItem&Url=" + held.substr(held.find("Container=") + 10);
    ASSERT_EQ(between(get(port, item).body, "<SongTitle>", "</SongTitle>"), "T00700 Seed");

    const std::string moved = music + "/12 Seed moved.mp3";
    fs::rename(music + "/10 Seed.mp3", moved);
    ASSERT_EQ(get(port, "/server/refresh").status(), "HTTP/1.0 302 Found");
    ASSERT_FALSE(settledPage(server).empty());
    ASSERT_EQ(makeSongs(music, {{"10 Seed.mp3", "T09999 Newcomer", "Ada Drone", "Ember Album", "sine 880"}}, 2), "");
    ASSERT_TRUE(add(server));
    ASSERT_EQ(apiTitle(port, music + "/10 Seed.mp3"), "T09999 Newcomer");

    for (const char* when : {"after the rename and the new file", "after a reload"}) {
        SCOPED_TRACE(when);
        EXPECT_EQ(between(get(port, item).body, "<SongTitle>", "</SongTitle>"), "T00700 Seed");
        EXPECT_TRUE(streamed(port, held) == readText(moved)) << held << " streams another file";
        std::map<std::string, std::string> listed;
        for (const Listed& song : tivoSongs(port)) listed[song.title] = song.address;
        EXPECT_EQ(listed["T00700 Seed"], held);
        ASSERT_EQ(listed.count("T09999 Newcomer"), 1u);
        EXPECT_NE(listed["T09999 Newcomer"], held);
        EXPECT_TRUE(streamed(port, listed["T09999 Newcomer"]) == readText(music + "/10 Seed.mp3"));
        ASSERT_EQ(get(port, "/server/reload").status(), "HTTP/1.0 302 Found");
        ASSERT_FALSE(settledPage(server).empty());
    }
    const Exit exit = server.shutdown();
    EXPECT_EQ(exit.status, 0) << exit.err;
}

}  // namespace
