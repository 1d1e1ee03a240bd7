// Replies on their way out: a client that keeps connections open by default
// learns from every reply head that the server closes the connection.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "http/HeaderValue.h"
#include "http/SocketSend.h"
#include "tests/http/HttpTestSupport.h"

namespace {

struct Case {
    const char* request;
    std::vector<std::string> sends;
    std::string written;
    bool closes;
};

TEST(ReplyHeads, HeadsThatDoNotSayGetConnectionClose) {
    const std::string close = "Connection: close\r\n";
    const Case cases[] = {
        // An HTTP/1.1 client: every head that says nothing of the connection.
        {"POST /upnp/x HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         "HTTP/1.1 200 OK\r\n" + close + "Content-Length: 2\r\n\r\nok",
         true},
        {"GET /api/version HTTP/1.1\r\n\r\n",
         {"HTTP/1.0 500 Internal Server Error\r\n\r\n", "Tervola API error\r\n"},
         "HTTP/1.0 500 Internal Server Error\r\n" + close + "\r\nTervola API error\r\n",
         true},
        // Cut anywhere, even inside the status line; the body is never read.
        {"GET / HTTP/1.1\r\n\r\n",
         {"HT", "TP/1.0 200 OK\r\nContent-Ty", "pe: text/html\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "tail"},
         "HTTP/1.0 200 OK\r\n" + close + "Content-Type: text/html\r\n\r\nHTTP/1.1 200 OK\r\n\r\ntail",
         true},
        {"GET /a HTTP/1.1\n\n", {"HTTP/1.0 302 Found\nLocation: /\n\n"}, "HTTP/1.0 302 Found\n" + close + "Location: /\n\n",
         true},
        // Heads that say it already go out as they are.
        {"GET /upnp/music/1.mp3 HTTP/1.1\r\n\r\n",
         {"HTTP/1.0 206 Partial Content\r\nConnection: keep-alive\r\n\r\nab"},
         "HTTP/1.0 206 Partial Content\r\nConnection: keep-alive\r\n\r\nab",
         false},
        {"GET /tivo HTTP/1.1\r\n\r\n",
         {"HTTP/1.0 200 OK\r\nCONNECTION: Close\r\n\r\n"},
         "HTTP/1.0 200 OK\r\nCONNECTION: Close\r\n\r\n",
         true},
        // An HTTP/1.0 client closes unless told otherwise; an HTTP/1.1 reply
        // keeps unless it says otherwise.
        {"GET /shutdown HTTP/1.0\r\n\r\n", {"HTTP/1.0 200 OK\r\n\r\n"}, "HTTP/1.0 200 OK\r\n\r\n", true},
        {"GET /upnp/description.xml HTTP/1.0\r\n\r\n",
         {"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<root/>"},
         "HTTP/1.1 200 OK\r\n" + close + "Content-Type: text/xml\r\n\r\n<root/>",
         true},
        {"GET /upnp/music/1.mp3 HTTP/1.0\r\n\r\n",
         {"HTTP/1.0 206 Partial Content\r\nConnection: keep-alive\r\n\r\n"},
         "HTTP/1.0 206 Partial Content\r\nConnection: keep-alive\r\n\r\n",
         false},
        // No reply head at all, or one that never ends: sent as it came.
        {"GET / HTTP/1.1\r\n\r\n", {"NOTIFY"}, "NOTIFY", false},
        {"GET / HTTP/1.1\r\n\r\n", {"HTTP/1.1 200 OK\r\n"}, "HTTP/1.1 200 OK\r\n", false},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        bool closes;
        {
            ReplyOnConnection reply(ends[0], c.request);
            for (const std::string& piece : c.sends) EXPECT_TRUE(sendText(ends[0], piece));
            closes = reply.closes();
        }
        // Other connections of the thread pass untouched meanwhile and after.
        EXPECT_TRUE(sendText(ends[0], "after"));
        ::close(ends[0]);
        EXPECT_EQ(httptest::readAll(ends[1]), c.written + "after") << c.request << c.sends[0];
        EXPECT_EQ(closes, c.closes) << c.request << c.sends[0];
        ::close(ends[1]);
    }
}

// A header value that is not the server's own (a type from a file's tags or
// name, an address a client gave) is written on its line only when it cannot
// end that line: a line break or NUL in it leaves the header out.
TEST(ReplyHeads, HeaderValuesThatWouldEndTheirLineAreLeftOut) {
    struct Line {
        std::string value;
        std::string written;
    } lines[] = {
        {"audio/mpeg", "Content-Type: audio/mpeg\r\n"},
        {"", "Content-Type: \r\n"},
        {"image/jpeg\r\nX-Injected: yes", ""},
        {"audio/x\nX-Injected: yes", ""},
        {"audio/x\rX-Injected: yes", ""},
        {std::string("audio/x\0y", 9), ""},
    };
    for (const Line& line : lines) {
        EXPECT_EQ(headerLine("Content-Type", line.value), line.written) << line.value;
        EXPECT_EQ(isHeaderValue(line.value), !line.written.empty()) << line.value;
    }
}

}  // namespace
