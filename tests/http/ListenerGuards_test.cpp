// The listener against clients that would hold it or drive it from
// elsewhere: slow and idle connections, more connections than it serves at
// once, Host names that are not this machine's, and pages of other sites.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ifaddrs.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/Threads.h"
#include "http/QWServer.h"
#include "http/Routes.h"
#include "http/ServerImplementation.h"
#include "http/SocketSend.h"
#include "library/model/Engine.h"
#include "services/DelayedSave.h"
#include "tests/support/RecordingListener.h"
#include "tests/http/HttpTestSupport.h"

using namespace httptest;

namespace {

// Answers "ok:<path>"; paths starting "echo/change" change state.
class EchoService : public Quillwater::ServerImplementation {
public:
    bool changesState(const std::string& path) override { return path.compare(0, 11, "echo/change") == 0; }
    bool process(Quillwater::ServerConnection*, std::string request, unsigned int socket, bool*) override {
        sendText(static_cast<int>(socket), "HTTP/1.0 200 OK\r\n\r\nok:" + request);
        return true;
    }
    std::string index() override { return ""; }
    void start(QWServer&) override {}
    void stop() override {}
    const wchar_t* getName() override { return L"Echo"; }
};
EchoService echoService;

// Answers the id of the thread that served the request.
class ThreadService : public Quillwater::ServerImplementation {
public:
    bool changesState(const std::string&) override { return false; }
    bool process(Quillwater::ServerConnection*, std::string, unsigned int socket, bool*) override {
        sendText(static_cast<int>(socket), "HTTP/1.0 200 OK\r\n\r\n" + std::to_string(syscall(SYS_gettid)));
        return true;
    }
    std::string index() override { return ""; }
    void start(QWServer&) override {}
    void stop() override {}
    const wchar_t* getName() override { return L"Thread"; }
};
ThreadService threadService;

// Answers at once and leaves work for after its reply, which waits until
// the test lets it go: "after/held..." works on before it returns, the
// reply told by its length, the others leave the work to the listener.
class AfterReplyService : public Quillwater::ServerImplementation {
public:
    bool changesState(const std::string&) override { return false; }
    bool process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket, bool*) override {
        if (request.compare(0, 10, "after/held") == 0) {
            const std::string body = "ok:" + request;
            sendText(static_cast<int>(socket),
                     "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            holdUntilReleased();
            return true;
        }
        sendText(static_cast<int>(socket), "HTTP/1.0 200 OK\r\n\r\nok:" + request);
        connection->afterReply = [this] { holdUntilReleased(); };
        return true;
    }
    std::string index() override { return ""; }
    void start(QWServer&) override {}
    void stop() override {}
    const wchar_t* getName() override { return L"After"; }

    void waitUntilWaiting(int count) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return waiting >= count; });
    }
    // Lets every work go and waits until none is left.
    void releaseAll() {
        std::unique_lock<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
        changed.wait(hold, [this] { return waiting == 0; });
        released = false;
    }

