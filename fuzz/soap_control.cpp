// The UPnP media server's requests, SOAP control first: any request is
// answered with whole HTTP replies (a status line, and a body as long as its
// Content-Length says) or not at all, over a library of a few songs. Each
// input gets its own connection, read to its end.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/Socket.h"
#include "fuzz/FuzzSupport.h"
#include "http/QWServer.h"
#include "library/model/Engine.h"
#include "media/Ssdp.h"
#include "media/UPnPImplementation.h"

namespace {

struct Connection {
    SystemSocket server, client;
};

// A new loopback connection for each input: the service answers on
// `server`, the replies are read back from `client`.
Connection connect() {
    static const SystemSocket listener = [] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return SystemSocket::listenOn(address, 1);
    }();
    sockaddr_in bound{};
    listener.localAddress(bound);
    Connection pair;
    pair.client = SystemSocket::connectTo(bound);
    pair.server = listener.accept();
    FUZZ_CHECK(pair.client.valid() && pair.server.valid(), "no loopback connection");
    // Closed with a reset: the hundreds of connections a second would
    // otherwise leave as many ports waiting, and connects stalled for
    // seconds once the loopback ports ran short.
    const linger reset{1, 0};
    pair.client.setOption(SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return pair;
}

// The media server as the server program starts it, announcing on loopback
// only; the menu tree shows the sample library.
UPnPImplementation& service() {
    static UPnPImplementation* started = [] {
        ssdpInterface = "127.0.0.1";
        ssdpPort = 0;
        serverBindAddress = INADDR_LOOPBACK;
        static std::shared_ptr<Quillwater::Engine> library(&fuzz::sampleLibrary(), [](Quillwater::Engine*) {});
        static QWServer server(library);
        UPnPImplementation* upnp = initializeUPnP(nullptr, fuzz::wide(QW_SOURCE_DIR "/media/upnp"), "");
        upnp->start(server);
        // As the server stops it: the announcer must not wait on a condition
        // that exit destroys.
        std::atexit([] { getUPnP()->stop(); });
        return upnp;
    }();
    return *started;
}

// Everything the service sent, read to the end: on a busy machine loopback
// may hand sent bytes over a moment after send returned, so what has
// arrived when process returns need not be all.
std::string allReplies(Connection& pair) {
    shutdownSocket(pair.server.get(), SHUT_WR);
    std::string replies;
    char buffer[65536];
    for (ssize_t got; (got = pair.client.receive(buffer, sizeof buffer, -1)) > 0;) replies.append(buffer, static_cast<size_t>(got));
    return replies;
}

void checkReplies(const std::string& replies) {
    auto expect = [&](bool holds, const char* what) {
        if (holds) return;
        std::fprintf(stderr, "replies: %s\n", replies.c_str());
        fuzz::fail(what, __FILE__, __LINE__);
    };
    size_t at = 0;
    while (at < replies.size()) {
        expect(replies.compare(at, 7, "HTTP/1.") == 0, "a reply does not start with a status line");
        const size_t headEnd = replies.find("\r\n\r\n", at);
        expect(headEnd != std::string::npos, "a reply head does not end");
        const std::string head = replies.substr(at, headEnd - at);
        const size_t field = head.find("\r\nContent-Length: ");
        if (field == std::string::npos) return;  // a stream or a closing reply: the rest is its body
        const size_t length = std::stoul(head.substr(field + 18));
        expect(headEnd + 4 + length <= replies.size(), "a reply body is shorter than its Content-Length");
        at = headEnd + 4 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UPnPImplementation& upnp = service();
    Connection pair = connect();
    Quillwater::ServerConnection peer;
    peer.socket = pair.server.get();
    peer.clientAddress = "192.0.2.7";  // another machine, as control points are
    peer.engine = std::shared_ptr<Quillwater::Engine>(&fuzz::sampleLibrary(), [](Quillwater::Engine*) {});
    bool stop = false;
    peer.stop = &stop;
    upnp.process(&peer, std::string(reinterpret_cast<const char*>(data), size), static_cast<unsigned>(peer.socket), &stop);
    checkReplies(allReplies(pair));
    return 0;
}
