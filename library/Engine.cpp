/*
 * Implements the small parts of a library: cleanup of what it owns, custom field routing, change
 * stamps, the string pool and access to the listener's client and player. Field numbers that
 * LayoutFields handles go there and the rest to the base container, with the same split in all
 * four operations. The profile methods pass the engine's own means and stdDevs to the free
 * calibration functions. Nothing here takes innerLock itself.
 */
#include "library/Engine.h"

#include <cstdlib>
#include <ctime>

#include "devices/DeviceThunk.h"
#include "library/Album.h"
#include "library/Artist.h"
#include "library/Calibration.h"
#include "library/EngineListener.h"
#include "library/Genre.h"
#include "library/LayoutFields.h"
#include "library/Lyrics.h"
#include "library/Song.h"
#include "foundation/WideText.h"

namespace Quillwater {

Lock innerLock;
int showInArtistList = 1;

Engine::Engine(EngineListener* listener, bool secondary, bool ownerTag)
    : ownerTag(ownerTag), secondary(secondary), engineListener(listener) {}

Engine::~Engine() {
    delete lyrics;
    // Uses plain delete, not selfDestruct, so an artist, album or genre that still has a client
    // peer logs a message here.
    for (Artist* artist : artists) delete artist;
    for (Album* album : albums) delete album;
    for (Genre* genre : genres) delete genre;
    for (Song* song : songs) delete song;
    delete archive;
    delete[] file;
    clearCustomFields();
}

void Engine::deleteCustomField(int number, void* value) {
    if (LayoutFields::handles(number))
        LayoutFields::deleteField(number, value);
    else
        CustomFieldContainer::deleteCustomField(number, value);
}

void* Engine::readCustomField(DataInput& in, int number, void* context) {
    if (LayoutFields::handles(number)) return LayoutFields::readField(in, number);
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool Engine::isCustomFieldSerialized(int number, void* value) const {
    if (LayoutFields::handles(number)) return LayoutFields::isSerialized(number, value);
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void Engine::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    if (LayoutFields::handles(number))
        LayoutFields::writeField(out, number, value);
    else
        CustomFieldContainer::writeCustomField(out, number, value, context);
}

ColumnLayout* Engine::getColumnLayout() const {
    return static_cast<ColumnLayout*>(getCustomField(columnLayoutField));
}

void Engine::setColumnLayout(ColumnLayout* layout) {
    setCustomField(columnLayoutField, layout);
}

void Engine::setFile(const wchar_t* path) {
    // Copies before freeing, so passing the engine's own file pointer works.
    wchar_t* copy = path == nullptr ? nullptr : copyString(path);
    delete[] file;
    file = copy;
}

void Engine::setDirty(bool work) {
    lastChange = currentTime();
    dirty = true;
    // Only ever raised here: setDirty(false) after setDirty(true) leaves needsWork set.
    needsWork |= work;
}

bool Engine::isDirty() const {
    // Changed disk settings make the library dirty even when its own flag is clear.
    if (diskSettings != nullptr && diskSettings->changed) return true;
    return dirty;
}

void Engine::updateContentID() {
    contentId = currentTime();
}

bool Engine::setRestrictAlbumsToDirectories(bool on) {
    if (restrictAlbumsToDirectories == on) return false;
    restrictAlbumsToDirectories = on;
    setDirty(false);
    return true;
}

Client* Engine::getClient() const {
    return engineListener == nullptr ? nullptr : engineListener->getClient();
}

PlayerController* Engine::getPlayer() const {
    return engineListener == nullptr ? nullptr : engineListener->getPlayer();
}

void Engine::check_Progress(Song* song, int status, void* ctx) {
    if (engineListener != nullptr) engineListener->checkProgress(this, song, status, ctx);
}

// The first distinct text gets number 1, the next 2, and a repeated text returns the pointer it
// got before. Map nodes do not move on insertion, so earlier pointers stay valid; erasing an entry
// would break them and could repeat a number.
const wchar_t* Engine::getCachedString(std::wstring text) {
    auto it = cachedStrings.find(text);
    if (it == cachedStrings.end()) {
        int number = static_cast<int>(cachedStrings.size()) + 1;
        it = cachedStrings.emplace(std::move(text), number).first;
    }
    return it->first.c_str();
}

Album* Engine::newAlbum() const {
    return new Album();
}

Profile* Engine::getAggregateProfile(const std::vector<MusicData*>& items, int minCount) const {
    // The qualification is needed: inside the member, the plain name would find only the member
    // overloads.
    return Quillwater::getAggregateProfile(items, minCount, means, stdDevs);
}

Profile* Engine::getAggregateProfile(const std::vector<Song*>& items, int minCount) const {
    return Quillwater::getAggregateProfile(items, minCount, means, stdDevs);
}

Profile* Engine::getBorrowedProfile(const double* values, int count) const {
    return Quillwater::getBorrowedProfile(values, count, means, stdDevs);
}

long double getRandom() {
    // A draw of 0 gives 0 and one of 2147483647 gives exactly 1, so an index scaled from this can
    // land one past the end.
    return static_cast<long double>(rand()) / 2147483647.0L;
}

int64_t currentTime() {
    return static_cast<int64_t>(time(nullptr));
}

}  // namespace Quillwater
