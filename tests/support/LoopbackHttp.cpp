#include "support/LoopbackHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qwtest {

int listenOnLoopback(int& port, int backlog) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("socket");
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0) {
        ::close(listener);
        throw std::runtime_error("bind/listen");
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

int closedPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

LoopbackHttpServer::LoopbackHttpServer() {
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listener = listenOnLoopback(port_, 8);
    thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    char byte = 1;
    (void)!::write(wake[1], &byte, 1);
    thread.join();
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
}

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

bool LoopbackHttpServer::readable(int fd) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (::poll(entries, 2, -1) < 0 && errno == EINTR) {}
    return entries[1].revents == 0;
}

void LoopbackHttpServer::serve() {
    while (readable(listener)) {
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string request = readRequest(connection);
        std::string answer = "HTTP/1.0 200 OK\r\n\r\nok";
        {
            std::lock_guard<std::mutex> guard(mutex);
            received.push_back(request);
            if (!replies.empty()) {
                answer = replies.front();
                replies.pop_front();
            }
        }
        size_t done = 0;
        while (done < answer.size()) {
            ssize_t sent = ::send(connection, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) break;
            done += static_cast<size_t>(sent);
        }
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

std::string LoopbackHttpServer::readRequest(int connection) {
    std::string request;
    char chunk[65536];
    size_t wanted = std::string::npos;
    for (;;) {
        size_t headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos && wanted == std::string::npos) {
            wanted = headEnd + 4;
            size_t length = request.find("Content-Length: ");
            if (length != std::string::npos && length < headEnd)
                wanted += std::stoul(request.substr(length + 16));
        }
        if (wanted != std::string::npos && request.size() >= wanted) return request;
        if (!readable(connection)) return request;
        ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) return request;
        request.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace qwtest
