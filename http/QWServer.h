// The HTTP/1.0 listener: accepts on one port, serves each connection on a
// thread of its pool of workers and hands the request path to the first
// active registered service that accepts it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class WorkerPool;

namespace Quillwater {
class Engine;
}

class QWServer;

namespace Quillwater {

// One accepted connection, owned by its connection thread.
struct ServerConnection {
    int socket = -1;             // -1: the accept loop gave up
    QWServer* server = nullptr;  // the listener that accepted it
    bool* stop = nullptr;        // the listener's stop flag, handed to every process call
    std::string clientAddress;   // the peer's dotted-quad IPv4 address
    // The library of the request being served, held for its whole length so
    // a reload meanwhile cannot free it.
    std::shared_ptr<Engine> engine;
};

}  // namespace Quillwater

class QWServer {
public:
    // The engine stays the caller's.
    explicit QWServer(Quillwater::Engine* engine);
    // Shares the engine: it is freed once neither the server nor any
    // request, task or worker holds it.
    explicit QWServer(std::shared_ptr<Quillwater::Engine> engine);
    virtual void setRunning(bool on);
    // Releases its share of the engine.
    virtual ~QWServer();
    QWServer(const QWServer&) = delete;
    QWServer& operator=(const QWServer&) = delete;

    // Requests that start afterwards work on the new engine; the replaced
    // one is released (freed once nothing else holds it).
    void setEngine(Quillwater::Engine* newEngine);
    void setEngine(std::shared_ptr<Quillwater::Engine> newEngine);
    Quillwater::Engine* getEngine() const;
    std::shared_ptr<Quillwater::Engine> shareEngine() const;
    bool isRunning() const;

    // Binds (port 0 takes a free port, stored in `port`), starts the active
    // services and runs the accept loop on the calling thread until a stop is
    // asked for. It returns once the connections it accepted have ended, so
    // none of them outlives this object. False, logged and with errno
    // telling why, when the port cannot be listened on.
    bool startServer(int port);
    // Asks a running accept loop to end; returns at once, from any thread.
    void stopServer();

    // Written from several threads; read them through the accessors above.
    int port;
    bool running;
    bool stop;

private:
    friend void* serverConnection(void* record);
    // Counts a new connection from the client (IPv4 address, network order);
    // false when the listener or that client already has its most.
    bool admitConnection(int socket, uint32_t client);
    // Closes a connection the accept loop handed out.
    void endConnection(int socket);
    // At the end of the accept loop: lets the open connections finish, first
    // only cutting their input, later both directions.
    void drainConnections();

    mutable std::mutex engineLock;
    std::shared_ptr<Quillwater::Engine> engine;

    std::mutex connectionsLock;
    std::condition_variable connectionsEnded;
    // Each open connection's client, and how many each client has open.
    std::unordered_map<int, uint32_t> openConnections;
    std::unordered_map<uint32_t, int> connectionsOfClient;
    std::unique_ptr<WorkerPool> workers;
};

// Entry of each connection thread; its argument is a ServerConnection* that
// the thread frees.
void* serverConnection(void* record);

// The listening socket, -1 when there is none.
extern int ss;

// The 200 reply with a length: content type, body length, text body.
extern const char* okResponse;

// The line of the listener's 500 reply, shared by every refused API request.
extern const char* const apiErrorLine;
// "HTTP/1.0 500 Internal Server Error\r\n\r\n" and the API error line.
std::string errorResponse();
// The reply for a file the server does not have, such as a browser's /favicon.ico.
std::string notFoundResponse();

// Time a connection may stay silent before the listener drops it.
extern std::atomic<int> connectionReceiveTimeoutMillis;
// Time the whole head of a request may take to arrive.
extern std::atomic<int> requestHeadDeadlineMillis;
// Connections served at once; one more gets a quick 503 reply.
extern std::atomic<int> maxServedConnections;
// Connections of one client address served at once, well below the total so
// that one client cannot shut the others out; one more gets the 503 too.
extern std::atomic<int> maxConnectionsPerClient;
// Address the listener binds, in host byte order; every local address by default.
extern std::atomic<uint32_t> serverBindAddress;

// True for a dotted-quad address in 127.0.0.0/8.
bool isLoopbackClient(const std::string& clientAddress);
// Sets a listener's stop flag (the `stop` handed to process). The listener
// wakes its accept loop once the current reply has been sent.
void requestStop(bool* stop);
