// The HTTP listener over real loopback sockets: dispatch to the registry,
// its own replies, reading requests however they arrive, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

#include "http/QWServer.h"
#include "http/Routes.h"
#include "http/SocketSend.h"
#include "http/ServerImplementation.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace httptest;

namespace {

enum class Behaviour { Echo, Fail, Throw, Upnp, Big };

class FakeService : public Quillwater::ServerImplementation {
public:
    FakeService(std::vector<std::string> prefixes, std::string indexText, Behaviour behaviour)
        : prefixes(std::move(prefixes)), indexText(std::move(indexText)), behaviour(behaviour) {}

    bool changesState(const std::string&) override { return false; }

    bool process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                 bool*) override {
        ++processed;
        {
            std::lock_guard<std::mutex> hold(lock);
            lastRequest = request;
            lastClient = connection->clientAddress;
        }
        int fd = static_cast<int>(socket);
        switch (behaviour) {
            case Behaviour::Echo: {
                std::string body = name + ":" + request;
                char head[512];
                snprintf(head, sizeof head, okResponse, "text/plain", static_cast<int>(body.size()), "");
                sendText(fd, head + body);
                return true;
            }
            case Behaviour::Fail:
                if (request.compare(0, 5, "throw") == 0) throw std::runtime_error("broken service");
                return false;
            case Behaviour::Throw:
                throw std::runtime_error("broken service");
            case Behaviour::Upnp: {
                std::string line = request.substr(0, request.find("\r\n"));
                sendText(fd, "reply:" + line + "\n");
                return request.find("upnp/close") != std::string::npos;
            }
            case Behaviour::Big:
                sendText(fd, "HTTP/1.0 200 OK\r\n\r\n" + std::string(bigReplyBytes, 'x'));
                return true;
        }
        return false;
    }

    std::string index() override { return indexText; }
    void start(QWServer&) override { ++starts; }
    void stop() override { ++stops; }
    const wchar_t* getName() override { return L"Fake"; }

    std::string request() {
        std::lock_guard<std::mutex> hold(lock);
        return lastRequest;
    }

    static constexpr size_t bigReplyBytes = 32 * 1024 * 1024;
    std::string name = "echo";
    std::vector<std::string> prefixes;
    std::string indexText;
    Behaviour behaviour;
    std::atomic<int> processed{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::mutex lock;
    std::string lastRequest;
    std::string lastClient;
};

// Registered once for the whole process, in this order, like start-up does.
FakeService echo({"echo"}, "<a href=\"/echo\">Echo</a>", Behaviour::Echo);
FakeService shadow({"echo", "shadow"}, "", Behaviour::Echo);
FakeService failing({"fail", "throw"}, "Failing", Behaviour::Fail);
FakeService upnp({"upnp"}, "", Behaviour::Upnp);
FakeService big({"big"}, "", Behaviour::Big);
FakeService* const fakes[] = {&echo, &shadow, &failing, &upnp, &big};

// Holds its reply until the test opens the gate.
class GateService : public Quillwater::ServerImplementation {
public:
    bool changesState(const std::string&) override { return false; }
    bool process(Quillwater::ServerConnection*, std::string, unsigned int socket, bool*) override {
        entered = true;
        opened.wait();
        sendText(static_cast<int>(socket), "HTTP/1.0 200 OK\r\n\r\nslow");
        return true;
    }
    std::string index() override { return ""; }
    void start(QWServer&) override {}
    void stop() override {}
    const wchar_t* getName() override { return L"Gate"; }

    // Before each use, while no request is being served.
    void arm() {
        entered = false;
        gate = std::promise<void>();
        opened = gate.get_future().share();
    }

    std::atomic<bool> entered{false};
    std::promise<void> gate;
    std::shared_future<void> opened;
};
GateService slow;

class ListenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool registered = false;  // once per process, also under --gtest_repeat
        if (registered) return;
        registered = true;
        shadow.name = "shadow";
        for (FakeService* fake : fakes) Quillwater::registerServer(fake);
        // The listener serves only the paths its route table names.
        for (FakeService* fake : fakes) {
            if (fake == &upnp) continue;
            for (const std::string& prefix : fake->prefixes) addServiceRoute(fake, prefix, Route::Match::Segment);
        }
        // A row with a handler of its own gets the head and body, and keeps
        // the connection when it says so.
        addRoute({"upnp", Route::Match::Segment, false, {"GET", "HEAD", "POST", "SUBSCRIBE"}, &upnp,
                  [](Quillwater::ServerConnection& connection, const RouteRequest& request) {
                      return !upnp.process(&connection, request.head + request.body,
                                           static_cast<unsigned int>(connection.socket), nullptr);
                  },
                  "a fake service with a handler of its own"});
        Quillwater::registerServer(&slow);
        addServiceRoute(&slow, "slow", Route::Match::Exact);
    }
    void SetUp() override {
        for (FakeService* fake : fakes) fake->active = true;
    }
};

