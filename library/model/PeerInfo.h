// A peer installation and the configured address it was seen at. The
// records live here because the expression language reads a peer's name;
// the peers file, the requests and the peer devices are in devices/peers.
#pragma once

#include <string>

namespace Quillwater {
class PeerInfo;
}

// One address of the peers file, with the peer currently known there.
class FriendNetwork {
public:
    static constexpr int defaultPort = 1001;

    Quillwater::PeerInfo* peer = nullptr;  // owned; null while no peer is known
    std::string host;                      // as written in the peers file
    int port = defaultPort;                // where hello and goodbye are sent
    // Whether a new peer's library is fetched; otherwise its device has none.
    bool visible = true;
};

namespace Quillwater {

// One peer seen at a network. Its fields do not change once it is known.
class PeerInfo {
public:
    // The host of its network, where its library and audio are fetched.
    std::string getHost() const { return network != nullptr ? network->host : std::string(); }

    FriendNetwork* network = nullptr;  // its address, not owned
    int port = 0;                      // the port it announced
    std::wstring name;                 // the name it announced
};

// Custom field of a library fetched from a peer that holds its PeerInfo.
inline constexpr int enginePeerInfoField = 202;

}  // namespace Quillwater
