#include "http/ServerImplementation.h"
#include "library/model/QuillwaterMixer.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::vector<Quillwater::ServerImplementation*>& servers = *new std::vector<Quillwater::ServerImplementation*>;

namespace Quillwater {

void registerServer(ServerImplementation* service) {
    servers.push_back(service);
}

void QuillwaterMixer::addServer(ServerImplementation* service) { Quillwater::registerServer(service); }

}  // namespace Quillwater
