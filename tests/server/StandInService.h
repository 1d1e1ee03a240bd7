// A lookup service (or the proxy in front of it) on loopback that answers
// slowly or not at all: it reads a request head, then sends nothing
// (silent), or a status line and then a byte at every beat (trickling),
// until the client lets go.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "tests/support/LoopbackHttp.h"

namespace servertest {

class StandInService {
public:
    explicit StandInService(bool trickle, std::chrono::milliseconds beat = std::chrono::seconds(2))
        : trickle(trickle), beat(beat) {}

    int port() const { return acceptor.port(); }
    int begun() const { return connections.load(); }
    // How long each finished connection lasted, in seconds.
    std::vector<double> lasted() const {
        std::lock_guard<std::mutex> hold(mutex);
        return durations;
    }

private:
    using Clock = std::chrono::steady_clock;

    void serve(int connection) {
        ++connections;
        const auto start = Clock::now();
        std::string request;
        qwtest::receiveHead(connection, request);
        char piece[4096];
        if (trickle) (void)!send(connection, "HTTP/1.0 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
        // Bounded, so that a client that never lets go still ends the test.
        while (Clock::now() - start < std::chrono::seconds(120)) {
            pollfd entry{connection, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(beat.count())) > 0 && recv(connection, piece, sizeof piece, 0) <= 0)
                break;
            if (trickle && send(connection, "A", 1, MSG_NOSIGNAL) != 1) break;
        }
        std::lock_guard<std::mutex> hold(mutex);
        durations.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }

    const bool trickle;
    const std::chrono::milliseconds beat;
    std::atomic<int> connections{0};
    mutable std::mutex mutex;
    std::vector<double> durations;
    qwtest::LoopbackAcceptor acceptor{8, [this](int connection) { serve(connection); }};
};

}  // namespace servertest
