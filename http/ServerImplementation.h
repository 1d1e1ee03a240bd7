// The interface every HTTP service implements, and the process-wide registry
// the listener walks in registration order.
#pragma once

#include <atomic>
#include <string>
#include <vector>

class QWServer;

namespace Quillwater {

struct ServerConnection;

class ServerImplementation {
public:
    virtual ~ServerImplementation() = default;

    // Answers a request of one of the service's rows without a handler of
    // its own (http/Routes.h): the path without its leading "/", with its
    // query and a POST's body attached. Writes the whole response and never
    // closes the socket: true once something was written, false to have the
    // listener send its 500 reply.
    virtual bool process(ServerConnection* connection, std::string request, unsigned int socket,
                         bool* stop) = 0;
    // True for a path (as process gets it) whose request changes what the
    // server does or holds: refused when a page of another site sends it.
    // Every service says so itself.
    virtual bool changesState(const std::string& path) = 0;
    // One entry of the services index page; empty to stay off it.
    virtual std::string index() = 0;
    // On the listener's thread, around its accept loop.
    virtual void start(QWServer& server) = 0;
    virtual void stop() = 0;
    // Static lifetime.
    virtual const wchar_t* getName() = 0;

    void* peer = nullptr;  // the desktop client's object for this service
    // May be switched from any thread; read at every request.
    std::atomic<bool> active{true};
};

// Appends a service to `servers`. Start-up only, before the listener runs.
void registerServer(ServerImplementation* service);

}  // namespace Quillwater

// Registration order is dispatch order. Filled at start-up, never shrunk; read
// without a lock by the connection threads.
extern std::vector<Quillwater::ServerImplementation*>& servers;
