// Moves the test process into a network namespace of its own that holds
// only a loopback interface, so whatever a test announces on the network
// cannot leave the machine. Call it before the process starts any thread;
// later threads and child processes share the namespace.
#pragma once

#include <string>

namespace qwtest {

// Empty on success, else why it failed (it needs root).
std::string enterPrivateNetwork();

}  // namespace qwtest
