#pragma once

#include <cstddef>
#include <cstdint>

namespace Quillwater {

// What tells that a library stood still between two holds: nothing freed,
// no change noted, none of its lists grown or shrunk. Work that lets go of
// the lock between pieces goes on from what it noted only while these stand.
struct LibraryMarks {
    uint64_t songsFreed = 0;
    uint64_t linksFreed = 0;
    uint64_t changes = 0;
    size_t songs = 0;
    size_t albums = 0;
    size_t artists = 0;
    size_t genres = 0;
    bool operator==(const LibraryMarks&) const = default;
};

}  // namespace Quillwater
