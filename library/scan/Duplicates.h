// Finding songs that are the same recording: by fingerprint across a whole
// library, by fingerprint for one song, and by artist and title.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Quillwater {

class Engine;
class Fingerprint;
class Song;

// 1.0 at load (the desktop option fpMultiplier sets it): scales the print
// budget of the library-wide duplicate search.
extern QW_EXPORT double DuplicateThreshold;

class DuplicateFinder {
public:
    explicit DuplicateFinder(Engine& engine) : engine(engine) {}

    // Every group of songs whose fingerprints match, group after group.
    // Marks the songs it groups.
    void getDuplicates(std::vector<Song*>& out, void* ctx);

private:
    Engine& engine;
};

// Songs by three of their four pitch bytes: byte, byte, byte → bucket.
// Inner maps and buckets come with their first song and go with cleanup.
using PitchBucket = std::vector<Song*>;
using PitchIndex = std::map<uint8_t, std::map<uint8_t, std::map<uint8_t, PitchBucket>>>;

// Enters a fingerprinted song under its four three-byte keys.
void addTo(PitchIndex& index, Song* song);
// The buckets of the four keys of fp that exist, in key order.
std::vector<const PitchBucket*> lookup(const PitchIndex& index, const Fingerprint* fp);
const PitchBucket* lookup_helper(const PitchIndex& index, uint8_t k1, uint8_t k2, uint8_t k3);
void cleanup(PitchIndex& index);

// printMatches with the threshold given, so a search can scale it without
// changing FingerprintThreshold under other threads.
bool printMatches(const Fingerprint* a, const Fingerprint* b, double threshold);

// The same artist object and titles equal apart from punctuation.
bool songsMatch(const Song* a, const Song* b);
bool contains(const std::vector<std::vector<Song*>>& groups, const Song* song);

// Artist sort name, album sort name, song sort name, then folder, each
// ignoring punctuation.
struct SomeAlgorithm {
    bool operator()(const Song* a, const Song* b) const;
};
// Groups by their first songs, in the same order.
struct SomeAlgorithm2 {
    bool operator()(const std::vector<Song*>& a, const std::vector<Song*>& b) const;
};

}  // namespace Quillwater
