/*
 * Releases a genre: selfDestruct drops the client reference and marks peer released before
 * deleting, which keeps the destructor from logging.
 */
#include "library/Genre.h"

#include "foundation/Log.h"
#include "library/ClientBridge.h"

namespace Quillwater {

Genre::Genre(int id) : id(id) {}

Genre::~Genre() {
    delete[] name;
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Genre");
}

void Genre::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    delete this;
}

}  // namespace Quillwater
