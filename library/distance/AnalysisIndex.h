// A packed copy of a library's analysis values for scoring mixes: the
// analysed songs' first 33 values side by side, each song's profile as an
// index into the distinct profiles, rebuilt when the library changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "library/distance/Profile.h"

namespace Quillwater {

class Engine;
class Genre;
class Song;

// Dimensions a song distance weighs; 33 and 34 never count.
inline constexpr int scoredDimensions = 33;
// Values kept per song: the scored ones and zeros up to a whole number of
// vector lanes, so the scoring loop needs no remainder.
inline constexpr int packedStride = 36;
static_assert(packedStride % 4 == 0 && packedStride >= scoredDimensions);

// Writers call this whenever a song's values, analysis flag, album, artist
// or an album's or artist's profile changes, or songs come or go.
void noteAnalysisChange();
uint64_t analysisGeneration();

struct PackedAnalysis {
    static constexpr uint32_t noProfile = UINT32_MAX;

    uint64_t generation = 0;
    // Every song of the library in its order, to notice a list that changed
    // without a note.
    std::vector<const Song*> allSongs;
    // The analysed songs, library order.
    std::vector<Song*> songs;
    // packedStride values per analysed song, the last ones 0.
    std::vector<int16_t> values;
    // Per analysed song: its profile's index in `profiles`, or noProfile.
    std::vector<uint32_t> profileOf;
    std::vector<Profile> profiles;
    // Per analysed song: its genre.
    std::vector<const Genre*> genreOf;
};

class AnalysisIndex {
public:
    // The current packed copy of the engine's songs, built first when stale.
    // Callers hold the engine lock (shared is enough).
    std::shared_ptr<const PackedAnalysis> snapshot(const Engine& engine);

private:
    std::mutex building;
    std::shared_ptr<const PackedAnalysis> current;
};

}  // namespace Quillwater
