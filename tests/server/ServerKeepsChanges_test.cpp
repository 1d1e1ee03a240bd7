// Changes made through a running server survive what ends or replaces its
// library: a reload, a stop, SIGTERM and SIGINT. And the server refuses to be
// driven by pages of other sites or through host names not its own.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

class ServerKeepsChanges : public ::testing::Test {
protected:
    void SetUp() override {
        music = folders.file("music");
        ASSERT_EQ(makeSongs(music, sixSongs()), "");
        song = URLEncode(music + "/02 High Whistle.mp3");
    }

    // Adds the music and sets a field, neither saved yet by anything but
    // what is under test.
    void addAndChange(TestServer& server) {
        server.get("/server/add?root=" + URLEncode(music));
        ASSERT_EQ(counter(settledPage(server), "Songs"), "6");
        ASSERT_EQ(server.get("/api/setSongField?key=mood&value=bright&song=" + song).body, "1\n");
    }

    void expectKept(TestServer& server) {
        EXPECT_EQ(counter(server.get("/server").body, "Songs"), "6");
        EXPECT_EQ(server.get("/api/getSongField?key=mood&song=" + song).body, "bright");
    }

    ServerFolders folders;
    std::string music;
    std::string song;
};

TEST_F(ServerKeepsChanges, ReloadSavesChangesFirst) {
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        addAndChange(server);
        EXPECT_EQ(server.get("/server/reload").status(), "HTTP/1.0 302 Found");
        expectKept(server);
        // Killed: only what is on disk comes back.
        server.run->signal(SIGKILL);
        server.run->finish();
    }
    TestServer again(folders);
    ASSERT_TRUE(again.listening) << again.run->errors();
    expectKept(again);
    EXPECT_EQ(again.shutdown().status, 0);
}

TEST_F(ServerKeepsChanges, SigtermAndSigintSaveThenExit) {
    for (int signal : {SIGTERM, SIGINT}) {
        {
            TestServer server(folders);
            ASSERT_TRUE(server.listening) << server.run->errors();
            if (signal == SIGTERM) {
                addAndChange(server);
            } else {
                ASSERT_EQ(server.get("/api/setSongField?key=mood&value=dark&song=" + song).body, "1\n");
            }
            server.run->signal(signal);
            Exit ended = server.run->finish();
            EXPECT_EQ(ended.status, 0) << signal << ended.err;
        }
        TestServer again(folders);
        ASSERT_TRUE(again.listening) << again.run->errors();
        EXPECT_EQ(counter(again.get("/server").body, "Songs"), "6");
        EXPECT_EQ(again.get("/api/getSongField?key=mood&song=" + song).body, signal == SIGTERM ? "bright" : "dark");
        again.run->signal(SIGKILL);
        again.run->finish();
    }
}

// Each change of stored data is made alone in a run of the server, which is
// then stopped: the change alone must mark the library changed for the stop
// to save it.
TEST_F(ServerKeepsChanges, EveryStoredChangeOfTheApiSurvivesAStop) {
    ASSERT_FALSE(analysisProgram().empty()) << "the analysis program tvlcore is built with the tests";
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        server.get("/server/add?root=" + URLEncode(music));
        ASSERT_EQ(counter(settledPage(server), "Songs"), "6");
        server.get("/server/validate?action=Start+Validation");
        ASSERT_EQ(counter(settledPage(server, 300), "Ready to mix"), "6");
        server.get("/server/updateMixSettings?style=0&variety=0&size=2&type=0");
        EXPECT_EQ(server.shutdown().status, 0);
    }
    const std::string other = URLEncode(music + "/05 Pulse.mp3");
    struct Change {
        std::vector<std::string> before;  // made ready in the same run, changing nothing stored
        std::string change;
        std::string check;
        std::string expected;  // empty: the answer of `expectedFrom` in the changing run
        std::string expectedFrom = "";
    } changes[] = {
        {{}, "/api/setRating?rating=4&song=" + song, "/api/getRating?song=" + song, "4\n"},
        {{}, "/api/setSongRating?rating=2&song=" + song, "/api/getSongRating?song=" + song, "2\n"},
        {{}, "/api/setPlayCount?count=9&song=" + song, "/api/getPlayCount?song=" + song, "9\n"},
        {{}, "/api/incrementPlayCount?song=" + song, "/api/getPlayCount?song=" + song, "10\n"},
        {{}, "/api/setLastPlayed?time=1234567&song=" + song, "/api/getLastPlayed?song=" + song, "1234567\n"},
        {{}, "/api/setLyrics?lyrics=la%20la&song=" + song, "/api/getLyrics?song=" + song, "la la"},
        {{}, "/api/setSongField?key=k&value=v&song=" + song, "/api/getSongField?key=k&song=" + song, "v"},
        {{}, "/api/setArtistField?key=k&value=v&artist=Ada%20Drone", "/api/getArtistField?key=k&artist=Ada%20Drone",
         "v"},
        {{}, "/api/setAlbumField?key=k&value=v&album=Tones", "/api/getAlbumField?key=k&album=Tones", "v"},
        {{"/api/mix?store&song=" + song}, "/api/save?playlist=Party", "/api/playlists", "Party\n"},
        // Over the playlist that is there now.
        {{"/api/mix?store&song=" + other}, "/api/save?playlist=Party", "/api/getPlaylist?name=Party", "",
         "/api/getPlaylist?stored"},
        {{}, "/api/setPlaylistField?key=k&value=v&playlist=Party", "/api/getPlaylistField?key=k&playlist=Party", "v"},
    };
    for (const Change& test : changes) {
        std::string expected = test.expected;
        {
            TestServer server(folders);
            ASSERT_TRUE(server.listening) << server.run->errors();
            for (const std::string& ready : test.before)
                ASSERT_EQ(server.get(ready).status(), "HTTP/1.0 200 OK") << ready;
            Reply changed = server.get(test.change);
            EXPECT_EQ(changed.status(), "HTTP/1.0 200 OK") << test.change;
            if (expected.empty()) expected = server.get(test.expectedFrom).body;
            EXPECT_EQ(server.get(test.check).body, expected) << test.change;
            EXPECT_EQ(server.shutdown().status, 0);
        }
        TestServer again(folders);
        ASSERT_TRUE(again.listening) << again.run->errors();
        EXPECT_EQ(again.get(test.check).body, expected) << test.change << " after the stop";
        EXPECT_EQ(again.shutdown().status, 0);
    }
}

