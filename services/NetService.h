// Transport of the online lookup service: one request message out, one reply
// message back, one exchange at a time in the whole process.
//
// Direct mode keeps one TCP connection to serviceHost:servicePort open and
// sends the message bytes as they are; the reply comes back behind a 32-bit
// big-endian length. Proxy mode (useProxy) sends each message Base64-encoded
// in an HTTP GET to the service's web gateway, through the configured proxy
// or, after a roll-over, straight to the service host's web port.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "services/NetSocket.h"

namespace Quillwater {
class Engine;
class EngineListener;
}  // namespace Quillwater

// The service's own host name: the default of serviceHost and the target of
// the roll-over. Set at start-up only (tests point it at 127.0.0.1).
extern std::string builtInServiceHost;
// The web port of the service host, where the gateway answers.
extern std::atomic<int> serviceWebPort;

// Host of the direct mode and of the gateway's Host header; write it with setHost.
extern QW_EXPORT std::string serviceHost;
extern QW_EXPORT std::atomic<int> servicePort;          // 10001
extern QW_EXPORT std::atomic<bool> useServer;           // service traffic allowed at all
extern QW_EXPORT std::atomic<bool> autoProxy;           // a failed direct exchange may roll over once
extern std::atomic<int64_t> lastConnectTime;  // seconds; 0 = never or forgotten
extern std::atomic<Quillwater::EngineListener*> serviceClientListener;

// A reply announcing more bytes than this is refused before allocating.
extern std::atomic<int64_t> maxServiceReplyBytes;
// How long a message waits for the exchange under way before giving up.
extern std::atomic<int> serviceWaitMillis;

// Sends one complete message; the reply message (without its length) as a
// new[] array with its length in outLength, or null on any failure.
unsigned char* sendData(const unsigned char* bytes, int length, int& outLength);

// "name" or "name:port".
QW_EXPORT void setHost(const char* text);
// serviceHost as last set, safe against a concurrent setHost.
std::string currentServiceHost();
// Forgets the last connection attempt, so the next direct exchange connects at once.
QW_EXPORT void tryAgain();
// Sends the queued feedback, then closes the direct connection.
QW_EXPORT void disconnect();
QW_EXPORT void disableAutoProxy();
// The open direct connection, making one when allowed (at most one attempt
// per 300 seconds unless forced); null in proxy mode or when none can be made.
// Only the thread running an exchange may call it.
Socket* connect(bool force);

// Tells serviceClientListener (when set) that the proxy settings changed;
// called after a roll-over to the gateway succeeded.
void sendProxyChanged();

// The service client reports to this engine's listener (none for null).
QW_EXPORT void setConnectEngine(Quillwater::Engine* engine);
QW_EXPORT void initializeCore(Quillwater::EngineListener* listener);
// Per-platform socket start-up; nothing to do here.
void initSockets();