std::string echoReply(const std::string& service, const std::string& request) {
    std::string text = service + ":" + request;
    return "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(text.size()) +
           "\r\nCache-control: no-cache, must-revalidate\r\nServer: Tervola Mixer\r\n\r\n" + text;
}

// The listener's answer to a request it did not take: the status and why.
std::string refused(const std::string& status, const std::string& reason) {
    return "HTTP/1.0 " + status + "\r\nConnection: close\r\nContent-Type: text/plain\r\nServer: Tervola Mixer\r\n\r\n" +
           reason + "\r\n";
}

std::string badRequest(const std::string& reason) {
    return refused("400 Bad Request", reason);
}

const std::string unclearLength = badRequest("The head does not tell the length of the body for sure.");
const std::string malformedChunks = badRequest("The chunked body is malformed.");
const std::string bodyTooLarge = refused("413 Content Too Large", "The body is longer than 4194304 bytes.");

}  // namespace

TEST_F(ListenerTest, CurlSeesTheServiceReplyWithItsHeaders) {
    RunningListener listener;
    std::string reply = curl(listener.port(), "/echo/x?y=1&z=%41");
    EXPECT_EQ(reply, echoReply("echo", "echo/x?y=1&z=%41"));
    EXPECT_EQ(echo.lastClient, "127.0.0.1");
}

TEST_F(ListenerTest, UnhandledRequestsGetTheApiErrorLine) {
    RunningListener listener;
    int processedBefore = echo.processed + failing.processed;
    // The server's own failures get the 500 reply; what the client asked
    // wrong or for what is not there, 400 or 404 with the cause.
    struct Case {
        const char* request;
        const char* why;
        std::string reply;
    } cases[] = {
        {"GET /nosuchpath HTTP/1.0\r\n\r\n", "no service accepts it", noPageReply("/nosuchpath")},
        {"GET /nosuchpath?x=1 HTTP/1.1\r\n\r\n", "no service accepts it", noPageReply("/nosuchpath")},
        {"GET /fail/x HTTP/1.0\r\n\r\n", "the service returned false", errorReply()},
        {"GET /throw/x HTTP/1.0\r\n\r\n", "the service threw", errorReply()},
        {"GET /echo\r\n\r\n", "request line without a second blank", badLineReply(noRequestLine)},
        {"GET /echo", "peer closed before the blank line, no second blank", badLineReply(noRequestLine)},
        {"", "nothing arrived", badLineReply(noRequestLine)},
        {"GET echo/x HTTP/1.0\r\n\r\n", "a target of no form",
         badLineReply("The request target \"echo/x\" is neither a path starting with \"/\" nor an http URL.")},
        {"GET http://evil.example/echo/x HTTP/1.1\r\n\r\n", "an absolute target of another host", ""},
    };
    for (const Case& c : cases) {
        int fd = connectLoopback(listener.port());
        sendAll(fd, c.request);
        shutdown(fd, SHUT_WR);
        const std::string reply = readAll(fd);
        if (c.reply.empty())
            EXPECT_EQ(reply.substr(0, 24), "HTTP/1.0 403 Forbidden\r\n") << c.why;
        else
            EXPECT_EQ(reply, c.reply) << c.why;
        close(fd);
    }
    EXPECT_EQ(echo.processed + failing.processed, processedBefore + 2);
    EXPECT_EQ(curl(listener.port(), "/nosuchpath").substr(0, 24), "HTTP/1.0 404 Not Found\r\n");
}

// A server must take a request line's absolute form: the path after the
// address is served as the path would be.
TEST_F(ListenerTest, AbsoluteFormTargetsAreServedByTheirPath) {
    RunningListener listener;
    const std::string own = "http://127.0.0.1:" + std::to_string(listener.port());
    for (const std::string& target : {own + "/echo/x?y=1", std::string("HTTP://localhost/echo/x?y=1")})
        EXPECT_EQ(roundTrip(listener.port(), "GET " + target + " HTTP/1.1\r\n\r\n"), echoReply("echo", "echo/x?y=1"))
            << target;
}

TEST_F(ListenerTest, HalfClosedRequestWithoutBlankLineIsStillServed) {
    RunningListener listener;
    int fd = connectLoopback(listener.port());
    sendAll(fd, "GET /echo/half HTTP/1.0\r\n");
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(readAll(fd), echoReply("echo", "echo/half"));
    close(fd);
}

