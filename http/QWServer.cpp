#include "http/QWServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"
#include "foundation/Socket.h"
#include "foundation/Threads.h"
#include "foundation/WholeNumber.h"
#include "foundation/WorkCancel.h"
#include "http/HostRefusal.h"
#include "http/RequestOrigin.h"
#include "http/RequestReader.h"
#include "http/Routes.h"
#include "http/ServerImplementation.h"
#include "http/SocketSend.h"
#include "library/model/Engine.h"
#include "library/model/RemovalListener.h"
#include "library/playlists/PlaylistFiles.h"

const char* okResponse =
    "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
    "Cache-control: no-cache, must-revalidate\r\nServer: Tervola Mixer\r\n\r\n%s";

const char* const apiErrorLine = "Tervola API error - invalid request or internal error.\r\n";

std::atomic<int> connectionReceiveTimeoutMillis{30000};
std::atomic<int> requestHeadDeadlineMillis{20000};
std::atomic<int> requestBodyDeadlineMillis{60000};
std::atomic<int> maxServedConnections{512};
std::atomic<int> maxConnectionsPerClient{64};
std::atomic<uint32_t> serverBindAddress{INADDR_ANY};

namespace {

// The lock log's name for putting another library in service.
constexpr int engineSwapLockSite = 31;

constexpr int firstBackoffMillis = 10;
constexpr int longestBackoffMillis = 1000;
// How long every accepting thread may be busy, none of them coming back for
// another connection, before the keeper starts more.
constexpr std::chrono::milliseconds keeperPeriod{50};

// A stop's grace: replies in progress may go on this long (the stop has
// cancelled the long work they wait for), then their connections are cut
// both ways, and the threads that still serve them get a moment to end.
constexpr std::chrono::milliseconds replyGrace{4000};
constexpr std::chrono::milliseconds cutGrace{1000};

const char* const stopReply = "HTTP/1.0 200 OK\r\n\r\n";
// The time a connection in the place kept for the stop request has to send it.
constexpr int stopPlaceDeadlineMillis = 2000;
// After refusing a request it did not take whole, the listener reads and
// drops the rest for as long as the client keeps sending, within these.
constexpr int drainQuietMillis = 2000;
constexpr int drainMostMillis = 10000;
const char* const busyReply =
    "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\nServer: Tervola Mixer\r\n\r\n"
    "Server busy.\r\n";
// Read by whoever follows a link of another site to a change: why, and what works.
const char* const changeRefusedHead =
    "HTTP/1.0 403 Forbidden\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Server: Tervola Mixer\r\n\r\n";
const char* const changeRefusedText =
    "Request refused: it would change something, and it came from a browser without showing that one of "
    "this server's own pages sent it. Another site's page may not drive this server. Use this server's pages "
    "(/server, /api, /webui) or a program such as curl.\r\n";

// A refusal of the API service (every path starting "api", any case) starts
// with the line every API refusal starts with. A browser's GET for a page
// that names no page sending it may be the user's own, typed: it gets a page
// to confirm it on.
std::string changeRefusedReply(const std::string& path, const std::string& method, const std::string& head) {
    if (method == "GET" && isPageAskedNamingNone(head)) return confirmChangeReply(path);
    const bool api = strncasecmp(path.c_str(), "api", 3) == 0;
    return std::string(changeRefusedHead) + (api ? apiErrorLine : "") + changeRefusedText;
}

// The largest backlog the system grants; bursts of connections wait in it
// instead of being dropped.
int systemListenBacklog() {
    int most = 0;
    const WholeFile limit = readWholeFile("/proc/sys/net/core/somaxconn", 64);
    std::string_view text = limit.bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (!limit.ok() || !readWholeNumber(text, 0, INT_MAX, most) || most < SOMAXCONN) most = SOMAXCONN;
    return most;
}

bool loadFlag(const bool& flag) {
    return std::atomic_ref<bool>(const_cast<bool&>(flag)).load();
}

void storeFlag(bool& flag, bool value) {
    std::atomic_ref<bool>(flag).store(value);
}

[[gnu::format(printf, 1, 2)]] void logText(const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    log(-1, line);
}

int receiveTimeoutMillis() {
    return std::max(0, connectionReceiveTimeoutMillis.load());
}

// A connection starts with the time-out of its listening socket: it is set
// only when the setting changed since.
void setReceiveTimeout(const Quillwater::ServerConnection& record) {
    const int millis = receiveTimeoutMillis();
    if (millis != record.receiveTimeoutMillis) setSocketReceiveTimeout(record.socket, millis);
}

void sendError(int socket) {
    sendText(socket, errorResponse());
}

// A request refused before it was read whole (too long, framed unclearly):
// the answer names why, and what the client still sends is drained, so that
// it reads the answer rather than a reset.
void refuseUnread(int socket, const char* status, const std::string& reason) {
    sendText(socket, std::string("HTTP/1.0 ") + status +
                         "\r\nConnection: close\r\nContent-Type: text/plain\r\nServer: Tervola Mixer\r\n\r\n" + reason +
                         "\r\n");
    drainBeforeClose(socket, drainQuietMillis, drainMostMillis);
}

std::string servicesIndex() {
    std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    page += "<HTML><HEAD><TITLE>Quillwater Services API</TITLE></HEAD><BODY>";
    page += "<P>Active services:<UL>";
    bool listed = false;
    for (Quillwater::ServerImplementation* service : servers) {
        if (!service->active) continue;
        std::string entry = service->index();
        if (entry.empty()) continue;
        page += "<LI>" + entry;
        listed = true;
    }
    if (!listed) page += "<LI>none";
    page += "</UL>";
    page += "</BODY></HTML>";
    return page;
}

// A target as a cause line shows it: on one line, and no longer than a line.
std::string quotedTarget(const std::string& target) {
    constexpr size_t longestShown = 200;
    return "\"" + Quillwater::toSingleLine(target.substr(0, longestShown)) + "\"";
}

void answerNoPage(int socket, const std::string& path) {
    sendText(socket, notFoundReply("No page at " + quotedTarget("/" + path) + "."));
}

// A method the server knows that the path's rows do not take.
void refuseMethod(int socket, const std::string& method, const std::string& allowed) {
    sendText(socket, "HTTP/1.0 405 Method Not Allowed\r\nAllow: " + allowed +
                         "\r\nConnection: close\r\nContent-Type: text/plain\r\nServer: Tervola Mixer\r\n\r\n" +
                         apiErrorLine + "The method " + quotedTarget(method) + " is not served here; " + allowed +
                         " are.\r\n");
}

// The request line read whole: a method, a target and a version, each after
// one blank, and nothing more.
struct RequestLine {
    std::string method;
    std::string target;
    std::string version;
};

const char* const noRequestLineCause = "The request line is not a method, a target and a version, each after one blank.";

bool readRequestLine(const std::string& raw, RequestLine& line) {
    size_t lineEnd = raw.find_first_of("\r\n");
    if (lineEnd == std::string::npos) lineEnd = raw.size();
    const size_t first = raw.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : raw.find(' ', first + 1);
    if (second == std::string::npos || second >= lineEnd) return false;
    line.method = raw.substr(0, first);
    line.target = raw.substr(first + 1, second - first - 1);
    line.version = raw.substr(second + 1, lineEnd - second - 1);
    return !line.method.empty() && !line.target.empty() && !line.version.empty() &&
           line.version.find(' ') == std::string::npos;
}

bool isMethodToken(const std::string& method) {
    return std::all_of(method.begin(), method.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    });
}

