// The server program offers the web remote with the skins of its
// installation folder.
#include <gtest/gtest.h>

#include "tests/server/ServerProcess.h"

using namespace servertest;

TEST(ServerWebRemote, ServesTheInstalledSkin) {
    ServerFolders folders;
    fs::copy(std::string(QW_BINARY_DIR) + "/skins", folders.install() + "/skins", fs::copy_options::recursive);
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();

    Reply page = server.get("/webui/top?player=blue");
    EXPECT_EQ(page.head, "HTTP/1.0 200 OK\r\nReferrer-Policy: same-origin\r\nContent-Type: text/html; charset=utf-8\r\n");
    EXPECT_NE(page.body.find("<TD CLASS=title COLSPAN=2>Home<HR>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("CLASS=selected>Instant Mix</TD>"), std::string::npos) << page.body;
    EXPECT_EQ(server.get("/webui/src/blue/style.css").head, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n");
    EXPECT_EQ(server.get("/webui/src/blue/images/bg.gif").head, "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n");
    EXPECT_EQ(server.get("/webui/src/blue/index.html").head,
              "HTTP/1.0 200 OK\r\nReferrer-Policy: same-origin\r\nContent-Type: text/html\r\n");
    // Nothing outside the skins is served, and files that are not there are
    // simply not found, as is the icon a browser asks for on its own.
    for (const char* missing : {"/webui/src/../server/index.html", "/webui/src/blue/missing.png", "/favicon.ico"})
        EXPECT_EQ(server.get(missing).status(), "HTTP/1.0 404 Not Found") << missing;
    EXPECT_EQ(server.get("/webui/top?player=red").status(), "HTTP/1.0 404 Not Found");
    // The remote's address leads to the skin's start page, from a browser too.
    for (const char* start : {"/webui", "/webui/"}) {
        Reply moved = split(httptest::roundTrip(server.port, std::string("GET ") + start +
                                                              " HTTP/1.0\r\nUser-Agent: Mozilla/5.0 (X11; Linux "
                                                              "x86_64) Firefox/140.0\r\n\r\n"));
        EXPECT_EQ(moved.status(), "HTTP/1.0 302 Found") << start;
        EXPECT_NE(moved.head.find("\r\nLocation: /webui/src/blue/index.html\r\n"), std::string::npos) << moved.head;
    }
    // The server has no player: Play says so.
    EXPECT_NE(server.get("/webui/play?player=blue").body.find("Nothing was played"), std::string::npos);

    Exit exit = server.shutdown();
    EXPECT_EQ(exit.status, 0) << exit.err;
}