TEST_F(ListenerTest, ServicesIndexListsActiveServicesInRegistryOrder) {
    RunningListener listener;
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
        "<HTML><HEAD><TITLE>Quillwater Services API</TITLE></HEAD><BODY><P>Active services:<UL>";
    const std::string tail = "</UL></BODY></HTML>";
    EXPECT_EQ(get(listener.port(), "/"), head + "<LI><a href=\"/echo\">Echo</a><LI>Failing" + tail);

    echo.active = false;
    EXPECT_EQ(get(listener.port(), "/"), head + "<LI>Failing" + tail);
    failing.active = false;
    EXPECT_EQ(get(listener.port(), "/"), head + "<LI>none" + tail);
    EXPECT_EQ(curl(listener.port(), "/").substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

TEST_F(ListenerTest, FirstActiveServiceThatAcceptsHandlesThePath) {
    RunningListener listener;
    int shadowBefore = shadow.processed;
    EXPECT_EQ(get(listener.port(), "/echo/1"), echoReply("echo", "echo/1"));
    EXPECT_EQ(shadow.processed, shadowBefore);

    echo.active = false;
    EXPECT_EQ(get(listener.port(), "/echo/2"), echoReply("shadow", "echo/2"));
    shadow.active = false;
    EXPECT_EQ(get(listener.port(), "/echo/3"), noPageReply("/echo/3"));
}

TEST_F(ListenerTest, OnlyActiveServicesAreStartedAndStopped) {
    big.active = false;
    int echoStarts = echo.starts, echoStops = echo.stops;
    int bigStarts = big.starts, bigStops = big.stops;
    {
        RunningListener listener;
        EXPECT_EQ(echo.starts, echoStarts + 1);
        EXPECT_EQ(echo.stops, echoStops);
    }
    EXPECT_EQ(echo.stops, echoStops + 1);
    EXPECT_EQ(big.starts, bigStarts);
    EXPECT_EQ(big.stops, bigStops);
}

TEST_F(ListenerTest, RequestArrivingInPiecesIsReadToTheBlankLine) {
    RunningListener listener;
    const std::string request = "GET /echo/pieces?a=1 HTTP/1.0\r\nHost: localhost\r\nX-Long: " +
                                std::string(9000, 'h') + "\r\n\r\n";
    // Several writes, cut inside the request line, a header and the blank line.
    int fd = connectLoopback(listener.port());
    size_t previous = 0;
    for (size_t cut : {size_t(7), size_t(30), size_t(4000), request.size() - 1, request.size()}) {
        sendAll(fd, request.substr(previous, cut - previous));
        previous = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(readAll(fd), echoReply("echo", "echo/pieces?a=1"));
    close(fd);

    // One byte at a time.
    const std::string small = "GET /echo/bytes HTTP/1.0\r\nHost: localhost\r\n\r\n";
    fd = connectLoopback(listener.port());
    for (char c : small) {
        sendAll(fd, std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(readAll(fd), echoReply("echo", "echo/bytes"));
    close(fd);
}

TEST_F(ListenerTest, HeadEndingInBareLineFeedsIsAccepted) {
    RunningListener listener;
    int fd = connectLoopback(listener.port());
    sendAll(fd, "GET /echo/lf HTTP/1.0\nHost: localhost\n\n");
    EXPECT_EQ(readAll(fd), echoReply("echo", "echo/lf"));
    close(fd);
}

TEST_F(ListenerTest, PostBodyArrivingLaterIsJoinedToThePath) {
    RunningListener listener;
    for (const char* header : {"Content-Length: 10", "content-length:10", "CONTENT-LENGTH:  10 "}) {
        int fd = connectLoopback(listener.port());
        sendAll(fd, std::string("POST /echo/mix HTTP/1.0\r\nHost: localhost\r\n") + header + "\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sendAll(fd, "song=x.mp3");
        EXPECT_EQ(readAll(fd), echoReply("echo", "echo/mix?song=x.mp3")) << header;
        close(fd);
    }
    // Body bytes pass whole, NUL bytes included.
    using namespace std::string_literals;
    EXPECT_EQ(roundTrip(listener.port(), "POST /echo/bin HTTP/1.0\r\nContent-Length: 3\r\n\r\na\0b"s),
              echoReply("echo", "echo/bin?a\0b"s));
}

// A body whose length is not told is refused with 411; one sent in chunks
// is read whole, however its chunks and their extensions and trailers come;
// one framed in two ways, or coded otherwise too, is refused.
TEST_F(ListenerTest, PostBodyWithoutLengthIsReadInChunksOrRefused) {
    RunningListener listener;
    int processed = echo.processed;
    EXPECT_EQ(roundTrip(listener.port(), "POST /echo/mix HTTP/1.1\r\nHost: localhost\r\n\r\nsong=x.mp3"),
              refused("411 Length Required",
                      "A POST must tell the length of its body: by Content-Length, or in chunks."));
    EXPECT_EQ(echo.processed, processed);

    struct Case {
        std::string framing;  // headers after Host
        std::vector<std::string> pieces;
        std::string body;     // as the service gets it
        std::string refusal;  // without a body
    } cases[] = {
        {"Transfer-Encoding: chunked\r\n", {"5\r\nsong=\r\n5\r\nx.mp3\r\n0\r\n\r\n"}, "song=x.mp3", ""},
        {"transfer-encoding:  Chunked \r\n",
         {"A;name=value\r\nsong=x.mp3\r", "\n0\r\nX-Trailer: t\r\n", "\r\n"},
         "song=x.mp3", ""},
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", {"3\r\nabc\r\n0\r\n\r\n"}, "", unclearLength},
        {"Transfer-Encoding: gzip, chunked\r\n", {"3\r\nabc\r\n0\r\n\r\n"}, "", unclearLength},
        {"Transfer-Encoding: chunked\r\n", {"3\r\nab", "c\r\n", "0\r\n\r\n"}, "abc", ""},
        {"Transfer-Encoding: gzip\r\n", {"3\r\nabc\r\n0\r\n\r\n"}, "", unclearLength},
        {"Transfer-Encoding: chunked\r\n", {"zz\r\nabc\r\n0\r\n\r\n"}, "", malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"3\r\nabcd\r\n0\r\n\r\n"}, "", malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"400001\r\n"}, "", bodyTooLarge},
        // After the size only ";" and extensions, blanks before it allowed.
        {"Transfer-Encoding: chunked\r\n", {"8f junk\r\n" + std::string(143, 'x') + "\r\n0\r\n\r\n"}, "",
         malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"3junk\r\nabc\r\n0\r\n\r\n"}, "", malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"3 \r\nabc\r\n0\r\n\r\n"}, "", malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"3\r\nabc\r\n0 x\r\n\r\n"}, "", malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"-3\r\nabc\r\n0\r\n\r\n"}, "", malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"0x3\r\nabc\r\n0\r\n\r\n"}, "", malformedChunks},
        {"Transfer-Encoding: chunked\r\n", {"3 \t;a=b\r\nabc\r\n0;last\r\n\r\n"}, "abc", ""},
        // Leading zeros are no part of the number, however many.
        {"Transfer-Encoding: chunked\r\n", {"0000008f\r\n" + std::string(143, 'x') + "\r\n0\r\n\r\n"},
         std::string(143, 'x'), ""},
        {"Transfer-Encoding: chunked\r\n", {std::string(40, '0') + "3\r\nabc\r\n" + std::string(20, '0') + "\r\n\r\n"},
         "abc", ""},
        {"Transfer-Encoding: chunked\r\n", {"00000000400001\r\n"}, "", bodyTooLarge},
        {"Transfer-Encoding: chunked\r\n", {"ffffffffffffffffffffffff3\r\nabc\r\n0\r\n\r\n"}, "", bodyTooLarge},
        {"Transfer-Encoding: chunked\r\n", {"3\r\nab"}, "", badRequest("The chunked body was cut short.")},
        {"Content-Length: 10\r\n", {"song=", "x"}, "",
         badRequest("The body was cut short: 6 of the 10 bytes its Content-Length tells arrived.")},
    };
    for (const Case& c : cases) {
        int fd = connectLoopback(listener.port());
        sendAll(fd, "POST /echo/mix HTTP/1.1\r\nHost: localhost\r\n" + c.framing + "\r\n");
        for (const std::string& piece : c.pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sendAll(fd, piece);
        }
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(readAll(fd), c.body.empty() ? c.refusal : echoReply("echo", "echo/mix?" + c.body)) << c.framing;
        close(fd);
    }
}

