// Replacing the songs of a playlist with similar ones.
#pragma once

#include <vector>

namespace Quillwater {

class Engine;
class GenreFilter;
class ScoringGap;
class Song;

// About one new song per analysed song of the list, each the nearest
// acceptable one, never one of the given songs or a copy of them. Returns
// what was collected when the listener cancels. With a gap the caller holds
// the engine lock shared and the songs are the library's: the scoring gives
// the lock up, and songs the library frees meanwhile are neither morphed
// nor returned (a freed song's copies are no longer kept out).
std::vector<Song*> morphPlaylist(Engine& engine, std::vector<Song*>& songs, int style, bool noAggregate,
                                 GenreFilter* filter, int rejectSize, int rejectUnit, void* ctx,
                                 ScoringGap* gap = nullptr);

}  // namespace Quillwater