// A reply of the listener's own to a request line it does not take: the
// status, the API error line, the cause.
void refuseLine(int socket, const char* status, const std::string& cause) {
    sendText(socket, std::string("HTTP/1.0 ") + status +
                         "\r\nConnection: close\r\nContent-Type: text/plain\r\nServer: Tervola Mixer\r\n\r\n" +
                         apiErrorLine + cause + "\r\n");
}

// The method and version of a request line this server answers: HTTP/1.x
// (a later minor version is read as 1.1), a method that is a token. 400
// for what is no method or no version, 505 for another HTTP version.
bool checkMethodAndVersion(int socket, const RequestLine& line) {
    const std::string& version = line.version;
    const bool httpVersion = version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 && isdigit(version[5]) &&
                             version[6] == '.' && isdigit(version[7]);
    if (!httpVersion) {
        refuseLine(socket, "400 Bad Request", "The request line's version " + quotedTarget(version) + " is no HTTP version.");
        return false;
    }
    if (version[5] != '1') {
        refuseLine(socket, "505 HTTP Version Not Supported",
                   "This server speaks HTTP/1.0 and HTTP/1.1, not " + quotedTarget(version) + ".");
        return false;
    }
    if (!isMethodToken(line.method)) {
        refuseLine(socket, "400 Bad Request", "The request line's method " + quotedTarget(line.method) + " is no method.");
        return false;
    }
    return true;
}

