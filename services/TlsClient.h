// The engine's one use of TLS: a client exchange over OpenSSL's libssl, with
// the peer's certificate checked against trusted authorities and its name
// against the host asked for. Nothing else includes the OpenSSL headers.
#pragma once

#include <string>

// A PEM file of the authorities to trust; empty: the system's own.
// Tests point it at a certificate they made.
extern std::string tlsTrustedCertificates;

// One exchange with host:port over TLS: connects (through the configured
// HTTP proxy with CONNECT when there is a real one), checks the certificate,
// sends all of request and reads until the peer closes, at most
// maxHttpReplyBytes. False with the reason logged when no verified
// connection was made or the reply was too large.
bool exchangeOverTls(const std::string& host, int port, const std::string& request, int timeoutMillis,
                     std::string& reply);
