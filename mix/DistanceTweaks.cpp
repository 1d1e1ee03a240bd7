/*
 * Picks the pointer by which each kind of tweak looks up a song's factor, and sums several
 * distances into one.
 */
#include "mix/DistanceTweaks.h"

#include "library/model/Song.h"

namespace Quillwater {

template <>
Artist* DistanceTweaks<Artist>::keyOf(const Song* song) const {
    return song->artist;
}

template <>
Album* DistanceTweaks<Album>::keyOf(const Song* song) const {
    return song->album;
}

// The map's keys are non-const pointers; the lookup only compares the address.
template <>
Song* DistanceTweaks<Song>::keyOf(const Song* song) const {
    return const_cast<Song*>(song);
}

ComboDistance::ComboDistance(std::vector<SongDistance*>& given) {
    distances.reserve(given.size());
    for (SongDistance* distance : given) distances.emplace_back(distance);
}

// An empty list scores every song 0.
long double ComboDistance::operator()(const Song* song) {
    double sum = 0;
    for (const auto& distance : distances) sum += static_cast<double>((*distance)(song));
    return sum;
}

}  // namespace Quillwater
