/*
 * Wraps a peer's library as a device, entering it in the lent list on lend and taking it out on
 * close or destruction.
 */
#include "devices/peers/PeerThunk.h"

#include "devices/peers/PeerDeviceManager.h"
#include "devices/peers/PeerLibraries.h"
#include "library/model/PeerInfo.h"

namespace Quillwater {

namespace {

constexpr int peerRecordByte = 1;

}  // namespace

PeerThunk::PeerThunk(PeerInfo* info)
    : DeviceThunk(&peerManager, info != nullptr ? info->name : std::wstring()), peerInfo(info) {}

PeerThunk::~PeerThunk() {
    // Covers a device destroyed without close; after a close this finds nothing to remove.
    withdrawPeerLibrary(engine);
}

void PeerThunk::lend(Engine* library) {
    setEngine(library);
    active = true;
    lendPeerLibrary(shareEngine());
}

void PeerThunk::close(bool forget, bool keepLibrary, void* ctx) {
    // The list is searched by this pointer, so it must be used before the base class closes the
    // device and may let the engine go.
    withdrawPeerLibrary(engine);
    DeviceThunk::close(forget, keepLibrary, ctx);
}

std::wstring PeerThunk::getName() {
    return peerInfo != nullptr ? peerInfo->name : std::wstring(L"Tervola Buddy");
}

std::string PeerThunk::getIcon() { return "buddy"; }

void PeerThunk::saveThunk(DataOutput& out) {
    out.writeUnsignedByte(peerRecordByte);
    changed = false;
}

int PeerThunk::audiotype() { return audioThroughPeer; }
bool PeerThunk::usesCache() { return true; }

bool PeerThunk::loadThunk(DataInput& in) {
    return in.readUnsignedByte() == peerRecordByte;
}

}  // namespace Quillwater
