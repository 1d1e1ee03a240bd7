// HTTPS on 127.0.0.1 for tests: certificates made with the openssl program,
// and a one-connection-at-a-time server that records each request and
// answers with scripted replies.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    int port() const { return port_; }
    // The raw reply to every request ("HTTP/1.0 200 OK\r\n\r\nok" unless set).
    void setReply(const std::string& raw);
    // Requests received over a completed handshake.
    std::vector<std::string> requests() const;
    int handshakes() const;

private:
    void serve();

    void* context = nullptr;  // SSL_CTX
    int listener = -1;
    int port_ = 0;
    int wake[2] = {-1, -1};
    mutable std::mutex mutex;
    std::string reply = "HTTP/1.0 200 OK\r\n\r\nok";
    std::vector<std::string> received;
    int handshakes_ = 0;
    std::thread thread;
};

}  // namespace qwtest
