// Reading an HTTP request from a connection: the bytes are what the client
// sent before closing its side. A complete request is the start of those
// bytes, what follows stays for the next request, and the head's headers
// read without harm.
#include <arpa/inet.h>
#include <string>

#include "foundation/Socket.h"
#include "fuzz/FuzzSupport.h"
#include "http/RequestReader.h"

namespace {

// The server's end of a loopback connection whose client has sent
// everything: every receive on it answers the end of the stream.
int endedConnection() {
    static const int server = [] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static SystemSocket listener = SystemSocket::listenOn(address, 1);
        sockaddr_in bound{};
        listener.localAddress(bound);
        static SystemSocket client = SystemSocket::connectTo(bound);
        static SystemSocket accepted = listener.accept();
        FUZZ_CHECK(accepted.valid() && client.valid(), "no loopback connection");
        shutdownSocket(client.get(), SHUT_WR);
        return accepted.get();
    }();
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string sent(reinterpret_cast<const char*>(data), size);
    std::string pending = sent;
    HttpRequest request;
    const RequestRead result = readRequest(endedConnection(), pending, request);
    if (result == RequestRead::Closed) FUZZ_CHECK(sent.empty(), "a request with bytes was taken for a closed connection");
    if (result != RequestRead::Complete) return 0;
    FUZZ_CHECK(request.headLength <= request.raw.size(), "the head is longer than the request");
    const std::string head = request.raw.substr(0, request.headLength);
    std::string value;
    if (request.raw + pending != sent) {
        // A body in chunks is handed on unframed, under a head that tells its
        // length instead; what follows it is left untouched.
        const std::string sentHead = sent.substr(0, findHeadEnd(sent, 0));
        FUZZ_CHECK(request.post && findHeader(sentHead, "Transfer-Encoding", value),
                   "reading a request lost or added bytes");
        FUZZ_CHECK(sent.size() >= pending.size() && sent.compare(sent.size() - pending.size(), std::string::npos,
                                                                 pending) == 0,
                   "reading a chunked request changed the bytes after it");
        int64_t told = -1;
        FUZZ_CHECK(!findHeader(head, "Transfer-Encoding", value) &&
                       getContentLength(head, told) == ContentLength::Valid &&
                       static_cast<size_t>(told) == request.raw.size() - request.headLength,
                   "an unframed chunked body is not told by its head alone");
    }
    FUZZ_CHECK(request.raw.size() <= maxRequestHeadBytes + static_cast<size_t>(maxRequestBodyBytes),
               "a request grew past its caps");
    for (const char* name : {"Host", "Origin", "Content-Length", "Range", "SOAPACTION", "Connection"})
        findHeader(head, name, value);
    int64_t length = 0;
    if (getContentLength(head, length) == ContentLength::Valid) FUZZ_CHECK(length >= 0, "a negative Content-Length was taken");
    return 0;
}
