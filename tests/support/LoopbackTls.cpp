#include "support/LoopbackTls.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"

namespace qwtest {

namespace {

constexpr int handshakeMillis = 20000;

// Head and a body of its Content-Length.
std::string readRequest(SSL* session) {
    std::string request;
    char chunk[4096];
    size_t wanted = std::string::npos;
    for (;;) {
        size_t headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos && wanted == std::string::npos) {
            wanted = headEnd + 4;
            size_t length = request.find("Content-Length: ");
            if (length != std::string::npos && length < headEnd) wanted += std::stoul(request.substr(length + 16));
        }
        if (wanted != std::string::npos && request.size() >= wanted) return request;
        size_t got = 0;
        if (SSL_read_ex(session, chunk, sizeof chunk, &got) != 1) return request;
        request.append(chunk, got);
    }
}

}  // namespace

TestCertificate makeCertificate(const std::string& folder, const std::string& name,
                                const std::string& subjectAltName) {
    TestCertificate made{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
    CommandResult result = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                               " -subj /CN=" + name + " -addext subjectAltName=" + subjectAltName +
                               " -keyout '" + made.key + "' -out '" + made.certificate + "' 2>&1");
    if (result.exitCode != 0) throw std::runtime_error("openssl req: " + result.output);
    return made;
}

LoopbackTlsServer::LoopbackTlsServer(const TestCertificate& identity) {
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    if (made == nullptr || SSL_CTX_use_certificate_file(made, identity.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(made, identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(made);
        throw std::runtime_error("TLS server context");
    }
    context = made;
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listener = listenOnLoopback(port_, 8);
    thread = std::thread([this] { serve(); });
}

LoopbackTlsServer::~LoopbackTlsServer() {
    char byte = 1;
    (void)!::write(wake[1], &byte, 1);
    thread.join();
    ::close(listener);
    ::close(wake[0]);
    ::close(wake[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

void LoopbackTlsServer::setReply(const std::string& raw) {
    std::lock_guard<std::mutex> guard(mutex);
    reply = raw;
}

std::vector<std::string> LoopbackTlsServer::requests() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

int LoopbackTlsServer::handshakes() const {
    std::lock_guard<std::mutex> guard(mutex);
    return handshakes_;
}

void LoopbackTlsServer::serve() {
    for (;;) {
        pollfd entries[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) <= 0 || entries[1].revents != 0) return;
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        timeval limit{handshakeMillis / 1000, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* session = SSL_new(static_cast<SSL_CTX*>(context));
        SSL_set_fd(session, connection);
        if (SSL_accept(session) == 1) {
            std::string request = readRequest(session);
            std::string answer;
            {
                std::lock_guard<std::mutex> guard(mutex);
                ++handshakes_;
                received.push_back(request);
                answer = reply;
            }
            size_t written = 0;
            SSL_write_ex(session, answer.data(), answer.size(), &written);
            SSL_shutdown(session);
        }
        SSL_free(session);
        ::close(connection);
    }
}

}  // namespace qwtest