// HTTP/1.0 has no Transfer-Encoding: a peer of that version in front of the
// server frames such a body otherwise, so the request is refused whole.
TEST_F(ListenerTest, ATransferEncodingOnHttp10IsRefused) {
    RunningListener listener;
    const int processed = echo.processed;
    const std::string refusal = badRequest("An HTTP/1.0 request carries no Transfer-Encoding.");
    for (const char* framing : {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
                                "transfer-encoding: gzip\r\n"})
        EXPECT_EQ(roundTrip(listener.port(), std::string("POST /echo/mix HTTP/1.0\r\n") + framing +
                                                 "\r\n3\r\nabc\r\n0\r\n\r\n"),
                  refusal)
            << framing;
    EXPECT_EQ(echo.processed, processed);
}

// A client that asks before sending its body is answered 100 Continue at
// once, then its request; an HTTP/1.0 client, which knows no 100, is not.
TEST_F(ListenerTest, AnExpectationOfContinueIsAnsweredBeforeTheBody) {
    RunningListener listener;
    for (const char* framing : {"Content-Length: 3\r\n", "Transfer-Encoding: chunked\r\n"}) {
        int fd = connectLoopback(listener.port());
        sendAll(fd, std::string("POST /echo/mix HTTP/1.1\r\nHost: localhost\r\nExpect: 100-Continue\r\n") + framing +
                        "\r\n");
        // The body is sent only once the 100 came: without it this read waits out its patience.
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        std::string got(interim.size(), '\0');
        size_t have = 0;
        while (have < got.size()) {
            const ssize_t count = recv(fd, got.data() + have, got.size() - have, 0);
            if (count <= 0) break;
            have += static_cast<size_t>(count);
        }
        EXPECT_EQ(got.substr(0, have), interim) << framing;
        sendAll(fd, framing[0] == 'C' ? "abc" : "3\r\nabc\r\n0\r\n\r\n");
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(readAll(fd), echoReply("echo", "echo/mix?abc")) << framing;
        close(fd);
    }
    EXPECT_EQ(roundTrip(listener.port(), "POST /echo/mix HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc"),
              echoReply("echo", "echo/mix?abc"));
    // curl waits for the 100 longer than this test lets it: without one it sends no body.
    const qwtest::CommandResult sent = qwtest::run(
        "curl -sS -v --max-time 20 --expect100-timeout 60 -H 'Expect: 100-continue' --data-binary abc "
        "http://127.0.0.1:" + std::to_string(listener.port()) + "/echo/mix 2>&1");
    EXPECT_NE(sent.output.find("< HTTP/1.1 100 Continue"), std::string::npos) << sent.output;
    EXPECT_NE(sent.output.find("echo:echo/mix?abc"), std::string::npos) << sent.output;
}

