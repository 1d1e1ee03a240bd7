#include "library/distance/SongCollector.h"

#include <algorithm>

#include "library/distance/Deferral.h"
#include "library/distance/Rejector.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

constexpr int64_t secondsPerMinute = 60;
constexpr int64_t bytesPerMegabyte = 1048576;

// The room for an amount in a unit; false for an unknown unit. Minutes are
// widened before multiplying so large amounts cannot wrap.
bool convertCapacity(int amount, int unit, int64_t& room) {
    switch (unit) {
    case sizeInSongs: room = amount; return true;
    case sizeInMinutes: room = static_cast<int64_t>(amount) * secondsPerMinute; return true;
    case sizeInMegabytes: room = static_cast<int64_t>(amount) * bytesPerMegabyte; return true;
    default: return false;
    }
}

bool contains(const std::vector<Song*>& list, const Song* song) {
    return std::find(list.begin(), list.end(), song) != list.end();
}

}  // namespace

SongCollector::SongCollector(int amount, int unit) : unit(unit) {
    convertCapacity(amount, unit, remaining);
}

SongCollector::~SongCollector() {
    for (PlaylistModifier* modifier : modifiers) {
        modifier->selfDestruct(nullptr);
        // The mix code fills the public lists with raw pointers; the collector frees them.
        delete modifier;
    }
    for (SongRejector* rejector : rejectors) {
        rejector->selfDestruct(nullptr);
        // Handed over raw through the public rule list, like the modifiers.
        delete rejector;
    }
}

void SongCollector::setCapacity(int amount, int newUnit) {
    unit = newUnit;
    overflows = 0;
    convertCapacity(amount, newUnit, remaining);
}

bool SongCollector::reject(Song* song, bool& defer) {
    defer = true;
    for (SongRejector* rejector : rejectors)
        if (rejector->reject(this, song, defer)) return true;
    return false;
}

bool SongCollector::preserve(Song* song) const {
    return contains(preserved, song);
}

bool SongCollector::readsOfferedSongs() const {
    if (unit != sizeInSongs || !modifiers.empty()) return true;
    return std::any_of(rejectors.begin(), rejectors.end(), [](const SongRejector* rule) { return rule->readsSongs(); });
}

bool SongCollector::insertDeferred(Song* song, bool atFront) {
    if (contains(songs, song) || contains(deferred, song)) return false;
    if (atFront)
        deferred.insert(deferred.begin(), song);
    else if (deferred.size() < maxDeferred)
        deferred.push_back(song);
    return true;
}

bool SongCollector::sizeOf(const Song* song, int64_t& size) const {
    switch (unit) {
    case sizeInSongs: size = 1; return true;
    case sizeInMinutes: size = song->seconds; return true;
    case sizeInMegabytes: size = song->size; return true;
    default: return false;
    }
}

size_t SongCollector::knownRefused() const {
    if (refused.count == 0 || refused.songCount != songs.size() || refused.ruleCount != rejectors.size() ||
        deferred.empty() || refused.firstDeferred != deferred.front() ||
        refused.lastSong != (songs.empty() ? nullptr : songs.back()))
        return 0;
    for (const SongRejector* rejector : rejectors)
        if (!rejector->judgesByMixAlone()) return 0;
    return refused.count;
}

void SongCollector::rememberRefused(size_t count) {
    refused = {count, songs.size(), songs.empty() ? nullptr : songs.back(), rejectors.size(),
               deferred.empty() ? nullptr : deferred.front()};
}

bool SongCollector::add(Song* song) {
    ++offered;
    // A song turned away earlier may fit now; it takes the offered one's turn.
    // Most offers of a long mix are refused, and asking every deferred song
    // again each time would cost more than the scoring.
    auto rejects = [this](Song* item, bool& defer) { return reject(item, defer); };
    size_t refusedCount = knownRefused();
    const bool taken = acceptOrDefer(song, deferred, maxDeferred, rejects, refusedCount);
    rememberRefused(refusedCount);
    if (!taken) return true;
    int64_t size = 0;
    if (!sizeOf(song, size)) return false;
    if (size > remaining) {
        ++overflows;
        return overflows < maxOverflows;
    }
    songs.push_back(song);
    remaining -= size;
    for (PlaylistModifier* modifier : modifiers) modifier->songAdded(this, song);
    return remaining > 0;
}

}  // namespace Quillwater