// The request target: its path without the leading "/", and for the
// absolute form ("http://host:port/path", which a server must take) the
// authority it names. False, with the cause, for a target of another form.
bool extractPath(std::string target, std::string& path, std::string& authority, std::string& cause) {
    for (const char* scheme : {"http://", "https://"}) {
        const size_t length = strlen(scheme);
        if (strncasecmp(target.c_str(), scheme, length) != 0) continue;
        const size_t pathStart = target.find_first_of("/?", length);
        authority = target.substr(length, pathStart == std::string::npos ? std::string::npos : pathStart - length);
        target = pathStart == std::string::npos ? "/" : target.substr(pathStart);
        if (target[0] == '?') target = "/" + target;
        if (authority.empty() || authority.find('@') != std::string::npos) {
            cause = "The request target's address names no host of this server.";
            return false;
        }
        break;
    }
    if (target.empty() || target[0] != '/') {
        cause = "The request target " + quotedTarget(target) + " is neither a path starting with \"/\" nor an http URL.";
        return false;
    }
    path = target.substr(1);
    return true;
}

// The path and its query as services get it; a POST's body is a further
// list of parameters, joined to the query's as such.
std::string pathWithBody(const std::string& path, const HttpRequest& request) {
    if (!request.post) return path;
    const std::string body = request.raw.substr(std::min(request.headLength, request.raw.size()));
    if (path.find('?') == std::string::npos) return path + "?" + body;
    return body.empty() ? path : path + "&" + body;
}

