// Playlist files named by an API request ("playlist=PATH"). Only a regular
// file where playlistFileAllowed says is read, at most maxPlaylistFileBytes
// of it, and never while the engine lock is held: a request must not read
// any file of the disk, nor hang on a device.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quillwater {
class Engine;
}

inline constexpr int64_t maxPlaylistFileBytes = 4 * 1024 * 1024;

// Playlist argument value -> the song paths its file lists.
using PlaylistFileSongs = std::map<std::string, std::vector<std::wstring>>;

// The caller does not hold the engine lock. For the playlist values that
// are not library playlists: each value naming a regular file that
// playlistFileAllowed allows both where it is named and where it really is
// (links followed), with that real path. A value refused or naming no file
// is left out.
std::map<std::string, std::wstring> allowedPlaylistFiles(Quillwater::Engine* engine,
                                                         const std::vector<std::string>& values);

// The caller does not hold the engine lock. Reads the files of
// allowedPlaylistFiles, at their real paths; a file too big or unreadable
// is left out.
PlaylistFileSongs readPlaylistFiles(Quillwater::Engine* engine, const std::vector<std::string>& values);
