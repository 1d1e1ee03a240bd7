/*
 * Frees what a song owns, picks the profile that applies to it, and passes its custom-field calls
 * on to the container. A song with a live peer reference has to end through selfDestruct, which
 * releases that reference before deleting.
 */
#include "library/Song.h"

#include <cwctype>

#include "devices/FilePattern.h"
#include "foundation/Log.h"
#include "library/Album.h"
#include "library/Artist.h"
#include "library/ClientBridge.h"
#include "library/Fingerprint.h"

namespace Quillwater {

bool allTracksAreReadonly = false;
bool aacTracksAreReadonly = false;
bool autofixCustomFields = false;

Song::Song() = default;

Song::~Song() {
    clearCustomFields();
    delete[] title;
    delete fingerprint;
    // A peer that is neither null nor the released marker still holds a global reference, which a
    // plain delete would leave behind.
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Song");
}

void Song::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    // The marker has to be set before the delete, or the destructor would log an invalid one. The
    // object is gone once this method returns.
    peer = releasedPeer();
    delete this;
}

const Profile* Song::getProfile() const {
    if (album != nullptr && album->profile != nullptr) return album->profile;
    // The name is tested for null before the comparison reads it. Case is ignored, so "various
    // artists" gives no artist profile either.
    if (artist != nullptr && artist->profile != nullptr && artist->name != nullptr &&
        wcscasecmp(artist->name, L"Various Artists") != 0)
        return artist->profile;
    return nullptr;
}

std::wstring Song::getField(Engine* engine, std::string name, bool& found) {
    return Quillwater::getField(engine, this, name, found);
}

// The song's own field numbers are handled with the song record; until then
// every number follows the container's defaults.
void Song::deleteCustomField(int number, void* value) {
    CustomFieldContainer::deleteCustomField(number, value);
}

void* Song::readCustomField(DataInput& in, int number, void* context) {
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool Song::isCustomFieldSerialized(int number, void* value) const {
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void Song::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    CustomFieldContainer::writeCustomField(out, number, value, context);
}

}  // namespace Quillwater
