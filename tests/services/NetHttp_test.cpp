#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "foundation/HomeDir.h"
#include "foundation/WideText.h"
#include "services/DownloadQueue.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "services/NetSocket.h"
#include "support/LoopbackHttp.h"
#include "support/ShortDeadline.h"
#include "support/TestSupport.h"

using namespace std::string_literals;  // "a\0b"s keeps its NUL bytes

namespace {

using qwtest::closedPort;
using qwtest::LoopbackHttpServer;

std::wstring localUrl(int port, const std::string& path) {
    return qwtest::widen("http://127.0.0.1:" + std::to_string(port) + path);
}

std::string bodyOf(const unsigned char* bytes, int length) {
    return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        builtInServiceHost = "lookup.invalid";  // never resolved: only compared
        restoreProxy(SavedProxy{});
        setProxyAuth(nullptr, nullptr);
        logConnection = false;
    }
    void TearDown() override { SetUp(); }

    // Sends one message through sendHttpMessage; the body, or "<null>".
    std::string exchange(const char* method, const std::string& host, int port, const std::string& head,
                         const std::string& body = {}) {
        length = -1;
        unsigned char* bytes = sendHttpMessage(method, host.c_str(), port, head.data(),
                                               static_cast<int>(head.size()), body.data(),
                                               static_cast<int>(body.size()), length, status);
        std::string text = bytes == nullptr ? "<null>" : bodyOf(bytes, length);
        delete[] bytes;
        return text;
    }

    LoopbackHttpServer server;
    int length = -1;
    int status = -7;
};

struct ReplyCase {
    const char* name;
    std::string reply;
    bool textVariant;
    int status;
    std::string body;
    bool complete;
};

