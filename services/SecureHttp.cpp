#include "services/SecureHttp.h"

#include <atomic>

#include "foundation/Log.h"
#include "services/NetHttp.h"

namespace {

std::atomic<SecureHttpSender> registered{nullptr};

constexpr int tlsPort = 443;

}  // namespace

void registerSecureHttpSender(SecureHttpSender sender) { registered = sender; }

SecureHttpSender secureHttpSender() { return registered; }

unsigned char* sendWebMessage(const char* method, const char* host, int port, const char* head, int headLength,
                              const char* body, int bodyLength, int& outLength, int& outStatus, int timeout) {
    outLength = 0;
    if (port != tlsPort)
        return sendHttpMessage(method, host, port, head, headLength, body, bodyLength, outLength, outStatus, {},
                               timeout);
    SecureHttpSender sender = registered;
    if (sender == nullptr) {
        log("No TLS available for port 443.");
        return nullptr;
    }
    return sender(method, host, port, head, headLength, body, bodyLength, outLength, outStatus, timeout);
}
