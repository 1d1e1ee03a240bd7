// The running server in Chromium at the names a home network gives the
// machine (tests/browser/hostnames.mjs): a name made up for it on the router
// stays refused with a page that says how to get in; the router's name for
// the machine itself works.
#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LoopbackHttp.h"

using namespace servertest;

namespace {

// Every service answers a refused name alike, before it sees the request,
// and each of them answers the router's name for the machine.
TEST(ServerHostNames, EveryServiceRefusesAMadeUpNameAndAnswersTheRoutersName) {
    ServerFolders folders;
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const std::string port = std::to_string(server.port);
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    const std::string shortName = std::string(name).substr(0, std::string(name).find('.'));
    auto send = [&](const std::string& target, const std::string& host) {
        return split(httptest::roundTrip(server.port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    };
    const std::vector<std::string> reads = {"/", "/server", "/server/search?query=a", "/api", "/api/getSongCount",
                                            "/api/analysis", "/webui/src/blue/style.css", "/favicon.ico"};
    std::vector<std::string> all = reads;
    for (const char* change : {"/server/refresh", "/api/setRating?rating=1&song=%2Fx.mp3", "/webui/top?player=blue",
                               "/upnp/control/ContentDirectory", "/TiVoConnect?Command=QueryServer", "/shutdown"})
        all.emplace_back(change);
    for (const std::string& target : all) {
        const auto reply = send(target, "musicbox.lan:" + port);
        EXPECT_EQ(reply.status(), "HTTP/1.0 403 Forbidden") << target;
        EXPECT_NE(reply.body.find("&#8220;musicbox.lan&#8221; is not one of them"), std::string::npos) << target;
        EXPECT_NE(reply.body.find("<a href=\"http://" + shortName + ".local:" + port + XMLEncode(target) + "\">"),
                  std::string::npos)
            << target << "\n" << reply.body;
    }
    // Refused, if at all, for its own cause (analysis without -pardove), not for the name.
    for (const std::string& target : reads)
        EXPECT_EQ(send(target, shortName + ".lan:" + port).body.find("is not one of them"), std::string::npos) << target;
    // A page that is not there is not found, typed into a browser's address
    // bar at any name: there is no change to refuse.
    auto typed = [&](const std::string& target, const std::string& host) {
        return split(httptest::roundTrip(server.port, "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                                          "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Firefox/140.0\r\n"
                                                          "Accept: text/html,*/*;q=0.8\r\n\r\n"));
    };
    for (const std::string& host : {shortName + ".lan:" + port, "localhost:" + port})
        EXPECT_EQ(typed("/server/nosuch", host).status(), "HTTP/1.0 404 Not Found") << host;
    // A change typed there is not carried out until confirmed on the page.
    const auto change = typed("/server/refresh", shortName + ".lan:" + port);
    EXPECT_EQ(change.status(), "HTTP/1.0 403 Forbidden");
    EXPECT_NE(change.body.find("<a id=\"confirm\" href=\"/server/refresh\""), std::string::npos) << change.body;
    EXPECT_EQ(server.shutdown().status, 0);
}

TEST(ServerHostNames, AMadeUpNameIsToldHowToGetInAndTheRoutersNameWorks) {
    ServerFolders folders;
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    qwtest::CommandResult browsed = qwtest::run("/usr/bin/node " QW_SOURCE_DIR "/tests/browser/hostnames.mjs " +
                                                std::to_string(server.port) + " 2>&1");
    EXPECT_EQ(browsed.exitCode, 0) << browsed.output;
    EXPECT_NE(browsed.output.find(" passed, 0 failed"), std::string::npos) << browsed.output;
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace
