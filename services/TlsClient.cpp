/*
 * Sends one prepared request over a new TLS connection and collects everything the peer sends
 * back, up to a size limit. The way leads from name resolution and connecting, through a
 * plain-text proxy tunnel if one is configured, to the handshake with its certificate check, then
 * to writing and reading. Waits are measured against one exchange deadline, and a cancel can end
 * the exchange early. Failures are logged under one target string, and success ends the runs of
 * failures kept under it.
 */
#include "services/TlsClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "foundation/ExchangeCancel.h"
#include "foundation/Log.h"
#include "foundation/Socket.h"
#include "services/NetHttp.h"
#include "services/FailureLog.h"
#include "services/NetSocket.h"

// Path of a certificate file for OpenSSL; when empty, its default verify paths are used.
// makeContext reads it anew for each exchange.
std::string tlsTrustedCertificates;

namespace {

constexpr size_t receivePiece = 16384;
constexpr size_t maxProxyReplyHead = 16384;

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SessionFree {
    void operator()(SSL* session) const { SSL_free(session); }
};
using ContextOwner = std::unique_ptr<SSL_CTX, ContextFree>;
using SessionOwner = std::unique_ptr<SSL, SessionFree>;

// Reports the oldest error in the thread's OpenSSL queue and then empties the queue, so that
// leftovers are not blamed on a later step. With an empty queue the line goes out without a
// reason.
void logTlsFailure(const std::string& target, const char* step) {
    char reason[256] = "";
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    logFailure(target, "TLS " + std::string(step) + " failed for " + target + (code != 0 ? ": " + std::string(reason) : ""));
}

// Null means set-up failed; the cause is left in OpenSSL's error queue, where the caller's
// logTlsFailure picks it up.
ContextOwner makeContext() {
    ContextOwner context(SSL_CTX_new(TLS_client_method()));
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const bool loaded = tlsTrustedCertificates.empty()
                            ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                            : SSL_CTX_load_verify_locations(context.get(), tlsTrustedCertificates.c_str(), nullptr) == 1;
    if (!loaded) return nullptr;
    return context;
}

// The certificate must name host: as an address when host is a literal
// address (no SNI then), else as a DNS name.
bool expectPeer(SSL* session, const std::string& host) {
    in_addr ipv4{};
    in6_addr ipv6{};
    const bool literal = inet_pton(AF_INET, host.c_str(), &ipv4) == 1 || inet_pton(AF_INET6, host.c_str(), &ipv6) == 1;
    // The session owns these parameters, so they are not freed here. Both ways of naming the peer
    // must be done before SSL_connect, because SNI travels in the first handshake message and the
    // name check runs during the handshake.
    X509_VERIFY_PARAM* parameters = SSL_get0_param(session);
    if (literal) return X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
    return SSL_set_tlsext_host_name(session, host.c_str()) == 1 && SSL_set1_host(session, host.c_str()) == 1;
}

// Asks the proxy for a tunnel to host:port; true once it answered 200.
bool openTunnel(Socket& socket, const ProxySettings& proxy, const std::string& host, int port) {
    const std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
    // The authorization line must bring its own line end, since the next append adds only the
    // blank line that closes the head.
    if (proxy.authorize) request += proxyAuthorizationLine(proxy);
    request += "\r\n";
    if (socket.Send(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) return false;

    // Byte by byte, so nothing of the TLS stream behind the head is consumed.
    std::string head;
    // The size test must come before the compare: with 3 bytes, size() - 4 would wrap around to a
    // huge position and compare would throw. The upper bound stops a proxy that never sends a
    // blank line.
    while (head.size() < maxProxyReplyHead && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
        char c = 0;
        if (socket.Receive(&c, 1) != 1) return false;
        head += c;
    }
    return getResponseCode(head) == 200;
}

}  // namespace

// Whenever this returns false, reply is empty; a partly received reply is never handed out.
bool exchangeOverTls(const std::string& host, int port, const std::string& request, int timeoutMillis,
                     std::string& reply) {
    reply.clear();
    ExchangeDeadline deadline;
    if (exchangesRefused()) return false;
    const ProxySettings proxy = currentProxySettings();
    const bool viaProxy = proxy.useProxy && proxy.realProxy;
    // Only the connection goes to the proxy. expectPeer still gets host, so the certificate must
    // name the real peer.
    const std::string connectHost = viaProxy ? proxy.host : host;
    const int connectPort = viaProxy ? proxy.port : port;

    // What each failure names: the host it reached for, and for whom.
    const std::string target =
        exchangeTarget(connectHost, connectPort, viaProxy ? host + ":" + std::to_string(port) : std::string());
    InetAddr address;
    std::string unresolved;
    if (!address.Resolve(connectHost.c_str(), connectPort, &unresolved)) {
        logFailure(target, "gethostbyname failed: " + (connectHost.empty() ? std::string("null") : connectHost) +
                               " (" + unresolved + ") for " + target);
        return false;
    }
    Socket socket;
    if (!socket.Create()) {
        logFailure(target, "Error (2): no socket for " + target + ": " + systemReason(errno));
        return false;
    }
    // Every wait, the handshake's too, ends by the deadline.
    socket.SetTimeouts(std::max(1, ExchangeDeadline::within(timeoutMillis)));
    // Declared after socket, so it is destroyed before it. Asking cancelled() on both sides of
    // Connect catches a cancel that came before the attempt, which is then skipped, as well as one
    // that came during it.
    ExchangeInFlight inFlight(socket.getDescriptor());
    if (inFlight.cancelled() || !socket.Connect(address) || inFlight.cancelled()) {
        const std::string why = inFlight.cancelled() ? "cancelled, the program is stopping" : systemReason(errno);
        logFailure(target, "Error (3): cannot connect to " + target + ": " + why);
        return false;
    }
    if (viaProxy && !openTunnel(socket, proxy, host, port)) {
        logFailure(target, "Proxy refused a tunnel to " + host + ": " + target);
        return false;
    }

    ContextOwner context = makeContext();
    if (context == nullptr) {
        logTlsFailure(target, "set-up");
        return false;
    }
    // Being declared last, the session is freed before context and socket. SSL_set_fd does not
    // hand over the descriptor, so freeing the session leaves it open for socket to deal with.
    SessionOwner session(SSL_new(context.get()));
    if (session == nullptr || SSL_set_fd(session.get(), socket.getDescriptor()) != 1 ||
        !expectPeer(session.get(), host)) {
        logTlsFailure(target, "set-up");
        return false;
    }
    if (SSL_connect(session.get()) != 1 || SSL_get_verify_result(session.get()) != X509_V_OK) {
        logTlsFailure(target, "handshake");
        return false;
    }

    if (logConnection) {
        connectionLog("*** REQUEST (TLS) ***");
        connectionLog(request);
    }
    size_t sent = 0;
    // Continues behind the bytes already taken, should a write accept only part; an empty request
    // writes nothing.
    while (sent < request.size()) {
        size_t moved = 0;
        if (SSL_write_ex(session.get(), request.data() + sent, request.size() - sent, &moved) != 1) {
            logTlsFailure(target, "write");
            return false;
        }
        sent += moved;
    }

    const int64_t limit = maxHttpReplyBytes;
    char piece[receivePiece];
    for (;;) {
        // Bytes already decrypted need no wait; otherwise wait no longer than is left.
        if (SSL_pending(session.get()) == 0) {
            const int wait = ExchangeDeadline::within(timeoutMillis);
            if (wait == 0 || !waitReadable(socket.getDescriptor(), wait) || inFlight.cancelled()) {
                logFailure(target, "Reply cut short: " + target);
                reply.clear();
                return false;
            }
        }
        size_t got = 0;
        if (SSL_read_ex(session.get(), piece, sizeof piece, &got) != 1) {
            // The peer's close ends the reply; a cancel or a failed receive cuts it short.
            const bool closed = SSL_get_error(session.get(), 0) == SSL_ERROR_ZERO_RETURN ||
                                (ERR_peek_last_error() == 0 || ERR_GET_REASON(ERR_peek_last_error()) ==
                                                                   SSL_R_UNEXPECTED_EOF_WHILE_READING);
            if (!closed || inFlight.cancelled()) {
                ERR_clear_error();
                logFailure(target, "Reply cut short: " + target);
                reply.clear();
                return false;
            }
            break;
        }
        // Checked before appending, so reply never grows past the limit: with 100 bytes of room
        // left, a piece of 100 is kept and one of 101 fails the exchange.
        if (static_cast<int64_t>(reply.size() + got) > limit) {
            logFailure(target, "Reply too large: more than " + std::to_string(limit) + " bytes from " + target);
            reply.clear();
            return false;
        }
        reply.append(piece, got);
    }
    // The way the stream ended may have left an error in the thread's queue, which a later
    // exchange could otherwise report as its own.
    ERR_clear_error();
    // Sends the closing alert without waiting for the peer's; its result is ignored because the
    // reply has already been collected.
    SSL_shutdown(session.get());

    if (logConnection) {
        connectionLog("*** RESPONSE (TLS) ***");
        connectionLog(reply);
    }
    endFailureRuns(target);
    return true;
}