// Answers one request; true to keep the connection for a further request.
bool handleRequest(Quillwater::ServerConnection& record, const HttpRequest& request, ReplyOnConnection& reply) {
    int socket = record.socket;
    RequestLine line;
    std::string path;
    std::string authority;
    std::string cause;
    if (!readRequestLine(request.raw, line)) {
        refuseLine(socket, "400 Bad Request", noRequestLineCause);
        return false;
    }
    if (!checkMethodAndVersion(socket, line)) return false;
    if (!extractPath(line.target, path, authority, cause)) {
        refuseLine(socket, "400 Bad Request", cause);
        return false;
    }
    const std::string text = pathWithBody(path, request);

    // A host name rebound to this machine, or a page of another site in a
    // browser, must not reach the library or the controls.
    const std::string head = request.raw.substr(0, std::min(request.headLength, request.raw.size()));
    int serverPort = record.server != nullptr ? record.server->port : 0;
    // The authority of an absolute target stands where Host would.
    if (!hostAllowed(head) || (!authority.empty() && !isOwnHost(authority))) {
        sendText(socket, hostRefusalReply(head, path, socket, serverPort));
        return false;
    }
    const std::string pathAlone = path.substr(0, path.find_first_of("?#"));
    if (record.stopOnly && pathAlone != "shutdown") {
        sendText(socket, busyReply);
        return false;
    }
    std::string allowed;
    const Route* route = findRoute(pathAlone, line.method, allowed);
    if (route == nullptr) {
        if (allowed.empty())
            answerNoPage(socket, pathAlone);
        else if (isKnownMethod(line.method))
            refuseMethod(socket, line.method, allowed);
        else
            refuseLine(socket, "501 Not Implemented",
                       "The method " + quotedTarget(line.method) + " is not served here; " + allowed + " are.");
        return false;
    }
    auto refusedChange = [&](bool changesState) { return changesState && refusesChange(head, serverPort); };
    // HEAD is answered as GET is, without the body; a request that would
    // change something is not carried out for a head alone.
    const bool headOnly = line.method == "HEAD";
    if (headOnly) reply.omitBody();
    auto refusedHead = [&](bool changesState) {
        if (!headOnly || !changesState) return false;
        refuseLine(socket, "501 Not Implemented",
                   "HEAD is not served for a request that changes something; send it as GET or POST.");
        return true;
    };

    if (Quillwater::ServerImplementation* service = route->service) {
        const bool changes = service->changesState(text);
        if (refusedChange(changes)) {
            sendText(socket, changeRefusedReply(path, line.method, head));
            return false;
        }
        if (refusedHead(changes)) return false;
        if (record.server != nullptr) record.engine = record.server->shareEngine();
        record.head = head;
        // The request's own cancel: its client hanging up, or the stop. A
        // long mix whose client left ends there instead of running on.
        Quillwater::WorkCancel work([socket] { return peerHasClosed(socket); });
        const Quillwater::WorkScope asked(work);
        bool result;
        try {
            if (route->handler)
                return route->handler(record, RouteRequest{line.method, pathAlone, head,
                                                           request.raw.substr(std::min(request.headLength,
                                                                                       request.raw.size()))});
            result = service->process(&record, text, static_cast<unsigned int>(socket), record.stop);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            logcrash(L"server::process");
            sendError(socket);
            return false;
        }
        if (!result) sendError(socket);
        return false;
    }

    // The listener's own rows.
    if (route->path.empty()) {
        sendText(socket, servicesIndex());
    } else if (route->path == "favicon.ico") {
        sendText(socket, notFoundResponse());
    } else if (refusedChange(true)) {
        sendText(socket, changeRefusedReply(path, line.method, head));
    } else if (text.size() > route->path.size() + 1) {
        refuseLine(socket, "400 Bad Request", "The stop takes no parameters; nothing was stopped.");
    } else if (!refusedHead(true)) {
        answerShutdown(record);
    }
    return false;
}

void runAfterReply(Quillwater::ServerConnection& record) {
    if (!record.afterReply) return;
    const std::function<void()> work = std::move(record.afterReply);
    record.afterReply = nullptr;
    runCatchingAll(L"afterReply", work);
}

void serveConnection(Quillwater::ServerConnection& record) {
    if (record.socket >= 0) setReceiveTimeout(record);
    std::string pending;  // bytes of a further request on a kept connection
    for (bool first = true;; first = false) {
        srand(static_cast<unsigned>(time(nullptr)));
        (void)rand();
        if (record.socket < 0) return;

        HttpRequest request;
        // The place kept for the stop is not held long by anything else.
        const int most = record.stopOnly ? stopPlaceDeadlineMillis : INT_MAX;
        switch (readRequest(record.socket, pending, request, std::min(most, requestHeadDeadlineMillis.load()),
                            std::min(most, requestBodyDeadlineMillis.load()))) {
            case RequestRead::Complete:
                break;
            case RequestRead::Closed:
                if (!first) return;  // a kept connection ended quietly
                break;               // nothing arrived: answered as a bad request line
            case RequestRead::Refused:
                refuseUnread(record.socket, request.refusal, request.reason);
                return;
            case RequestRead::NoLength:
                refuseUnread(record.socket, "411 Length Required",
                             "A POST must tell the length of its body: by Content-Length, or in chunks.");
                return;
            case RequestRead::Failed:
                return;
        }
        bool keep;
        {
            ReplyOnConnection reply(record.socket, request.raw);
            keep = handleRequest(record, request, reply) && !reply.closes() && !record.stopOnly;
        }
        // A stop asked for during this request ends the accept loop now that
        // the reply is out.
        if (record.server != nullptr && isStopRequested(record.stop)) record.server->stopServer();
        // The last request's library and work after its reply wait until the
        // connection is closed (finishConnection).
        if (!keep) return;
        record.engine.reset();
        runAfterReply(record);
    }
}

}  // namespace

std::string errorResponse() {
    return std::string("HTTP/1.0 500 Internal Server Error\r\n\r\n") + apiErrorLine;
}

std::string notFoundResponse() {
    return "HTTP/1.0 404 Not Found\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\nNot found.\r\n";
}

namespace {

std::string refusalReply(const char* status, const std::string& cause) {
    return std::string("HTTP/1.0 ") + status +
           "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Server: Tervola Mixer\r\n\r\n" +
           apiErrorLine + Quillwater::toSingleLine(cause) + "\r\n";
}

}  // namespace

std::string notFoundReply(const std::string& cause) { return refusalReply("404 Not Found", cause); }

std::string badRequestReply(const std::string& cause) { return refusalReply("400 Bad Request", cause); }

const char* const stoppingReason = "The server is stopping: this request was cancelled before it was finished.";

std::string stoppingReply() { return refusalReply("503 Service Unavailable", stoppingReason); }

void answerShutdown(Quillwater::ServerConnection& record) {
    if (!isLoopbackClient(record.clientAddress)) {
        answerNoPage(record.socket, "shutdown");
        return;
    }
    requestStop(record.stop);
    sendText(record.socket, stopReply);
}

bool isLoopbackClient(const std::string& clientAddress) {
    in_addr address{};
    if (inet_pton(AF_INET, clientAddress.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

void requestStop(bool* stop) {
    if (stop != nullptr) storeFlag(*stop, true);
}

bool isStopRequested(const bool* stop) {
    return stop != nullptr && loadFlag(*stop);
}

namespace {

void serveCatchingAll(Quillwater::ServerConnection& record) {
    runCatchingAll(L"serverConnection", [&record] { serveConnection(record); });
}

// Once the connection is closed and no longer counted: its last request's
// library goes, and the work that followed its reply runs.
void finishConnection(Quillwater::ServerConnection& record) {
    record.engine.reset();
    runAfterReply(record);
}

}  // namespace

void* serverConnection(void* raw) {
    std::unique_ptr<Quillwater::ServerConnection> record(static_cast<Quillwater::ServerConnection*>(raw));
    serveCatchingAll(*record);
    if (record->socket >= 0) {
        if (record->server != nullptr)
            record->server->endConnection(record->socket);
        else
            FileDescriptor(record->socket).reset();
    }
    finishConnection(*record);
    return nullptr;
}

QWServer::QWServer(Quillwater::Engine* engine)
    : QWServer(std::shared_ptr<Quillwater::Engine>(engine, [](Quillwater::Engine*) {})) {}

QWServer::QWServer(std::shared_ptr<Quillwater::Engine> engine)
    : port(0), running(false), stop(false), engine(std::move(engine)) {}

QWServer::~QWServer() {
    // Threads of connections a stop's grace left running still use this
    // object: they end with their connections, which the stop cut, and are
    // joined before it goes.
    while (!acceptorThreads.join(std::chrono::seconds(60)))
        log(-1, "The listener's threads are slow to end; still waiting for them before it goes.");
}

void QWServer::setRunning(bool on) {
    storeFlag(running, on);
}

void QWServer::setEngine(Quillwater::Engine* newEngine) {
    setEngine(std::shared_ptr<Quillwater::Engine>(newEngine, [](Quillwater::Engine*) {}));
}

void QWServer::setEngine(std::shared_ptr<Quillwater::Engine> newEngine) {
    std::shared_ptr<Quillwater::Engine> replaced;
    {
        // The lists that hold songs let go of the old library's before any
        // request can reach the new one.
        LockOn library(Quillwater::innerLock, engineSwapLockSite, 0);
        std::shared_ptr<Quillwater::Engine> current = shareEngine();
        if (current != nullptr && current != newEngine) Quillwater::notifyLibraryReplaced(*current, newEngine.get());
        std::lock_guard<std::mutex> hold(engineLock);
        replaced = std::move(engine);
        engine = std::move(newEngine);
    }
    // Let go of here, outside the locks, when this was its last holder: a
    // library the server shares goes to its release then (shareLibrary).
}

Quillwater::Engine* QWServer::getEngine() const {
    std::lock_guard<std::mutex> hold(engineLock);
    return engine.get();
}

std::shared_ptr<Quillwater::Engine> QWServer::shareEngine() const {
    std::lock_guard<std::mutex> hold(engineLock);
    return engine;
}

bool QWServer::isRunning() const {
    return loadFlag(running);
}

bool QWServer::startServer(int requestedPort) {
    port = requestedPort;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(requestedPort));
    address.sin_addr.s_addr = htonl(serverBindAddress.load());
    SystemSocket listener = SystemSocket::listenOn(address, systemListenBacklog());
    if (!listener.valid()) {
        const int error = errno;
        logText("Cannot listen on HTTP port %d: %s", requestedPort, strerror(error));
        errno = error;  // for the caller's own message
        return false;
    }
    if (listener.localAddress(address)) port = ntohs(address.sin_port);

    for (Quillwater::ServerImplementation* service : servers)
        if (service->active) service->start(*this);
    // Every connection starts with this receive time-out, and the accepts of
    // the threads that may end when idle time out after it.
    listeningTimeoutMillis = receiveTimeoutMillis();
    setSocketReceiveTimeout(listener.get(), listeningTimeoutMillis);
    {
        std::lock_guard<std::mutex> hold(listenSocketLock);
        listening = listener.get();
    }
    storeFlag(stop, false);
    left = false;
    setRunning(true);

    // A thread per core accepts and serves; this one keeps them, starting
    // more while every one is held up, up to one per connection served at
    // once. It serves nothing itself, so a stop drains the connections at
    // once, whatever they wait for.
    {
        std::lock_guard<std::mutex> hold(acceptorsLock);
        keptAcceptors = usableCores();
        acceptors = 0;
        acceptorsWaiting = 0;
        lastReturn = std::chrono::steady_clock::now();
        keeperIdle = false;
    }
    startAcceptors(keptAcceptors, false);
    keepAccepting();

    if (stopping) stopping();
    if (!drainConnections()) {
        // Their threads still use this object: it must outlive them.
        log(-1, "Connections still open after the stop's grace; the program ends without them.");
        left = true;
        return true;
    }
    // Every connection has ended, and a stopped thread takes no other: each
    // is on its way out, and is joined before anything it used goes.
    while (!acceptorThreads.join(std::chrono::seconds(60)))
        log(-1, "The listener's threads are slow to end after the stop; still waiting for them.");
    {
        std::lock_guard<std::mutex> hold(listenSocketLock);
        listener.close();
        listening = -1;
    }
    for (Quillwater::ServerImplementation* service : servers)
        if (service->active) service->stop();
    setRunning(false);
    return true;
}

void QWServer::startAcceptors(size_t count, bool mayRetire) {
    for (size_t k = 0; k < count; ++k) {
        // Counted as waiting before it runs, so that nobody starts another
        // one for the same need meanwhile.
        {
            std::lock_guard<std::mutex> hold(acceptorsLock);
            ++acceptors;
            ++acceptorsWaiting;
        }
        if (acceptorThreads.start([this, mayRetire] { acceptConnections(mayRetire); })) continue;
        std::lock_guard<std::mutex> hold(acceptorsLock);
        --acceptorsWaiting;
        leaveAcceptors();
        return;
    }
}

void QWServer::leaveAcceptors() {
    --acceptors;
    if (loadFlag(stop)) keeperWake.notify_all();
}

void QWServer::keepAccepting() {
    std::unique_lock<std::mutex> hold(acceptorsLock);
    for (;;) {
        // Asleep while a thread waits for connections.
        keeperIdle = true;
        keeperWake.wait(hold, [this] { return loadFlag(stop) || acceptorsWaiting == 0; });
        keeperIdle = false;
        if (loadFlag(stop)) break;
        // Every thread is serving. Those that come back for more show the
        // others are being served; when none came back for a while, long
        // requests or slow clients hold them all, and connections wait.
        keeperWake.wait_for(hold, keeperPeriod, [this] { return loadFlag(stop); });
        if (loadFlag(stop)) break;
        if (acceptorsWaiting > 0 || std::chrono::steady_clock::now() - lastReturn < keeperPeriod) continue;
        // Beside the connections served at once, one thread holds the place
        // kept for a stop request, and one more takes a connection for its 503.
        const size_t most = static_cast<size_t>(std::max(1, maxServedConnections.load())) + 2;
        if (acceptors >= most) continue;
        // As many as connections wait to be taken, at least one.
        const size_t waitingConnections = std::max<size_t>(1, acceptQueueLength(listening));
        const size_t more = std::min(waitingConnections, most - acceptors);
        hold.unlock();
        startAcceptors(more, true);
        hold.lock();
    }
}

void QWServer::acceptConnections(bool mayRetire) {
    int backoff = 0;
    for (;;) {
        // Every waiting thread blocks in accept, which the system hands each
        // connection to one of them in the order they came. The accept ends
        // after a connection receive time-out (the listening socket's): a
        // thread the keeper started may then end.
        sockaddr_in peer{};
        const int client = acceptOn(listening, &peer);
        const int error = errno;
        Admission admitted = Admission::refused;
        const bool idle = client < 0 && (error == EAGAIN || error == EWOULDBLOCK);
        if (client >= 0 && !loadFlag(stop)) admitted = admitConnection(client, peer.sin_addr.s_addr);
        std::unique_lock<std::mutex> hold(acceptorsLock);
        --acceptorsWaiting;
        if (loadFlag(stop)) {
            // Closed without a reply, as before the stop began.
            if (admitted != Admission::refused)
                endConnection(client);
            else if (client >= 0)
                FileDescriptor(client).reset();
            leaveAcceptors();
            return;
        }
        if (client < 0) {
            if (idle && mayRetire && acceptors > keptAcceptors) {
                leaveAcceptors();
                return;
            }
            ++acceptorsWaiting;
            if (idle || error == EINTR || error == ECONNABORTED) continue;
            hold.unlock();
            // Out of descriptors or memory: retrying at once would only spin.
            backoff = backoff == 0 ? firstBackoffMillis : std::min(backoff * 2, longestBackoffMillis);
            logText("HTTP accept failed, waiting %d ms: %s", backoff, strerror(error));
            std::this_thread::sleep_for(std::chrono::milliseconds(backoff));
            continue;
        }
        backoff = 0;
        // Only the keeper marks itself awake: woken, it may find a thread
        // back waiting and sleep again, and must be woken again then.
        if (acceptorsWaiting == 0 && keeperIdle) keeperWake.notify_one();
        hold.unlock();
        // Beyond the connections served at once, the client gets the 503 at once.
        if (admitted != Admission::refused)
            serveAdmitted(client, peer, admitted == Admission::stopOnly);
        else
            SystemSocket(client).refuseWith(busyReply, strlen(busyReply));
        hold.lock();
        ++acceptorsWaiting;
        lastReturn = std::chrono::steady_clock::now();
    }
}

void QWServer::serveAdmitted(int client, const sockaddr_in& peer, bool stopOnly) {
    Quillwater::ServerConnection record;
    record.socket = client;
    record.server = this;
    record.stop = &stop;
    record.stopOnly = stopOnly;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    record.clientAddress = text;
    record.receiveTimeoutMillis = listeningTimeoutMillis;
    serveCatchingAll(record);
    endConnection(client);
    finishConnection(record);
}

void QWServer::stopServer() {
    if (!isRunning()) return;
    storeFlag(stop, true);
    // A blocked accept returns at once when its listening socket is shut down.
    std::lock_guard<std::mutex> hold(listenSocketLock);
    if (listening != -1) shutdownSocket(listening, SHUT_RDWR);
}

QWServer::Admission QWServer::admitConnection(int socket, uint32_t client) {
    std::lock_guard<std::mutex> hold(connectionsLock);
    auto counted = connectionsOfClient.find(client);
    const int held = counted != connectionsOfClient.end() ? counted->second : 0;
    const int share = maxConnectionsPerClient.load();
    // A connection the client has closed holds no place of its own, though
    // the thread that served it has not closed it yet: a client reads a
    // reply by its length and may connect again first. Twice the share at
    // most, so that one half-closing each connection cannot take them all.
    const bool full = static_cast<int>(openConnections.size()) >= maxServedConnections.load() ||
                      (held >= share && (held >= 2 * share || stillOpenBy(client) >= share));
    if (!full) {
        openConnections.emplace(socket, client);
        ++connectionsOfClient[client];
        return Admission::served;
    }
    // The stop request comes from this machine and must reach its server
    // whatever the clients hold, those of this machine too; the token it
    // carries is checked as ever once it is read.
    if ((ntohl(client) >> 24) != 127 || stopPlace != -1) return Admission::refused;
    stopPlace = socket;
    return Admission::stopOnly;
}

int QWServer::stillOpenBy(uint32_t client) const {
    int open = 0;
    for (const auto& [socket, owner] : openConnections)
        if (owner == client && !peerHasClosed(socket)) ++open;
    return open;
}

size_t QWServer::openConnectionCount() const {
    std::lock_guard<std::mutex> hold(connectionsLock);
    return openConnections.size() + (stopPlace != -1 ? 1 : 0);
}

void QWServer::endConnection(int socket) {
    // Closed once off the list and outside the lock (a close can take a
    // while), so drainConnections never shuts down a reused descriptor and
    // the accept loop does not wait on it.
    FileDescriptor closing(socket);
    std::lock_guard<std::mutex> hold(connectionsLock);
    if (socket == stopPlace) {
        stopPlace = -1;
        if (openConnections.empty()) connectionsEnded.notify_all();
        return;
    }
    auto open = openConnections.find(socket);
    if (open == openConnections.end()) return;
    auto counted = connectionsOfClient.find(open->second);
    if (counted != connectionsOfClient.end() && --counted->second <= 0) connectionsOfClient.erase(counted);
    openConnections.erase(open);
    if (openConnections.empty() && stopPlace == -1) connectionsEnded.notify_all();
}

void QWServer::whenStopping(std::function<void()> cancel) {
    stopping = std::move(cancel);
}

bool QWServer::connectionsLeft() const {
    return left;
}

bool QWServer::drainConnections() {
    std::unique_lock<std::mutex> hold(connectionsLock);
    const auto ended = [this] { return openConnections.empty() && stopPlace == -1; };
    const auto shutEach = [this](int how) {
        for (const auto& [socket, client] : openConnections) shutdownSocket(socket, how);
        if (stopPlace != -1) shutdownSocket(stopPlace, how);
    };
    // Connections waiting for a request end now; replies being sent go on.
    shutEach(SHUT_RD);
    if (connectionsEnded.wait_for(hold, replyGrace, ended)) return true;
    shutEach(SHUT_RDWR);
    return connectionsEnded.wait_for(hold, cutGrace, ended);
}
