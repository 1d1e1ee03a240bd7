/*
 * Releases an album and passes its custom fields on to the base container. selfDestruct drops the
 * client reference and marks peer with releasedPeer() before deleting, which lets the destructor
 * tell that route from a plain delete of an album still holding a peer, which it logs.
 */
#include "library/Album.h"

#include "foundation/Log.h"
#include "library/ClientBridge.h"

namespace Quillwater {

Album::~Album() {
    // Cleared here because virtual calls made from the base destructor would no longer reach
    // Album's overrides.
    clearCustomFields();
    delete[] name;
    delete profile;
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Album");
}

void Album::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    delete this;
}

// The album's own field numbers come with the album record.
void Album::deleteCustomField(int number, void* value) {
    CustomFieldContainer::deleteCustomField(number, value);
}

void* Album::readCustomField(DataInput& in, int number, void* context) {
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool Album::isCustomFieldSerialized(int number, void* value) const {
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void Album::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    CustomFieldContainer::writeCustomField(out, number, value, context);
}

void Album::readExternal(DataInput&, int) {
    // Throws a const char*, so a handler for std::exception does not catch it.
    throw "Album record not available";
}

void Album::writeExternal(DataOutput&) const {
    throw "Album record not available";
}

RecommendableAlbum::~RecommendableAlbum() {
    delete[] firstText;
    delete[] secondText;
}

void RecommendableAlbum::readExternal(DataInput&, int) {
    throw "Album record not available";
}

void RecommendableAlbum::writeExternal(DataOutput&) const {
    throw "Album record not available";
}

}  // namespace Quillwater