TEST_F(ListenerTest, BadLengthsAndOversizeRequestsAreRefusedWithTheirReason) {
    RunningListener listener;
    int processed = echo.processed;
    const std::string noLength = badRequest("The Content-Length is no length.");
    for (const char* length : {"-1", "-10", "12abc", "", "99999999999999999999999"}) {
        EXPECT_EQ(roundTrip(listener.port(),
                           std::string("POST /echo/mix HTTP/1.0\r\nContent-Length: ") + length + "\r\n\r\n"),
                  noLength)
            << "Content-Length: " << length;
    }
    EXPECT_EQ(roundTrip(listener.port(), "POST /echo/mix HTTP/1.0\r\nContent-Length: 4194305\r\n\r\n"), bodyTooLarge);
    using namespace std::string_literals;
    const std::string holdsNul = badRequest("The request head holds a NUL byte.");
    EXPECT_EQ(roundTrip(listener.port(), "GET /echo/a\0b HTTP/1.0\r\n\r\n"s), holdsNul);
    EXPECT_EQ(roundTrip(listener.port(), "GET /echo/x HTTP/1.0\r\nX-A: \0\r\n\r\n"s), holdsNul);
    // A head that never ends within the cap, and a complete one too long.
    const std::string longHead =
        refused("431 Request Header Fields Too Large", "The request head is longer than 65536 bytes.");
    std::string endless = "GET /echo/x HTTP/1.0\r\nX-Filler: " + std::string(64 * 1024, 'a');
    EXPECT_EQ(roundTrip(listener.port(), endless), longHead);
    EXPECT_EQ(roundTrip(listener.port(), endless + "\r\n\r\n"), longHead);
    // The request line alone past the cap.
    const std::string longLine = refused("414 URI Too Long", "The request line is longer than 65536 bytes.");
    std::string longTarget = "GET /echo/x?q=" + std::string(64 * 1024, 'a');
    EXPECT_EQ(roundTrip(listener.port(), longTarget), longLine);
    EXPECT_EQ(roundTrip(listener.port(), longTarget + " HTTP/1.0\r\n\r\n"), longLine);
    EXPECT_EQ(echo.processed, processed);

    // The largest body allowed is read whole.
    std::string bodyText(4 * 1024 * 1024, 'b');
    std::string reply =
        roundTrip(listener.port(), "POST /echo/big HTTP/1.0\r\nContent-Length: " + std::to_string(bodyText.size()) +
                                      "\r\n\r\n" + bodyText);
    EXPECT_EQ(reply, echoReply("echo", "echo/big?" + bodyText));
}

