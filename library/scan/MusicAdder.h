// Bringing files into a library: a file, a folder tree, and the sorted song
// list the new songs join.
#pragma once

#include <vector>

namespace Quillwater {

class Engine;
class FileImporter;
class Song;
class SongFilter;

class MusicAdder {
public:
    explicit MusicAdder(Engine& engine) : engine(engine) {}

    // A file or a folder tree. New songs go to `added` when given (the caller
    // then calls addTracks), else into the library; `touched` receives every
    // song met. Files the add filter matches are left out. True when anything
    // was added.
    bool addMusic(const wchar_t* path, std::vector<Song*>* touched, std::vector<Song*>* added,
                  SongFilter* addFilter, FileImporter* importer, void* ctx);
    bool addDirectory(const wchar_t* folder, std::vector<Song*>* touched, std::vector<Song*>* added,
                      SongFilter* addFilter, void* ctx);
    bool addFile(const wchar_t* folder, const wchar_t* name, const wchar_t* fullPath, std::vector<Song*>* touched,
                 std::vector<Song*>* added, SongFilter* addFilter, FileImporter* importer, void* ctx);
    void addTracks(std::vector<Song*>& newSongs);
    void reSortSongs();

private:
    Engine& engine;
};

}  // namespace Quillwater
