/*
 * Creates and releases an artist and passes its custom fields on to the base container. An artist
 * with a client peer has to go through selfDestruct; a plain delete logs a message and leaves the
 * reference held.
 */
#include "library/Artist.h"

#include "foundation/Log.h"
#include "library/ClientBridge.h"

namespace Quillwater {

// The name starts as an allocated empty string, not null, and matches the delete[] in the
// destructor.
Artist::Artist() : name(new wchar_t[1]{}) {}

Artist::~Artist() {
    clearCustomFields();
    delete[] name;
    delete profile;
    delete[] serviceProfile;
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Artist");
}

void Artist::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    // Must precede the delete, since the destructor tests peer.
    peer = releasedPeer();
    delete this;
}

// The artist's own field numbers come with the artist record.
void Artist::deleteCustomField(int number, void* value) {
    CustomFieldContainer::deleteCustomField(number, value);
}

void* Artist::readCustomField(DataInput& in, int number, void* context) {
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool Artist::isCustomFieldSerialized(int number, void* value) const {
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void Artist::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    CustomFieldContainer::writeCustomField(out, number, value, context);
}

}  // namespace Quillwater
