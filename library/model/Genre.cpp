#include "library/model/Genre.h"
#include "library/model/RemovalListener.h"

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
    delete[] name;
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Genre");
}

void Genre::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    delete this;
}

void Genre::readExternal(DataInput& in, int version) {
    if (version >= firstVersionWithServiceData) {
        lookupTime = in.readLong();
        serviceValue = in.readInt();
        coreGenre = in.readInt();
    }
    wchar_t* read = in.readUTF();
    delete[] name;
    name = read;
}

void Genre::writeExternal(DataOutput& out) const {
    out.writeLong(lookupTime);
    out.writeInt(serviceValue);
    out.writeInt(coreGenre);
    out.writeUTF(name == nullptr ? L"" : name);
}

}  // namespace Quillwater
