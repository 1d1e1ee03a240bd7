// Plain HTTP on 127.0.0.1 for tests: a listening socket on a free port, a
// port with nobody listening, and a small scripted server.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qwtest {

// A socket listening on a free port of 127.0.0.1 (closed on exec); the port
// goes to `port`. Throws std::runtime_error when it cannot listen.
int listenOnLoopback(int& port, int backlog);

// A port on 127.0.0.1 with nobody listening.
int closedPort();

// A one-connection-at-a-time HTTP server on 127.0.0.1: records each request
// (head, and a body of its Content-Length) and answers with the scripted
// replies in turn ("HTTP/1.0 200 OK" and "ok" once they run out), then
// closes the connection.
class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // Raw bytes of the next reply.
    void reply(const std::string& raw);
    std::vector<std::string> requests() const;
    // The one request received, or "<N requests>".
    std::string onlyRequest() const;

private:
    bool readable(int fd);
    void serve();
    std::string readRequest(int connection);

    int listener = -1;
    int port_ = 0;
    int wake[2] = {-1, -1};
    mutable std::mutex mutex;
    std::deque<std::string> replies;
    std::vector<std::string> received;
    std::thread thread;
};

}  // namespace qwtest
