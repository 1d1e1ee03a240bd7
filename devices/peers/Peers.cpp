#include "devices/peers/Peers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "foundation/WholeNumber.h"
#include "devices/DeviceRegistry.h"
#include "devices/peers/PeerDeviceManager.h"
#include "devices/peers/PeerLibraries.h"
#include "devices/peers/PeerThunk.h"
#include "foundation/DataStream.h"
#include "foundation/Encoders.h"
#include "foundation/Log.h"
#include "foundation/TagScanner.h"
#include "foundation/WideText.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/QuillwaterMixer.h"
#include "library/model/Song.h"
#include "library/scan/MusicAdder.h"
#include "mix/MixEngine.h"
#include "services/NetHttp.h"

using Quillwater::DeviceThunk;
using Quillwater::Engine;
using Quillwater::EngineListener;
using Quillwater::PeerInfo;
using Quillwater::PeerThunk;
using Quillwater::innerLock;
using Quillwater::peerManager;
using Quillwater::thunks;

std::atomic<bool> allowP2P{false};
// Never freed: peers last as long as the process, and a thread may read them as it ends.
std::vector<FriendNetwork*>& friendNetworks = *new std::vector<FriendNetwork*>;
std::string localPeerName;
Lock peersLock;

namespace {

constexpr int peersLockSite = 56;
constexpr int peerDevicesLockSite = 57;
constexpr int highestPort = 65535;
constexpr int okStatus = 200;

bool isUsablePort(long port) {
    return port >= 1 && port <= highestPort;
}

// A port read whole, blanks and the line's end around it aside; 0, which
// names no port, for anything else.
int decimal(std::string text) {
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    int value = 0;
    return readWholeNumber(text, 0, 65535, value) ? value : 0;
}

// A host that would put a line break or a blank into a request head is not
// an address.
bool isPlainHost(const std::string& host) {
    if (host.empty()) return false;
    return std::none_of(host.begin(), host.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

std::string requestHead(const std::string& path, const std::string& host) {
    return path + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: Tervola Mixer\r\n";
}

// One GET to a peer; the body and true for a 200 reply.
bool askPeer(const std::string& host, int port, const std::string& path, std::string& body) {
    if (!isPlainHost(host) || !isUsablePort(port)) return false;
    const std::string head = requestHead(path, host);
    int length = 0;
    int status = 0;
    std::unique_ptr<unsigned char[]> reply(sendHttpMessage("GET", host.c_str(), port, head.data(),
                                                           static_cast<int>(head.size()), nullptr, 0, length,
                                                           status));
    if (reply == nullptr || status != okStatus) return false;
    body.assign(reinterpret_cast<const char*>(reply.get()), static_cast<size_t>(std::max(length, 0)));
    return true;
}

std::wstring urlPath(const std::wstring& path) {
    return expandUTF8(percentEncodePath(squash(path.c_str())).c_str());
}

std::string introduction() {
    LockOn hold(peersLock, peersLockSite, 0);
    return localPeerName + "\n" + std::to_string(peerManager.port.load());
}

// Forgets a peer that left its network: its device goes, then the info.
void dropPeer(std::unique_ptr<PeerInfo> old, EngineListener* listener) {
    PeerThunk* device = getPeerThunk(old.get());
    if (device != nullptr) {
        // Closing a device with a library already tells that library's listener.
        const bool toldByClose = device->engine != nullptr && device->engine->engineListener == listener;
        if (listener != nullptr && !toldByClose) listener->removeDevice(device, nullptr);
        removeThunk(device, false, nullptr);
    }
}

}  // namespace

bool loadPeers(const std::wstring& path) {
    std::string text;
    if (!getFileContents(path, text)) return false;
    int cursor = 0;
    std::string name;
    std::string attributes;
    LockOn hold(peersLock, peersLockSite, 0);
    while (cursor >= 0 && getExtendedTag(&cursor, text, name, attributes)) {
        ++cursor;  // past this tag's "<"
        if (name == "host") {
            localPeerName = getAttribute(attributes, "email");
        } else if (name == "peer") {
            auto network = std::make_unique<FriendNetwork>();
            network->host = getAttribute(attributes, "host");
            if (!isPlainHost(network->host)) {
                log(0, ("Peer without a usable host skipped: " + network->host).c_str());
                continue;
            }
            const std::string port = getAttribute(attributes, "port");
            network->port = port.empty() ? FriendNetwork::defaultPort : decimal(port);
            network->visible = getAttribute(attributes, "visible") != "false";
            friendNetworks.push_back(network.release());
        }
    }
    return true;
}

void initializePeers(Quillwater::QuillwaterMixer*, EngineListener* listener) {
    peerManager.listener = listener;
    Quillwater::QuillwaterMixer::addDevice(&peerManager);
}

void p2p_init(int port) {
    peerManager.port = port;
    p2p_broadcast(port > 0, port);
}

void p2p_broadcast(bool hello, int port) {
    // The list may grow meanwhile; no lock is held while a peer is asked.
    for (size_t i = 0;; ++i) {
        std::string host;
        int networkPort = 0;
        bool hasPeer = false;
        std::string path;
        {
            LockOn hold(peersLock, peersLockSite, 0);
            if (i >= friendNetworks.size()) break;
            const FriendNetwork* network = friendNetworks[i];
            host = network->host;
            networkPort = network->port;
            hasPeer = network->peer != nullptr;
            path = hello ? "/api/hello?user=" + URLEncode(localPeerName) + "&port=" + std::to_string(port)
                         : "/api/goodbye?port=" + std::to_string(port);
        }
        if (!hello && !hasPeer) continue;
        std::string body;
        if (!askPeer(host, networkPort, path, body)) continue;
        // The peer introduces itself: its name, a line feed, its port.
        const size_t lineEnd = body.find('\n');
        if (lineEnd == std::string::npos || lineEnd == 0) continue;
        std::string ignored;
        p2p_add(peerManager.listener, body.substr(0, lineEnd), host, decimal(body.substr(lineEnd + 1)), ignored);
    }
}

bool p2p_add(EngineListener* listener, std::string user, std::string host, int port, std::string& reply) {
    const std::wstring name = expandUTF8(user.c_str());
    FriendNetwork* network = nullptr;
    bool visible = false;
    {
        LockOn hold(peersLock, peersLockSite, 0);
        network = getNetwork(host);
        if (network == nullptr) return false;
        if (network->peer != nullptr && network->peer->name == name) {
            reply = introduction();
            return true;
        }
        visible = network->visible;
    }
    if (!isUsablePort(port)) return false;

    auto info = std::make_unique<PeerInfo>();
    info->network = network;
    info->port = port;
    info->name = name;
    // Fetched without any lock: the peer may be slow or gone.
    std::unique_ptr<Engine> library(visible ? p2p_getEngine(info.get(), listener, nullptr) : nullptr);

    LockOn hold(peersLock, peersLockSite, 0);
    if (network->peer != nullptr && network->peer->name == name) {
        // Another hello of the same peer got here first.
        reply = introduction();
        return true;
    }
    // A newcomer whose library cannot be had replaces nobody: the peer that
    // works stays until another one has answered.
    if (visible && library == nullptr) return false;
    // The network's peer field owns its info.
    std::unique_ptr<PeerInfo> old(std::exchange(network->peer, nullptr));
    if (old != nullptr) dropPeer(std::move(old), listener);

    auto device = std::make_unique<PeerThunk>(info.get());
    if (library != nullptr) device->lend(library.release());
    network->peer = info.release();
    PeerThunk* added = device.get();
    {
        LockOn devices(innerLock, peerDevicesLockSite, 0);
        thunks.push_back(device.release());
    }
    if (listener != nullptr) listener->addDevice(added, nullptr);
    reply = introduction();
    return true;
}

void p2p_remove(EngineListener* listener, std::string, std::string host, int) {
    LockOn hold(peersLock, peersLockSite, 0);
    FriendNetwork* network = getNetwork(host);
    if (network == nullptr || network->peer == nullptr) return;
    dropPeer(std::unique_ptr<PeerInfo>(std::exchange(network->peer, nullptr)), listener);
}

Engine* p2p_getEngine(PeerInfo* info, EngineListener* listener, void* ctx) {
    if (info == nullptr) return nullptr;
    const std::string host = info->getHost();
    std::string body;
    if (!askPeer(host, info->port, "/api/send?data=qwlib&v=" + std::to_string(Quillwater::thisEngineVersion), body))
        return nullptr;
    BufferDataInput in(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    Engine* library = Quillwater::readEngine(in, nullptr, false, true, listener, ctx);
    if (library == nullptr) return nullptr;
    library->setCustomField(Quillwater::enginePeerInfoField, info);
    // The songs are played from the peer: each folder becomes the peer's
    // audio address followed by the folder it reported. Folder and file name
    // are percent-encoded, so that a blank, "&", "#" or any other character
    // reaches the peer as part of the path.
    const std::wstring audio = L"http://" + expandUTF8(host.c_str()) + L":" + std::to_wstring(info->port) +
                               L"/api/getAudio/";
    for (Quillwater::Song* song : library->songs) {
        song->folder = library->getCachedString(audio + urlPath(song->folder != nullptr ? song->folder : L""));
        song->fileName = library->getCachedString(urlPath(song->fileName != nullptr ? song->fileName : L""));
    }
    // Encoding can change the order of the paths.
    Quillwater::MusicAdder(*library).reSortSongs();
    return library;
}

FriendNetwork* getNetwork(const std::string& host) {
    LockOn hold(peersLock, peersLockSite, 0);
    for (FriendNetwork* network : friendNetworks)
        if (network->host == host) return network;
    return nullptr;
}

bool isPeerHost(const std::string& host) {
    return getNetwork(host) != nullptr;
}

PeerThunk* getPeerThunk(const PeerInfo* info) {
    LockOn hold(innerLock, peerDevicesLockSite, 0);
    for (DeviceThunk* device : thunks) {
        auto* peer = dynamic_cast<PeerThunk*>(device);
        if (peer != nullptr && peer->manager != nullptr &&
            peer->manager->getDeviceManagerID() == Quillwater::DeviceManager::peerManagerID && peer->peerInfo == info)
            return peer;
    }
    return nullptr;
}

PeerInfo* getDevicePeer(DeviceThunk* device) {
    auto* peer = dynamic_cast<PeerThunk*>(device);
    if (peer == nullptr || peer->manager == nullptr ||
        peer->manager->getDeviceManagerID() != Quillwater::DeviceManager::peerManagerID)
        return nullptr;
    return peer->peerInfo;
}

namespace {

// A mix holds the engine lock shared here: the lent libraries have a lock
// of their own, so it never asks for the engine lock alone. The mix shares
// each library until it ends: a peer dropped meanwhile frees its library
// only then. A peer at a network that is not visible lends no library.
template <typename Mix>
void addPeerLibraries(Mix& mix) {
    for (std::shared_ptr<Engine>& library : Quillwater::lentPeerLibraries()) mix.add(std::move(library));
}

}  // namespace

void usePeers(Quillwater::MixEngine& mix) {
    addPeerLibraries(mix);
}

void usePeers(Quillwater::ProfileMixEngine& mix) {
    addPeerLibraries(mix);
}
