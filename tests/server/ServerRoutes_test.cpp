// The whole program's doors, as a client meets them: a path is served only
// when its route is named whole, no header decides what a URL answers, and
// a head not read one way only changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/ServerProcess.h"

using namespace servertest;

namespace {

// Sends hand-written HTTP requests to a running server and checks two things: the status line and
// text of the reply, and whether the settings file still holds the same text. The fixture starts
// the server as a member before a test body runs and stops it afterwards. The tests that try to
// change a setting take a copy of the settings text first and compare it after the requests. Two
// of them finish with an ordinary API request, which shows that the server still answers after its
// refusals.
class ServerRoutes : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but gtest still calls TearDown.
    void SetUp() override { ASSERT_TRUE(server.listening) << server.run->errors(); }
    void TearDown() override {
        Exit exit = server.shutdown();
        EXPECT_EQ(exit.status, 0) << exit.err;
    }

    // Callers write the request line, the headers and the closing blank line themselves, which
    // lets a test send a malformed head.
    std::string ask(const std::string& request) { return httptest::roundTrip(server.port, request); }

    ServerFolders folders;
    // Declared after folders because its constructor uses them; members are built in this order
    // and destroyed in reverse. The two extra lines switch on the UPnP and TiVo paths requested
    // below.
    TestServer server{folders, "upnp=1\ntivo=1\n"};
};

// The protocol version stays in the result. A reply without a line end comes back whole, and an
// empty one stays empty.
std::string routeStatusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