private:
    void holdUntilReleased() {
        std::unique_lock<std::mutex> hold(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(hold, [this] { return released; });
        --waiting;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
};
AfterReplyService afterReplyService;

std::string ok(const std::string& path) {
    return "HTTP/1.0 200 OK\r\n\r\nok:" + path;
}

std::string shortHostName() {
    const std::string name = hostName();
    return name.substr(0, name.find('.'));
}

// A refused Host is answered with a page that names the refused name and
// links the same page at the names and address that work.
::testing::AssertionResult refusedHost(const std::string& reply, int port, const std::string& shownName,
                                       const std::string& target = "/echo/h") {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 4);
    const std::string body = reply.substr(head.size());
    const std::string at = ":" + std::to_string(port) + target;
    for (const std::string& wanted :
         {"<a href=\"http://" + shortHostName() + ".local" + at + "\">", "<a href=\"http://" + hostName() + at + "\">",
          "<a href=\"http://" + shortHostName() + ".lan" + at + "\">",
          std::string("its short name ending in .lan, .home.arpa, .home, .internal, .localdomain."),
          "<a href=\"http://localhost" + at + "\">", "<a href=\"http://127.0.0.1" + at + "\">",
          "&#8220;" + shownName + "&#8221; is not one of them",
          std::string("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">")})
        if (body.find(wanted) == std::string::npos) return ::testing::AssertionFailure() << "no " << wanted << " in\n" << reply;
    if (head.rfind("HTTP/1.0 403 Forbidden\r\n", 0) != 0 ||
        head.find("\r\nContent-Type: text/html; charset=utf-8\r\n") == std::string::npos ||
        head.find("\r\nConnection: close\r\n") == std::string::npos)
        return ::testing::AssertionFailure() << reply;
    return ::testing::AssertionSuccess();
}

// A change a browser sent naming no page, which may be typed into its
// address bar: refused with a page that links the same target to confirm it
// from, which no other site may frame.
bool offeredToConfirm(const std::string& reply, const std::string& link) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    return reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0) == 0 &&
           head.find("\r\nContent-Type: text/html; charset=utf-8\r\n") != std::string::npos &&
           head.find("\r\nX-Frame-Options: DENY\r\n") != std::string::npos &&
           head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n") != std::string::npos &&
           head.find("\r\nReferrer-Policy: same-origin\r\n") != std::string::npos &&
           reply.find("Nothing has changed.") != std::string::npos &&
           (link.empty() ? reply.find("id=\"confirm\"") == std::string::npos
                         : reply.find("<a id=\"confirm\" href=\"" + link + "\"") != std::string::npos);
}

// A refused change says why, for whoever typed it into an address bar.
bool refusedChange(const std::string& reply) {
    return reply.rfind("HTTP/1.0 403 Forbidden\r\n", 0) == 0 &&
           reply.find("\r\n\r\nRequest refused: it would change something, and it came from a browser") !=
               std::string::npos &&
           reply.find("Use this server's pages (/server, /api, /webui) or a program such as curl.") != std::string::npos;
}

std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// One IPv4 address of an interface other than loopback, empty when none.
std::string ownOutsideAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    freeifaddrs(list);
    return found;
}

class ListenerGuards : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool registered = false;
        if (registered) return;
        registered = true;
        Quillwater::registerServer(&echoService);
        Quillwater::registerServer(&threadService);
        Quillwater::registerServer(&afterReplyService);
        addServiceRoute(&echoService, "echo", Route::Match::Segment);
        addServiceRoute(&threadService, "thread", Route::Match::Exact);
        addServiceRoute(&afterReplyService, "after", Route::Match::Segment);
    }
    void TearDown() override {
        maxServedConnections = 512;
        requestHeadDeadlineMillis = 20000;
        requestBodyDeadlineMillis = 60000;
        connectionReceiveTimeoutMillis = 30000;
        maxConnectionsPerClient = 64;
    }
};

TEST_F(ListenerGuards, ThreeHundredSlowConnectionsStillLeaveAnAnswer) {
    // The slow heads stay open until the answer came: a server that served
    // them first would answer only at their deadline. Accepting three
    // hundred connections under the thread checker beside other tests can
    // take longer than a client's usual patience; that is no hang.
    requestHeadDeadlineMillis = 600000;
    const httptest::LongPatience patience(300);
    RunningListener listener;
    std::vector<int> slow;
    // From ten clients, each within its own share of the connections.
    for (int i = 0; i < 300; ++i) {
        const std::string client = "127.0.0." + std::to_string(10 + i % 10);
        int fd = connectLoopback(listener.port(), client.c_str());
        ASSERT_GE(fd, 0) << i;
        sendAll(fd, "GET /echo/slow HTTP/1.0\r\nX-Slow: ");
        slow.push_back(fd);
    }
    EXPECT_EQ(get(listener.port(), "/echo/answer"), ok("echo/answer"));
    for (int fd : slow) sendAll(fd, "x");
    EXPECT_EQ(get(listener.port(), "/echo/again"), ok("echo/again"));
    for (int fd : slow) close(fd);
}

