// The libraries peers lend, listed apart from the device list under a mutex
// of their own: a mix adds them while it holds the engine lock shared, and
// must never need that lock alone.
#pragma once

#include <vector>

namespace Quillwater {

class Engine;

// A peer device's library becomes a source of the mixes that use peers.
void lendPeerLibrary(Engine* library);
// Before the device lets its library go; nothing for a library not lent.
void withdrawPeerLibrary(const Engine* library);
// The libraries lent now, in the order lent. Each stays while the caller
// holds the engine lock, shared or alone: a library leaves this list before
// its device closes, and a device closes under that lock held alone.
std::vector<Engine*> lentPeerLibraries();

}  // namespace Quillwater
