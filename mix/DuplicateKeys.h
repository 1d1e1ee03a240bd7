// The keys the duplicate rule files songs under, shared by the rule and the
// relation a long many-seed mix works out once for all its sub-mixes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "foundation/TextCompare.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"

namespace Quillwater::duplicateKeys {

// Whether the offered song's print matches the other's; the offered song
// has a fingerprint.
inline bool fingerprintsMatch(const Song* offered, const Song* other) {
    return other->fingerprint != nullptr && offered->fingerprint->pitchMatches(other->fingerprint) &&
           offered->fingerprint->printMatches(other->fingerprint);
}

// Equal for songs that songsMatch.
inline uint32_t titleKey(const Song* song) {
    const size_t key = std::hash<const void*>()(song->artist) * 31 + hashIgnoringPunctuation(song->title);
    return static_cast<uint32_t>(key ^ (key >> 32));
}

// Keys a fingerprint is filed under at most: four threes and six twos.
constexpr size_t keysPerPrint = 10;

// Pitches match when three of the offered print's four values are among
// the other's.
static_assert(Fingerprint::pitchCount == 4);
constexpr int pitchTriples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};

// The distinct values among three as one key, with how many there are;
// answers how many.
inline int pitchKey(const uint8_t* pitch, const int (&positions)[3], uint32_t& key) {
    uint8_t a = pitch[positions[0]];
    uint8_t b = pitch[positions[1]];
    uint8_t c = pitch[positions[2]];
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    const int distinct = 1 + (a != b) + (b != c);
    if (distinct == 3)
        key = static_cast<uint32_t>(3 << 24 | a << 16 | b << 8 | c);
    else
        key = static_cast<uint32_t>(distinct << 24 | a << 8 | c);
    return distinct;
}

// A pair of distinct values as the same key as three with one repeated.
inline uint32_t pairKey(uint8_t a, uint8_t b) {
    return static_cast<uint32_t>(2 << 24 | std::min(a, b) << 8 | std::max(a, b));
}

// Every key a print is filed under: every three and every two distinct
// values it has, each once; answers how many.
inline size_t filedKeys(const Fingerprint& print, uint32_t (&keys)[keysPerPrint]) {
    size_t count = 0;
    auto file = [&](uint32_t key) {
        if (std::find(keys, keys + count, key) == keys + count) keys[count++] = key;
    };
    const uint8_t* pitch = print.pitch;
    for (const auto& positions : pitchTriples) {
        uint32_t key = 0;
        if (pitchKey(pitch, positions, key) == 3) file(key);
    }
    for (int i = 0; i < Fingerprint::pitchCount; ++i)
        for (int j = i + 1; j < Fingerprint::pitchCount; ++j)
            if (pitch[i] != pitch[j]) file(pairKey(pitch[i], pitch[j]));
    return count;
}

}  // namespace Quillwater::duplicateKeys