TEST_F(ListenerGuards, ConnectionsOneAfterAnotherAreServedByTheSameFewThreads) {
    RunningListener listener;
    std::set<std::string> threads;
    for (int i = 0; i < 100; ++i) {
        std::string reply = get(listener.port(), "/thread");
        ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n\r\n", 0), 0u) << reply;
        threads.insert(reply.substr(reply.find("\r\n\r\n") + 4));
    }
    EXPECT_LE(threads.size(), std::max(2u, std::thread::hardware_concurrency()));
}

// Threads of this process.
size_t threadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The thread count once it has stopped changing: a listener of an earlier
// test may still have threads on their way out after its stop returned.
size_t settledThreadCount() {
    size_t count = threadCount();
    for (int steady = 0, wait = 0; steady < 30 && wait < clientPatienceSeconds * 100; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = threadCount();
        steady = now == count ? steady + 1 : 0;
        count = now;
    }
    return count;
}

TEST_F(ListenerGuards, ThreadsStartedForABusySpellEndOnceIdle) {
    // Also how long a thread started for a busy spell waits for a connection.
    connectionReceiveTimeoutMillis = 300;
    const size_t before = settledThreadCount();
    RunningListener listener;
    // The thread running the server and one accepting thread per core stay.
    const size_t usual = before + 1 + usableCores();
    ASSERT_EQ(get(listener.port(), "/echo/first"), ok("echo/first"));
    for (int wait = 0; wait < clientPatienceSeconds * 100 && threadCount() < usual; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(threadCount(), usual);
    // Requests that never end hold every thread: more start, and one answers.
    std::vector<int> held;
    for (int i = 0; i < 20; ++i) {
        int fd = connectLoopback(listener.port());
        ASSERT_GE(fd, 0) << i;
        sendAll(fd, "GET /echo/held HTTP/1.0\r\nX-Held: ");
        held.push_back(fd);
    }
    EXPECT_EQ(get(listener.port(), "/echo/answer"), ok("echo/answer"));
    EXPECT_GT(threadCount(), usual);
    for (int fd : held) close(fd);
    // Idle again, the threads started for the spell end.
    for (int wait = 0; wait < clientPatienceSeconds * 100 && threadCount() > usual; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(), usual);
    EXPECT_EQ(get(listener.port(), "/echo/after"), ok("echo/after"));
}

// Sends `start`, then one byte after another, each well within the receive
// time-out, until the server closes; false when the client gave up first.
// What the server answered before its close goes to `answer`.
bool closedWhileDribbling(int port, const std::string& start, std::string* answer = nullptr) {
    int fd = connectLoopback(port);
    if (fd < 0) return false;
    sendAll(fd, start);
    // The server's close arrives as an end or, with our bytes unread, as a
    // reset; the client giving up must not count as either.
    std::atomic<bool> closedByServer{false}, gaveUp{false};
    std::string received;
    std::thread reader([&] {
        char buffer[512];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<size_t>(got));
        closedByServer = !gaveUp && (got == 0 || (got < 0 && errno == ECONNRESET));
    });
    bool refused = false;  // a send failing is the server's close too
    for (int i = 0; i < clientPatienceSeconds * 10 && !closedByServer && !refused; ++i) {
        refused = send(fd, "X", 1, MSG_NOSIGNAL) != 1;
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A send fails once the server closed; its end may still be on the way.
    if (refused && !closedByServer) {
        for (int i = 0; i < clientPatienceSeconds * 10 && !closedByServer; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        refused = closedByServer;
    }
    gaveUp = !closedByServer && !refused;
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);
    if (answer != nullptr) *answer = received;
    return closedByServer || refused;
}

// Only a deadline for the whole head, or the whole body, ends these (the
// client gives up after its patience).
TEST_F(ListenerGuards, AHeadDribbledByteByByteIsCutAtItsDeadline) {
    requestHeadDeadlineMillis = 500;
    RunningListener listener;
    EXPECT_TRUE(closedWhileDribbling(listener.port(), "GET /echo/dribble HTTP/1.0\r\n"));
    EXPECT_EQ(get(listener.port(), "/echo/after"), ok("echo/after"));
}

TEST_F(ListenerGuards, ABodyDribbledByteByByteIsCutAtItsDeadline) {
    requestBodyDeadlineMillis = 500;
    RunningListener listener;
    for (const char* framing : {"Content-Length: 100000", "Transfer-Encoding: chunked"}) {
        const std::string body = framing[0] == 'C' ? "" : "186a0\r\n";
        std::string answer;
        EXPECT_TRUE(closedWhileDribbling(
            listener.port(), std::string("POST /echo/dribble HTTP/1.1\r\n") + framing + "\r\n\r\n" + body, &answer))
            << framing;
        // Told why, not left guessing.
        EXPECT_EQ(answer.substr(0, 30), "HTTP/1.0 408 Request Timeout\r\n") << framing;
        EXPECT_NE(answer.find("did not arrive in time"), std::string::npos) << answer;
    }
    EXPECT_EQ(get(listener.port(), "/echo/after"), ok("echo/after"));
}

TEST_F(ListenerGuards, TheListenBacklogIsTheSystemsLargest) {
    RunningListener listener;
    // For a listening socket ss shows the backlog in its Send-Q column.
    qwtest::CommandResult shown =
        qwtest::run("ss -Hltn 'sport = :" + std::to_string(listener.port()) + "' | awk '{print $3}'");
    ASSERT_EQ(shown.exitCode, 0);
    std::string expected = qwtest::run("cat /proc/sys/net/core/somaxconn").output;
    EXPECT_EQ(shown.output, expected);
    EXPECT_GE(std::stoi(shown.output), 128);
}

// The listener keeps a thread per core: on one core every thread it may
// start is needed, the held connections', the stop's place's and the 503's.
struct OneCore {
    OneCore() {
        sched_getaffinity(0, sizeof before, &before);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof before, &before); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;
    cpu_set_t before;
};

TEST_F(ListenerGuards, ConnectionsBeyondTheCapGetAQuick503) {
    maxServedConnections = 4;
    const OneCore oneCore;
    RunningListener listener;
    // Six connections at once: threads accepting side by side may admit
    // them in any order, so any one of them is the one beyond the cap and
    // the place kept for the stop request. It alone gets an answer; the held
    // ones send nothing and wait for a request.
    std::vector<int> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(connectLoopback(listener.port()));
        ASSERT_GE(held.back(), 0);
    }
    // The kept place's connection is cut once its time for a request is up,
    // which on a loaded machine may come before the last one is accepted: it
    // ends with nothing, and another connection takes its turn.
    std::string refused;
    for (int cut = 0; refused.empty(); ++cut) {
        ASSERT_LT(cut, 10) << "no connection beyond the cap was answered";
        std::vector<pollfd> watched;
        for (int fd : held) watched.push_back({fd, POLLIN, 0});
        ASSERT_GE(poll(watched.data(), watched.size(), 20000), 1);
        size_t answered = 0;
        while (watched[answered].revents == 0) ++answered;
        refused = readAll(held[answered]);
        close(held[answered]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(answered));
        if (refused.empty()) {
            held.push_back(connectLoopback(listener.port()));
            ASSERT_GE(held.back(), 0);
        }
    }
    EXPECT_EQ(statusLine(refused), "HTTP/1.0 503 Service Unavailable");
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos);

    // Once the held connections end, requests are served again.
    for (int fd : held) close(fd);
    std::string reply;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        reply = get(listener.port(), "/echo/served");
        if (statusLine(reply) != "HTTP/1.0 503 Service Unavailable") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(reply, ok("echo/served"));
}

