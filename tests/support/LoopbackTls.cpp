/*
 * Serves HTTPS to tests through the same acceptor as the plain server, with an OpenSSL session
 * wrapped around each accepted connection. The context is built once from a certificate and key on
 * disk and shared by the sessions. A completed handshake leads to one request read, one record
 * made and one reply sent; a failed one leaves no trace in the counters.
 */
#include "support/LoopbackTls.h"

#include <openssl/ssl.h>
#include <stdexcept>

#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"

namespace qwtest {

namespace {

constexpr int handshakeMillis = 20000;

// Head and a body of its Content-Length.
std::string readRequest(SSL* session) {
    std::string request;
    char chunk[4096];
    for (;;) {
        const size_t wanted = requestLength(request);
        if (wanted != std::string::npos && request.size() >= wanted) return request;
        size_t got = 0;
        // Anything but 1 means no bytes came, through a close, an error or a timeout, so a partial
        // or empty request may be returned.
        if (SSL_read_ex(session, chunk, sizeof chunk, &got) != 1) return request;
        request.append(chunk, got);
    }
}

}  // namespace

// The key is written without a passphrase, so loading it later prompts for nothing. The program's
// error output is folded into the result and ends up in the exception.
TestCertificate makeCertificate(const std::string& folder, const std::string& name,
                                const std::string& subjectAltName) {
    TestCertificate made{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
    CommandResult result = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                               " -subj /CN=" + name + " -addext subjectAltName=" + subjectAltName +
                               " -keyout '" + made.key + "' -out '" + made.certificate + "' 2>&1");
    if (result.exitCode != 0) throw std::runtime_error("openssl req: " + result.output);
    return made;
}

namespace {

// The server's context for the identity; throws when it cannot be made.
void* serverContext(const TestCertificate& identity) {
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    if (made == nullptr || SSL_CTX_use_certificate_file(made, identity.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(made, identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // SSL_CTX_free accepts null, so this one branch also covers a context that could not be
        // created.
        SSL_CTX_free(made);
        throw std::runtime_error("TLS server context");
    }
    return made;
}

void freeContext(void* context) {
    SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

}  // namespace

// The context is declared ahead of the acceptor, so it exists before the serving thread starts and
// is freed after that thread has been joined.
LoopbackTlsServer::LoopbackTlsServer(const TestCertificate& identity)
    : context(serverContext(identity), freeContext) {}

LoopbackTlsServer::~LoopbackTlsServer() = default;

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

void LoopbackTlsServer::answer(int connection) {
    // This handler does not watch the acceptor's wake pipe, so the receive timeout is what keeps a
    // silent client from holding up the destructor's join.
    setSocketReceiveTimeout(connection, handshakeMillis);
    SSL* session = SSL_new(static_cast<SSL_CTX*>(context.get()));
    SSL_set_fd(session, connection);
    if (SSL_accept(session) == 1) {
        std::string request = readRequest(session);
        std::string answer;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Counted together with the request under one lock, so a test sees both or neither.
            ++handshakes_;
            received.push_back(request);
            answer = reply;
        }
        size_t written = 0;
        SSL_write_ex(session, answer.data(), answer.size(), &written);
        SSL_shutdown(session);
    }
    SSL_free(session);
}

}  // namespace qwtest
