#include "http/ServerImplementation.h"
#include "library/model/QuillwaterMixer.h"

std::vector<Quillwater::ServerImplementation*> servers;

namespace Quillwater {

void registerServer(ServerImplementation* service) {
    servers.push_back(service);
}

void QuillwaterMixer::addServer(ServerImplementation* service) { Quillwater::registerServer(service); }

}  // namespace Quillwater
