// Choosing among duplicate copies of a recording, and artists and albums
// ranked by how their songs sound next to a given one's.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

namespace Quillwater {

class Album;
class Artist;
class Engine;
class Song;

// The artist identifier of a catch-all artist that loses to real ones.
inline constexpr int variousArtistsServiceId = 3799;

// The copy to keep: top bit rate, a real artist, a full album; a random one
// among equals. Null only for an empty list.
QW_EXPORT Song* pickBestSong(std::vector<Song*> songs);
// One entry per song: 1 when another copy of it (by fingerprint) is better.
QW_EXPORT std::vector<int> pickRecommendSongsToDelete(std::vector<Song*>& songs);
// A middle value of how far each song of b is from the nearest song of a.
QW_EXPORT long double collectionDistance(std::vector<Song*>& a, std::vector<Song*>& b, int style);
// At most `count` others with a profile and four songs or more, nearest first.
QW_EXPORT std::vector<Artist*> getSimilarArtists(Engine* library, Artist* artist, int count);
QW_EXPORT std::vector<Album*> getSimilarAlbums(Engine* library, Album* album, int count);
// Whether the library has a client; nothing else is done.
QW_EXPORT bool extractPlaylists(Engine* library, std::vector<Song*>& songs, std::wstring name, void* ctx);

}  // namespace Quillwater
