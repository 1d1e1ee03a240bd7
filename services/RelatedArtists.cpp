/*
 * Walks outward from an artist over its related service numbers, gathering either artists or bare
 * numbers. A number is turned back into an artist by searching the engine's lists, and that artist
 * is followed with one step less. The artist walk keeps a set of numbers seen, while the number
 * walk uses its output list for that. No lock is taken here, so the lists must not change during a
 * walk.
 */
#include "services/RelatedArtists.h"

#include <algorithm>
#include <memory>

#include "library/model/Artist.h"
#include "library/model/Engine.h"

using Quillwater::Artist;
using Quillwater::Engine;

namespace {

bool isFollowed(int32_t number) {
    return number != 0 && number != unfollowedArtistId;
}

}  // namespace

const std::vector<int32_t>& relatedNumbersOf(const Artist* artist) {
    // Never freed, as the other statics worker threads read.
    static const std::vector<int32_t>& none = *new std::vector<int32_t>;
    const auto* ids =
        static_cast<const Quillwater::RelatedArtistIds*>(artist->getCustomField(Artist::relatedArtistsField));
    // The reference points into the artist's own field and is good only while that field stays.
    return ids != nullptr ? ids->ids : none;
}

Artist* getArtistByID(Engine* engine, int32_t number) {
    for (Artist* artist : engine->artists)
        if (artist->serviceId == number) return artist;
    for (Artist* artist : engine->serviceArtists)
        if (artist->serviceId == number) return artist;
    return nullptr;
}

void collectRelatedArtists(Engine* engine, Artist* artist, int depth, std::set<int32_t>& visited,
                           std::vector<Artist*>& artists, const Artist* origin) {
    const int32_t number = artist->serviceId;
    if (!isFollowed(number)) return;

    for (Artist* other : engine->artists)
        if (other->serviceId == number && other != origin) artists.push_back(other);
    for (Artist* other : engine->serviceArtists)
        if (other->serviceId == number) artists.push_back(other);
    if (depth < 1) return;

    // All direct relations are claimed before any is followed. If A lists B and C, and B lists C,
    // then C is walked from A with depth - 1, not from B with depth - 2.
    std::vector<Artist*> found;
    for (int32_t related : relatedNumbersOf(artist)) {
        if (!visited.insert(related).second) continue;
        if (Artist* relatedArtist = getArtistByID(engine, related)) found.push_back(relatedArtist);
    }
    for (Artist* relatedArtist : found) collectRelatedArtists(engine, relatedArtist, depth - 1, visited, artists, origin);
}

void getRelatedArtists(Engine* engine, Artist* artist, int depth, std::vector<Artist*>& artists) {
    // The artist's own number is taken at the start: followed again from a
    // relation, it would list the artists sharing it a second time.
    std::set<int32_t> visited = {artist->serviceId};
    collectRelatedArtists(engine, artist, depth, visited, artists, artist);
    // Dropped only after the walk, which may pass through service-only artists to reach library
    // ones.
    artists.erase(std::remove_if(artists.begin(), artists.end(),
                                 [](const Artist* a) { return (a->flags & Quillwater::artistServiceOnly) != 0; }),
                  artists.end());
}

void getRelatedArtists(Engine* engine, Artist* artist, int depth, std::vector<int32_t>& numbers) {
    if (!isFollowed(artist->serviceId)) return;
    if (numbers.empty()) numbers.push_back(artist->serviceId);

    std::vector<int32_t> added;
    for (int32_t related : relatedNumbersOf(artist)) {
        if (std::find(numbers.begin(), numbers.end(), related) != numbers.end()) continue;
        numbers.push_back(related);
        added.push_back(related);
    }
    // Direct relations are in by now, even for depth 0; depth 2 adds the relations of those just
    // added.
    if (depth <= 1) return;
    for (int32_t related : added)
        if (Artist* relatedArtist = getArtistByID(engine, related))
            getRelatedArtists(engine, relatedArtist, depth - 1, numbers);
}
