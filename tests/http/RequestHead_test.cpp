// The request head and the path over raw loopback sockets: a head that is
// not read one way only is refused with its status and changes nothing, a
// path is served only when the route table names it whole, and a POST's
// query and body reach the service as one list.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

#include "http/QWServer.h"
#include "http/Routes.h"
#include "http/ServerImplementation.h"
#include "http/SocketSend.h"
#include "tests/http/HttpTestSupport.h"

using namespace httptest;

namespace {

// Takes every path the listener hands it and answers what it got; a path
// holding "change" changes something.
class ProbeService : public Quillwater::ServerImplementation {
public:
    bool changesState(const std::string& path) override { return path.find("change") != std::string::npos; }
    bool process(Quillwater::ServerConnection*, std::string request, unsigned int socket, bool*) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(request);
        }
        const std::string body = "seen:" + request;
        sendText(static_cast<int>(socket), "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                               "\r\n\r\n" + body);
        return true;
    }
    std::string index() override { return ""; }
    void start(QWServer&) override {}
    void stop() override {}
    const wchar_t* getName() override { return L"Probe"; }

    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return seen.size();
    }
    std::string last() {
        std::lock_guard<std::mutex> hold(lock);
        return seen.empty() ? std::string() : seen.back();
    }

private:
    std::mutex lock;
    std::vector<std::string> seen;
};

ProbeService probe;

class RequestHead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool registered = false;
        if (registered) return;
        registered = true;
        Quillwater::registerServer(&probe);
        addServiceRoute(&probe, "probe", Route::Match::Segment);
        // Rows that take fewer methods, or others.
        addRoute({"probe-read", Route::Match::Exact, false, {"GET", "HEAD"}, &probe, {}, "reads only"});
        addRoute({"probe-events", Route::Match::Exact, false, {"SUBSCRIBE", "UNSUBSCRIBE"}, &probe, {}, "events only"});
    }
    RunningListener listener;
};

