// The HTTPS exchange that services speaking TLS (port 443) call: the
// library's own verified TLS client unless another sender is registered.
#pragma once

#include <string>

#include "services/NetHttp.h"

// One exchange over TLS with certificate and host-name verification. head and
// body as for sendHttpMessage; the reply body, or null on any failure.
using SecureHttpSender = HttpBody (*)(const char* method, const char* host, int port, const char* head,
                                             int headLength, const char* body, int bodyLength, int& outLength,
                                             int& outStatus, int timeout);

// Null restores the library's own TLS client.
void registerSecureHttpSender(SecureHttpSender sender);
SecureHttpSender secureHttpSender();

// sendHttpMessage, or the TLS sender when port is 443 (443 is never spoken in
// clear).
HttpBody sendWebMessage(const char* method, const char* host, int port, const char* head, int headLength,
                              const char* body, int bodyLength, int& outLength, int& outStatus, int timeout = 0);
