// Mixes that pass through an ordered list of songs (the waypoints), and the
// size arithmetic they share.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "library/distance/Rejector.h"

namespace Quillwater {

class Engine;
class GenreFilter;
class Song;

// Size in songs, seconds or bytes of an amount in unit 0 songs, 1 minutes,
// 2 megabytes (64-bit throughout).
QW_EXPORT int64_t cvtToInternal(int amount, int unit);
// Back to the unit, truncating toward zero.
QW_EXPORT int cvtToExternal(long long value, int unit);
// Songs, total seconds or total bytes of the range; 0 for another unit.
QW_EXPORT int64_t getSize(int unit, std::vector<Song*>::const_iterator first, std::vector<Song*>::const_iterator last);
// Tracks that fill `remaining` at the songs' average size; at least 1, and
// 1 when there is no average to go by.
QW_EXPORT int estimateTracksRemaining(long long remaining, int unit, std::vector<Song*>& songs);
// Drops the songs without analysis data; true when more than one remains.
QW_EXPORT bool prepareForWaypointMix(std::vector<Song*>& songs);

// Walks from each waypoint to the next through songs near values
// interpolated between them. Empty without waypoints.
QW_EXPORT std::vector<Song*> rigidWaypointMix(Engine* library, std::vector<Song*>& waypoints, GenreFilter* filter,
                                              int style, int variety, int size, int unit, int rejectSize,
                                              int rejectUnit);
// Mixes around each waypoint and puts the whole into smooth order with the
// waypoints kept in place. Empty without waypoints.
QW_EXPORT std::vector<Song*> looseWaypointMix(Engine* library, std::vector<Song*>& waypoints, GenreFilter* filter,
                                              int style, int variety, int size, int unit, int rejectSize,
                                              int rejectUnit);

// Keeps the waypoints out of the songs that fill the gaps while active.
class QW_EXPORT ToggledSongRejector : public SongRejector {
public:
    explicit ToggledSongRejector(const std::vector<Song*>& waypoints) : waypoints(waypoints) {}

    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    std::wstring getDescription() override { return L"ToggledSongRejector"; }
    void selfDestruct(void*) const override {}

    bool active = true;
    std::vector<Song*> waypoints;
};

}  // namespace Quillwater
