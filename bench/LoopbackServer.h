// The API over HTTP for a benchmark: the listener on a free loopback port,
// accepting on a thread of its own until the object goes.
#pragma once

#include <atomic>
#include <future>
#include <string>

#include "http/QWServer.h"

namespace bench {

class LoopbackServer {
public:
    // Registers the API service and starts listening; see started().
    explicit LoopbackServer(Quillwater::Engine* engine);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // False, said on standard error, when the listener could not start.
    bool started() const { return running; }
    int port() const { return server.port; }

    // The whole reply to a GET of the target, over a connection of its own;
    // empty when none could be made.
    std::string get(const std::string& target) const;

    // True for a reply that is a success.
    static bool answered(const std::string& reply);

    // GETs the target and says on standard output a reply that is no success,
    // counted for failed(); true for a success.
    bool ask(const std::string& target);
    bool failed() const { return failures > 0; }

private:
    QWServer server;
    std::future<bool> ended;
    bool running = false;
    std::atomic<int> failures{0};
};

}  // namespace bench
