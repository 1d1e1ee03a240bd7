// Peer installations: the networks of the peers file, the hello and goodbye
// requests sent to them, and the peer devices that lend their libraries.
//
// peersLock guards friendNetworks, each network's current peer and
// localPeerName. It is taken before innerLock, never while holding it, and
// nobody holds either while a request is on the network.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "library/model/PeerInfo.h"

// Whether this installation talks to peers at all; off until the embedding
// program turns it on. The HTTP API's peer commands read it too.
extern QW_EXPORT std::atomic<bool> allowP2P;

// The networks of the peers file, in file order; never freed.
extern std::vector<FriendNetwork*>& friendNetworks;
// The name this installation introduces itself with.
extern QW_EXPORT std::string localPeerName;
extern Lock peersLock;

namespace Quillwater {

class DeviceThunk;
class Engine;
class EngineListener;
class MixEngine;
class PeerThunk;
class ProfileMixEngine;
class QuillwaterMixer;

}  // namespace Quillwater

// Appends the networks of a peers file; false when it cannot be read.
QW_EXPORT bool loadPeers(const std::wstring& path);
// Sets the listener told about peers found by broadcasts and registers the
// peer device manager.
QW_EXPORT void initializePeers(Quillwater::QuillwaterMixer* mixer, Quillwater::EngineListener* listener);
// Announces this installation's port: hello to every network when above 0,
// goodbye to every current peer otherwise.
QW_EXPORT void p2p_init(int port);
QW_EXPORT void p2p_broadcast(bool hello, int port);
// Accepts a peer that said hello from host: true, with this installation's
// introduction in reply, unless the host is no configured network or the
// peer's library cannot be fetched.
QW_EXPORT bool p2p_add(Quillwater::EngineListener* listener, std::string user, std::string host, int port,
             std::string& reply);
// Drops the peer of the network at host, if any; user and port are not used.
QW_EXPORT void p2p_remove(Quillwater::EngineListener* listener, std::string user, std::string host, int port);
// The peer's library, its songs pointing at the peer's audio; null when the
// request or the stream fails.
QW_EXPORT Quillwater::Engine* p2p_getEngine(Quillwater::PeerInfo* info, Quillwater::EngineListener* listener,
                                        void* ctx);

// The first network whose host is exactly the text, or null. Networks are
// never freed, but their current peer may change unless peersLock is held.
FriendNetwork* getNetwork(const std::string& host);
// Whether the peers file names the host: the only addresses peer requests
// are answered for.
bool isPeerHost(const std::string& host);
// The peer device of the peer info, or null.
Quillwater::PeerThunk* getPeerThunk(const Quillwater::PeerInfo* info);
// The peer info of a peer device; null for other devices.
Quillwater::PeerInfo* getDevicePeer(Quillwater::DeviceThunk* device);

// Adds the library of every peer device that has one to the candidates.
// Takes neither peersLock nor the engine lock: a mix calls it holding the
// engine lock shared.
QW_EXPORT void usePeers(Quillwater::MixEngine& mix);
QW_EXPORT void usePeers(Quillwater::ProfileMixEngine& mix);
