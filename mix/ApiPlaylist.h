// The stored mix behind the HTTP API's current playlist.
#pragma once

namespace Quillwater {

class BySongs;

// Null at start. Whoever replaces it deletes the old one; libraries take
// the objects they remove out of it first.
extern BySongs* apiPlaylist;

}  // namespace Quillwater
