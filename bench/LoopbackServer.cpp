#include "LoopbackServer.h"

#include <chrono>
#include <cstdio>
#include <netinet/in.h>

#include "http/APIImplementation.h"

namespace bench {

LoopbackServer::LoopbackServer(Quillwater::Engine* engine) : server(engine) {
    initializeServerAPI(nullptr);
    serverBindAddress = INADDR_LOOPBACK;
    ended = std::async(std::launch::async, [this] { return server.startServer(0); });
    while (!server.isRunning()) {
        if (ended.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
            std::fprintf(stderr, "the listener did not start\n");
            return;
        }
    }
    running = true;
}

LoopbackServer::~LoopbackServer() {
    server.stopServer();
    if (ended.valid()) ended.wait();
}

}  // namespace bench
