// Keeping a library in step with the disk: changed, moved and missing
// files, playlist files, and the songs still needing work.
#pragma once

#include <vector>

namespace Quillwater {

class Engine;
class Song;
class UserPlaylist;

class Refresher {
public:
    explicit Refresher(Engine& engine) : engine(engine) {}

    // Every song and every file-backed playlist; true when anything changed.
    bool refresh(bool force, void* ctx);
    // One song: re-read when its file changed (or `force`), moved when the
    // listener finds it elsewhere, removed (or put in `removed`) when gone.
    bool refresh(Song* song, std::vector<Song*>* removed, bool force, void* ctx);
    // Raises needsWork when some song still needs analysis or lookups.
    void updateNeedsWork();
    // Re-reads the file of a playlist bound to one; false when it cannot be read.
    bool refreshContents(UserPlaylist* playlist);

private:
    Engine& engine;
};

}  // namespace Quillwater
