// One peer installation seen at a configured network address. Only what the
// library and the expression language read of it so far.
#pragma once

#include <string>

class FriendNetwork;

namespace Quillwater {

class PeerInfo {
public:
    FriendNetwork* network = nullptr;  // its address, not owned
    int port = 0;                      // where its library and audio are fetched
    std::wstring name;                 // the name it announced
};

// Custom field of a library fetched from a peer that holds its PeerInfo.
inline constexpr int enginePeerInfoField = 202;

}  // namespace Quillwater
