// hello, goodbye, send and receive: the serving side of the library exchange
// between peer installations, and audio for peers. Everything here works only
// while peers are allowed, and answers only the hosts the peers file names.
#include <string>
#include <vector>

#include "devices/peers/Peers.h"
#include "foundation/DataStream.h"
#include "foundation/Lock.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "http/SocketSend.h"
#include "http/RequestReader.h"
#include "http/SongAudio.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"

using Quillwater::Engine;

namespace {

constexpr int defaultHelloPort = 10001;
constexpr int peerLibraryLockSite = 96;
const char* const libraryKind = "qwlib";

bool readPeerArguments(const std::vector<ApiArgument>& arguments, int defaultPort, PeerArguments& read) {
    if (!readStoredArguments<PeerArguments>(peerRows, arguments, read)) return false;
    if (!read.port) read.port = defaultPort;
    return true;
}

Quillwater::EngineListener* listenerOf(const Engine* engine) {
    return engine != nullptr ? engine->engineListener : nullptr;
}

}  // namespace

bool APIImplementation::p2p_hello(std::string clientAddress, Engine* engine, Arguments& arguments,
                                  unsigned int socket) {
    if (!allowP2P) return refusePeerExchangeOff();
    PeerArguments peer;
    if (!readPeerArguments(arguments, defaultHelloPort, peer)) return false;
    std::string introduction;
    if (!p2p_add(listenerOf(engine), peer.user, clientAddress, *peer.port, introduction)) return false;
    const std::string head = "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: text/html" +
                             apiText(api_CharSet) + "\r\n\r\n";
    sendText(static_cast<int>(socket), head + introduction);
    return true;
}

bool APIImplementation::p2p_goodbye(std::string clientAddress, Engine* engine, Arguments& arguments,
                                    unsigned int) {
    if (!allowP2P) return refusePeerExchangeOff();
    PeerArguments peer;
    if (!readPeerArguments(arguments, 0, peer)) return false;
    p2p_remove(listenerOf(engine), peer.user, clientAddress, *peer.port);
    // The peer is gone; the reply says nothing more.
    return false;
}

bool APIImplementation::p2p_send(std::string clientAddress, Engine* engine, Arguments& arguments,
                                 unsigned int socket) {
    if (!allowP2P) return refusePeerExchangeOff();
    if (engine == nullptr || !isPeerHost(clientAddress)) return false;
    SendArguments asked;
    if (!readStoredArguments<SendArguments>(sendRows, arguments, asked)) return false;
    const std::string& kind = asked.data;
    const int version = asked.version.value_or(Quillwater::thisEngineVersion);
    if (kind != libraryKind)
        return refuseRequest(ApiMistake::badRequest,
                             "The data asked for is " + quoted(kind) + "; only \"" + libraryKind + "\" is sent.");
    BufferDataOutput stream;
    {
        // Built whole under the engine lock, sent after it is released.
        CommandLock hold(peerLibraryLockSite);
        if (!engine->writeOn(stream, version)) return false;
    }
    const int fd = static_cast<int>(socket);
    sendText(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                 "Content-Disposition: filename=\"share.qwlib\"\r\n\r\n");
    sendBytes(fd, stream.getStart(), static_cast<size_t>(stream.getLength()));
    return true;
}

bool APIImplementation::p2p_receive(Engine*, Arguments&, unsigned int) {
    // Reached and gated like the other peer commands; nothing is received.
    if (!allowP2P) return refusePeerExchangeOff();
    return false;
}

bool getAudioForCaller(const ApiCall& call) {
    // A player seeking in a song asks for the rest of it by Range.
    std::string range;
    const bool ranged = call.connection != nullptr && findHeader(call.connection->head, "Range", range);
    if (allowRemoteAccess) return sendSongAudio(call.engine, call.arguments, call.socket, ranged ? &range : nullptr);
    // Peers play the songs of the library they were lent.
    if (!allowP2P) return refuseRemoteAccessOff();
    if (call.connection == nullptr || !isPeerHost(call.connection->clientAddress)) return false;
    return sendSongAudio(call.engine, call.arguments, call.socket, ranged ? &range : nullptr);
}
