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

    // A cheap prefix test of the path (request target without its leading
    // "/", query and POST body attached); writes nothing.
    virtual bool accepts(std::string path) = 0;
    // Writes the whole response and never closes the socket. For ordinary
    // paths: true once something was written, false to have the listener send
    // its 500 reply. For "upnp" paths (which get the raw request): true closes
    // the connection, false keeps it for a further request.
    virtual bool process(ServerConnection* connection, std::string request, unsigned int socket,
                         bool* stop) = 0;
    // True for a path (as accepts gets it) whose request changes what the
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
extern std::vector<Quillwater::ServerImplementation*> servers;
