// The whole program's doors, as a client meets them: a path is served only
// when its route is named whole, no header decides what a URL answers, and
// a head not read one way only changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/ServerProcess.h"

using namespace servertest;

namespace {

class ServerRoutes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listening) << server.run->errors(); }
    void TearDown() override {
        Exit exit = server.shutdown();
        EXPECT_EQ(exit.status, 0) << exit.err;
    }

    std::string ask(const std::string& request) { return httptest::roundTrip(server.port, request); }

    ServerFolders folders;
    TestServer server{folders, "upnp=1\ntivo=1\n"};
};

std::string routeStatusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

TEST_F(ServerRoutes, PathsThatOnlyStartLikeARouteAreNotFoundAndChangeNothing) {
    const std::string settings = readText(folders.settings());
    for (const char* target : {"/serverXupdateMixSettings?size=77&type=0", "/server_updateMixSettings?size=77&type=0",
                               "/apiXgetSongCount", "/api_getSongCount", "/upnpx", "/upnp/nosuch", "/webuiX",
                               "/TiVoConnectX?Command=QueryContainer&Container=/"}) {
        const std::string reply = ask(std::string("GET ") + target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(routeStatusOf(reply), "HTTP/1.0 404 Not Found") << target;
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
        EXPECT_TRUE(status == "HTTP/1.0 400 Bad Request" || status == "HTTP/1.0 501 Not Implemented" ||
                    status == "HTTP/1.0 505 HTTP Version Not Supported")
            << request << ": " << status;
        EXPECT_EQ(readText(folders.settings()), settings) << request;
    }
}

}  // namespace
