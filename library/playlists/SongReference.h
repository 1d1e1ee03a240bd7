// One entry of a user playlist: a path and the song it resolved to.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <string>

namespace Quillwater {

class Engine;
class Song;

class QW_EXPORT SongReference {
public:
    // Takes ownership of a new[] path.
    explicit SongReference(wchar_t* path) : path(path) {}
    ~SongReference();
    SongReference(const SongReference&) = delete;
    SongReference& operator=(const SongReference&) = delete;

    // The cached song, or (with an engine) the song the path names, cached
    // even when none; a path without '/' is not looked up.
    Song* getSong(const Engine* engine);

    wchar_t* path;  // owned
    // Not owned; never serialized. Readers sharing the engine lock fill it
    // side by side.
    std::atomic<Song*> song{nullptr};

    // An entry of the playlist file that matched no library song (a stream,
    // a file on an unmounted drive, one not yet scanned): its line as read
    // and the "#EXTINF" line before it, written back unchanged while the
    // entry stays unresolved. Never serialized.
    std::string line;
    std::string info;
};

}  // namespace Quillwater