TEST_F(ServerRoutes, PathsThatOnlyStartLikeARouteAreNotFoundAndChangeNothing) {
    const std::string settings = readText(folders.settings());
    // The first two targets carry a real change of the mix size, with one character standing where
    // the slash belongs. If a prefix were enough to match a route, the file comparison below would
    // show it.
    for (const char* target : {"/serverXupdateMixSettings?size=77&type=0", "/server_updateMixSettings?size=77&type=0",
                               "/apiXgetSongCount", "/api_getSongCount", "/upnpx", "/upnp/nosuch", "/webuiX",
                               "/TiVoConnectX?Command=QueryContainer&Container=/"}) {
        const std::string reply = ask(std::string("GET ") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(routeStatusOf(reply), "HTTP/1.0 404 Not Found") << target;
        // The text tells an unknown path from a 404 given by a route that was found.
        EXPECT_NE(reply.find("No page at"), std::string::npos) << target << "\n" << reply;
    }
    EXPECT_EQ(readText(folders.settings()), settings);
    EXPECT_EQ(routeStatusOf(ask("GET /api/getSongCount HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
}

// The device description is the description, whatever a Referer names.
TEST_F(ServerRoutes, NoHeaderDecidesWhatAUrlAnswers) {
    for (const char* target : {"/upnp/description.xml", "/upnp/description"}) {
        const std::string reply =
            ask(std::string("GET ") + target + " HTTP/1.0\r\nReferer: http://127.0.0.1/upnp/music/1.mp3\r\n\r\n");
        EXPECT_EQ(routeStatusOf(reply), "HTTP/1.1 200 OK") << target;
        EXPECT_NE(reply.find("<UDN>uuid:"), std::string::npos) << target << "\n" << reply.substr(0, 300);
    }
}

// Every path of the program with every method: a method its rows take is
// served, one the server takes elsewhere is answered 405 with the methods the
// path takes, one it takes nowhere 501; nothing is changed by a refused one.
TEST_F(ServerRoutes, EveryPathTakesItsMethodsAndRefusesTheOthers) {
    // The order of the methods matters: the Allow header is compared with this text exactly.
    const std::string pages = "GET, HEAD, POST";
    const std::string events = "GET, HEAD, POST, SUBSCRIBE, UNSUBSCRIBE";
    struct Case {
        const char* target;
        std::string allow;
    } cases[] = {
        {"/", pages},
        {"/?x=1", pages},
        {"/server", pages},
        {"/SERVER/search?q=x", pages},
        {"/api", pages},
        {"/Api/getSongCount", pages},
        {"/webui", pages},
        {"/TiVoConnect?Command=QueryServer", pages},
        {"/favicon.ico", pages},
        {"/upnp/description", "GET, HEAD"},
        {"/upnp/description.xml?upnp/music/1.mp3", "GET, HEAD"},
        {"/upnp/ContentDirectory.xml", events},
        {"/upnp/upnp/ConnectionManager.xml", events},
        {"/upnp/music/1.mp3", "GET, HEAD"},
        {"/upnp/pictures/1", "GET, HEAD"},
        {"/upnp/broadcast", "GET"},
    };
    const std::string settings = readText(folders.settings());
    for (const Case& c : cases) {
        for (const std::string method : {"GET", "HEAD", "POST", "SUBSCRIBE", "UNSUBSCRIBE", "PUT"}) {
            // POST announces an empty body with its length; the other methods send no length at
            // all.
            const std::string reply = ask(method + " " + c.target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                                          (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n");
            const std::string status = routeStatusOf(reply);
            const std::string what = method + " " + c.target;
            ASSERT_FALSE(reply.empty()) << what;
            // Even a refused method must not make a known path look unknown.
            EXPECT_EQ(reply.find("No page at"), std::string::npos) << what << "\n" << reply;
            // Commas on both sides make whole names match: "GET" becomes ", GET,", which does not
            // contain ", HEAD,". Without them SUBSCRIBE would also be found inside UNSUBSCRIBE.
            const bool taken = (", " + c.allow + ",").find(", " + method + ",") != std::string::npos;
            if (taken) {
                // Other statuses pass, since this table is about methods and not about whether a
                // song or picture exists.
                EXPECT_NE(status, "HTTP/1.0 405 Method Not Allowed") << what;
                EXPECT_NE(status, "HTTP/1.0 501 Not Implemented") << what;
            } else if (method == "PUT") {
                // PUT is in none of the allow lists, so it gets 501 on each path, while SUBSCRIBE
                // on "/" gets 405.
                EXPECT_EQ(status, "HTTP/1.0 501 Not Implemented") << what;
            } else {
                EXPECT_EQ(status, "HTTP/1.0 405 Method Not Allowed") << what;
                EXPECT_NE(reply.find("\r\nAllow: " + c.allow + "\r\n"), std::string::npos) << what << "\n" << reply;
            }
        }
    }
    // The stop's path too, without stopping the server.
    for (const char* method : {"SUBSCRIBE", "PUT"})
        EXPECT_NE(routeStatusOf(ask(std::string(method) + " /shutdown HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
    EXPECT_EQ(readText(folders.settings()), settings);
    EXPECT_EQ(routeStatusOf(ask("GET /api/getSongCount HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
}

// Each head fault carried a change of a setting; none is made.
TEST_F(ServerRoutes, AHeadNotReadOneWayOnlyChangesNothing) {
    const std::string settings = readText(folders.settings());
    const std::string change = "/server/updateMixSettings?size=77&type=0";
    for (const std::string& request :
         {"GET " + change + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n\tfolded\r\n\r\n",
          "FOO " + change + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          "DELETE " + change + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          "get " + change + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          "GET " + change + " HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n",
          "GET " + change + " JUNK\r\nHost: 127.0.0.1\r\n\r\n",
          "GET " + change + " HTTP/1.1 more\r\nHost: 127.0.0.1\r\n\r\n",
          "GET " + change + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\rb\r\n\r\n",
          "GET " + change + " HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n",
          "GET " + change + " HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
          "HEAD " + change + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}) {
        const std::string status = routeStatusOf(ask(request));
        // Any of the three refusals will do; the test does not tie a fault to its status.
        EXPECT_TRUE(status == "HTTP/1.0 400 Bad Request" || status == "HTTP/1.0 501 Not Implemented" ||
                    status == "HTTP/1.0 505 HTTP Version Not Supported")
            << request << ": " << status;
        // Read again after each request, so that a failure names the request that made the change.
        EXPECT_EQ(readText(folders.settings()), settings) << request;
    }
}

}  // namespace
