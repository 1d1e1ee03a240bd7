/*
 * Sends one web exchange in clear or over TLS, the port alone deciding: 443 goes to the registered
 * sender, any other port to sendHttpMessage. The sender is one process-wide atomic pointer that
 * starts as tlsExchange and is never null, so exchanges work without any registration.
 */
#include "services/SecureHttp.h"

#include <atomic>

#include "services/NetHttp.h"

namespace {

// The library's own TLS exchange, verified against the trusted authorities.
HttpBody tlsExchange(const char* method, const char* host, int port, const char* head, int headLength,
                           const char* body, int bodyLength, int& outLength, int& outStatus, int timeout) {
    // A std::string cannot be built from a null pointer, so a null body becomes an empty one and
    // its bodyLength is ignored.
    return sendSecureHttpMessage(method, host, port, std::string(head, static_cast<size_t>(headLength)),
                                 std::string(body != nullptr ? body : "", body != nullptr ? static_cast<size_t>(bodyLength) : 0),
                                 outLength, outStatus, timeout);
}

std::atomic<SecureHttpSender> registered{tlsExchange};

constexpr int tlsPort = 443;

}  // namespace

void registerSecureHttpSender(SecureHttpSender sender) { registered = sender != nullptr ? sender : tlsExchange; }

SecureHttpSender secureHttpSender() { return registered; }

HttpBody sendWebMessage(const char* method, const char* host, int port, const char* head, int headLength,
                        const char* body, int bodyLength, int& outLength, int& outStatus, int timeout) {
    outLength = 0;
    if (port != tlsPort)
        return HttpBody(sendHttpMessage(method, host, port, head, headLength, body, bodyLength, outLength, outStatus,
                                        {}, timeout));
    // Loaded once, so a registration made meanwhile counts from the next exchange.
    SecureHttpSender sender = registered;
    return sender(method, host, port, head, headLength, body, bodyLength, outLength, outStatus, timeout);
}
