// The small mix front end shared by the mix folders of the media menu tree
// and the web remote's commands.
#pragma once

#include <string>
#include <vector>

namespace Quillwater {
class Engine;
class Song;
}  // namespace Quillwater

// Seed kinds of getMenuPlaylist.
enum MenuSeedKind : int { menuSongSeeds = 0, menuArtistSeeds = 1, menuAlbumSeeds = 2 };

// Seeds and filter are UTF-8 as a request gives them: full paths, artist
// names or album names. The filter names a song filter or else a genre;
// false, with out untouched, when it names neither. With no song seed given,
// one random song (of the filter) is the seed and leads the mix. The result
// never becomes the API's current playlist. The caller holds the engine lock.
bool getMenuPlaylist(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out, std::vector<std::string>& seeds,
                     int kind, int size, int sizeUnit, int style, int variety, std::string filter);
