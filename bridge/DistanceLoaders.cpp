/*
 * Both overloads hand their four lists to one template, which appends them to the three lists a
 * distance holds, so the two unrelated distance types are filled in the same way.
 */
#include "bridge/DistanceLoaders.h"

#include "library/distance/SongDistance.h"
#include "library/model/Song.h"

using namespace Quillwater;

namespace bridge {

namespace {

// Duplicates are kept: seeds A, B with songs B leave A, B, B among the seeds. Only pointers are
// stored, so the distance does not own the songs.
template <class Distance>
void load(Distance& distance, const std::vector<Song*>& seeds, const std::vector<Song*>& songs,
          const std::vector<Song*>& avoid, const std::vector<Song*>& exclusions) {
    distance.seeds.insert(distance.seeds.end(), seeds.begin(), seeds.end());
    distance.seeds.insert(distance.seeds.end(), songs.begin(), songs.end());
    distance.avoid.insert(distance.avoid.end(), avoid.begin(), avoid.end());
    distance.excluded.insert(distance.excluded.end(), exclusions.begin(), exclusions.end());
}

}  // namespace

void update(MultiSongDistanceWithProfile& distance, const std::vector<Song*>& seeds, const std::vector<Song*>& songs,
            const std::vector<Song*>& avoid, const std::vector<Song*>& exclusions) {
    load(distance, seeds, songs, avoid, exclusions);
}

void update(MultiSongDistance& distance, const std::vector<Song*>& seeds, const std::vector<Song*>& songs,
            const std::vector<Song*>& avoid, const std::vector<Song*>& exclusions) {
    load(distance, seeds, songs, avoid, exclusions);
}

}  // namespace bridge