// Requests far past the caps, as Python's urllib and curl send them: the
// client reads why they were refused instead of seeing a reset, and the
// listener goes on serving.
TEST_F(ListenerTest, RequestsTooLargeToTakeAreAnsweredNotReset) {
    RunningListener listener;
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
    const std::string python =
        "import sys, urllib.request, urllib.error\n"
        "base = sys.argv[2]\n"
        "for method, size in (('GET', 1 << 20), ('GET', 5 << 20), ('POST', 5 << 20)):\n"
        "    if method == 'GET':\n"
        "        request = urllib.request.Request(base + '/echo/big?v=' + 'a' * size)\n"
        "    else:\n"
        "        request = urllib.request.Request(base + '/echo/big', data=b'v=' + b'a' * size, method='POST')\n"
        "    try:\n"
        "        urllib.request.urlopen(request, timeout=30)\n"
        "        print(method, size, 'answered')\n"
        "    except urllib.error.HTTPError as error:\n"
        "        print(method, size, error.code, error.read().decode().strip())\n"
        "    except Exception as error:\n"
        "        print(method, size, type(error).__name__, error)\n";
    qwtest::TempDir scratch;
    qwtest::writeFile(scratch.file("big.py"), python);
    const qwtest::CommandResult urllib =
        qwtest::run(std::string(qwtest::systemPython) + " " + scratch.file("big.py") + " x " + base);
    EXPECT_EQ(urllib.output,
              "GET 1048576 414 The request line is longer than 65536 bytes.\n"
              "GET 5242880 414 The request line is longer than 65536 bytes.\n"
              "POST 5242880 413 The body is longer than 4194304 bytes.\n");

    // As long an address as a command line holds.
    qwtest::writeFile(scratch.file("body"), "v=" + std::string(5 << 20, 'a'));
    const std::string curl = "curl -s -g --max-time 30 -w ' %{http_code}' ";
    EXPECT_EQ(qwtest::run(curl + base + "/echo/big?v=" + std::string(100 * 1024, 'a')).output,
              "The request line is longer than 65536 bytes.\r\n 414");
    EXPECT_EQ(qwtest::run(curl + "--data-binary @" + scratch.file("body") + " " + base + "/echo/big").output,
              "The body is longer than 4194304 bytes.\r\n 413");
    EXPECT_EQ(get(listener.port(), "/echo/after"), echoReply("echo", "echo/after"));
}

// Only a POST has a body. A body another method announces is refused, and
// never read as the next request on a connection kept open: behind a proxy
// that reads it as the body, that request would be smuggled past it.
TEST_F(ListenerTest, ABodyOnAMethodThatTakesNoneIsRefused) {
    RunningListener listener;
    const std::string smuggled = "GET /upnp/smuggled HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    struct Case {
        std::string head;  // request line and headers
        std::string reply;
    } cases[] = {
        {"GET /upnp/a HTTP/1.1\r\n" + length, badRequest("A GET request takes no body.")},
        {"SUBSCRIBE /upnp/a HTTP/1.1\r\n" + length, badRequest("A SUBSCRIBE request takes no body.")},
        {"NOTIFY /upnp/a HTTP/1.1\r\n" + length, badRequest("A NOTIFY request takes no body.")},
        {"GET /upnp/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", badRequest("A GET request takes no body.")},
        // Only the method POST, not a longer word that starts with it.
        {"POSTX /upnp/a HTTP/1.1\r\n" + length, badRequest("A POSTX request takes no body.")},
        {"GET /upnp/a HTTP/1.1\r\n" + length + length, unclearLength},
    };
    int processed = upnp.processed;
    for (const Case& c : cases) {
        EXPECT_EQ(roundTrip(listener.port(), c.head + "Host: localhost\r\n\r\n" + smuggled), c.reply) << c.head;
        EXPECT_EQ(upnp.processed, processed) << c.head;
    }
    // An empty body is no body.
    EXPECT_EQ(roundTrip(listener.port(), "GET /upnp/close HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
              "reply:GET /upnp/close HTTP/1.1\n");
}

