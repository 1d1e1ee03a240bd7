// Walks over the related-artist graph that the lookup service provides,
// and the cluster playlists built from it.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <set>
#include <vector>

namespace Quillwater {
class Artist;
class Engine;
}  // namespace Quillwater

// A service number that is shared by unrelated artists and never followed.
inline constexpr int32_t unfollowedArtistId = 3799;

// The related numbers of an artist (its custom field 200); empty when none.
const std::vector<int32_t>& relatedNumbersOf(const Quillwater::Artist* artist);

// The first library artist with the number, else the first service-only
// one, else null.
Quillwater::Artist* getArtistByID(Quillwater::Engine* engine, int32_t number);

// Appends the library artists related to the artist up to depth steps:
// first those sharing its number, then its relations; never service-only
// artists (also those the list held before).
QW_EXPORT void getRelatedArtists(Quillwater::Engine* engine, Quillwater::Artist* artist, int depth,
                                 std::vector<Quillwater::Artist*>& artists);
// Appends the service numbers of the related artists up to depth steps,
// starting with the artist's own number when the list is empty.
QW_EXPORT void getRelatedArtists(Quillwater::Engine* engine, Quillwater::Artist* artist, int depth,
                                 std::vector<int32_t>& numbers);
// The walk behind the first form; each number is followed once (visited).
void collectRelatedArtists(Quillwater::Engine* engine, Quillwater::Artist* artist, int depth,
                           std::set<int32_t>& visited, std::vector<Quillwater::Artist*>& artists,
                           const Quillwater::Artist* origin);

// One "Cluster" playlist per group of related library artists.
QW_EXPORT void extractClusters(Quillwater::Engine* engine, void* env);
