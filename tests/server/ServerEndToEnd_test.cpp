// The server program from start to stop: music added through the /server
// pages, analysed by the analysis program, mixed through the API, kept in
// the library cache across a restart, and ended with the stop word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "http/ApiCommands.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

// The status page shows the reload section only when the cache changed on disk.
bool offersReload(const std::string& page) {
    return page.find("<p class=\"notice\">") != std::string::npos &&
           page.find("<!--\n  <p class=\"notice\">") == std::string::npos;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

class ServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!engineAddsMusic) GTEST_SKIP() << "the library cannot add music yet (Engine::addMusic)";
        music = folders.file("music");
        std::string failure = makeSongs(music, sixSongs());
        ASSERT_EQ(failure, "");
        for (const SongSpec& song : sixSongs()) paths.insert(music + "/" + song.file);
    }

    ServerFolders folders;
    std::string music;
    std::set<std::string> paths;
};

TEST_F(ServerEndToEnd, AddAnalyseMixRestartAndStop) {
    const bool analysisBuilt = !analysisProgram().empty();
    const bool mixBuilt = findApiCommand("mix") != nullptr;
    int port;
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        port = server.port;

        Reply added = server.get("/server/add?root=" + URLEncode(music));
        EXPECT_EQ(added.status(), "HTTP/1.0 302 Found");
        EXPECT_NE(added.head.find("Location: /server\r\n"), std::string::npos);
        std::string page = settledPage(server);
        ASSERT_FALSE(page.empty()) << "adding did not finish";
        ASSERT_EQ(counter(page, "Songs"), "6") << page;

        // Every song is listed by an empty search.
        std::string listed = server.get("/server/search?query=").body;
        for (const SongSpec& song : sixSongs())
            EXPECT_NE(listed.find(song.title + " by " + song.artist + "<BR>\n"), std::string::npos) << song.title;

        if (!analysisBuilt) {
            EXPECT_EQ(server.shutdown().status, 0);
            GTEST_SKIP() << "the analysis program tvlcore is not built; adding and the cache were checked";
        }
        Reply validate = server.get("/server/validate?action=Start+Validation");
        EXPECT_EQ(validate.status(), "HTTP/1.0 302 Found");
        page = settledPage(server, 300);
        ASSERT_FALSE(page.empty()) << "validation did not finish";
        EXPECT_EQ(counter(page, "Ready to mix"), "6") << page;
        EXPECT_EQ(counter(page, "Still to process"), "0") << page;

        if (mixBuilt) {
            std::string seed = music + "/01 Low Hum.mp3";
            Reply mix = server.get("/api/mix?song=" + URLEncode(seed) + "&size=6&sizetype=tracks");
            ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
            std::vector<std::string> songs = lines(mix.body);
            ASSERT_FALSE(songs.empty());
            EXPECT_EQ(songs.front(), seed);
            EXPECT_LE(songs.size(), 6u);
            std::set<std::string> distinct(songs.begin(), songs.end());
            EXPECT_EQ(distinct.size(), songs.size());
            for (const std::string& song : songs) EXPECT_TRUE(paths.count(song)) << song;
        }
        EXPECT_EQ(server.shutdown().status, 0);
    }
    ASSERT_TRUE(std::filesystem::exists(folders.cache()));

    // The restarted program has the library from its cache.
    ServerRun restarted(folders, {"-home", folders.install(), "start"});
    ASSERT_TRUE(restarted.waitUntilListening(port)) << restarted.errors();
    std::string page = get(port, "/server").body;
    EXPECT_EQ(counter(page, "Songs"), "6") << page;
    EXPECT_EQ(counter(page, "Ready to mix"), "6") << page;
    if (mixBuilt) {
        Reply mix = get(port, "/api/mix?song=" + URLEncode(music + "/03 Rain.mp3") + "&size=3&sizetype=tracks");
        ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
        EXPECT_EQ(lines(mix.body).front(), music + "/03 Rain.mp3");
    }

    Exit stopper = runToEnd(folders, {"stop"});
    EXPECT_EQ(stopper.status, 0) << stopper.err;
    EXPECT_EQ(restarted.finish().status, 0);
    if (!mixBuilt) GTEST_SKIP() << "the API has no mix command yet; adding, analysis and the cache were checked";
}

TEST_F(ServerEndToEnd, LibraryChangedByAddingIsSavedAtTheEnd) {
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(server.get("/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    // Stopped at once: whatever the add left unsaved is written before the end.
    Exit ended = server.shutdown();
    EXPECT_EQ(ended.status, 0) << ended.err;

    TestServer again(folders);
    ASSERT_TRUE(again.listening) << again.run->errors();
    std::string page = settledPage(again);
    std::string songs = counter(page, "Songs");
    // The add may have been cut short by the stop, never lost after it ran.
    EXPECT_FALSE(songs.empty()) << page;
    if (songs != "6") {
        EXPECT_EQ(again.get("/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
        page = settledPage(again);
    }
    EXPECT_EQ(counter(page, "Songs"), "6") << page;
    EXPECT_EQ(again.shutdown().status, 0);

    TestServer third(folders);
    ASSERT_TRUE(third.listening) << third.run->errors();
    EXPECT_EQ(counter(third.get("/server").body, "Songs"), "6");
    EXPECT_EQ(third.shutdown().status, 0);
}

TEST_F(ServerEndToEnd, ReloadTakesTheCacheFromDisk) {
    // A library of six songs in the cache.
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        server.get("/server/add?root=" + URLEncode(music));
        ASSERT_EQ(counter(settledPage(server), "Songs"), "6");
        EXPECT_EQ(server.shutdown().status, 0);
    }
    std::string full = folders.file("full.qwlib");
    std::filesystem::copy_file(folders.cache(), full);

    // Running on an empty library, whose cache file is then replaced.
    std::filesystem::remove(folders.cache());
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    std::string page = server.get("/server").body;
    EXPECT_EQ(counter(page, "Songs"), "0");
    EXPECT_FALSE(offersReload(page));

    std::filesystem::copy_file(full, folders.cache());
    page = server.get("/server").body;
    EXPECT_TRUE(offersReload(page)) << "the changed cache is announced";

    // Requests keep running while the library is swapped under them.
    std::atomic<bool> done{false};
    std::thread readers([&] {
        while (!done) {
            server.get("/server/search?query=a");
            server.get("/api/getStatus");
        }
    });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(server.get("/server/reload").status(), "HTTP/1.0 302 Found");
    done = true;
    readers.join();

    page = server.get("/server").body;
    EXPECT_EQ(counter(page, "Songs"), "6") << page;
    EXPECT_FALSE(offersReload(page));
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace
