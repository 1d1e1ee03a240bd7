// The maker of peer devices. Peers become devices only when they say hello
// (devices/peers/Peers.h); no peer device is rebuilt from a record.
#pragma once

#include <atomic>
#include <vector>

#include "devices/DeviceManager.h"

namespace Quillwater {

class PeerDeviceManager : public DeviceManager {
public:
    int getDeviceManagerID() const override;
    // Reads the peer's one-byte record so the stream stays in step, and
    // answers null.
    DeviceThunk* loadThunk(std::wstring name, DataInput& in) override;
    // Greets every configured network while peers are allowed.
    void scan(std::vector<DeviceThunk*>& devices, EngineListener* listener, void* ctx) override;
    // Says goodbye to every current peer while peers are allowed.
    void shutdown() override;

    std::atomic<int> port{0};              // the port this installation announces
    EngineListener* listener = nullptr;    // told about peers found by a broadcast
};

extern PeerDeviceManager peerManager;

}  // namespace Quillwater
