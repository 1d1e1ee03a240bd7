// The DNS-SD announcement of one service on the local network, done by an
// mDNS responder inside the process. One announcement at a time; a start
// while one runs replaces it.
#pragma once

#include <string>

// The instance name: prefix, " on " and the host name, cut to the 63 bytes
// a DNS label can hold.
std::string rendezvousName(const std::string& prefix);

// Announces `type` (for example "_tivo_servemedia._tcp.") in "local." on the
// port, on a thread of its own. 0 once the thread runs, else an error number;
// it does not wait for the registration.
int doRendezvous(int port, std::string type, std::string prefix);

// Withdraws the announcement and waits until its thread has released what it
// registered; nothing when none runs. Safe from any thread but the
// announcement's own.
void stopRendezvous();

// True while an announcement's service is registered on the network.
bool isRendezvousRegistered();

// The network interface the announcement is limited to; empty for every
// interface (the default). Read at each start.
extern std::string& rendezvousInterface;
