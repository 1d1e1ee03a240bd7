// The device that lends a peer installation's library: its songs are
// played from the peer, so nothing can be published to it or removed.
#pragma once

#include <string>

#include "devices/DeviceThunk.h"

namespace Quillwater {

class PeerInfo;

class PeerThunk : public DeviceThunk {
public:
    // Named by the peer's announced name, which is only a display text: the
    // device has no files in the devices folder.
    explicit PeerThunk(PeerInfo* info);
    // Withdraws the lent library before it goes.
    ~PeerThunk() override;

    // The peer's library, fetched from it: the device owns it, is active,
    // and lends it to the mixes that use peers.
    void lend(Engine* library);

    // Publishing, removing and playlists keep the base answers: a peer's
    // library is only lent.
    // The peer's name; "Tervola Buddy" without peer info.
    std::wstring getName() override;
    std::string getIcon() override;
    // Byte 1; clears the changed flag.
    void saveThunk(DataOutput& out) override;
    // Withdraws the library from the mixes, then closes as any device.
    void close(bool forget, bool keepLibrary, void* ctx) override;
    int audiotype() override;
    bool usesCache() override;

    // Reads the one byte saveThunk writes; true when it is 1.
    bool loadThunk(DataInput& in);

    PeerInfo* peerInfo = nullptr;  // not owned: its network owns it
};

}  // namespace Quillwater
