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

template <>
Song* DistanceTweaks<Song>::keyOf(const Song* song) const {
    return const_cast<Song*>(song);
}

ComboDistance::~ComboDistance() {
    for (SongDistance* distance : distances) delete distance;
}

long double ComboDistance::operator()(const Song* song) {
    double sum = 0;
    for (SongDistance* distance : distances) sum += static_cast<double>((*distance)(song));
    return sum;
}

WeightedDistance::~WeightedDistance() {
    delete core;
}

}  // namespace Quillwater
