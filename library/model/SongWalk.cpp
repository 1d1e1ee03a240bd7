/*
 * Visits the engine's sorted songs in pieces, finding the start of each piece by a binary search
 * for the file key where the last one stopped.
 */
#include "library/model/SongWalk.h"

#include <algorithm>

#include "library/model/Engine.h"

namespace Quillwater {

bool walkSongs(const Engine& engine, SongWalkPlace& place, size_t count, const std::function<void(Song*)>& each) {
    const std::vector<Song*>& songs = engine.songs;
    auto song = !place ? songs.begin() : std::upper_bound(songs.begin(), songs.end(), *place, SongFileCompare());
    // Dereferences song, so the loop condition must rule out the end of the list first.
    const auto samePlace = [&] { return place && !SongFileCompare()(*place, *song); };
    for (size_t taken = 0; song != songs.end() && (taken < count || samePlace()); ++song, ++taken) {
        each(*song);
        place = SongFileKey{(*song)->folder, (*song)->fileName};
    }
    return song != songs.end();
}

}  // namespace Quillwater
