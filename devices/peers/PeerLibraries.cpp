#include "devices/peers/PeerLibraries.h"

#include <algorithm>
#include <mutex>

namespace Quillwater {

namespace {

// Taken last and alone: nothing else is locked or waited for under it.
std::mutex librariesLock;
std::vector<Engine*> libraries;

}  // namespace

void lendPeerLibrary(Engine* library) {
    if (library == nullptr) return;
    std::lock_guard<std::mutex> hold(librariesLock);
    if (std::find(libraries.begin(), libraries.end(), library) == libraries.end()) libraries.push_back(library);
}

void withdrawPeerLibrary(const Engine* library) {
    if (library == nullptr) return;
    std::lock_guard<std::mutex> hold(librariesLock);
    std::erase(libraries, library);
}

std::vector<Engine*> lentPeerLibraries() {
    std::lock_guard<std::mutex> hold(librariesLock);
    return libraries;
}

}  // namespace Quillwater
