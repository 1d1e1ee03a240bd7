// What the peer tests share: a clean peer registry per test, a listener that
// writes down the devices it is told about, and library streams as a peer
// sends them.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "devices/peers/PeerDeviceManager.h"
#include "devices/peers/Peers.h"
#include "foundation/DataStream.h"
#include "library/EngineTestSupport.h"
#include "library/cache/LibraryCache.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"

namespace peertest {

// "addDevice <name>" and "removeDevice <name>", from any thread.
class DeviceListener : public qwtest::QuietListener {
public:
    void addDevice(Quillwater::DeviceThunk* device, void*) override { note(L"addDevice " + device->getName()); }
    void removeDevice(Quillwater::DeviceThunk* device, void*) override { note(L"removeDevice " + device->getName()); }

    std::vector<std::wstring> seen() const {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }

private:
    void note(std::wstring line) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(std::move(line));
    }

    mutable std::mutex lock;
    std::vector<std::wstring> calls;
};

// Every test starts and ends without networks, devices or managers.
class PeerRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        allowP2P = false;
        Quillwater::closeThunks(nullptr);
        for (FriendNetwork* network : friendNetworks) {
            delete network->peer;
            delete network;
        }
        friendNetworks.clear();
        localPeerName.clear();
        Quillwater::peerManager.port = 0;
        Quillwater::peerManager.listener = nullptr;
    }

    // Reads a peers file of the given text.
    void peers(const std::string& text) {
        const std::string path = scratch.file("peers-" + std::to_string(++peersFiles) + ".xml");
        qwtest::writeFile(path, text);
        ASSERT_TRUE(loadPeers(qwtest::widen(path)));
    }

    // The one device of the registry, which must be a peer's.
    static Quillwater::DeviceThunk* onlyDevice() {
        if (Quillwater::thunks.size() != 1) return nullptr;
        return Quillwater::thunks.front();
    }

    qwtest::TempDir scratch;
    int peersFiles = 0;
    // Outlives the devices, whose libraries report to it until TearDown.
    DeviceListener listener;
};

// The library stream a peer sends: version byte and cache record.
inline std::string libraryStream(const std::vector<enginetest::NewSong>& songs) {
    Quillwater::Engine library(nullptr, false, true);
    for (const enginetest::NewSong& song : songs) enginetest::addSong(library, song);
    BufferDataOutput out;
    library.writeOn(out, Quillwater::thisEngineVersion);
    return std::string(reinterpret_cast<const char*>(out.getStart()), static_cast<size_t>(out.getLength()));
}

inline std::string okReply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\n\r\n" + body;
}

}  // namespace peertest