TEST_F(ListenerTest, UpnpConnectionStaysOpenForFurtherRequests) {
    RunningListener listener;
    int fd = connectLoopback(listener.port());
    // Two requests in one write, then a third later; the third asks to close.
    sendAll(fd, "GET /upnp/a HTTP/1.0\r\nHost: localhost\r\n\r\nPOST /upnp/b HTTP/1.0\r\nContent-Length: 3\r\n\r\nxyz");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sendAll(fd, "GET /upnp/close HTTP/1.0\r\n\r\n");
    EXPECT_EQ(readAll(fd), "reply:GET /upnp/a HTTP/1.0\nreply:POST /upnp/b HTTP/1.0\nreply:GET /upnp/close HTTP/1.0\n");
    close(fd);
    // The handler got the head and the body.
    EXPECT_EQ(upnp.request(), "GET /upnp/close HTTP/1.0\r\n\r\n");
}

TEST_F(ListenerTest, SilentConnectionIsDroppedAfterTheReceiveTimeOut) {
    RunningListener listener;
    connectionReceiveTimeoutMillis = 200;
    // Deadlines past the client's patience: only the silence ends these.
    requestHeadDeadlineMillis = 600000;
    requestBodyDeadlineMillis = 600000;
    // A head cut short is dropped; a body cut short, the head having come,
    // is answered 408 with the cause, then the connection closed.
    struct Case {
        const char* start;
        std::string answer;
    } cases[] = {
        {"GET /echo/never-finished HTTP/1.0\r\n", ""},
        {"POST /echo/never-finished HTTP/1.0\r\nContent-Length: 10\r\n\r\nab",
         refused("408 Request Timeout",
                 "The body did not arrive in time: 2 of the 10 bytes its Content-Length tells came. Nothing was done.")},
        {"POST /echo/never-finished HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         refused("408 Request Timeout", "The chunked body did not arrive in time; nothing was done.")},
    };
    const int processed = echo.processed;
    for (const Case& c : cases) {
        int fd = connectLoopback(listener.port());
        sendAll(fd, c.start);
        EXPECT_EQ(readAll(fd), c.answer) << c.start;
        close(fd);
    }
    EXPECT_EQ(echo.processed, processed);
    connectionReceiveTimeoutMillis = 30000;
    requestHeadDeadlineMillis = 20000;
    requestBodyDeadlineMillis = 60000;
    EXPECT_EQ(get(listener.port(), "/echo/next"), echoReply("echo", "echo/next"));
}

TEST_F(ListenerTest, ShutdownPathStopsTheAcceptLoop) {
    RunningListener listener;
    EXPECT_EQ(get(listener.port(), "/shutdown"), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_TRUE(listener.stopped());
    EXPECT_FALSE(listener.server.isRunning());
    EXPECT_TRUE(listener.ended.get());
}

TEST_F(ListenerTest, OnlyTheExactShutdownPathStops) {
    RunningListener listener;
    for (const char* target : {"/shutdown/x", "/shutdownx", "/SHUTDOWN"}) {
        EXPECT_EQ(get(listener.port(), target), noPageReply(target)) << target;
        EXPECT_TRUE(listener.server.isRunning()) << target;
    }
    // The path is the stop's; what it carries besides is refused, not read as another page.
    EXPECT_EQ(get(listener.port(), "/shutdown?now=1"),
              badLineReply("The stop takes no parameters; nothing was stopped."));
    EXPECT_TRUE(listener.server.isRunning());
    EXPECT_EQ(get(listener.port(), "/echo/still"), echoReply("echo", "echo/still"));
}

// The accept step is left out so the client can claim any address.
TEST_F(ListenerTest, ShutdownFromAnotherMachineIsRefused) {
    struct Case {
        const char* address;
        const char* reply;
        bool stops;
    } cases[] = {
        {"192.0.2.7", nullptr, false},
        {"10.1.2.3", nullptr, false},
        {"127.0.0.1", "HTTP/1.0 200 OK\r\n\r\n", true},
        {"127.8.9.10", "HTTP/1.0 200 OK\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        QWServer server(nullptr);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        auto* record = new Quillwater::ServerConnection;
        record->socket = ends[0];
        record->server = &server;
        record->stop = &server.stop;
        record->clientAddress = c.address;
        sendAll(ends[1], "GET /shutdown HTTP/1.0\r\n\r\n");
        serverConnection(record);
        std::string reply = readAll(ends[1]);
        close(ends[1]);
        EXPECT_EQ(reply, c.reply != nullptr ? std::string(c.reply) : noPageReply("/shutdown")) << c.address;
        EXPECT_EQ(server.stop, c.stops) << c.address;
    }
}

TEST_F(ListenerTest, ClientsHangingUpMidReplyDoNotHurtTheServer) {
    RunningListener listener;
    for (int round = 0; round < 5; ++round) {
        int fd = connectLoopback(listener.port());
        sendAll(fd, "GET /big HTTP/1.0\r\n\r\n");
        char some[1024];
        EXPECT_GT(recv(fd, some, sizeof some, 0), 0);
        // Reset rather than close politely, so the server's next send fails.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
    }
    // Hang up before reading anything, with the request sent.
    for (int round = 0; round < 5; ++round) {
        int fd = connectLoopback(listener.port());
        sendAll(fd, "GET / HTTP/1.0\r\n\r\n");
        close(fd);
    }
    EXPECT_EQ(get(listener.port(), "/echo/alive"), echoReply("echo", "echo/alive"));
}

TEST_F(ListenerTest, StopLetsRepliesInProgressFinishAndEndsIdleConnections) {
    slow.arm();
    RunningListener listener;
    int idle = connectLoopback(listener.port());
    // Several threads accept, so a later connection may be served first: wait
    // until the idle one is admitted (one taken as the stop begins is closed
    // without a reply).
    while (listener.server.openConnectionCount() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(get(listener.port(), "/echo/first"), echoReply("echo", "echo/first"));
    int busy = connectLoopback(listener.port());
    sendAll(busy, "GET /slow HTTP/1.0\r\n\r\n");
    while (!slow.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    listener.server.stopServer();
    // The idle connection is ended without waiting for its time-out.
    EXPECT_EQ(readAll(idle), badLineReply(noRequestLine));
    close(idle);
    // startServer waits for the reply still being written.
    EXPECT_EQ(listener.ended.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    slow.gate.set_value();
    EXPECT_EQ(readAll(busy), "HTTP/1.0 200 OK\r\n\r\nslow");
    close(busy);
    EXPECT_TRUE(listener.stopped());
}

TEST_F(ListenerTest, StopServerEndsTheLoopAndTheObjectStartsAgain) {
    QWServer server(nullptr);
    server.stopServer();  // not running: nothing happens
    EXPECT_FALSE(server.stop);

    serverBindAddress = INADDR_LOOPBACK;
    for (int run = 0; run < 2; ++run) {
        auto ended = std::async(std::launch::async, [&] { return server.startServer(0); });
        while (!server.isRunning()) ASSERT_NE(ended.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
        EXPECT_EQ(get(server.port, "/echo/run"), echoReply("echo", "echo/run"));
        server.stopServer();
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(clientPatienceSeconds)), std::future_status::ready);
        EXPECT_TRUE(ended.get());
        EXPECT_FALSE(server.isRunning());
    }
}

TEST_F(ListenerTest, BindFailureIsReportedAndStartsNoService) {
    RunningListener first;
    int starts = echo.starts;
    QWServer second(nullptr);
    qwtest::LogCapture log;
    EXPECT_FALSE(second.startServer(first.port()));
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(echo.starts, starts);
    // The port, then the system's reason.
    EXPECT_NE(log.text().find("Cannot listen on HTTP port " + std::to_string(first.port()) + ": Address already in use"),
              std::string::npos)
        << log.text();
}

TEST_F(ListenerTest, PortCanBeReusedRightAfterAStop) {
    int port;
    {
        RunningListener listener;
        port = listener.port();
        // The server closes first, leaving its side of the connection in TIME_WAIT.
        EXPECT_EQ(get(port, "/echo/once"), echoReply("echo", "echo/once"));
    }
    QWServer again(nullptr);
    auto ended = std::async(std::launch::async, [&] { return again.startServer(port); });
    while (!again.isRunning()) {
        ASSERT_NE(ended.wait_for(std::chrono::milliseconds(1)), std::future_status::ready) << "could not bind again";
    }
    EXPECT_EQ(get(port, "/echo/twice"), echoReply("echo", "echo/twice"));
    again.stopServer();
    EXPECT_TRUE(ended.get());
}

TEST_F(ListenerTest, AcceptLoopSurvivesRunningOutOfDescriptors) {
    RunningListener listener;
    // A blocked accept holds a descriptor in reserve, so the first client is
    // taken; the accepts after it fail until descriptors are free again.
    int clients[3];
    for (int& client : clients) ASSERT_GE(client = socket(AF_INET, SOCK_STREAM, 0), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = dup(clients[0])) >= 0;) filler.push_back(fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(connect(clients[i], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sendAll(clients[i], "GET /echo/starved" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    }
    // Let the listener fail its accepts for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    for (int i = 0; i < 3; ++i) {
        timeval patience{clientPatienceSeconds, 0};
        setsockopt(clients[i], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        EXPECT_EQ(readAll(clients[i]), echoReply("echo", "echo/starved" + std::to_string(i)));
        close(clients[i]);
    }
}
