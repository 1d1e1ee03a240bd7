// Real loopback connections to a listener running on a thread of its own.
#pragma once

#include <atomic>
#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/QWServer.h"
#include "tests/support/TestSupport.h"

namespace httptest {

// Arguments as the reader hands them to a command, from texts already
// decoded: "name=value", or a bare name.
inline std::vector<ApiArgument> decodedArguments(const std::vector<std::string>& texts) {
    std::vector<ApiArgument> arguments;
    for (const std::string& text : texts) {
        const size_t equals = text.find('=');
        arguments.push_back(ApiArgument{{text.substr(0, equals),
                                         equals == std::string::npos ? std::string() : text.substr(equals + 1),
                                         equals != std::string::npos}});
    }
    return arguments;
}

// A client that waits at most this long for the server: a hung server fails
// the test instead of blocking it.
inline constexpr int clientPatienceSeconds = 30;
// What a connection of connectLoopback waits; a load test raises it for its
// own run, where a slow reply under the sanitizers is not a hang.
inline std::atomic<int> connectionPatienceSeconds{clientPatienceSeconds};

// Raises the connections' patience for one test's run and restores it.
struct LongPatience {
    explicit LongPatience(int seconds) { connectionPatienceSeconds = seconds; }
    ~LongPatience() { connectionPatienceSeconds = clientPatienceSeconds; }
    LongPatience(const LongPatience&) = delete;
    LongPatience& operator=(const LongPatience&) = delete;
};

// From 127.0.0.1, or from another loopback address given as text (each
// address of 127.0.0.0/8 is a client of its own).
inline int connectLoopback(int port, const char* from = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval patience{connectionPatienceSeconds.load(), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline void sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += static_cast<size_t>(sent);
    }
}

// Everything up to the server's close (or a receive failure).
inline std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) return text;
        text.append(buffer, static_cast<size_t>(count));
    }
}

inline std::string roundTrip(int port, const std::string& request, const char* from = nullptr) {
    int fd = connectLoopback(port, from);
    if (fd < 0) return "no connection";
    sendAll(fd, request);
    std::string reply = readAll(fd);
    close(fd);
    return reply;
}