std::string headStatusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// Every fault of the head, each refused before any service runs.
TEST_F(RequestHead, AHeadNotReadOneWayOnlyIsRefusedWithItsStatus) {
    const std::string host = "Host: localhost\r\n";
    struct Case {
        std::string request;
        const char* status;
        const char* cause;
    } cases[] = {
        {"POST /probe/change HTTP/1.1\r\n" + host + "Content-Length:\r\n 3\r\n\r\nabc", "400 Bad Request", "folded"},
        {"POST /probe/change HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\t7\r\n\r\nabc", "400 Bad Request", "folded"},
        {"POST /probe/change HTTP/1.1\r\n" + host + "Transfer-Encoding:\r\n chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "400 Bad Request", "folded"},
        {"GET /probe/change HTTP/1.1\r\n" + host + "X-Note: a\rb\r\n\r\n", "400 Bad Request", "CR that ends no line"},
        {"GET /probe/change HTTP/1.1\r\nHost : localhost\r\n\r\n", "400 Bad Request", "blank before its colon"},
        {"GET /probe/change HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "400 Bad Request",
         "more than one Host"},
        {"GET /probe/change HTTP/1.1\r\n" + host + "host: localhost\r\n\r\n", "400 Bad Request", "more than one Host"},
        {"GET /probe/change HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", "400 Bad Request", "no colon"},
        {"GET /probe/change HTTP/1.1\r\n" + host + "X(y): z\r\n\r\n", "400 Bad Request", "no header name"},
        {"FOO /probe/change HTTP/1.1\r\n" + host + "\r\n", "501 Not Implemented", "\"FOO\" is not served"},
        {"DELETE /probe/change HTTP/1.1\r\n" + host + "\r\n", "501 Not Implemented", "\"DELETE\""},
        {"get /probe/change HTTP/1.1\r\n" + host + "\r\n", "501 Not Implemented", "\"get\""},
        {"SUBSCRIBE /probe/change HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed",
         "\"SUBSCRIBE\" is not served here; GET, HEAD, POST are."},
        {"G@T /probe/change HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "is no method"},
        {"GET /probe/change HTTP/9.9\r\n" + host + "\r\n", "505 HTTP Version Not Supported", "HTTP/9.9"},
        {"GET /probe/change HTTP/2.0\r\n" + host + "\r\n", "505 HTTP Version Not Supported", "HTTP/2.0"},
        {"GET /probe/change JUNK\r\n" + host + "\r\n", "400 Bad Request", "no HTTP version"},
        {"GET /probe/change http/1.1\r\n" + host + "\r\n", "400 Bad Request", "no HTTP version"},
        {"GET /probe/change HTTP/1.10\r\n" + host + "\r\n", "400 Bad Request", "no HTTP version"},
        {"GET /probe/change HTTP/1.1 extra\r\n" + host + "\r\n", "400 Bad Request", "each after one blank"},
        {"GET  /probe/change HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "each after one blank"},
        {"GET /probe/change  HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "each after one blank"},
        {"HEAD /probe/change HTTP/1.1\r\n" + host + "\r\n", "501 Not Implemented", ""},
    };
    for (const Case& c : cases) {
        const size_t before = probe.count();
        const std::string reply = roundTrip(listener.port(), c.request);
        EXPECT_EQ(headStatusOf(reply), std::string("HTTP/1.0 ") + c.status) << c.request;
        EXPECT_NE(reply.find(c.cause), std::string::npos) << c.request << "\n" << reply;
        EXPECT_EQ(probe.count(), before) << c.request;
    }
    EXPECT_TRUE(listener.server.isRunning());
    // What is read one way is served: HTTP/1.x, a method in capitals.
    for (const char* version : {"HTTP/1.0", "HTTP/1.1", "HTTP/1.2"}) {
        const std::string reply = roundTrip(listener.port(), std::string("GET /probe/x HTTP/") + (version + 5) +
                                                                  "\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(headStatusOf(reply), "HTTP/1.0 200 OK") << version;
    }
}

// The one numeric field of a head, swept with the values clients get wrong:
// a body is taken as long as it says, or the request is refused and no
// service runs.
TEST_F(RequestHead, TheContentLengthIsReadWholeOrTheRequestRefused) {
    struct Case {
        std::string field;  // the Content-Length line(s), or none
        const char* status;
    } cases[] = {
        {"", "411 Length Required"},
        {"Content-Length:\r\n", "400 Bad Request"},
        {"Content-Length: abc\r\n", "400 Bad Request"},
        {"Content-Length: 5abc\r\n", "400 Bad Request"},
        {"Content-Length: +5\r\n", "400 Bad Request"},
        {"Content-Length: 5.0\r\n", "400 Bad Request"},
        {"Content-Length: 0x5\r\n", "400 Bad Request"},
        {"Content-Length: 5e0\r\n", "400 Bad Request"},
        {"Content-Length: -5\r\n", "400 Bad Request"},
        {"Content-Length: 9223372036854775808\r\n", "400 Bad Request"},
        {"Content-Length: 5%00\r\n", "400 Bad Request"},
        {"Content-Length: \xEF\xBC\x95\r\n", "400 Bad Request"},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", "400 Bad Request"},
        {"Content-Length: 5\r\ncontent-length: 3\r\n", "400 Bad Request"},
        // Blanks around a field's value are no part of it.
        {"Content-Length:  5 \r\n", "200 OK"},
        {"CONTENT-length: 5\r\n", "200 OK"},
    };
    for (const Case& c : cases) {
        const size_t before = probe.count();
        const std::string reply =
            roundTrip(listener.port(), "POST /probe/change?a=1 HTTP/1.0\r\n" + c.field + "\r\nb=2&c");
        EXPECT_EQ(headStatusOf(reply), std::string("HTTP/1.0 ") + c.status) << c.field;
        if (std::string(c.status) == "200 OK") {
            EXPECT_EQ(probe.last(), "probe/change?a=1&b=2&c") << c.field;
        } else {
            EXPECT_EQ(probe.count(), before) << c.field;
        }
    }
}

// Query and body are two lists of parameters: the body never runs into the
// query's last value.
TEST_F(RequestHead, APostsQueryAndBodyReachTheServiceAsOneList) {
    struct Case {
        const char* target;
        const char* body;
        const char* seen;
    } cases[] = {
        {"/probe/x?key=k&value=hello", "x=1", "probe/x?key=k&value=hello&x=1"},
        {"/probe/x?rating=2", "rating=1&song=S", "probe/x?rating=2&rating=1&song=S"},
        {"/probe/x", "a=1", "probe/x?a=1"},
        {"/probe/x?a=1", "", "probe/x?a=1"},
    };
    for (const Case& c : cases) {
        const std::string body = c.body;
        const std::string reply = roundTrip(listener.port(), std::string("POST ") + c.target +
                                                                  " HTTP/1.0\r\nContent-Length: " +
                                                                  std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(headStatusOf(reply), "HTTP/1.0 200 OK") << c.target;
        EXPECT_EQ(probe.last(), c.seen) << c.target << " + " << c.body;
    }
}

// HEAD is answered as GET, without the body.
TEST_F(RequestHead, HeadIsAnsweredAsGetWithoutTheBody) {
    const size_t before = probe.count();
    const std::string reply = roundTrip(listener.port(), "HEAD /probe/read HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\n");
    EXPECT_EQ(probe.count(), before + 1);
    EXPECT_EQ(roundTrip(listener.port(), "GET /probe/read HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\nseen:probe/read");
}

// The path picks the rows, the method one of them: a method the path's rows
// do not take is answered 405 with those they take, one the server takes
// nowhere 501, and a path no row names 404 whatever the method. No service
// runs for any of them.
TEST_F(RequestHead, TheMethodPicksARowOfThePath) {
    struct Case {
        const char* request;
        const char* status;
        const char* allow;  // the Allow header, or null for none
    } cases[] = {
        {"POST /probe-read HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1", "405 Method Not Allowed", "GET, HEAD"},
        {"SUBSCRIBE /probe-read HTTP/1.1\r\n\r\n", "405 Method Not Allowed", "GET, HEAD"},
        {"GET /probe-events HTTP/1.1\r\n\r\n", "405 Method Not Allowed", "SUBSCRIBE, UNSUBSCRIBE"},
        {"UNSUBSCRIBE /probe/x HTTP/1.1\r\n\r\n", "405 Method Not Allowed", "GET, HEAD, POST"},
        {"PUT /probe/x HTTP/1.1\r\n\r\n", "501 Not Implemented", nullptr},
        {"SUBSCRIBE /nothing-here HTTP/1.1\r\n\r\n", "404 Not Found", nullptr},
        {"POST /nothing-here HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "404 Not Found", nullptr},
        {"PUT /nothing-here HTTP/1.1\r\n\r\n", "404 Not Found", nullptr},
    };
    for (const Case& c : cases) {
        const size_t before = probe.count();
        const std::string reply = roundTrip(listener.port(), c.request);
        EXPECT_EQ(headStatusOf(reply), std::string("HTTP/1.0 ") + c.status) << c.request;
        const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
        if (c.allow != nullptr)
            EXPECT_NE(head.find(std::string("\r\nAllow: ") + c.allow + "\r\n"), std::string::npos) << reply;
        else
            EXPECT_EQ(head.find("\r\nAllow:"), std::string::npos) << reply;
        EXPECT_EQ(probe.count(), before) << c.request;
    }
    for (const char* request : {"GET /probe-read HTTP/1.1\r\n\r\n", "SUBSCRIBE /probe-events HTTP/1.1\r\n\r\n"}) {
        const size_t before = probe.count();
        EXPECT_EQ(headStatusOf(roundTrip(listener.port(), request)), "HTTP/1.0 200 OK") << request;
        EXPECT_EQ(probe.count(), before + 1) << request;
    }
}

std::string otherCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c))
                                                                          : std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Every route of the table, and paths that only start like one: a route
// is named whole, or the path is 404 with its cause and no service runs.
TEST_F(RequestHead, EveryRouteIsMatchedWholeAndNothingElse) {
    size_t asked = 0;
    for (const Route& route : serverRoutes()) {
        if (route.service != &probe || route.path != "probe") continue;  // the listener's own rows: ServerRoutes_test
        std::vector<std::string> served;
        std::vector<std::string> notServed;
        const std::string& path = route.path;
        switch (route.match) {
            case Route::Match::Exact:
                served = {path};
                notServed = {path + "x", path + "/", path + "/x"};
                if (!path.empty()) notServed.push_back(path.substr(0, path.size() - 1));
                break;
            case Route::Match::Segment:
                served = {path, path + "/x", path + "?a=1"};
                notServed = {path + "X", path + "_x", path + "x/y", path.substr(0, path.size() - 1)};
                break;
            case Route::Match::Under:
                served = {path + "1.mp3"};
                notServed = {path, path.substr(0, path.size() - 1), path.substr(0, path.size() - 1) + "x/1.mp3"};
                break;
        }
        const std::string cased = otherCase(path);
        if (cased != path && route.match != Route::Match::Under)
            (route.anyCase ? served : notServed).push_back(cased);
        for (const std::string& target : served) {
            const size_t before = probe.count();
            const std::string reply = get(listener.port(), "/" + target);
            EXPECT_EQ(headStatusOf(reply), "HTTP/1.0 200 OK") << target;
            EXPECT_EQ(probe.count(), before + 1) << target;
            ++asked;
        }
        for (const std::string& target : notServed) {
            std::string allowed;
            if (findRoute(target, "GET", allowed) != nullptr) continue;  // another route names it
            const size_t before = probe.count();
            const std::string reply = get(listener.port(), "/" + target);
            EXPECT_EQ(headStatusOf(reply), "HTTP/1.0 404 Not Found") << target;
            EXPECT_NE(reply.find("No page at"), std::string::npos) << target;
            EXPECT_EQ(probe.count(), before) << target;
            ++asked;
        }
    }
    EXPECT_GE(asked, 8u);
    // The faults as reported: a character after a route's segment.
    for (const char* target : {"/serverXupdateMixSettings?size=77&type=0", "/server_updateMixSettings?size=77",
                               "/apiXgetSongCount", "/api_getSongCount", "/upnpx", "/upnp/nosuch", "/webuiX",
                               "/tivoconnectX?Command=QueryServer"}) {
        const size_t before = probe.count();
        EXPECT_EQ(headStatusOf(get(listener.port(), target)), "HTTP/1.0 404 Not Found") << target;
        EXPECT_EQ(probe.count(), before) << target;
    }
}

}  // namespace
