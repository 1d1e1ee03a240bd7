// A large download streams through: a child process fetches 200 MB from a
// loopback stand-in, and its peak memory hardly moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"

namespace {

constexpr size_t downloadBytes = size_t{200} * 1024 * 1024;

// Sends a body of downloadBytes from one small buffer, so the stand-in
// itself holds no more than that.
void serveLargeBody(int connection) {
    char request[4096];
    std::string head;
    while (qwtest::requestLength(head) == std::string::npos) {
        const ssize_t got = recv(connection, request, sizeof request, 0);
        if (got <= 0) return;
        head.append(request, static_cast<size_t>(got));
    }
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(downloadBytes) + "\r\n\r\n";
    if (send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    std::vector<char> piece(64 * 1024, 'm');
    for (size_t sent = 0; sent < downloadBytes;) {
        const ssize_t moved = send(connection, piece.data(), std::min(piece.size(), downloadBytes - sent), MSG_NOSIGNAL);
        if (moved <= 0) return;
        sent += static_cast<size_t>(moved);
    }
}

}  // namespace

TEST(DownloadMemory, ALargeDownloadIsNotHeldInMemory) {
    qwtest::LoopbackAcceptor server(4, serveLargeBody);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/large.bin";
    const qwtest::CommandResult result = qwtest::run(qwtest::shellQuoted(QW_DOWNLOAD_ONCE) + " " + url);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    int fetched = -1;
    long grew = -1;
    ASSERT_EQ(std::sscanf(result.output.c_str(), "fetched %d grew %ld", &fetched, &grew), 2) << result.output;
    EXPECT_EQ(fetched, 1);
    // A few pieces in flight, not the 200 MB body.
    EXPECT_LT(grew, 32 * 1024) << "peak memory grew by " << grew << " kB";
}