inline std::string get(int port, const std::string& target) {
    return roundTrip(port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

// This machine's host name, one of the names the server answers to.
inline std::string hostName() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

// The server's address by host name, as a browser on the network names it
// (tests/browser/checks.mjs leads that name to loopback).
inline std::string baseByHostName(int port) {
    return "http://" + hostName() + ":" + std::to_string(port);
}

// Ways a page of another site reaches the server from a browser.
inline constexpr const char* otherSites[] = {
    "Origin: http://evil.example\r\n",
    "Origin: null\r\n",
    "Referer: http://evil.example/page.html\r\n",
    "Sec-Fetch-Site: cross-site\r\n",
    // Another port of the same host is another origin.
    "Sec-Fetch-Site: same-site\r\n",
    // Addressed by a name other than localhost, a browser sends no fetch
    // metadata, and a page can drop the Referer: an image, a frame, a
    // navigation from such a page all name none.
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 "
    "Safari/537.36\r\nAccept: image/avif,image/webp,image/apng,*/*;q=0.8\r\n",
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Upgrade-Insecure-Requests: 1\r\n",
    // Fetch metadata without the site, whatever the User-Agent.
    "User-Agent: Tervola Mixer\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n",
};

// A form of a page of another site, posted to the target's path with its
// query as the body.
inline std::string postFromOtherSite(int port, const std::string& target) {
    size_t question = target.find('?');
    std::string path = target.substr(0, question);
    std::string form = question == std::string::npos ? "" : target.substr(question + 1);
    return roundTrip(port, "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form);
}

// curl's view of a GET: status line and headers, then the body. With
// http10 curl speaks HTTP/1.0, whose replies the listener leaves as the
// services wrote them.
inline std::string curl(int port, const std::string& target, bool http10 = false) {
    return qwtest::run(std::string("curl -s -i --max-time 30 ") + (http10 ? "-0 " : "") + "'http://127.0.0.1:" +
                       std::to_string(port) + target + "'")
        .output;
}

// The reply as a client that keeps connections open by default (HTTP/1.1,
// curl) gets it: told that the connection closes after it.
inline std::string closing(const std::string& reply) {
    size_t line = reply.find("\r\n");
    return reply.substr(0, line + 2) + "Connection: close\r\n" + reply.substr(line + 2);
}

inline std::string errorReply() {
    return "HTTP/1.0 500 Internal Server Error\r\n\r\nTervola API error - invalid request or internal error.\r\n";
}

// A request line the listener cannot read, with the cause.
inline std::string badLineReply(const std::string& cause) {
    return "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\nServer: Tervola Mixer\r\n\r\n"
           "Tervola API error - invalid request or internal error.\r\n" +
           cause + "\r\n";
}
inline const char* const noRequestLine =
    "The request line is not a method, a target and a version, each after one blank.";

// A page that is not there, with the cause ("No page at \"/x\".").
inline std::string notFoundReply(const std::string& cause) {
    return "HTTP/1.0 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Server: Tervola Mixer\r\n\r\nTervola API error - invalid request or internal error.\r\n" +
           cause + "\r\n";
}
inline std::string noPageReply(const std::string& path) {
    return notFoundReply("No page at \"" + path + "\".");
}

// An API request refused for the client's mistake: the status, the error
// line and the cause.
inline std::string refusalReply(const std::string& status, const std::string& cause) {
    return "HTTP/1.0 " + status +
           "\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "Tervola API error - invalid request or internal error.\r\n" +
           cause + "\r\n";
}

struct ApiResult {
    bool handled;
    std::string written;
};

// Runs one request through the service on a socket pair, as a connection
// from the given address would. Every request of every test checks too that
// its command read no row its table entry does not declare.
inline ApiResult callApi(const std::string& request, QWServer& server, const char* address = "127.0.0.1") {
    const size_t noted = undeclaredArgumentReads().size();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return {false, "no socket pair"};
    Quillwater::ServerConnection record;
    record.socket = ends[0];
    record.server = &server;
    record.engine = server.shareEngine();
    record.stop = &server.stop;
    record.clientAddress = address;
    bool handled = apiImplementation.process(&record, request, static_cast<unsigned int>(ends[0]), record.stop);
    close(ends[0]);
    std::string written = readAll(ends[1]);
    close(ends[1]);
    const std::vector<std::string> reads = undeclaredArgumentReads();
    for (size_t i = noted; i < reads.size(); ++i) ADD_FAILURE() << request.substr(0, 200) << " read " << reads[i];
    return {handled, written};
}

// A command the server serves only when started with -remoteaccess.
inline std::string remoteAccessOff() {
    return refusalReply("403 Forbidden",
                        "Audio, pictures and remote song locations are served only by a server started with "
                        "-remoteaccess (TervolaServer -remoteaccess start).");
}

// The head of a plain-text API reply.
inline const std::string& textHead() {
    static const std::string head =
        "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    return head;
}

// A listener on a free loopback port, accepting on its own thread.
class RunningListener {
public:
    explicit RunningListener(Quillwater::Engine* engine = nullptr) : server(engine) {
        serverBindAddress = INADDR_LOOPBACK;
        ended = std::async(std::launch::async, [this] { return server.startServer(0); });
        while (!server.isRunning() && ended.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
    }
    ~RunningListener() {
        server.stopServer();
        if (ended.valid()) ended.wait();
    }

    int port() const { return server.port; }
    // True once startServer has returned (waiting up to the client patience).
    bool stopped() {
        return ended.wait_for(std::chrono::seconds(clientPatienceSeconds)) == std::future_status::ready;
    }

    QWServer server;
    std::future<bool> ended;
};

}  // namespace httptest
