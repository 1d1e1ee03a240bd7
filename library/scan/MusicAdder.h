// Bringing files into a library: a file, a folder tree, and the sorted song
// list the new songs join.
#pragma once

#include "foundation/Export.h"
#include "library/scan/Refresher.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quillwater {

class Engine;
class FileImporter;
class Song;
class SongFilter;

// A file an add met and left out, and why; or a link to a folder, and
// what the walk did with it.
struct SkippedFile {
    enum class Reason {
        nameNotUTF8,           // the library, its playlists and every request name files in UTF-8
        noAudio,               // an empty file, or one of other bytes
        sameFile,              // the library holds this file under another path (a link, or the file a link leads to)
        unreadable,            // opening or reading it failed (permissions, a disk error)
        folderLinkFollowed,    // a link to a folder, walked under the folder's own path
        folderLinkPassedOver,  // a link to a folder this add has walked already (or a loop)
        linkLeadsNowhere,      // a link named like a music file whose target is not there
        kindNotTagged,         // a kind of a format's file the program neither reads nor tags (RF64)
    };
    std::wstring path;    // as met; bytes of a name that is not UTF-8 shown as \xNN
    Reason reason;
    // sameFile: the path the library holds it under; a folder link: where
    // it leads; kindNotTagged: that kind, in words
    std::wstring heldAs;
    int error = 0;        // unreadable, linkLeadsNowhere: the errno of the failed open, read or look
};

// How far an add has come: read by other threads while it runs.
struct AddProgress {
    std::atomic<size_t> filesFound{0};  // music files met, by their names
    std::atomic<size_t> songsAdded{0};
};

// What adding one file reads of the disk: read with no lock held, so that a
// caller holding the library only briefly reads the file between.
struct QW_EXPORT NewFileState {
    SongFileState file;  // its tags read as an add reads them
    // The path of a song of the library that is this same file under
    // another path (a link); empty when none is.
    std::wstring sameFileAs;
    int readError = 0;       // a format's file: the errno of a failed read
    bool holdsAudio = true;  // a format's file: false for empty or other bytes
    std::string kindNotTagged;  // a format's file of a kind the program does not tag: that kind
};

// How an add that holds nothing takes the library: runs `work` with the
// engine lock held alone, or shared when `alone` is false.
using LibraryHold = std::function<void(bool alone, const std::function<void()>& work)>;

class QW_EXPORT MusicAdder {
public:
    explicit MusicAdder(Engine& engine) : engine(engine) {}

    // The library's hold for an add that holds nothing: the engine lock.
    static void holdLibrary(bool alone, const std::function<void()>& work);

    // A file or a folder tree. New songs go to `added` when given (the caller
    // then calls addTracks), else into the library; `touched` receives every
    // song met. Files the add filter matches are left out. True when anything
    // was added.
    bool addMusic(const wchar_t* path, std::vector<Song*>* touched, std::vector<Song*>* added,
                  SongFilter* addFilter, FileImporter* importer, void* ctx);
    // addMusic for a caller that holds nothing: the walk and the reading of
    // new files take no lock, and the library takes what was read in short
    // holds of it alone, a few files at a time. A song that came or went at
    // a file's path meanwhile is found again by the path. New songs go into
    // the library; `songsAdded` counts them. Files the add filter matches
    // are left out; `touched`, when given, receives the path of every song
    // met, as addMusic's songs (a song may go once the hold that met it
    // ends: its caller finds it again by path). True when anything was added.
    bool addMusicInPieces(const wchar_t* path, size_t& songsAdded, void* ctx,
                          const LibraryHold& hold = holdLibrary, SongFilter* addFilter = nullptr,
                          std::vector<std::wstring>* touched = nullptr);
    bool addDirectory(const wchar_t* folder, std::vector<Song*>* touched, std::vector<Song*>* added,
                      SongFilter* addFilter, void* ctx);
    bool addFile(const wchar_t* folder, const wchar_t* name, const wchar_t* fullPath, std::vector<Song*>* touched,
                 std::vector<Song*>* added, SongFilter* addFilter, FileImporter* importer, void* ctx);
    // addFile in two steps: the file read with nothing held, against the
    // paths of the library's songs taken before (readFile), then added
    // from what was read with the library held again.
    static NewFileState readFile(const std::wstring& path, const std::vector<std::wstring>& songPaths);
    bool addFile(const wchar_t* folder, const wchar_t* name, const wchar_t* fullPath, NewFileState& file,
                 std::vector<Song*>* touched, std::vector<Song*>* added, SongFilter* addFilter, void* ctx);
    // A file a walk reached through a link: the song keeps the real file's
    // path, so it stays when the link goes, and the link is the one left out.
    bool addLinkedFile(const std::wstring& link, const std::wstring& real, std::vector<Song*>* touched,
                       std::vector<Song*>* added, SongFilter* addFilter, void* ctx);
    void addTracks(std::vector<Song*>& newSongs);
    // A few new songs into the sorted library, each by a binary search:
    // addTracks for a short hold, which never looks the whole library over.
    void insertTracks(const std::vector<Song*>& newSongs);
    void reSortSongs();

    // Where the files an add leaves out, and the folder links it meets, are
    // listed; none by default.
    std::vector<SkippedFile>* skipped = nullptr;
    // Counted as the add goes, when given.
    AddProgress* progress = nullptr;
    // The playlist files the add meets mark the library's own as present
    // (a device's refresh), as confirmPlaylistsOnScan does for every add.
    bool confirmsPlaylists = false;

private:
    friend struct StepApplier;
    // readFile, `heldAs` answering the path of a song at a real path.
    static NewFileState readFile(const std::wstring& path,
                                 const std::function<std::wstring(const std::wstring&)>& heldAs);
    bool addFile(const wchar_t* folder, const wchar_t* name, const wchar_t* fullPath, NewFileState* file,
                 std::vector<Song*>* touched, std::vector<Song*>* added, SongFilter* addFilter,
                 FileImporter* importer, void* ctx);
    void skip(std::wstring path, SkippedFile::Reason reason, std::wstring heldAs = std::wstring(), int error = 0);
    // The song of the library (or of this add) that is the file at this real
    // path, whatever path it was added under; null when none is.
    Song* songAtRealPath(const std::wstring& realPath);

    Engine& engine;
    // The real path of each song of the library, made when first asked for.
    std::unique_ptr<std::map<std::wstring, Song*>> realPaths;
};

}  // namespace Quillwater
