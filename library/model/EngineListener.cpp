/*
 * Fetches the client once and takes its process filter, or null without one.
 */
#include "library/model/EngineListener.h"

namespace Quillwater {

SongFilter* EngineListener::getProcessFilter() {
    Client* client = getClient();
    return client == nullptr ? nullptr : client->getProcessFilter();
}

}  // namespace Quillwater
