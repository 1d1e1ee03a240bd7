// The UPnP media server's requests, SOAP control first: any request is
// answered with whole HTTP replies (a status line, and a body as long as its
// Content-Length says) or not at all, over a library of a few songs, one of
// them tagged with characters XML does not allow. What a control point reads
// must be XML: every XML reply body is well-formed, and so is the DIDL-Lite
// document a Browse reply carries. Each input gets its own connection, read
// to its end.
#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>

#include "foundation/Socket.h"
#include "foundation/TinyXml.h"
#include "foundation/WholeNumber.h"
#include "fuzz/FuzzSupport.h"
#include "http/QWServer.h"
#include "http/RequestReader.h"
#include "http/Routes.h"
#include "library/model/Engine.h"
#include "library/model/OwnedFields.h"
#include "library/model/Song.h"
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
        ssdpInterface.set("127.0.0.1");
        ssdpPort = 0;
        serverBindAddress = INADDR_LOOPBACK;
        // A title no XML document may hold as it is: a control character,
        // U+FFFF and a lone surrogate.
        Quillwater::Engine& sample = fuzz::sampleLibrary();
        if (!sample.songs.empty()) Quillwater::setOwnedText(sample.songs.front()->title, L"Odd \x1\xFFFF\xD800 title");
        static std::shared_ptr<Quillwater::Engine> library(&sample, [](Quillwater::Engine*) {});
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

// The document a control point parses; false with the parser's complaint
// when it is no well-formed XML. A Browse response's Result is read too.
bool wellFormed(const std::string& body, std::string& error, std::string* result) {
    TinyContext envelope, soapBody, response;
    envelope.addContext("s:Body", &soapBody, false);
    soapBody.addContext("u:BrowseResponse", &response, false);
    response.names.push_back("Result");
    std::unique_ptr<TinyNode> root(tinyParse(&envelope, body, error));
    if (root == nullptr) return false;
    if (result != nullptr)
        if (TinyNode* inside = root->getChild("s:Body"))
            if (TinyNode* browse = inside->getChild("u:BrowseResponse")) *result = browse->get("Result");
    return true;
}

void checkReplies(const std::string& replies) {
    auto expect = [&](bool holds, const char* what) {
        if (holds) return;
        std::fprintf(stderr, "replies: %s\n", replies.c_str());
        fuzz::fail(what, __FILE__, __LINE__);
    };
    auto checkXml = [&](const std::string& head, const std::string& body) {
        if (head.find("text/xml") == std::string::npos || body.find_first_not_of("\r\n") == std::string::npos) return;
        std::string error, result;
        if (!wellFormed(body, error, &result)) {
            std::fprintf(stderr, "XML: %s\n", error.c_str());
            expect(false, "an XML reply is not well-formed");
        }
        if (!result.empty() && !wellFormed(result, error, nullptr)) {
            std::fprintf(stderr, "DIDL-Lite: %s\n", error.c_str());
            expect(false, "the DIDL-Lite document of a Browse reply is not well-formed");
        }
    };
    size_t at = 0;
    while (at < replies.size()) {
        expect(replies.compare(at, 7, "HTTP/1.") == 0, "a reply does not start with a status line");
        const size_t headEnd = replies.find("\r\n\r\n", at);
        expect(headEnd != std::string::npos, "a reply head does not end");
        const std::string head = replies.substr(at, headEnd - at);
        const size_t field = head.find("\r\nContent-Length: ");
        if (field == std::string::npos) {
            // A stream or a closing reply: the rest is its body.
            checkXml(head, replies.substr(headEnd + 4));
            return;
        }
        const size_t lineEnd = head.find("\r\n", field + 18);
        const WholeNumber declared =
            readWholeNumber(head.substr(field + 18, lineEnd == std::string::npos ? std::string::npos : lineEnd - field - 18),
                            0, LLONG_MAX);
        expect(declared.read, "a Content-Length is no whole number");
        const size_t length = static_cast<size_t>(declared.value);
        expect(headEnd + 4 + length <= replies.size(), "a reply body is shorter than its Content-Length");
        checkXml(head, replies.substr(headEnd + 4, length));
        at = headEnd + 4 + length;
    }
}

// The input as the listener hands it on: its head up to the blank line and
// the body after it, to the handler of the row its path and method pick.
void answerAsTheListener(Quillwater::ServerConnection& peer, const std::string& input) {
    const size_t headEnd = std::min(findHeadEnd(input, 0), input.size());
    const std::string head = input.substr(0, headEnd);
    const size_t methodEnd = head.find(' ');
    if (methodEnd == std::string::npos || head.compare(methodEnd + 1, 1, "/") != 0) return;
    const size_t pathEnd = std::min(head.find_first_of(" ?#\r\n", methodEnd + 1), head.size());
    RouteRequest request{head.substr(0, methodEnd), head.substr(methodEnd + 2, pathEnd - methodEnd - 2), head,
                         input.substr(headEnd)};
    std::string allowed;
    const Route* route = findRoute(request.path, request.method, allowed);
    if (route != nullptr && route->handler) route->handler(peer, request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    service();
    Connection pair = connect();
    Quillwater::ServerConnection peer;
    peer.socket = pair.server.get();
    // On this machine: a callback the input names may lead back to it, and
    // events go nowhere else.
    peer.clientAddress = "127.0.0.7";
    peer.engine = std::shared_ptr<Quillwater::Engine>(&fuzz::sampleLibrary(), [](Quillwater::Engine*) {});
    bool stop = false;
    peer.stop = &stop;
    answerAsTheListener(peer, std::string(reinterpret_cast<const char*>(data), size));
    checkReplies(allReplies(pair));
    return 0;
}
