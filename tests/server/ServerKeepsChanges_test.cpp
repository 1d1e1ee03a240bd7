// Changes made through a running server survive what ends or replaces its
// library: a reload, SIGTERM and SIGINT. And the server refuses to be
// driven by pages of other sites or through host names not its own.
#include <gtest/gtest.h>

#include <csignal>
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

TEST_F(ServerKeepsChanges, CrossSiteAndForeignHostRequestsAreRefused) {
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port);
    auto send = [&](const std::string& target, const std::string& headers) {
        return split(httptest::roundTrip(server.port, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n"));
    };
    const std::string evil = "Origin: http://evil.example\r\n";
    for (const std::string& target : {"/server/add?root=" + URLEncode(music), std::string("/server/reload"),
                                      std::string("/server/updateMixSettings?mixsize=5"), std::string("/shutdown"),
                                      std::string("/api/shutdown")})
        EXPECT_EQ(send(target, evil).status(), "HTTP/1.0 403 Forbidden") << target;
    EXPECT_EQ(send("/server/add?root=" + URLEncode(music), "Referer: http://evil.example/page\r\n").status(),
              "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(counter(server.get("/server").body, "Songs"), "0");

    // DNS rebinding: the browser sends the attacker's name as Host.
    EXPECT_EQ(send("/api/getSongCount", "Host: evil.example:" + std::to_string(server.port) + "\r\n").status(),
              "HTTP/1.0 403 Forbidden");

    // The server's own pages, API clients and plain clients keep working.
    EXPECT_EQ(send("/server", evil).status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(send("/api/getSongCount", evil).status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(send("/server/add?root=" + URLEncode(music), "Referer: " + own + "/server\r\nHost: 127.0.0.1:" +
                                                              std::to_string(server.port) + "\r\n")
                  .status(),
              "HTTP/1.0 302 Found");
    EXPECT_EQ(counter(settledPage(server), "Songs"), "6");
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace
