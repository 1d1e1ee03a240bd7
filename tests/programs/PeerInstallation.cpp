// A second installation for the peer tests, in a process of its own since
// the peer registry and the listening socket are process-wide:
// "PeerInstallation <library.qwlib> <peers file> <address>".
// It serves its library with peers allowed on <address> and prints
// "port <N>"; then it answers lines on its input:
//   hello    greets the networks of its peers file; prints "done"
//   devices  prints "<name> <songs>" per device (-1 without a library), then "end"
//   goodbye  says goodbye to its peers; prints "done"
//   quit     stops serving and exits
#include <arpa/inet.h>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "devices/peers/PeerDeviceManager.h"
#include "devices/peers/Peers.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/QWServer.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: PeerInstallation <library.qwlib> <peers file> <address>\n");
        return 2;
    }
    in_addr address{};
    if (inet_pton(AF_INET, argv[3], &address) != 1) return 2;

    qwtest::QuietListener listener;
    Quillwater::Engine* library =
        Quillwater::loadEngine(qwtest::widen(argv[1]).c_str(), false, true, &listener, nullptr);
    if (library == nullptr) return 3;
    initializeServerAPI(nullptr);
    initializePeers(nullptr, &listener);
    if (!loadPeers(qwtest::widen(argv[2]))) return 4;
    allowP2P = true;
    serverBindAddress = ntohl(address.s_addr);

    QWServer server(library);
    std::future<bool> ended = std::async(std::launch::async, [&server] { return server.startServer(0); });
    while (!server.isRunning())
        if (ended.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return 5;
    // The port it introduces itself with; greeting waits for "hello".
    Quillwater::peerManager.port = server.port;
    std::printf("port %d\n", server.port);
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "hello" || line == "goodbye") {
            p2p_init(line == "hello" ? server.port : 0);
            std::printf("done\n");
        } else if (line == "devices") {
            LockOn hold(Quillwater::innerLock, 0, 0);
            for (Quillwater::DeviceThunk* device : Quillwater::thunks)
                std::printf("%s %d\n", toUTF8(device->getName().c_str()).c_str(),
                            device->engine != nullptr ? static_cast<int>(device->engine->songs.size()) : -1);
            std::printf("end\n");
        } else if (line == "quit") {
            break;
        }
        std::fflush(stdout);
    }
    server.stopServer();
    ended.wait();
    Quillwater::closeThunks(nullptr);
    for (FriendNetwork* network : friendNetworks) {
        delete network->peer;
        delete network;
    }
    friendNetworks.clear();
    server.setEngine(static_cast<Quillwater::Engine*>(nullptr));
    delete library;
    return 0;
}
