/*
 * Ties the device manager's scan and shutdown to p2p_broadcast, with hello for the one and goodbye
 * for the other.
 */
#include "devices/peers/PeerDeviceManager.h"

#include "devices/peers/Peers.h"

namespace Quillwater {

PeerDeviceManager peerManager;

int PeerDeviceManager::getDeviceManagerID() const {
    return peerManagerID;
}

DeviceThunk* PeerDeviceManager::loadThunk(std::wstring, DataInput& in) {
    (void)in.readUnsignedByte();
    return nullptr;
}

void PeerDeviceManager::scan(std::vector<DeviceThunk*>&, EngineListener*, void*) {
    // Peers that answer are added through p2p_add, not through the devices argument.
    if (allowP2P) p2p_broadcast(true, port);
}

void PeerDeviceManager::shutdown() {
    if (allowP2P) p2p_broadcast(false, port);
}

}  // namespace Quillwater
