// HTTPS on 127.0.0.1 for tests: certificates made with the openssl program,
// and a one-connection-at-a-time server that records each request and
// answers with scripted replies.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackHttp.h"

namespace qwtest {

// A self-signed certificate and its key, as PEM files in a folder.
struct TestCertificate {
    std::string certificate;
    std::string key;
};
// subjectAltName is openssl's form ("IP:127.0.0.1", "DNS:other.test").
TestCertificate makeCertificate(const std::string& folder, const std::string& name,
                                const std::string& subjectAltName);

class LoopbackTlsServer {
public:
    explicit LoopbackTlsServer(const TestCertificate& identity);
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    int port() const { return acceptor.port(); }
    // The raw reply to every request ("HTTP/1.0 200 OK\r\n\r\nok" unless set).
    void setReply(const std::string& raw);
    // Requests received over a completed handshake.
    std::vector<std::string> requests() const;
    int handshakes() const;

private:
    void answer(int connection);

    std::unique_ptr<void, void (*)(void*)> context;  // SSL_CTX
    mutable std::mutex mutex;
    std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
    std::vector<std::string> received;
    int handshakes_ = 0;
    LoopbackAcceptor acceptor{8, [this](int connection) { answer(connection); }};
};

}  // namespace qwtest
