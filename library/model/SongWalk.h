// A walk over the library's songs a piece at a time, for work whose holds
// of the engine lock end between pieces.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <functional>
#include <optional>

#include "library/model/Song.h"

namespace Quillwater {

class Engine;

// Where a walk stands: after the song of this file, before any song.
// The list of songs stays sorted by file and the key's texts are pooled for
// the library's life, so the walk goes on at the right place whatever came
// or went between its holds.
using SongWalkPlace = std::optional<SongFileKey>;

// The caller holds the engine lock. Up to `count` songs in list order from
// `place`, and any beyond them whose files differ from the last only in
// case (they sort as one); `place` moves after them. False once no song is
// left.
QW_EXPORT bool walkSongs(const Engine& engine, SongWalkPlace& place, size_t count,
                         const std::function<void(Song*)>& each);

}  // namespace Quillwater
