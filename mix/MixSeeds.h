// The seeds of one mix, which may let go of the engine lock in the middle:
// the songs among them are kept by identity (HeldSong), and after each gap
// found again in their library. A seed the library freed meanwhile leaves
// every list handed out; one added at a freed seed's address is never taken
// for it.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/model/HeldSong.h"

namespace Quillwater {

class Engine;
class MusicData;
class Song;

class QW_EXPORT MixSeeds {
public:
    // Under the engine lock: the caller's seeds, the songs among them those
    // of `library` (the mix's own). The list is the caller's, changed in place.
    MixSeeds(const Engine* library, std::vector<MusicData*>& given);
    MixSeeds(const MixSeeds&) = delete;
    MixSeeds& operator=(const MixSeeds&) = delete;

    // Under the engine lock, after a gap: finds the songs again; false when
    // the library freed none since the last time, and nothing changed.
    bool findAgainIfSongsFreed();

    size_t size() const { return given.size(); }
    // The seed at a place of the caller's list; null once freed.
    MusicData* at(size_t i) const { return given[i]; }
    // The seeds there are, in order (for the context and the recipe's rules),
    // and the songs among them (the seeds a collector keeps).
    std::vector<MusicData*>& present() { return there; }
    const std::vector<Song*>& songs() const { return songsThere; }
    // The caller's list as the mix leaves it: without the seeds freed.
    void leaveOutFreed();

private:
    void list();

    const Engine* library;
    std::vector<MusicData*>& given;
    std::vector<HeldSong> held;  // per place: a song's identity, or none
    uint64_t seenGeneration = 0;
    std::vector<MusicData*> there;
    std::vector<Song*> songsThere;
};

}  // namespace Quillwater
