// The stored mix behind the HTTP API's current playlist.
#pragma once

#include <cstdint>
#include <mutex>

namespace Quillwater {

class BySongs;

// Null at start. Whoever replaces it deletes the old one; libraries take
// the objects they remove out of it first.
extern BySongs* apiPlaylist;

// Held by those sharing the engine lock while they read or replace
// apiPlaylist, so a mix that stores its result never frees the playlist
// another reader is reading. Holders of the engine lock alone need not take it.
std::mutex& apiPlaylistMutex();

// Rises each time apiPlaylist is replaced or dropped: work that let go of
// the engine lock after reading the playlist tells by it whether the one it
// read is still the current one (an address may be taken again).
uint64_t apiPlaylistReplacements();
void noteApiPlaylistReplaced();

}  // namespace Quillwater
