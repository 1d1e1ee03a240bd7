// The HTTPS exchange, registered at start-up by the TLS layer; services that
// must speak TLS (port 443) call it and fail while none is registered.
#pragma once

#include <string>

// One exchange over TLS with certificate and host-name verification. head and
// body as for sendHttpMessage; the reply body, or null on any failure.
using SecureHttpSender = unsigned char* (*)(const char* method, const char* host, int port, const char* head,
                                             int headLength, const char* body, int bodyLength, int& outLength,
                                             int& outStatus, int timeout);

void registerSecureHttpSender(SecureHttpSender sender);
SecureHttpSender secureHttpSender();

// sendHttpMessage, or the registered TLS sender when port is 443 (null,
// without traffic, while none is registered: 443 is never spoken in clear).
unsigned char* sendWebMessage(const char* method, const char* host, int port, const char* head, int headLength,
                              const char* body, int bodyLength, int& outLength, int& outStatus, int timeout = 0);