TEST_F(ListenerGuards, OneClientHoldingManyIdleConnectionsLeavesRoomForOthers) {
    RunningListener listener;
    // One client opens as many idle connections as the listener serves in
    // all; those beyond its own share are refused at once.
    std::vector<int> idle;
    for (int i = 0; i < maxServedConnections.load(); ++i) {
        int fd = connectLoopback(listener.port(), "127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    int another = connectLoopback(listener.port(), "127.0.0.2");
    ASSERT_GE(another, 0);
    EXPECT_EQ(statusLine(readAll(another)), "HTTP/1.0 503 Service Unavailable");
    close(another);

    // Every other client is still served, from the same machine or not.
    EXPECT_EQ(get(listener.port(), "/echo/other"), ok("echo/other"));
    EXPECT_EQ(roundTrip(listener.port(), "GET /echo/third HTTP/1.0\r\n\r\n", "127.0.0.3"), ok("echo/third"));

    // Its share is given back as its connections end.
    for (int fd : idle) close(fd);
    std::string reply;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        reply = roundTrip(listener.port(), "GET /echo/again HTTP/1.0\r\n\r\n", "127.0.0.2");
        if (statusLine(reply) != "HTTP/1.0 503 Service Unavailable") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(reply, ok("echo/again"));
}

TEST_F(ListenerGuards, AConnectionCountsAgainstItsClientOnlyWhileOpen) {
    maxConnectionsPerClient = 2;
    RunningListener listener;
    // Both replies arrive whole, their connections closed, while the work
    // after each still runs: neither holds its client's place.
    for (const char* path : {"/after/one", "/after/two"})
        EXPECT_EQ(roundTrip(listener.port(), std::string("GET ") + path + " HTTP/1.0\r\n\r\n", "127.0.0.4"),
                  ok(path + 1));
    afterReplyService.waitUntilWaiting(2);
    EXPECT_EQ(roundTrip(listener.port(), "GET /echo/third HTTP/1.0\r\n\r\n", "127.0.0.4"), ok("echo/third"));
    afterReplyService.releaseAll();
}

// A client reads each reply by its length and hangs up while the server
// still works on after it: the connections it closed hold none of its
// places, and still count as it opens half-closed ones beyond twice its share.
TEST_F(ListenerGuards, AConnectionItsClientClosedHoldsNoPlace) {
    maxConnectionsPerClient = 2;
    RunningListener listener;
    const auto byLength = [&](const std::string& path) {
        const int fd = connectLoopback(listener.port(), "127.0.0.5");
        sendAll(fd, "GET " + path + " HTTP/1.0\r\n\r\n");
        std::string reply;
        char buffer[256];
        while (reply.find("\r\n\r\nok:" + path.substr(1)) == std::string::npos) {
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            reply.append(buffer, static_cast<size_t>(count));
        }
        close(fd);
        return reply.substr(reply.find("\r\n\r\n") + 4);
    };
    struct Release {
        ~Release() { afterReplyService.releaseAll(); }
    } release;
    for (const char* path : {"/after/held1", "/after/held2"}) ASSERT_EQ(byLength(path), std::string("ok:") + (path + 1));
    afterReplyService.waitUntilWaiting(2);
    EXPECT_EQ(roundTrip(listener.port(), "GET /echo/third HTTP/1.0\r\n\r\n", "127.0.0.5"), ok("echo/third"));
    // Two more held, now four counted: at twice the share the client is
    // refused, closed connections or not.
    for (const char* path : {"/after/held3", "/after/held4"}) ASSERT_EQ(byLength(path), std::string("ok:") + (path + 1));
    afterReplyService.waitUntilWaiting(4);
    EXPECT_EQ(statusLine(roundTrip(listener.port(), "GET /echo/fifth HTTP/1.0\r\n\r\n", "127.0.0.5")),
              "HTTP/1.0 503 Service Unavailable");
}

TEST_F(ListenerGuards, TheStopRequestHasAPlaceBeyondEveryClientsShare) {
    maxConnectionsPerClient = 3;
    RunningListener listener;
    // This machine's client holds its whole share with idle connections,
    // each shown taken by a request answered on it.
    std::vector<int> held;
    for (int i = 0; i < maxConnectionsPerClient.load(); ++i) {
        held.push_back(connectLoopback(listener.port()));
        ASSERT_GE(held.back(), 0);
    }
    while (listener.server.openConnectionCount() < held.size()) std::this_thread::yield();
    // One more connection takes the place kept for the stop: a request other
    // than the stop gets the busy answer there, and so does a connection
    // beside it while it is held.
    const int kept = connectLoopback(listener.port());
    ASSERT_GE(kept, 0);
    while (listener.server.openConnectionCount() <= held.size()) std::this_thread::yield();
    EXPECT_EQ(statusLine(get(listener.port(), "/shutdown")), "HTTP/1.0 503 Service Unavailable");
    sendAll(kept, "GET /echo/other HTTP/1.0\r\n\r\n");
    EXPECT_EQ(statusLine(readAll(kept)), "HTTP/1.0 503 Service Unavailable");
    close(kept);
    // Another machine's clients never take it.
    const std::string outside = ownOutsideAddress();
    if (!outside.empty()) {
        maxServedConnections = static_cast<int>(held.size());
        EXPECT_EQ(statusLine(roundTrip(listener.port(), "GET /shutdown HTTP/1.0\r\n\r\n", outside.c_str())),
                  "HTTP/1.0 503 Service Unavailable");
    }
    // Once free again, the stop request reaches the listener, which stops.
    std::string stopped;
    while ((stopped = get(listener.port(), "/shutdown")).rfind("HTTP/1.0 503 ", 0) == 0) std::this_thread::yield();
    EXPECT_EQ(stopped, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_TRUE(listener.stopped());
    for (int fd : held) close(fd);
}

TEST_F(ListenerGuards, OnlyThisMachinesOwnNamesAreAcceptedAsHost) {
    RunningListener listener;
    const std::string port = std::to_string(listener.port());
    // The names a home router gives the machine, under suffixes no other
    // site can register, are its own too.
    std::vector<std::string> own = {"localhost", "localhost:" + port, "LOCALHOST", "127.0.0.1", "127.0.0.1:" + port,
                                    "127.3.4.5:" + port, "[::1]:" + port, hostName(), hostName() + ":" + port,
                                    hostName() + ".local", shortHostName() + ".lan:" + port, shortHostName() + ".LAN.",
                                    shortHostName() + ".home.arpa", shortHostName() + ".internal:" + port,
                                    shortHostName() + ".localdomain", shortHostName() + ".home"};
    if (!ownOutsideAddress().empty()) own.push_back(ownOutsideAddress() + ":" + port);
    for (const std::string& host : own)
        EXPECT_EQ(roundTrip(listener.port(), "GET /echo/h HTTP/1.1\r\nHost: " + host + "\r\n\r\n"), closing(ok("echo/h")))
            << host;
    // HTTP/1.0 clients send no Host at all.
    EXPECT_EQ(get(listener.port(), "/echo/h"), ok("echo/h"));

    // A name made up for the router, or one under a domain somebody owns,
    // proves nothing by resolving to the machine now. Each refusal names
    // the refused name without its port.
    const std::vector<std::pair<std::string, std::string>> foreign = {
        {"evil.example", "evil.example"},
        {"evil.example:" + port, "evil.example"},
        {"127.0.0.1.evil.example", "127.0.0.1.evil.example"},
        {"localhost.evil.example", "localhost.evil.example"},
        {hostName() + ".evil.example", hostName() + ".evil.example"},
        {"musicbox.lan:" + port, "musicbox.lan"},
        {shortHostName() + ".fritz.box", shortHostName() + ".fritz.box"},
        {shortHostName() + ".lan.evil.example", shortHostName() + ".lan.evil.example"},
        {"x" + shortHostName() + ".lan", "x" + shortHostName() + ".lan"},
        {"lan", "lan"},
        {"192.0.2.1:" + port, "192.0.2.1"},
        {"[2001:db8::1]:" + port, "[2001:db8::1]"},
        {"", ""},
        {"localhost:port", "localhost:port"},
        {"user@localhost", "user@localhost"},
        // Shown, never echoed as markup.
        {"\"><script>alert(1)</script>", "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
    };
    for (const auto& [host, shown] : foreign)
        EXPECT_TRUE(refusedHost(roundTrip(listener.port(), "GET /echo/h HTTP/1.1\r\nHost: " + host + "\r\n\r\n"),
                                listener.port(), shown))
            << host;
    // Also a request that would change nothing, and the shutdown word; the
    // links lead to the same path, its markup escaped.
    EXPECT_TRUE(refusedHost(roundTrip(listener.port(), "GET /shutdown HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
                            listener.port(), "evil.example", "/shutdown"));
    EXPECT_TRUE(refusedHost(roundTrip(listener.port(), "GET /echo/\"<b>?a=1&b=2 HTTP/1.1\r\nHost: musicbox.lan\r\n\r\n"),
                            listener.port(), "musicbox.lan", "/echo/&quot;&lt;b&gt;?a=1&amp;b=2"));
    EXPECT_TRUE(listener.server.isRunning());
}

// A change is refused when a browser sends it without showing that a page
// of this server did; programs are not asked for anything.
TEST_F(ListenerGuards, StateChangingRequestsFromBrowsersNeedAPageOfThisServer) {
    RunningListener listener;
    const std::string port = std::to_string(listener.port());
    const std::string browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156.0\r\n";
    const std::string byName = "http://" + hostName() + ":" + port;
    // What Chromium sends for an address typed at a name other than localhost.
    const std::string typed = browser + "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n"
                                        "Upgrade-Insecure-Requests: 1\r\n";
    struct Case {
        std::string headers;
        bool allowed;
        bool confirm = false;  // refused with a page to confirm it on
    };
    const std::vector<Case> cases = {
        // Programs.
        {"", true},
        {"User-Agent: curl/7.88.1\r\nAccept: */*\r\n", true},
        {"User-Agent: Tervola Mixer\r\n", true},
        {"User-Agent: Java/17.0.9\r\n", true},
        {"User-Agent: TvHttpClient\r\n", true},
        // Pages of this server, by every name of it.
        {"Origin: http://localhost:" + port + "\r\n", true},
        {"Origin: http://127.0.0.1:" + port + "\r\n", true},
        {"Referer: http://localhost:" + port + "/server\r\n", true},
        {"Referer: http://127.0.0.1:" + port + "/server/search?query=a\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nReferer: http://localhost:" + port + "/server\r\n", true},
        {"Sec-Fetch-Site: none\r\n", true},
        {browser + "Referer: " + byName + "/server\r\n", true},
        {browser + "Origin: " + byName + "\r\n", true},
        {browser + "Referer: " + byName + "/\r\n", true},
        {browser + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\n", true},
        // The browser itself vouches for the user's own navigation.
        {browser + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\n", true},
        // Pages of other sites.
        {"Origin: http://evil.example\r\n", false},
        {"Origin: https://localhost:" + port + "\r\n", false},
        {"Origin: http://localhost:" + std::to_string(listener.port() == 1 ? 2 : listener.port() - 1) + "\r\n",
         false},
        {"Origin: http://localhost\r\n", listener.port() == 80},
        {"Origin: null\r\n", false},
        {"Referer: http://evil.example/attack.html\r\n", false},
        {"Referer: http://localhost:" + port + "@evil.example/\r\n", false},
        {"Origin: http://evil.example\r\nReferer: http://localhost:" + port + "/server\r\n", false},
        {"Sec-Fetch-Site: cross-site\r\n", false},
        {"Sec-Fetch-Site: same-site\r\n", false},
        {browser + "Origin: null\r\nSec-Fetch-Site: same-origin\r\n", false},
        // A browser that names no page: what Chromium sends to a name other
        // than localhost for a page with no referrer, a sandboxed frame, or
        // the address bar. Asking for a page, it may be the user's own.
        {typed, false, true},
        {"User-Agent: Mozilla/4.0 (compatible; MSIE 6.0)\r\nAccept: TEXT/HTML\r\n", false, true},
        {browser, false},
        {"User-Agent: mozilla/5.0\r\n", false},
        {browser + "Accept: image/avif,image/webp,*/*\r\nAccept-Language: en\r\n", false},
        {typed + "Referer: http://evil.example/\r\n", false},
        {typed + "Sec-Fetch-Mode: navigate\r\n", false},
        {browser + "Referer: \r\n", false},
        {browser + "Sec-Fetch-Site: unknown\r\n", false},
        // Fetch metadata alone, with no User-Agent at all.
        {"Sec-Fetch-Mode: no-cors\r\n", false},
        {"sec-fetch-dest: image\r\n", false},
        {"Sec-Fetch-User: ?1\r\n", false},
    };
    for (const Case& c : cases) {
        std::string reply = roundTrip(listener.port(), "GET /echo/change HTTP/1.0\r\n" + c.headers + "\r\n");
        if (c.allowed)
            EXPECT_EQ(reply, ok("echo/change")) << c.headers;
        else if (c.confirm)
            EXPECT_TRUE(offeredToConfirm(reply, "/echo/change")) << c.headers << reply;
        else
            EXPECT_TRUE(refusedChange(reply)) << c.headers << reply;
        // What changes nothing stays open to every page.
        EXPECT_EQ(roundTrip(listener.port(), "GET /echo/read HTTP/1.0\r\n" + c.headers + "\r\n"), ok("echo/read"))
            << c.headers;
    }
    EXPECT_TRUE(refusedChange(roundTrip(listener.port(), "GET /shutdown HTTP/1.0\r\nOrigin: http://evil.example\r\n\r\n")));
    EXPECT_TRUE(offeredToConfirm(roundTrip(listener.port(), "GET /shutdown HTTP/1.0\r\n" + typed + "\r\n"), "/shutdown"));
    // The link leads to the same target, its markup escaped.
    EXPECT_TRUE(offeredToConfirm(
        roundTrip(listener.port(), "GET /echo/change?a=1&b=%22%3C\"<x> HTTP/1.0\r\n" + typed + "\r\n"),
        "/echo/change?a=1&amp;b=%22%3C&quot;&lt;x&gt;"));
    EXPECT_TRUE(listener.server.isRunning());
    EXPECT_EQ(roundTrip(listener.port(), "GET /shutdown HTTP/1.0\r\n" + browser + "Referer: http://localhost:" + port +
                                             "/\r\n\r\n"),
              "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_TRUE(listener.stopped());
}

TEST(ReplacedLibrary, IsFreedOnceItsLastUserLetsGoAndNotBefore) {
    qwtest::TempDir scratch;
    qwtest::RecordingListener listener;
    auto engine = std::make_shared<Quillwater::Engine>(&listener, false, false);
    engine->setFile(scratch.wfile("library.qwlib").c_str());
    engine->setDirty(false);
    ASSERT_TRUE(engine->flush(true, nullptr));
    {
        // A save put off for a minute holds no share of it.
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine->setDirty(false);
        saveSoon(engine.get(), nullptr);
    }
    QWServer server(engine);
    std::weak_ptr<Quillwater::Engine> replaced = engine;
    engine.reset();
    // A request still being served holds its share.
    std::shared_ptr<Quillwater::Engine> request = server.shareEngine();
    server.setEngine(std::make_shared<Quillwater::Engine>(&listener, false, false));
    EXPECT_FALSE(replaced.expired());
    EXPECT_NE(server.getEngine(), request.get());
    request.reset();
    // The put-off save's thread may still be looking at it for a moment
    // (it shares it only while it checks the cache's time).
    for (int tries = 0; tries < 600 && !replaced.expired(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(replaced.expired());
    // Its thread is joined, as the end of a program joins it.
    EXPECT_TRUE(stopDelayedSaves(std::chrono::minutes(1)));
}

}  // namespace