// Every command of the status page, from every kind of other site's page,
// is refused and changes neither the settings, the cache nor the library.
TEST_F(ServerKeepsChanges, CrossSiteAndForeignHostRequestsAreRefused) {
    ASSERT_FALSE(analysisProgram().empty()) << "the analysis program tvlcore is built with the tests";
    const std::string more = folders.file("more");
    ASSERT_EQ(makeSongs(more, {{"07 Chirp.mp3", "Chirp", "Dee Sweep", "Sweeps", "sine 300-3000"}}), "");
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        server.get("/server/add?root=" + URLEncode(music));
        ASSERT_EQ(counter(settledPage(server), "Songs"), "6");
        EXPECT_EQ(server.shutdown().status, 0);
    }
    // Gone from the disk: a refresh would drop it.
    std::filesystem::remove(music + "/06 Saw.mp3");

    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
    auto send = [&](const std::string& target, const std::string& headers) {
        return split(httptest::roundTrip(server.port, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n"));
    };
    const std::string settings = readText(folders.settings());
    const std::string cache = readText(folders.cache());
    ASSERT_FALSE(cache.empty());

    const std::string commands[] = {
        "/server/refresh",
        "/server/validate?action=Start+Validation",
        "/server/cancel",
        "/server/updateProcessorUse?use=0",
        "/server/updateServerSettings?proxy=on&host=evil.example&port=8080",
        "/server/add?root=" + URLEncode(more),
        "/server/reload",
        "/server/updateMixSettings?style=3&variety=4&size=5&type=0&seed=on",
        "/shutdown",
        "/api/shutdown",
    };
    for (const std::string& target : commands) {
        for (const char* site : httptest::otherSites)
            EXPECT_EQ(send(target, host + site).status(), "HTTP/1.0 403 Forbidden") << target << " " << site;
        EXPECT_EQ(split(httptest::postFromOtherSite(server.port, target)).status(), "HTTP/1.0 403 Forbidden")
            << target << " posted";
    }
    const std::string page = settledPage(server);
    EXPECT_EQ(counter(page, "Songs"), "6");
    EXPECT_EQ(counter(page, "Ready to mix"), "0");
    EXPECT_EQ(readText(folders.settings()), settings);
    EXPECT_EQ(readText(folders.cache()), cache);

    // DNS rebinding: the browser sends the attacker's name as Host.
    EXPECT_EQ(send("/api/getSongCount", "Host: evil.example:" + std::to_string(server.port) + "\r\n").status(),
              "HTTP/1.0 403 Forbidden");

    // The server's own pages, API clients and plain clients keep working.
    const std::string evil = "Origin: http://evil.example\r\n";
    EXPECT_EQ(send("/server", evil).status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(send("/api/getSongCount", evil).status(), "HTTP/1.0 200 OK");
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(send("/server/add?root=" + URLEncode(more), "Referer: " + own + "/server\r\n" + host).status(),
              "HTTP/1.0 302 Found");
    EXPECT_EQ(counter(settledPage(server), "Songs"), "7");
    EXPECT_EQ(send("/server/refresh", host).status(), "HTTP/1.0 302 Found");
    EXPECT_EQ(counter(settledPage(server), "Songs"), "6");
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace
