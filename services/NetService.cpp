/*
 * Carries one request message to the lookup service and brings one reply back. sendData waits its
 * turn on exchangeMutex, then uses the persistent socket through directExchange or, with a proxy
 * in use, one HTTP request through gatewayExchange. A direct exchange that fails can be repeated
 * once through the gateway with the proxy settings switched. While the mutex is held,
 * exchangeOwner names the thread, which is how sendData and disconnect recognise a call from
 * inside an exchange. connect spaces its attempts by lastConnectTime, and hostMutex covers only
 * the host name, for as long as it takes to copy or assign it.
 */
#include "services/NetService.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Encoders.h"
#include "foundation/ExchangeCancel.h"
#include "foundation/Socket.h"
#include "foundation/Log.h"
#include "foundation/WholeNumber.h"
#include "foundation/TimedMutex.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "mix/CoreDistanceSpices.h"
#include "services/FailureLog.h"
#include "services/NetFeedbackQueue.h"
#include "services/NetHttp.h"
#include "services/RelatedArtists.h"

std::string builtInServiceHost = "lookup.quillwater.net";
std::atomic<int> serviceWebPort{80};
// Copied once at start-up, so it must stay below builtInServiceHost. A later change of that name
// alters the roll-over target but not this host.
std::string serviceHost = builtInServiceHost;
std::atomic<int> servicePort{10001};
std::atomic<bool> useServer{true};
std::atomic<bool> autoProxy{true};
std::atomic<int64_t> lastConnectTime{0};
// Not owned: whoever sets it keeps the listener alive for as long as it is set here.
std::atomic<Quillwater::EngineListener*> serviceClientListener{nullptr};
std::atomic<int64_t> maxServiceReplyBytes{int64_t{32} * 1024 * 1024};
std::atomic<int> serviceWaitMillis{60000};

namespace {

// Upper bound for a single wait; ExchangeDeadline::within shortens it when the exchange has less
// time left.
constexpr int serviceTimeoutMillis = 30000;
constexpr int64_t reconnectDelaySeconds = 300;
constexpr const char* gatewayPath = "/proxy/index.jsp?";

// Guards serviceHost against setHost during an exchange.
std::mutex hostMutex;

// One exchange at a time, process-wide. The owner is kept so that a thread
// already inside an exchange fails at once instead of waiting for itself.
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
TimedMutex& exchangeMutex = *new TimedMutex;
// Atomic because sendData and disconnect compare it before they hold the mutex. The default id
// belongs to no running thread, so it means that nobody is inside.
std::atomic<std::thread::id> exchangeOwner{};

// The persistent direct connection; only the exchange owner touches it.
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::unique_ptr<Socket>& serviceSocket = *new std::unique_ptr<Socket>;

std::string directTarget() {
    return exchangeTarget(currentServiceHost(), servicePort);
}

// A failed step of an exchange with the target; the numbers in the text
// change from one time to the next, the step does not.
void logStepFailure(const std::string& target, const char* format, int a, int b = 0) {
    char line[128];
    std::snprintf(line, sizeof line, format, a, b);
    const std::string text(line);
    // The part before " :" identifies the step: "Error communicating with server (1) : -1/20"
    // gives "Error communicating with server (1)". Repeats with other numbers thus share one step
    // text. A format without " :" is used whole.
    const std::string step = text.substr(0, text.find(" :"));
    logFailure(target, step + " with " + target, text + " with " + target);
}

// Closing after a failed exchange leaves queued feedback alone: sending it
// now could only fail, and it would be lost.
void closeServiceSocket() {
    if (serviceSocket != nullptr) {
        serviceSocket->Close();
        serviceSocket.reset();
    }
    // An exchange that failed on an open connection does not count against the reconnect delay, so
    // the next connect may try at once. A connect that failed keeps its time and has to wait.
    lastConnectTime = 0;
}

// Shifts in unsigned arithmetic, where the top byte cannot overflow a signed int. Bytes 00 00 01
// 2C give 300; FF FF FF FE give -2, so callers must reject negative lengths.
int32_t readBigEndian32(const unsigned char* bytes) {
    uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                     (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
    return static_cast<int32_t>(value);
}

std::string base64Of(const unsigned char* bytes, int length) {
    return base64encode(reinterpret_cast<const char*>(bytes), length);
}

using ReplyBytes = std::unique_ptr<unsigned char[]>;

// Reads exactly length bytes, each wait ending by the exchange's deadline;
// got receives the count that came.
void receiveBy(const Socket& socket, const ExchangeInFlight& inFlight, unsigned char* into, int length, int& got) {
    got = 0;
    while (got < length) {
        const int wait = ExchangeDeadline::within(serviceTimeoutMillis);
        if (wait == 0) return;
        const ssize_t piece = receiveWithin(socket.getDescriptor(), into + got, static_cast<size_t>(length - got), wait);
        // Zero means the peer closed and a negative value means failure. A piece that arrives
        // together with a cancellation is not counted, so got stays below length and the caller
        // takes its failure path.
        if (piece <= 0 || inFlight.cancelled()) return;
        got += static_cast<int>(piece);
    }
}

// Sends the message over the kept connection and reads the length, then the body. Every failure
// after the connect closes the socket, because a half-read reply would leave bytes that the next
// exchange would take for its own header. outLength is written only on success.
ReplyBytes directExchange(const unsigned char* bytes, int length, int& outLength) {
    if (logConnection) {
        lockState = 31;
        connectionLog(std::string(28, '*') + "\nSEND DATA - DIRECT CONNECTION");
    }

    // The lockState values mark the step last reached, so a stalled exchange shows where it
    // stands.
    lockState = 46;
    Socket* socket = connect(false);
    if (socket == nullptr) {
        lockState = 47;
        return nullptr;
    }

    // The connection outlives the exchange; its waits end by this one's deadline.
    socket->SetTimeouts(std::max(1, ExchangeDeadline::within(serviceTimeoutMillis)));
    const ExchangeInFlight inFlight(socket->getDescriptor());

    lockState = 48;
    if (logConnection) {
        connectionLog("*** REQUEST ***");
        connectionLog(base64Of(bytes, length));
    }

    lockState = 49;
    // A cancelled exchange counts as a failed send (-1) and shares the clean-up below.
    int sent = inFlight.cancelled() ? -1 : socket->Send(bytes, length);
    if (sent != length) {
        lockState = 50;
        closeServiceSocket();
        logStepFailure(directTarget(), "Error communicating with server (1) : %d/%d", sent, length);
        return nullptr;
    }

    lockState = 51;
    unsigned char header[4];
    int got = 0;
    receiveBy(*socket, inFlight, header, 4, got);
    if (got < 4) {
        lockState = 53;
        closeServiceSocket();
        logStepFailure(directTarget(), "Error communicating with server (2) : %d", got);
        lockState = 54;
        return nullptr;
    }

    const int32_t replyLength = readBigEndian32(header);
    // Checked before the cast to size_t, where a negative length would become a huge allocation.
    // The body is still unread at this point, so the connection has to go too.
    if (replyLength < 0 || replyLength > maxServiceReplyBytes) {
        closeServiceSocket();
        logStepFailure(directTarget(), "Error communicating with server (4) : %d", replyLength);
        return nullptr;
    }

    lockState = 55;
    // Left uninitialised because receiveBy must fill all of it before it is used. A length of 0
    // still gives a non-null array, which keeps an empty reply distinct from a failure.
    ReplyBytes reply = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(replyLength));
    got = 0;
    if (replyLength > 0) receiveBy(*socket, inFlight, reply.get(), replyLength, got);
    if (got < replyLength) {
        lockState = 57;
        closeServiceSocket();
        logStepFailure(directTarget(), "Error communicating with server (3) : %d/%d", replyLength, got);
        lockState = 58;
        return nullptr;
    }

    outLength = replyLength;
    if (logConnection) {
        connectionLog("*** RESPONSE ***");
        connectionLog(base64Of(reply.get(), replyLength));
    }
    endFailureRuns(directTarget());
    lockState = 59;
    return reply;
}

// Accepts only whole groups of four with at most two "=" at the very end: "QUJD" and "QQ==" pass,
// "QQ=A" and "Q===" do not. This tells a reply of the gateway from a page of HTML or plain text.
bool isBase64Text(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '/';
        if (c == '=') {
            ++padding;
        } else if (!letter || padding > 0) {
            return false;  // a stray character, or data after padding
        }
    }
    return padding <= 2;
}

// Sends the message as the REQUEST parameter of a GET and unpacks the Base64 body of the answer.
// The decoded bytes have the same layout as in direct mode, a 4-byte length followed by the
// message. A new TCP exchange is made for each call; serviceSocket is not used.
ReplyBytes gatewayExchange(const unsigned char* bytes, int length, int& outLength) {
    if (!useServer) {
        lockState = 32;
        return nullptr;
    }
    if (logConnection) connectionLog(std::string(23, '*') + "\nSEND DATA - USING PROXY");

    lockState = 33;
    // One copy of the settings serves the request line, the credentials and the connection, so a
    // change in between cannot mix two proxies.
    const ProxySettings proxy = currentProxySettings();
    const std::string host = currentServiceHost();
    const int webPort = serviceWebPort;

    std::string request = "GET ";
    if (host == proxy.host && proxy.port == webPort) {
        request += gatewayPath;
    } else {
        request += "http://" + host;
        if (webPort != 80) request += ":" + std::to_string(webPort);
        request += gatewayPath;
    }
    if (logConnection) request += "LOG=1&";
    request += "REQUEST=" + base64Of(bytes, length);
    request += " HTTP/1.0\r\nHost: " + host + "\r\n";
    // Credentials go to a configured proxy only, never to the service itself.
    if (proxy.authorize && proxy.realProxy && proxy.host != host) request += proxyAuthorizationLine(proxy);
    request += "\r\n";

    std::string reply;
    if (!exchangeOverTcp(proxy.host, proxy.port, request, serviceTimeoutMillis, reply)) return nullptr;

    lockState = 44;
    HttpReply parsed = parseHttpReply(reply.data(), reply.size(), true);
    std::string& body = parsed.body;
    // A trailing line break would spoil the multiple-of-four test in isBase64Text.
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == ' ' ||
                             body.back() == '\t'))
        body.pop_back();
    const std::string target = exchangeTarget(proxy.host, proxy.port, host);
    if (!parsed.complete || !isBase64Text(body)) {
        // A proxy's own error page, or a reply cut short.
        logFailure(target, "Error communicating with server (5): the reply from " + target +
                               " is no reply of the service (HTTP status " + std::to_string(parsed.status) +
                               (parsed.complete ? "" : ", cut short") + ")");
        return nullptr;
    }

    std::vector<unsigned char> scratch(body.begin(), body.end());
    int decodedLength = 0;
    std::unique_ptr<unsigned char[]> decoded(
        base64decode(scratch.data(), static_cast<int>(scratch.size()), decodedLength));
    // Four length bytes and at least one message byte. Unlike the direct path, an empty message
    // counts as a failure here.
    if (decoded == nullptr || decodedLength < 5) {
        logFailure(target, "Error communicating with server (5): the reply from " + target +
                               " holds no message of the service");
        return nullptr;
    }
    const int32_t replyLength = readBigEndian32(decoded.get());
    // The announced length must match what was decoded: 9 decoded bytes need a header of 5. Past
    // this test replyLength is at least 1, so the copy below stays inside both buffers.
    if (replyLength != decodedLength - 4) {
        logStepFailure(target, "Error communicating with server (6) : %d/%d", replyLength, decodedLength - 4);
        return nullptr;
    }

    ReplyBytes result = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(replyLength));
    std::memcpy(result.get(), decoded.get() + 4, static_cast<size_t>(replyLength));
    outLength = replyLength;
    lockState = 45;
    return result;
}


}  // namespace

void sendProxyChanged() {
    Quillwater::EngineListener* listener = serviceClientListener;
    if (listener != nullptr) listener->proxyChanged();
}

std::string currentServiceHost() {
    std::lock_guard<std::mutex> guard(hostMutex);
    return serviceHost;
}

// Splits at the first colon, so "h:9000" sets port 9000 and host "h", while "h:1:2" is refused
// because "1:2" is no whole number. Without a colon servicePort keeps its value. Null changes
// nothing.
void setHost(const char* text) {
    if (text == nullptr) return;
    std::string name = text;
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
        // "host:80abc" names no port: the setting is refused whole.
        std::string problem;
        int port = 0;
        if (!readWholeNumber(std::string_view(name).substr(colon + 1), 1, 65535, port, &problem)) {
            log(0, ("Service host " + name + " refused: its port " + problem).c_str());
            return;
        }
        servicePort = port;
        name.erase(colon);
    }
    std::lock_guard<std::mutex> guard(hostMutex);
    serviceHost = name;
}

void tryAgain() {
    // connect applies its delay only to a time above 0.
    lastConnectTime = 0;
}

void disableAutoProxy() {
    autoProxy = false;
}

void initSockets() {}

// Returns a pointer that serviceSocket keeps owning; it is valid until closeServiceSocket runs.
// force skips both the useServer test and the delay, but not the proxy test.
Socket* connect(bool force) {
    if (useProxy) return nullptr;
    if (serviceSocket != nullptr) return serviceSocket.get();

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!force) {
        if (!useServer) return nullptr;
        const int64_t last = lastConnectTime;
        // With a last attempt at 1000, a call at 1299 is turned away and one at 1300 tries again.
        if (last > 0 && now - last < reconnectDelaySeconds) return nullptr;
    }
    // Noted before the attempt, so that failed attempts are spaced out as well.
    lastConnectTime = now;

    try {
        initSockets();
        // Held locally until connected; an early return or an exception destroys it, and
        // serviceSocket never holds a half-made connection.
        auto socket = std::make_unique<Socket>();
        if (!socket->Create()) return nullptr;
        socket->SetTimeouts(std::max(1, ExchangeDeadline::within(serviceTimeoutMillis)));
        InetAddr address;
        const std::string host = currentServiceHost();
        const std::string target = exchangeTarget(host, servicePort);
        std::string unresolved;
        if (!address.Resolve(host.c_str(), servicePort, &unresolved)) {
            logFailure(target, "gethostbyname failed: " + host + " (" + unresolved + ") for " + target);
            return nullptr;
        }
        if (!socket->Connect(address)) {
            logFailure(target, "Cannot connect to the lookup service at " + target + ": " + systemReason(errno));
            return nullptr;
        }
        serviceSocket = std::move(socket);
        return serviceSocket.get();
    } catch (...) {
        if (logex) log(0, "Error establishing connection.");
        return nullptr;
    }
}

// Runs one exchange from start to end and turns every failure, exceptions included, into null with
// outLength 0. The caller owns the returned array.
unsigned char* sendData(const unsigned char* bytes, int length, int& outLength) {
    outLength = 0;
    if (bytes == nullptr || length <= 0) return nullptr;
    if (exchangeOwner.load() == std::this_thread::get_id()) return nullptr;
    // The wait for the exchange under way, the exchange and a roll-over share one deadline.
    const ExchangeDeadline deadline;
    if (exchangesRefused()) return nullptr;

    lockState = 20;
    std::unique_lock<TimedMutex> exchange(exchangeMutex, std::defer_lock);
    if (!exchange.try_lock_for(std::chrono::milliseconds(ExchangeDeadline::within(serviceWaitMillis.load())))) {
        lockState = 21;
        logFailure("lookup service", "Service busy: another exchange with the lookup service did not end in time");
        return nullptr;
    }
    exchangeOwner = std::this_thread::get_id();
    lockState = 22;

    ReplyBytes reply;
    bool rolledOver = false;
    // An exception must not pass the lines that clear exchangeOwner. With its id left there, this
    // thread would be refused on every later call.
    try {
        const bool directMode = !useProxy;
        reply = directMode ? directExchange(bytes, length, outLength) : gatewayExchange(bytes, length, outLength);
        // exchange(false) reads and clears the flag in one step, and is reached only after a
        // failed direct exchange. The roll-over is therefore spent on its first use, even when the
        // gateway fails too.
        if (reply == nullptr && directMode && autoProxy.exchange(false)) {
            lockState = 24;
            const SavedProxy before = saveProxy();
            setProxy(expandUTF8(builtInServiceHost.c_str()).c_str(), serviceWebPort);
            outLength = 0;
            reply = gatewayExchange(bytes, length, outLength);
            if (reply != nullptr) {
                rolledOver = true;
            } else {
                // The gateway brought nothing either, so the settings from before the switch
                // return and later calls go direct again.
                restoreProxy(before);
            }
        }
    } catch (...) {
        reply.reset();
        logcrash(L"sendData");
    }
    // An exchange may have set the length before it threw.
    if (reply == nullptr) outLength = 0;

    // Cleared while the mutex is still held; done after the unlock, it could wipe the id of the
    // next owner.
    exchangeOwner = std::thread::id{};
    exchange.unlock();
    lockState = 25;

    // Told after the exchange is released, so the listener may send at once.
    if (rolledOver) {
        try {
            sendProxyChanged();
        } catch (...) {
            logcrash(L"proxyChanged");
        }
    }
    // Callers free the reply with delete[].
    return reply.release();
}

void disconnect() {
    // Done before the lock is taken, because an exchange needs exchangeMutex for itself.
    flushFeedback();

    // A thread inside an exchange already holds the mutex and must not wait for it. For others, if
    // the wait runs out the connection stays open.
    const bool inside = exchangeOwner.load() == std::this_thread::get_id();
    std::unique_lock<TimedMutex> exchange(exchangeMutex, std::defer_lock);
    if (!inside && !exchange.try_lock_for(std::chrono::milliseconds(serviceWaitMillis.load()))) return;
    if (!useProxy && serviceSocket != nullptr) closeServiceSocket();
}

// Takes the engine's listener as it is now; a listener the engine gets later is not noticed until
// this is called again.
void setConnectEngine(Quillwater::Engine* engine) {
    serviceClientListener = engine != nullptr ? engine->engineListener : nullptr;
}

void initializeCore(Quillwater::EngineListener* listener) {
    serviceClientListener = listener;
    // The spelled-out pointer type selects the getRelatedArtists with exactly this signature,
    // should the name be overloaded.
    void (*related)(Quillwater::Engine*, Quillwater::Artist*, int, std::vector<Quillwater::Artist*>&) = getRelatedArtists;
    Quillwater::setRelatedArtistsLookup(related);
}
