/*
 * Runs a small HTTP server on a thread of its own, for tests that need a real peer. The acceptor's
 * thread polls the listening socket together with a wake pipe and passes a connection to its
 * handler, which reads a request, records it and sends a scripted reply. Replies and recorded
 * requests are shared with the test's thread under one mutex.
 */
#include "support/LoopbackHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace qwtest {

// The zeroed address asks for port 0, so the kernel picks a free one; localAddress then overwrites
// the address with the real port. The caller owns the returned descriptor.
int listenOnLoopback(int& port, int backlog) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SystemSocket listener = SystemSocket::listenOn(address, backlog);
    if (!listener.valid() || !listener.localAddress(address)) throw std::runtime_error("bind/listen");
    port = ntohs(address.sin_port);
    return listener.release();
}

int closedPort() {
    // Bound for a moment and never listening: nobody answers there.
    const SystemSocket probe = SystemSocket::open(SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    probe.bind(address);
    probe.localAddress(address);
    return ntohs(address.sin_port);
}

// port_ is declared before listener_, so its initial 0 is set before listenOnLoopback writes the
// real port into it. The thread starts last because serve() polls the wake pipe.
LoopbackAcceptor::LoopbackAcceptor(int backlog, std::function<void(int connection)> handle)
    : handle_(std::move(handle)), listener_(listenOnLoopback(port_, backlog)) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);
    thread_ = std::thread([this] { serve(); });
}

// The byte is never read, so the pipe stays readable and later readable() calls return false too,
// including those made by a handler. The join still waits for a running handler to return.
LoopbackAcceptor::~LoopbackAcceptor() {
    const char byte = 1;
    (void)writeAll(wakeWrite_.get(), &byte, 1);
    thread_.join();
}

// Stopping wins even when fd has data as well. True can also mean a hangup or error on fd, which
// the following read or accept reports.
bool LoopbackAcceptor::readable(int fd) const {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    while (::poll(entries, 2, -1) < 0 && errno == EINTR) {}
    return entries[1].revents == 0;
}

void LoopbackAcceptor::serve() {
    while (readable(listener_.get())) {
        SystemSocket connection = listener_.accept();
        if (!connection.valid()) continue;
        handle_(connection.get());
        connection.close();
    }
}

LoopbackHttpServer::LoopbackHttpServer() = default;

LoopbackHttpServer::~LoopbackHttpServer() = default;

void LoopbackHttpServer::reply(const std::string& raw) {
    std::lock_guard<std::mutex> guard(mutex);
    replies.push_back(raw);
}

std::vector<std::string> LoopbackHttpServer::requests() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

std::string LoopbackHttpServer::onlyRequest() const {
    auto all = requests();
    return all.size() == 1 ? all[0] : "<" + std::to_string(all.size()) + " requests>";
}

void LoopbackHttpServer::answer(int connection) {
    std::string request = readRequest(connection);
    std::string answer = "HTTP/1.0 200 OK\r\n\r\nok";
    {
        // The lock covers just the bookkeeping, so a slow client cannot block a test that calls
        // reply() or requests().
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back(request);
        if (!replies.empty()) {
            answer = replies.front();
            replies.pop_front();
        }
    }
    sendAll(connection, answer.data(), answer.size());
}

size_t requestLength(const std::string& request) {
    const size_t headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::string::npos;
    size_t wanted = headEnd + 4;
    const size_t length = request.find("Content-Length: ");
    // Counts a length field found before the blank line, not one in the body. For "POST /
    // HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello" headEnd is 34, so wanted is 38 + 5 = 43.
    if (length != std::string::npos && length < headEnd) wanted += std::stoul(request.substr(length + 16));
    return wanted;
}

bool receiveHead(int connection, std::string& request) {
    char piece[4096];
    while (requestLength(request) == std::string::npos) {
        const ssize_t got = recv(connection, piece, sizeof piece, 0);
        if (got <= 0) return false;
        request.append(piece, static_cast<size_t>(got));
    }
    return true;
}

std::string LoopbackHttpServer::readRequest(int connection) {
    std::string request;
    char chunk[65536];
    for (;;) {
        const size_t wanted = requestLength(request);
        if (wanted != std::string::npos && request.size() >= wanted) return request;
        // Waiting here first lets the destructor interrupt a client that stays silent; what has
        // arrived so far is returned.
        if (!acceptor.readable(connection)) return request;
        const ssize_t got = receiveWithin(connection, chunk, sizeof chunk);
        if (got <= 0) return request;
        request.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace qwtest
