// A song kept across a gap in the engine lock, during which its library may
// free it: its address as found, its identity (its file, whose texts the
// library pools for as long as it lives) and the library's generation then.
// Only Engine::findSongAgainOrNull turns it back into a song.
#pragma once

#include <cstdint>

namespace Quillwater {

class Song;

struct HeldSong {
    Song* song = nullptr;               // followed only while the library freed no song
    const wchar_t* folder = nullptr;    // pooled by the library
    const wchar_t* fileName = nullptr;  // pooled by the library
    uint64_t generation = 0;
};

}  // namespace Quillwater
