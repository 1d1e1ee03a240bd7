/*
 * Tracks a mix's seeds across gaps by comparing the library's generation count with the last one
 * seen, and only on a change looks the held songs up again and rebuilds the derived lists.
 */
#include "mix/MixSeeds.h"

#include <algorithm>

#include "library/model/Engine.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"

namespace Quillwater {

MixSeeds::MixSeeds(const Engine* library, std::vector<MusicData*>& given) : library(library), given(given) {
    held.resize(given.size());
    if (library != nullptr) {
        seenGeneration = library->generation.load(std::memory_order_acquire);
        for (size_t i = 0; i < given.size(); ++i)
            if (given[i] != nullptr && given[i]->getMusicDataType() == MusicData::songData)
                held[i] = library->hold(static_cast<Song*>(given[i]));
    }
    list();
}

bool MixSeeds::findAgainIfSongsFreed() {
    if (library == nullptr) return false;
    const uint64_t now = library->generation.load(std::memory_order_acquire);
    if (now == seenGeneration) return false;
    seenGeneration = now;
    for (size_t i = 0; i < given.size(); ++i) {
        if (held[i].song == nullptr) continue;
        Song* song = library->findSongAgainOrNull(held[i]);
        // A freed song leaves null in its place, so later seeds keep their index: A, B, C without
        // B becomes A, null, C.
        given[i] = song;
        held[i] = library->hold(song);
    }
    list();
    return true;
}

// Call last: erasing shifts the places in given but not in held, which findAgainIfSongsFreed pairs
// by index.
void MixSeeds::leaveOutFreed() {
    std::erase(given, nullptr);
}

void MixSeeds::list() {
    there.clear();
    songsThere.clear();
    for (MusicData* seed : given) {
        if (seed == nullptr) continue;
        there.push_back(seed);
        if (seed->getMusicDataType() == MusicData::songData) songsThere.push_back(static_cast<Song*>(seed));
    }
}

}  // namespace Quillwater
