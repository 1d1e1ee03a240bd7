#include "library/model/Genre.h"
#include "library/model/RemovalListener.h"
#include "library/model/OwnedFields.h"

#include "foundation/Log.h"
#include "library/model/ClientBridge.h"

namespace Quillwater {

namespace {

// The first cache version whose genre records carry the service data.
constexpr int firstVersionWithServiceData = 25;

}  // namespace

Genre::Genre(int id) : id(id) {}

Genre::~Genre() {
    notifyRemoval(this);
    replaceOwnedText(name, nullptr);
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Genre");
}

void Genre::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    // The library and the client hold genres by raw address; this is their release.
    delete this;
}

void Genre::readExternal(DataInput& in, int version) {
    if (version >= firstVersionWithServiceData) {
        lookupTime = in.readLong();
        serviceValue = in.readInt();
        coreGenre = in.readInt();
    }
    replaceOwnedText(name, in.readUTF());
}

void Genre::writeExternal(DataOutput& out) const {
    out.writeLong(lookupTime);
    out.writeInt(serviceValue);
    out.writeInt(coreGenre);
    out.writeUTF(name == nullptr ? L"" : name);
}

}  // namespace Quillwater
