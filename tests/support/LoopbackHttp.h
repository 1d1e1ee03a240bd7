// Plain HTTP on 127.0.0.1 for tests: a listening socket on a free port, a
// port with nobody listening, and a small scripted server.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Socket.h"

namespace qwtest {

// A socket listening on a free port of 127.0.0.1 (closed on exec); the port
// goes to `port`. Throws std::runtime_error when it cannot listen.
int listenOnLoopback(int& port, int backlog);

// A port on 127.0.0.1 with nobody listening.
int closedPort();

// Serves a free port of 127.0.0.1 on a thread of its own: takes one
// connection at a time, hands it to the handler and closes it afterwards,
// until it is destroyed. Declare it after the members its handler uses, so
// that it stops first.
class LoopbackAcceptor {
public:
    LoopbackAcceptor(int backlog, std::function<void(int connection)> handle);
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    int port() const { return port_; }
    // Waits until fd can be read; false once the acceptor is stopping.
    bool readable(int fd) const;

private:
    void serve();

    std::function<void(int)> handle_;
    int port_ = 0;
    SystemSocket listener_;
    FileDescriptor wakeRead_, wakeWrite_;
    std::thread thread_;
};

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

    int port() const { return acceptor.port(); }
    // Raw bytes of the next reply.
    void reply(const std::string& raw);
    std::vector<std::string> requests() const;
    // The one request received, or "<N requests>".
    std::string onlyRequest() const;

private:
    void answer(int connection);
    std::string readRequest(int connection);

    mutable std::mutex mutex;
    std::deque<std::string> replies;
    std::vector<std::string> received;
    LoopbackAcceptor acceptor{8, [this](int connection) { answer(connection); }};
};

// How long a request of the text so far is in all (its head, and a body of
// its Content-Length); std::string::npos while the head is incomplete.
size_t requestLength(const std::string& request);
// Reads from a connection until `request` holds a whole head; false when the
// client closes or fails first.
bool receiveHead(int connection, std::string& request);

}  // namespace qwtest
