// Loading a multi-seed distance from the four song lists a client keeps for
// a remix: seeds and songs to come near, songs to avoid, songs to leave out.
#pragma once

#include <vector>

namespace Quillwater {
class MultiSongDistance;
class MultiSongDistanceWithProfile;
class Song;
}  // namespace Quillwater

namespace bridge {

// Appends, in list order, seeds then songs to the distance's seeds, avoid to
// its songs to avoid and exclusions to its excluded songs; nothing is
// cleared first.
void update(Quillwater::MultiSongDistanceWithProfile& distance, const std::vector<Quillwater::Song*>& seeds,
            const std::vector<Quillwater::Song*>& songs, const std::vector<Quillwater::Song*>& avoid,
            const std::vector<Quillwater::Song*>& exclusions);
void update(Quillwater::MultiSongDistance& distance, const std::vector<Quillwater::Song*>& seeds,
            const std::vector<Quillwater::Song*>& songs, const std::vector<Quillwater::Song*>& avoid,
            const std::vector<Quillwater::Song*>& exclusions);

}  // namespace bridge
