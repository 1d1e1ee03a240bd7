// Keeping a library in step with the disk: changed, moved and missing
// files, playlist files, and the songs still needing work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/FileIdentity.h"

namespace Quillwater {

class Engine;
struct MissingSong;
class RenameSearch;
class Song;
class TagWriter;
class UserPlaylist;
struct PlaylistText;

// What a refresh did to the library, so that nothing leaves it unsaid.
struct RefreshReport {
    std::vector<std::wstring> removedSongs;                              // paths of files gone
    std::vector<std::pair<std::wstring, std::wstring>> followedSongs;  // old path, the file's new path
    std::vector<std::wstring> removedPlaylists;                          // playlist files gone
    // A refresh its listener stopped early: the songs it looked at of those
    // it set out to, and whether it got to the playlists.
    bool cut = false;
    size_t songsLookedAt = 0;
    size_t songsToLookAt = 0;
};

// What the refresh of one song reads of its file: read with no lock held,
// so that a caller holding the song only briefly reads the disk between.
struct SongFileState {
    SongFileState();
    SongFileState(SongFileState&&) noexcept;
    SongFileState& operator=(SongFileState&&) noexcept;
    ~SongFileState();

    std::wstring path;
    bool present = false;
    FileIdentity file;  // what stands at the path, when present
    // The file's tags, read when it is not the song's file (or forced).
    std::unique_ptr<TagWriter> tags;
    // A file gone, or another file at the song's path, searched for with no
    // lock held (the listener's RenameSearch): the path found for it, empty
    // when none, and what stands there. Unsearched, the listener's findFile
    // is asked for a file gone.
    bool searched = false;
    std::wstring movedTo;
    FileIdentity movedFile;
};

// Whether what stands at a song's path is another file than the one the
// song was read from (not the same one written since): the song's file was
// renamed away, or replaced, or swapped names with another.
bool isAnotherFile(const FileIdentity& song, const FileIdentity& now);

class Refresher {
public:
    explicit Refresher(Engine& engine) : engine(engine) {}

    // Every song and every file-backed playlist; true when anything changed.
    // Takes the engine lock itself in short holds, so that readers never
    // wait out the disk: the songs' paths and times under a shared hold,
    // their files stated and read with no lock, `piece` songs at a time,
    // each piece applied under the lock held alone to the songs found
    // again by identity. The files of songs gone are searched for between
    // the holds too, when the listener gives a RenameSearch. The caller holds no lock, or holds it alone (the
    // whole then runs in its hold).
    bool refresh(bool force, void* ctx);
    // One song: re-read when its file changed (or `force`), moved when the
    // listener finds it elsewhere, removed (or put in `removed`) when gone.
    bool refresh(Song* song, std::vector<Song*>* removed, bool force, void* ctx);
    // The same in two steps: the song's path and file taken (pathOf, its
    // fileIdentity) and its file read with nothing held (readFile), then the
    // song, held again, refreshed from what was read. A file that moved
    // meanwhile is read in the second step.
    static std::wstring pathOf(const Song& song);
    static SongFileState readFile(const std::wstring& path, const FileIdentity& songFile, bool force);
    // The file's presence and identity; no tags.
    static SongFileState statFile(const std::wstring& path);
    bool refresh(Song* song, SongFileState& file, std::vector<Song*>* removed, bool force, void* ctx);
    // Raises needsWork when some song still needs analysis or lookups.
    void updateNeedsWork();
    // Takes the entries of a playlist bound to a file from the file as read
    // (UserPlaylist::readFile, with no lock held); false when it is no M3U.
    bool refreshContents(UserPlaylist* playlist, const PlaylistText& file);

    // Where the songs and playlists a refresh removes or follows are listed;
    // none by default.
    RefreshReport* report = nullptr;
    // Songs read between two holds of the whole-library refresh.
    size_t piece = 256;
    // Called with no lock held by the refresh: after each piece is read,
    // before it is applied, and once before the songs found gone leave.
    std::function<void()> betweenHolds;

private:
    // Where the song gone has its file now, asked of the search with no lock held.
    static void searchFor(RenameSearch& search, const MissingSong& song, SongFileState& file);
    struct Searched;
    // The songs a piece searched for that the files they were found at
    // move, all in the one hold, so that files that swapped names swap
    // songs; a song whose path another song's very file took is removed.
    // The caller holds the engine lock alone; true when a song was removed
    // (a song followed is no change by itself).
    bool followTogether(std::vector<Searched>& searched, void* ctx);

    Engine& engine;
};

}  // namespace Quillwater
