// One entry of a user playlist: a path and the song it resolved to.
#pragma once

namespace Quillwater {

class Engine;
class Song;

class SongReference {
public:
    // Takes ownership of a new[] path.
    explicit SongReference(wchar_t* path) : path(path) {}
    ~SongReference();
    SongReference(const SongReference&) = delete;
    SongReference& operator=(const SongReference&) = delete;

    // The cached song, or (with an engine) the song the path names, cached
    // even when none; a path without '/' is not looked up.
    Song* getSong(const Engine* engine);

    wchar_t* path;          // owned
    Song* song = nullptr;   // not owned; never serialized
};

}  // namespace Quillwater
