// Replacing the songs of a playlist with similar ones.
#pragma once

#include <vector>

namespace Quillwater {

class Engine;
class GenreFilter;
class Song;

// About one new song per analysed song of the list, each the nearest
// acceptable one, never one of the given songs or a copy of them. Returns
// what was collected when the listener cancels.
std::vector<Song*> morphPlaylist(Engine& engine, std::vector<Song*>& songs, int style, bool noAggregate,
                                 GenreFilter* filter, int rejectSize, int rejectUnit, void* ctx);

}  // namespace Quillwater
