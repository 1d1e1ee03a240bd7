/*
 * Runs an HTTP listener on a background thread and sends it plain GET requests over sockets. The
 * constructor returns once the listener runs or has given up, and the destructor stops it and
 * waits for its thread.
 */
#include "LoopbackServer.h"

#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "foundation/Socket.h"
#include "http/APIImplementation.h"

namespace bench {

LoopbackServer::LoopbackServer(Quillwater::Engine* engine) : server(engine) {
    initializeServerAPI(nullptr);
    serverBindAddress = INADDR_LOOPBACK;
    ended = std::async(std::launch::async, [this] { return server.startServer(0); });
    while (!server.isRunning()) {
        // A finished future here means startServer returned without running; unchecked, a failed
        // start would loop forever. The 1 ms wait also paces the polling.
        if (ended.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
            std::fprintf(stderr, "the listener did not start\n");
            return;
        }
    }
    running = true;
}

std::string LoopbackServer::get(const std::string& target) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SystemSocket socket = SystemSocket::connectTo(address);
    if (!socket.valid()) return std::string();
    socket.setOption(IPPROTO_TCP, TCP_NODELAY, 1);
    // HTTP/1.0 with no keep-alive asked for: the server closes the connection after its reply, and
    // that close ends the loop below.
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    if (!socket.sendAll(request.data(), request.size())) return std::string();
    std::string reply;
    char buffer[16384];
    for (;;) {
        const ssize_t count = socket.receive(buffer, sizeof buffer);
        // A receive error ends the loop just as a close does, so a reply cut short is returned as
        // far as it came.
        if (count <= 0) return reply;
        reply.append(buffer, static_cast<size_t>(count));
    }
}

bool LoopbackServer::answered(const std::string& reply) {
    return reply.rfind("HTTP/1.0 200", 0) == 0;
}

bool LoopbackServer::ask(const std::string& target) {
    const std::string reply = get(target);
    if (answered(reply)) return true;
    std::printf("%.60s failed: %.60s\n", target.c_str(), reply.c_str());
    ++failures;
    return false;
}

LoopbackServer::~LoopbackServer() {
    server.stopServer();
    // The listener's thread uses the server member, so it must have ended before the members are
    // destroyed.
    if (ended.valid()) ended.wait();
}

}  // namespace bench
