// The end of a library a program is done with.
#pragma once

#include "foundation/Export.h"

namespace Quillwater {

class Engine;

// Saves the library when it changed (an unforced flush) and frees it and
// everything it holds: songs, albums, artists, genres, playlists, filters,
// the packed analysis values, the lyrics index and the archive. The lists
// outside the library that hold its objects (the API's current playlist,
// the analysis queues, the media menus) let go of them first, and the
// client's peers are released through ctx. Refused (false, nothing
// changed) for a null library, while a run of the analysis workers exists
// (they may be working on it: stop them and wait for areWorkersRunning to
// answer false), for a library owned through shared pointers (its last
// share frees it), and when the save fails: nothing is lost by a close (a
// library without a cache file has nothing to save to). The caller makes
// sure no other thread of its own still uses the library; the close waits
// for those that read it under the lock and holds the lock alone from the
// save to the free, so no change made under the lock is lost.
// Afterwards the pointer is dangling. loadEngine and new make what it ends.
QW_EXPORT bool closeEngine(Engine* engine, void* ctx);

}  // namespace Quillwater
