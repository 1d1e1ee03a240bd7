// The search for the files of songs whose files are gone, run by a
// whole-library refresh between its holds of the library.
#pragma once

#include "foundation/Export.h"
#include "foundation/FileIdentity.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Quillwater {

class Engine;
class Song;

// What a search needs of a song whose file is gone: copied while the
// library is held, so that the search itself reads no song.
struct QW_EXPORT MissingSong {
    using Digest = std::array<uint8_t, 20>;

    // Copied from a song of `engine`; the caller holds the engine lock.
    static MissingSong of(const Engine& engine, const Song& song);

    std::wstring path;  // the full path it had
    FileIdentity file;  // the file it was read from
    std::optional<Digest> audioDigest;
    std::optional<Digest> fileDigest;
    std::wstring title;
    bool emptyTitle = false;  // its title was taken from the file name
    bool grouped = false;     // it has an artist and an album
    std::wstring artist;
    std::wstring album;
    int artistSort = 0;  // the library's, which decides how artist names compare
};

// One per refresh, so that what it reads of a folder is read once for every
// song gone from it. Called with no lock held, one song at a time, in the
// order the refresh applies what it finds; it may take the engine lock
// shared for short holds.
class QW_EXPORT RenameSearch {
public:
    virtual ~RenameSearch() = default;
    // The path the song's file has now, or empty when none is known.
    virtual std::wstring find(const MissingSong& song) = 0;
};

}  // namespace Quillwater
