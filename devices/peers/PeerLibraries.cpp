/*
 * Keeps one process-wide list of shared engines, which lending extends, withdrawing shortens and
 * mixes read as a copy, under one mutex.
 */
#include "devices/peers/PeerLibraries.h"

#include <algorithm>
#include <mutex>

namespace Quillwater {

namespace {

// Taken last and alone: nothing else is locked or waited for under it.
std::mutex librariesLock;
std::vector<std::shared_ptr<Engine>> libraries;

}  // namespace

void lendPeerLibrary(std::shared_ptr<Engine> library) {
    if (library == nullptr) return;
    std::lock_guard<std::mutex> hold(librariesLock);
    // A library lent twice is listed once, so one withdrawal is enough.
    if (std::find(libraries.begin(), libraries.end(), library) == libraries.end())
        libraries.push_back(std::move(library));
}

void withdrawPeerLibrary(const Engine* library) {
    if (library == nullptr) return;
    std::lock_guard<std::mutex> hold(librariesLock);
    std::erase_if(libraries, [library](const std::shared_ptr<Engine>& lent) { return lent.get() == library; });
}

std::vector<std::shared_ptr<Engine>> lentPeerLibraries() {
    std::lock_guard<std::mutex> hold(librariesLock);
    // Copied under the lock, so the caller can walk its list while others lend or withdraw.
    return libraries;
}

}  // namespace Quillwater
