// The libraries peers lend, listed apart from the device list under a mutex
// of their own: a mix adds them while it holds the engine lock shared, and
// must never need that lock alone.
#pragma once

#include <memory>
#include <vector>

namespace Quillwater {

class Engine;

// A peer device's library becomes a source of the mixes that use peers.
void lendPeerLibrary(std::shared_ptr<Engine> library);
// Before the device lets its library go; nothing for a library not lent.
void withdrawPeerLibrary(const Engine* library);
// The libraries lent now, in the order lent, shared: a mix that adds one
// keeps it until the mix ends, though its device may close meanwhile.
std::vector<std::shared_ptr<Engine>> lentPeerLibraries();

}  // namespace Quillwater
