// How API requests name songs and user playlists.
#pragma once

#include <string>

namespace Quillwater {
class Engine;
class Song;
class UserPlaylist;
}

// The library song whose full path is the UTF-8 text, or null.
Quillwater::Song* getSong(Quillwater::Engine* engine, std::string path);

// The first user playlist whose name in UTF-8 is the text byte for byte, or
// whose file path is the text ignoring letter case; null when none is.
Quillwater::UserPlaylist* findPlaylist(Quillwater::Engine* engine, const std::string& text);

// Lock sites of innerLock in the API handlers.
inline constexpr int songFieldsLockSite = 81;
inline constexpr int mixLockSite = 82;
inline constexpr int playlistFilesLockSite = 83;