TEST(HttpReplyParsing, StatusBodyAndFraming) {
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const ReplyCase cases[] = {
        {"plain", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nhello", false, 200, "hello", true},
        {"not found keeps body", "HTTP/1.1 404 Not Found\r\n\r\nmissing", false, 404, "missing", true},
        {"not HTTP/1.", "ICY 200 OK\r\n\r\nbody", false, 500, "body", true},
        {"no digit after blank", "HTTP/1.0 OK 200\r\n\r\nx", false, 500, "x", true},
        {"no empty line, bytes", "HTTP/1.0 200 OK\r\nhalf", false, 200, "", true},
        {"no empty line, text", "HTTP/1.0 200 OK\r\nhalf", true, 200, "HTTP/1.0 200 OK\r\nhalf", true},
        {"two chunks and trailer", chunkedHead + "5\r\nhello\r\n7;x=1\r\n, world\r\n0\r\nT: y\r\n\r\n", false,
         200, "hello, world", true},
        {"header names in any case",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 200, "abc", true},
        {"chunk cut short", chunkedHead + "5\r\nhel", false, 200, "hel", false},
        {"last chunk missing", chunkedHead + "5\r\nhello\r\n", false, 200, "hello", false},
        {"chunk size beyond data", chunkedHead + "ffffffff\r\nabc\r\n0\r\n\r\n", false, 200, "", false},
        {"chunk size overflowing", chunkedHead + "ffffffffffffffffffff\r\nabc", false, 200, "", false},
        {"chunk size not hex", chunkedHead + "zz\r\nabc\r\n0\r\n\r\n", false, 200, "", false},
        {"short of Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 200, "abc", false},
        {"Content-Length met", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, 200, "abc", true},
        {"Content-Length no number", "HTTP/1.0 200 OK\r\nContent-Length: 3x\r\n\r\nabc", false, 200, "", false},
        {"Content-Length signed", "HTTP/1.0 200 OK\r\nContent-Length: +3\r\n\r\nabc", false, 200, "", false},
        {"text drops leading white space", "HTTP/1.0 200 OK\r\n\r\n \r\n\tbody ", true, 200, "body ", true},
        {"bytes keep leading white space", "HTTP/1.0 200 OK\r\n\r\n \tbody", false, 200, " \tbody", true},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply parsed = parseHttpReply(c.reply.data(), c.reply.size(), c.textVariant);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.complete, c.complete);
        if (c.complete) {
            EXPECT_EQ(parsed.body, c.body);
        }
    }
}

TEST(HttpReplyParsing, TheStreamingReaderFramesRepliesAsTheParserDoes) {
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string replies[] = {
        "HTTP/1.0 200 OK\r\nA: b\r\n\r\nhello",
        "HTTP/1.1 404 Not Found\r\n\r\nmissing",
        "ICY 200 OK\r\n\r\nbody",
        "HTTP/1.0 200 OK\r\nhalf",
        chunkedHead + "5\r\nhello\r\n7;x=1\r\n, world\r\n0\r\nT: y\r\n\r\n",
        "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        chunkedHead + "5\r\nhel",
        chunkedHead + "5\r\nhello\r\n",
        chunkedHead + "zz\r\nabc\r\n0\r\n\r\n",
        "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc",
        "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.0 200 OK\r\nContent-Length: 3x\r\n\r\nabc",
    };
    for (const std::string& reply : replies) {
        const HttpReply parsed = parseHttpReply(reply.data(), reply.size(), false);
        for (size_t piece : {reply.size(), size_t{1}}) {
            SCOPED_TRACE(reply + " in pieces of " + std::to_string(piece));
            std::string body;
            HttpReplyReader reader([&body](const char* bytes, size_t length) {
                body.append(bytes, length);
                return true;
            });
            bool stopped = false;
            for (size_t at = 0; at < reply.size() && !stopped; at += piece)
                stopped = reader.take(reply.data() + at, std::min(piece, reply.size() - at)) != ReplyProgress::more;
            EXPECT_EQ(reader.wholeAtClose(), parsed.complete);
            EXPECT_EQ(reader.status(), parsed.status);
            if (parsed.complete) {
                EXPECT_EQ(body, parsed.body);
            }
        }
    }
}

TEST(HttpReplyParsing, HeaderHelpers) {
    EXPECT_EQ(getResponseCode("HTTP/1.0 200 OK\r\n"), 200);
    EXPECT_EQ(getResponseCode("HTTP/1.1 404 Not Found"), 404);
    EXPECT_EQ(getResponseCode("HTTP/1.0 200"), 0);  // fewer than two blanks
    EXPECT_EQ(getResponseCode("nothing"), 0);
    EXPECT_EQ(getHttpHeader("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody"), "HTTP/1.0 200 OK\r\nA: b");
    EXPECT_EQ(getHttpHeader("no head end"), "no head end");
}

TEST(InetAddrTest, DottedNamesBroadcastAndLocalhost) {
    EXPECT_EQ(InetAddr("255.255.255.255", 1).hostOrderAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(InetAddr("127.0.0.1", 10001).hostOrderAddress(), 0x7F000001u);
    EXPECT_EQ(InetAddr("127.0.0.1", 10001).port(), 10001);
    EXPECT_EQ(InetAddr("localhost", 80).hostOrderAddress(), 0x7F000001u);
    EXPECT_EQ(InetAddr(8080).hostOrderAddress(), 0u);
}

TEST(SocketTest, BindListenAcceptCarryBytesBothWays) {
    Socket listener;
    ASSERT_TRUE(listener.Create());
    ASSERT_TRUE(listener.Bind(InetAddr("127.0.0.1", 0)));
    ASSERT_TRUE(listener.Listen());
    InetAddr bound;
    socklen_t length = bound.size();
    ASSERT_EQ(getsockname(listener.getDescriptor(), bound.get(), &length), 0);

    Socket client;
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.Connect(InetAddr("127.0.0.1", bound.port())));
    InetAddr from;
    Socket accepted = listener.Accept(from);
    ASSERT_TRUE(accepted.isValid());
    EXPECT_FALSE(accepted.isOwned());  // its holder closes it
    EXPECT_EQ(from.hostOrderAddress(), 0x7F000001u);

    char reply[5] = {};
    EXPECT_EQ(client.Send("ping", 4), 4);
    EXPECT_EQ(accepted.Receive(reply, 4), 4);
    EXPECT_STREQ(reply, "ping");
    EXPECT_EQ(accepted.Send("pong", 4), 4);
    EXPECT_EQ(client.Receive(reply, 4), 4);
    EXPECT_STREQ(reply, "pong");
    accepted.Close();
}

TEST_F(HttpClient, GetSendsTheRequestAndAnswersTheBody) {
    server.reply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    unsigned char* bytes = nullptr;
    int size = 0;
    ASSERT_TRUE(getBinaryURLContents(localUrl(server.port(), "/a/b?c=d"), bytes, size));
    EXPECT_EQ(bodyOf(bytes, size), "hello");
    delete[] bytes;
    EXPECT_EQ(server.onlyRequest(),
              "GET /a/b?c=d HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Tervola Mixer\r\n\r\n");
}

TEST_F(HttpClient, GetAnswersTrueOnlyForStatus200WithABody) {
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        std::string body;
    };
    const Case cases[] = {
        {"200", "HTTP/1.1 200 OK\r\n\r\nfine", true, "fine"},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\n\r\nnot here", false, ""},
        {"200 without a body", "HTTP/1.0 200 OK\r\n\r\n", false, ""},
        {"not an HTTP reply", "hello\r\n\r\nworld", false, ""},
        {"body with NUL bytes", "HTTP/1.0 200 OK\r\n\r\na\0b\0"s, true, "a\0b\0"s},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n", true,
         "abcde"},
        {"truncated", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", false, ""},
        {"truncated chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply(c.reply);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&length);  // must be replaced
        int size = -1;
        EXPECT_EQ(getBinaryURLContents(localUrl(server.port(), "/x"), bytes, size), c.ok);
        if (c.ok) {
            EXPECT_EQ(bodyOf(bytes, size), c.body);
            delete[] bytes;
        } else {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(size, 0);
        }
    }
}

TEST_F(HttpClient, TruncatedReplyIsNoBodyAndNoStatus) {
    server.reply("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nten bytes.");
    EXPECT_EQ(exchange("GET", "127.0.0.1", server.port(), "/ HTTP/1.0\r\n"), "<null>");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(status, -7);
}

TEST_F(HttpClient, ReplyWithoutEmptyLineHasStatusButNoBody) {
    server.reply("HTTP/1.0 204 No Content\r\nX: y");
    EXPECT_EQ(exchange("GET", "127.0.0.1", server.port(), "/ HTTP/1.0\r\n"), "<null>");
    EXPECT_EQ(status, 204);
    EXPECT_EQ(length, 0);
}

TEST_F(HttpClient, PostSendsTheWholeBodyByLengthNulBytesIncluded) {
    // Large enough that the kernel takes it in several sends.
    std::string body(4 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
    std::string head = "/post HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    server.reply("HTTP/1.0 201 Created\r\n\r\n\0reply\0"s);

    EXPECT_EQ(exchange("POST", "127.0.0.1", server.port(), head, body), "\0reply\0"s);
    EXPECT_EQ(status, 201);
    EXPECT_EQ(length, 7);
    std::string received = server.onlyRequest();
    ASSERT_EQ(received.size(), 5 + head.size() + 2 + body.size());
    EXPECT_EQ(received.substr(0, 5 + head.size() + 2), "POST " + head + "\r\n");
    EXPECT_TRUE(received.compare(received.size() - body.size(), body.size(), body) == 0);
}

TEST_F(HttpClient, RefusedConnectionAnswersNullAndLeavesTheStatus) {
    EXPECT_EQ(exchange("GET", "127.0.0.1", closedPort(), "/ HTTP/1.0\r\n"), "<null>");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(status, -7);

    unsigned char* bytes = nullptr;
    int size = 3;
    EXPECT_FALSE(getBinaryURLContents(localUrl(closedPort(), "/"), bytes, size));
    EXPECT_EQ(size, 0);
}

TEST_F(HttpClient, UnusableUrlsSendNothing) {
    unsigned char marker = 0;
    unsigned char* bytes = &marker;
    int size = 9;
    const std::wstring unusable[] = {
        L"https://127.0.0.1/x",
        L"ftp://127.0.0.1/x",
        L"HTTP://127.0.0.1/x",
        L"",
        qwtest::widen("http://127.0.0.1:" + std::to_string(server.port())),  // no path
        localUrl(server.port(), "/a\r\nX-Injected: 1"),
        localUrl(server.port(), "/a") + L"\0b"s,
        L"http://127.0.0.1:abc/x",
        L"http://127.0.0.1:70000/x",
        L"http://:80/x",
    };
    for (const std::wstring& url : unusable) {
        SCOPED_TRACE(std::string(url.begin(), url.end()));
        bytes = &marker;
        size = 9;
        EXPECT_FALSE(getBinaryURLContents(url, bytes, size));
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, UrlContentsAsText) {
    server.reply("HTTP/1.0 200 OK\r\n\r\n<rss/>");
    std::string text;
    ASSERT_TRUE(getURLContents(localUrl(server.port(), "/feed.xml"), text));
    EXPECT_EQ(text, "<rss/>");
}

TEST_F(HttpClient, RealProxyGetsTheAbsoluteTargetAndItsCredentials) {
    setProxy(L"127.0.0.1", server.port());
    setProxyAuth(L"user", L"pa:ss");
    ASSERT_TRUE(realProxy);

    exchange("GET", "peer.invalid", 10002, "/api/songs HTTP/1.0\r\nHost: peer.invalid\r\n");
    exchange("GET", "feeds.invalid", 80, "/rss HTTP/1.0\r\nHost: feeds.invalid\r\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0],
              "GET http://peer.invalid:10002/api/songs HTTP/1.0\r\nHost: peer.invalid\r\n"
              "Proxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n\r\n");
    EXPECT_EQ(requests[1],
              "GET http://feeds.invalid/rss HTTP/1.0\r\nHost: feeds.invalid\r\n"
              "Proxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n\r\n");
}

TEST_F(HttpClient, ProxyThatIsTheDestinationGetsTheRelativeTarget) {
    setProxy(L"127.0.0.1", server.port());
    exchange("GET", "127.0.0.1", server.port(), "/x HTTP/1.0\r\n");
    EXPECT_EQ(server.onlyRequest(), "GET /x HTTP/1.0\r\n\r\n");
}

TEST_F(HttpClient, CredentialsNeverGoToTheDestination) {
    // Authorisation without a proxy: the destination must not see it.
    setProxyAuth(L"user", L"secret");
    exchange("GET", "127.0.0.1", server.port(), "/a HTTP/1.0\r\n");

    // A proxy that is the lookup service's own host is no real proxy:
    // traffic goes straight to the destination, without credentials.
    builtInServiceHost = "127.0.0.1";
    setProxy(L"127.0.0.1", closedPort());
    EXPECT_TRUE(useProxy);
    EXPECT_FALSE(realProxy);
    exchange("GET", "127.0.0.1", server.port(), "/b HTTP/1.0\r\n");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /a HTTP/1.0\r\n\r\n");
    EXPECT_EQ(requests[1], "GET /b HTTP/1.0\r\n\r\n");
}

TEST_F(HttpClient, ClearingTheProxyKeepsHostAndPort) {
    setProxy(L"proxy.invalid", 3128);
    EXPECT_TRUE(useProxy);
    EXPECT_TRUE(realProxy);
    setProxy(nullptr, 0);
    EXPECT_FALSE(useProxy);
    EXPECT_FALSE(realProxy);
    EXPECT_EQ(proxyHost, L"proxy.invalid");
    EXPECT_EQ(proxyPort, 3128);

    // Without a proxy the destination is reached directly again.
    exchange("GET", "127.0.0.1", server.port(), "/c HTTP/1.0\r\n");
    EXPECT_EQ(server.onlyRequest(), "GET /c HTTP/1.0\r\n\r\n");
}

TEST_F(HttpClient, SendToServerAnswersTheTextBody) {
    server.reply("HTTP/1.0 200 OK\r\n\r\n \r\n status: playing");
    EXPECT_EQ(sendToServer("127.0.0.1", server.port(), "GET /status.txt HTTP/1.0\r\n\r\n"), "status: playing");
    EXPECT_EQ(server.onlyRequest(), "GET /status.txt HTTP/1.0\r\n\r\n");

    server.reply("no http at all");
    EXPECT_EQ(sendToServer("127.0.0.1", server.port(), "GET / HTTP/1.0\r\n\r\n"), "no http at all");
    EXPECT_EQ(sendToServer("127.0.0.1", closedPort(), "GET / HTTP/1.0\r\n\r\n"), "");
}

TEST(ConnectionLog, MasksCredentials) {
    const struct {
        std::string text;
        std::string masked;
    } cases[] = {
        {"GET / HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpwYTpzcw==\r\nHost: h\r\n",
         "GET / HTTP/1.0\r\nProxy-Authorization: ********\r\nHost: h\r\n"},
        {"authorization: Basic abc\nX: y", "authorization: ********\nX: y"},
        {"no credentials here", "no credentials here"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskCredentials(c.text), c.masked);
}

TEST_F(HttpClient, ConnectionLogIsPrivateAndMasked) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    ASSERT_EQ(connectionLogPath(), qwtest::widen(home.file("connection.txt")));

    setProxy(L"127.0.0.1", server.port());
    setProxyAuth(L"proxyuser", L"secret");
    logConnection = true;
    server.reply("HTTP/1.0 200 OK\r\n\r\nlogged reply");
    exchange("GET", "peer.invalid", 10002, "/x HTTP/1.0\r\n");
    logConnection = false;

    struct stat info {};
    ASSERT_EQ(::stat(home.file("connection.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto bytes = qwtest::readFile(home.file("connection.txt"));
    std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("*** REQUEST ***\nGET http://peer.invalid:10002/x HTTP/1.0\r\n"), std::string::npos);
    EXPECT_NE(log.find("Proxy-Authorization: ********"), std::string::npos);
    EXPECT_NE(log.find("*** RESPONSE ***\nHTTP/1.0 200 OK\r\n\r\nlogged reply\n"), std::string::npos);
    EXPECT_EQ(log.find("cHJveHl1c2VyOnNlY3JldA=="), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

}  // namespace

// ---- replies that trickle, stall or stay open ----

namespace {

using qwtest::secondsSince;
using qwtest::ShortDeadline;

// Answers each request with `reply`, then either closes, or keeps the
// connection open sending `drip` every quarter second, until the client
// lets go (at most 20 seconds).
class StallingServer {
public:
    StallingServer(std::string reply, bool close, std::string drip = {})
        : reply(std::move(reply)), close(close), drip(std::move(drip)) {}
    int port() const { return acceptor.port(); }

private:
    void serve(int connection) {
        std::string request;
        if (!qwtest::receiveHead(connection, request)) return;
        (void)!send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (close) return;
        char piece[4096];
        const auto start = std::chrono::steady_clock::now();
        while (secondsSince(start) < 20) {
            pollfd entry{connection, POLLIN, 0};
            if (poll(&entry, 1, 250) > 0 && recv(connection, piece, sizeof piece, 0) <= 0) return;
            if (!drip.empty() && send(connection, drip.data(), drip.size(), MSG_NOSIGNAL) <= 0) return;
        }
    }

    const std::string reply;
    const bool close;
    const std::string drip;
    qwtest::LoopbackAcceptor acceptor{8, [this](int connection) { serve(connection); }};
};

}  // namespace

TEST_F(HttpClient, RepliesCutShortAreFailuresAndEndByTheDeadline) {
    const ShortDeadline deadline(1500);
    const std::string sixteen = "0123456789abcdef";
    struct Case {
        const char* name;
        std::string reply;
        bool close;
        bool fetched;
    };
    const Case cases[] = {
        {"no length, then silence", "HTTP/1.0 200 OK\r\n\r\n" + sixteen, false, false},
        {"no length, then closed", "HTTP/1.0 200 OK\r\n\r\n" + sixteen, true, true},
        {"short of its length, then silence", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + sixteen, false,
         false},
        {"short of its length, then closed", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + sixteen, true,
         false},
        {"chunks without the last, then silence",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + sixteen + "\r\n", false, false},
        {"chunks without the last, then closed",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + sixteen + "\r\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StallingServer stalling(c.reply, c.close);
        const std::wstring url = localUrl(stalling.port(), "/item");
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            std::string text;
            // Once as a text fetch, once as the download queue's action.
            const bool ok = attempt == 0 ? getURLContents(url, text)
                                         : DownloadURL(toUTF8(url.c_str()), "item", 1, 0).action(nullptr, nullptr);
            EXPECT_EQ(ok, c.fetched) << attempt;
            if (attempt == 0 && c.fetched) {
                EXPECT_EQ(text, sixteen);
            }
            EXPECT_LT(secondsSince(start), 10.0) << attempt;
        }
    }
}

TEST_F(HttpClient, ASlowReplyEndsByTheDeadline) {
    const ShortDeadline deadline(1500);
    StallingServer trickling("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", false, "x");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange("GET", "127.0.0.1", trickling.port(), "/ HTTP/1.0\r\n"), "<null>");
    EXPECT_GE(secondsSince(start), 1.4);
    EXPECT_LT(secondsSince(start), 10.0);
}

TEST_F(HttpClient, RepliesOnAConnectionKeptOpenEndWithTheirFraming) {
    const ShortDeadline deadline(15000);
    for (const std::string& reply : {std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"),
                                     std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                 "5\r\nhello\r\n0\r\n\r\n")}) {
        StallingServer keepAlive(reply, false);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(exchange("GET", "127.0.0.1", keepAlive.port(), "/ HTTP/1.1\r\nHost: here\r\n"), "hello");
        EXPECT_EQ(status, 200);
        EXPECT_LT(secondsSince(start), 5.0) << reply;
    }
}
