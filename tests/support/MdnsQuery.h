// A DNS-SD browser reduced to one question: the PTR records of a service
// type, asked of the mDNS responder's unicast port on 127.0.0.1.
#pragma once

#include <string>

namespace qwtest {

struct MdnsAnswer {
    int error = 0;      // errno of a failed receive (ECONNREFUSED: nobody listens), 0 when a reply came
    std::string reply;  // the raw DNS reply
};

// For example "_tivo_servemedia._tcp." (the domain "local" is added).
std::string browseQuery(const std::string& type);
// Sends the query and waits a few seconds at most for the reply.
MdnsAnswer askLoopbackResponder(const std::string& query);

}  // namespace qwtest
