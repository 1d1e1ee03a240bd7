// The HTTP/1.0 listener: accepts on one port, each of its threads serving
// the connections it accepts itself, reads each request's head strictly,
// and hands a path its route table names (http/Routes.h) to the first
// active registered service that accepts it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <unordered_map>

#include "foundation/Threads.h"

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
    // The receive time-out the socket already has from the listening socket
    // (milliseconds, 0 for none); -1 when unknown.
    int receiveTimeoutMillis = -1;
    // The head of the request being served (request line and headers), for
    // the services that read a header such as Range.
    std::string head;
    // The library of the request being served, held for its whole length so
    // a reload meanwhile cannot free it.
    std::shared_ptr<Engine> engine;
    // Work a service leaves for after its reply (keeping what the reply
    // handed out): the listener runs it once the connection is closed, so
    // that it holds no client's place meanwhile; on a connection kept for a
    // further request, before that request is read.
    std::function<void()> afterReply;
    // Taken beyond the client caps for the server's own stop request, the
    // only one it serves.
    bool stopOnly = false;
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
    // Releases its share of the engine, once the threads of connections
    // left after a stop's grace have ended.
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
    // none of them outlives this object; or, when some still run after the
    // stop's grace, with connectionsLeft() true: the caller then ends the
    // process without destroying this object. False, logged and with errno
    // telling why, when the port cannot be listened on.
    bool startServer(int port);
    // Asks a running accept loop to end; returns at once, from any thread.
    void stopServer();
    // Called on the accept loop's thread once a stop was asked for, before
    // the open connections are let finish: ends what they are doing (a mix,
    // an exchange), so the stop does not wait for long work.
    void whenStopping(std::function<void()> cancel);
    // After startServer: connections that did not end within the stop's grace.
    bool connectionsLeft() const;
    // Connections admitted and not yet ended.
    size_t openConnectionCount() const;

    // Written from several threads; read them through the accessors above.
    int port;
    bool running;
    bool stop;

private:
    friend void* serverConnection(void* record);
    enum class Admission { served, stopOnly, refused };
    // Counts a new connection from the client (IPv4 address, network order).
    // When the listener or that client already has its most, a client of
    // this machine may still take the one place kept for the stop request.
    Admission admitConnection(int socket, uint32_t client);
    // The client's counted connections it has not closed on its side;
    // called under connectionsLock.
    int stillOpenBy(uint32_t client) const;
    // Closes a connection the accept loop handed out.
    void endConnection(int socket);
    // At the end of the accept loop: lets the open connections finish, first
    // only cutting their input, later both directions; false when some are
    // still open after that.
    bool drainConnections();

    // One accepting thread: takes a connection and serves it itself, so no
    // connection passes from thread to thread. A thread the keeper started
    // ends after a connection receive time-out without a connection.
    // Returns once a stop is asked for.
    void acceptConnections(bool mayRetire);
    // Starts accepting threads, fewer when no more can be started.
    void startAcceptors(size_t count, bool mayRetire);
    // Counts an accepting thread out; called under acceptorsLock.
    void leaveAcceptors();
    // The keeper: starts more accepting threads when every one has been busy
    // a while without coming back for a connection (long requests, slow
    // clients). Runs on the thread that started the server and returns once
    // a stop is asked for.
    void keepAccepting();
    // Serves an admitted connection to its end and closes it.
    void serveAdmitted(int client, const sockaddr_in& peer, bool stopOnly);

    mutable std::mutex engineLock;
    std::shared_ptr<Quillwater::Engine> engine;

    std::function<void()> stopping;  // set before the accept loop runs
    std::atomic<bool> left{false};

    mutable std::mutex connectionsLock;
    std::condition_variable connectionsEnded;
    // Each open connection's client, and how many each client has open.
    std::unordered_map<int, uint32_t> openConnections;
    std::unordered_map<uint32_t, int> connectionsOfClient;
    // The connection in the place kept for the stop request, -1 for none.
    int stopPlace = -1;

    // The listening socket the accepting threads share, open from the start
    // of the accept loop until every one of them has ended. Set and closed
    // under listenSocketLock, under which a stop shuts it down, so that a
    // reused descriptor is never shut.
    std::mutex listenSocketLock;
    int listening = -1;
    // The receive time-out it carries, which every connection starts with.
    int listeningTimeoutMillis = 0;
    std::mutex acceptorsLock;
    size_t acceptors = 0;         // accepting threads, serving or waiting
    size_t acceptorsWaiting = 0;  // of them, those in accept or on the way to it
    size_t keptAcceptors = 1;     // threads that stay until the stop
    // When a thread last came back for a connection.
    std::chrono::steady_clock::time_point lastReturn;
    std::condition_variable keeperWake;
    bool keeperIdle = false;     // asleep until no thread waits for connections
    // The accepting threads, each serving the connections it takes: started
    // by this object and joined by it before startServer returns.
    ThreadGroup acceptorThreads;
};

// Serves a connection to its end and closes it; its argument is a
// ServerConnection* that it frees.
void* serverConnection(void* record);

// The 200 reply with a length: content type, body length, text body.
extern const char* okResponse;

// The line of the listener's 500 reply, shared by every refused API request.
extern const char* const apiErrorLine;
// "HTTP/1.0 500 Internal Server Error\r\n\r\n" and the API error line.
std::string errorResponse();
// The reply for a file the server does not have, such as a browser's /favicon.ico.
std::string notFoundResponse();
// 404 for a page that is not there: the API error line, then the cause.
std::string notFoundReply(const std::string& cause);
// 400 for a request whose values cannot be read: the API error line, then the cause.
std::string badRequestReply(const std::string& cause);
// Why a request whose work a stop of the server cut short gets no answer.
extern const char* const stoppingReason;
// 503 for such a request: the API error line, then the reason.
std::string stoppingReply();
// Why a request whose work its client's hanging up cancelled gets no answer
// (sent in case the client still reads).
extern const char* const clientLeftReason;
// 503 for a request whose work was cut short, with why (one of the two above).
std::string cutShortReply(const char* reason);

// Time a connection may stay silent before the listener drops it.
extern std::atomic<int> connectionReceiveTimeoutMillis;
// Time the whole head of a request may take to arrive.
extern std::atomic<int> requestHeadDeadlineMillis;
// Time the whole body of a request may take to arrive after its head.
extern std::atomic<int> requestBodyDeadlineMillis;
// Connections served at once; one more gets a quick 503 reply.
extern std::atomic<int> maxServedConnections;
// Connections of one client address served at once, well below the total so
// that one client cannot shut the others out; one more gets the 503 too.
extern std::atomic<int> maxConnectionsPerClient;
// Address the listener binds, in host byte order; every local address by default.
extern std::atomic<uint32_t> serverBindAddress;

// True for a dotted-quad address in 127.0.0.0/8.
bool isLoopbackClient(const std::string& clientAddress);
// The stop asked for without a token: from this machine it stops the
// listener once the reply is out; from another, there is no such page.
void answerShutdown(Quillwater::ServerConnection& record);
// Sets a listener's stop flag (the `stop` handed to process). The listener
// wakes its accept loop once the current reply has been sent.
void requestStop(bool* stop);
// Whether a listener's stop flag (null for none) is set.
bool isStopRequested(const bool* stop);
