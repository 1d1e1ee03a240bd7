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

// The caller does not hold the engine lock. Reads the files named by the
// "playlist" arguments ("key=value" texts) that are not library playlists;
// a value refused or unreadable is left out.
PlaylistFileSongs readPlaylistFiles(Quillwater::Engine* engine, const std::vector<std::string>& arguments);
