/*
 * Copies, renames and organises audio files, and brings the library in line after a move. Both
 * organising entry points run organizeInHolds, which takes the rows one at a time through copyRow
 * or moveRow. A move changes the disk first and the library second: the file is moved, then its
 * song is found by the old path and relocate gives it the new folder, name and, if asked, album.
 * The library part runs inside the given hold, the disk work outside it. A row that fails is
 * listed in failed and the run goes on.
 */
#include "devices/FileOrganizer.h"

#include <algorithm>
#include <cwchar>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "library/model/AutoTagEdits.h"
#include "devices/FilePattern.h"
#include "foundation/FileCopy.h"
#include "foundation/FileMove.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/TemporaryFiles.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

namespace Quillwater {

namespace {

// Longer paths are refused before anything moves.
constexpr size_t longestPath = 4095;

// Splits at the last separator, which goes to neither part: /m/a.mp3 gives /m and a.mp3. Without a
// separator the folder is empty and the name is the whole path.
void splitPath(const std::wstring& path, wchar_t separator, std::wstring& folder, std::wstring& name) {
    size_t at = path.rfind(separator);
    folder = at == std::wstring::npos ? std::wstring() : path.substr(0, at);
    name = at == std::wstring::npos ? path : path.substr(at + 1);
}

// Albums follow folders: a song entering another folder takes the album of
// the same name there; an album left empty goes.
void relocate(Engine* engine, Song* song, const std::wstring& newFolder, const std::wstring& newName,
              bool albumsFollowFolders, void* context) {
    // The location is set from the engine's cached strings, because newFolder and newName belong
    // to the caller and end with its block.
    const wchar_t* folder = engine->getCachedString(newFolder);
    const wchar_t* name = engine->getCachedString(newName);
    Album* oldAlbum = nullptr;
    // Folders that differ in letter case alone count as the same, and the album stays. Otherwise
    // the song is detached before its location changes, and so before the old album is tested for
    // being empty below.
    if (albumsFollowFolders && song->album != nullptr &&
        wcscasecmp(folder, song->folder != nullptr ? song->folder : L"") != 0) {
        oldAlbum = song->album;
        song->setAlbum(nullptr);
    }
    engine->setSongLocation(song, folder, name);
    // The new place must reach the cache, or the song is lost at the next load.
    engine->setDirty(false);
    if (oldAlbum == nullptr) return;
    // The name is copied now because oldAlbum may be removed before it is used. A null name is
    // kept apart from an empty one, so that createAlbum gets null again for an album without a
    // name.
    bool named = oldAlbum->name != nullptr;
    std::wstring albumName = named ? oldAlbum->name : L"";
    std::vector<Artist*> artists;
    song->getArtists(artists);
    if (oldAlbum->songs.empty()) {
        // An emptied album sorts out of its place and would hide the album
        // the song belongs to now, so it goes first; no artist may keep it.
        for (Artist* artist : artists) artist->refreshAlbums();
        engine->remove(oldAlbum, context);
    }
    Album* album = engine->createAlbum(named ? albumName.c_str() : nullptr, song, context);
    song->setAlbum(album);
    if (song->artist != nullptr && album != nullptr) song->artist->add(album);
    for (Artist* artist : artists) artist->refreshAlbums();
}

// The folder above which emptied folders stay: the deepest of the watch
// folder holding the file and the folder holding both old and new path.
std::wstring organizeRoot(const Engine* engine, const std::wstring& oldPath, const std::wstring& newPath) {
    // common ends as the index of the last slash that both paths share. /m/a/x.mp3 and /m/b/x.mp3
    // first differ at index 3, so common is 2 and root is /m.
    size_t common = 0;
    for (size_t i = 0; i < oldPath.size() && i < newPath.size() && oldPath[i] == newPath[i]; ++i)
        if (oldPath[i] == L'/') common = i;
    std::wstring root = common == 0 ? std::wstring(L"/") : oldPath.substr(0, common);
    for (const WatchFolder* watch : engine->watchFolders) {
        std::wstring folder = watch->path;
        while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
        // Both folders lie on the old path, so the longer one is the deeper one. For a move from
        // /m/a/x.mp3 to /n/x.mp3 the shared part is just /, and a watch folder /m then becomes the
        // root.
        if (folder.size() > root.size() && isInsideFolder(folder, oldPath)) root = folder;
    }
    return root;
}

// The target must be an absolute path with something after the first slash. isInsideFolder also
// refuses . and .. components, so the path names the place it seems to name.
bool targetIsUsable(const std::wstring& path) {
    return !path.empty() && path[0] == L'/' && isInsideFolder(L"/", path) && path.size() <= longestPath &&
           !isPathTooLong(path);
}

// The file is moved with no lock; its song is found again by the file's old
// path and moved in the library in a hold of it alone.
bool moveRow(Engine* engine, AutoTagsTableRow* row, bool removeEmptyFolders, bool albumsFollowFolders,
             const std::function<void(Song*)>& moved, void* context, const LibraryHold& hold) {
    const std::wstring& target = row->newValue;
    if (!targetIsUsable(target) || !validateFile(target)) return false;
    MoveResult result = moveFileNoReplace(row->file, target);
    // The file is already where the row wants it: the row is done and the library stays untouched.
    if (result == MoveResult::sameFile && row->file == target) {
        row->done = true;
        return true;
    }
    if (result != MoveResult::moved) {
        if (result == MoveResult::targetExists) log((L"Not moved, the target exists: " + target).c_str());
        return false;
    }
    // Set as soon as the file has moved, so done stays true even if the library knows no song for
    // the file or the step below throws.
    row->done = true;
    std::wstring oldFolder;
    std::wstring root;
    bool found = false;
    // The work fills oldFolder, root and found by reference and they are read after the call, so
    // hold must have run it by the time it returns.
    hold(true, [&] {
        // Found by row->file, the old path, which the song still carries until relocate changes
        // it.
        Song* song = getSong(engine, row);
        if (song == nullptr) return;
        found = true;
        // Taken before relocate, while the song still names its old folder.
        oldFolder = song->folder != nullptr ? song->folder : L"";
        root = organizeRoot(engine, row->file, target);
        std::wstring folder, name;
        splitPath(target, L'/', folder, name);
        relocate(engine, song, folder, name, albumsFollowFolders, context);
        moved(song);
    });
    // Clearing folders touches the disk alone, so it waits until the hold is over. Without a song
    // there is no oldFolder, and nothing is removed.
    if (found && removeEmptyFolders) removeEmptyDirs(oldFolder, root);
    return true;
}

bool copyRow(AutoTagsTableRow* row) {
    const std::wstring& target = row->newValue;
    if (!targetIsUsable(target)) return false;
    // Another file at the target stays; only an earlier copy of this one is
    // taken as done.
    struct stat existing;
    if (wcslstat(target.c_str(), &existing) == 0 && !isCopyOf(row->file.c_str(), target.c_str())) {
        log((L"Not copied, the target exists: " + target).c_str());
        return false;
    }
    // The leading :: picks the global function; a bare copyFile would stop at this namespace's
    // overloads, which hide it. The test above lets through a target that is free or an earlier
    // copy of this source.
    if (std::string why; !::copyFile(row->file.c_str(), target.c_str(), nullptr, CopyPlacement::replaceTarget, &why)) {
        log(("Not copied: " + toUTF8(row->file.c_str()) + " to " + toUTF8(target.c_str()) + ": " + why + ".").c_str());
        return false;
    }
    row->done = true;
    return true;
}

}  // namespace

bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener, Song* song,
              bool storeAnalysis) {
    return copyFile(source, target, listener, song, storeAnalysis, CopyPlacement::replaceTarget);
}

bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener, Song* song,
              bool storeAnalysis, CopyPlacement placement) {
    // records owns the values for the length of the call below, which gets a pointer into it, or
    // null for a bare copy.
    const std::optional<SongRecords> records = recordsForCopy(song, storeAnalysis);
    return copyFile(source, target, listener, records ? &*records : nullptr, placement);
}

std::optional<SongRecords> recordsForCopy(const Song* song, bool storeAnalysis) {
    // Records read from the file's own tag are in the copy already.
    if (song == nullptr || !storeAnalysis || !song->hasData() || (song->flags & songDataFromTag) != 0)
        return std::nullopt;
    return recordsOf(*song);
}

bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener,
              const SongRecords* records, CopyPlacement placement, std::string* why)
try {
    std::string unused;
    // Bound to a spare string when the caller wants no reason, so the steps below can write it
    // without a test.
    std::string& cause = why != nullptr ? *why : unused;
    if (listener != nullptr && listener->isCanceled(nullptr)) {
        cause = "the copy was cancelled";
        return false;
    }
    // The whole file takes the target's name in one step; a failed or
    // cancelled copy leaves nothing behind and the old target whole.
    if (!::copyFile(source.c_str(), target.c_str(), listener, placement, &cause)) return false;
    if (records == nullptr) return true;
    std::unique_ptr<TagWriter> writer(getTagWriter(target.c_str(), false));
    // The records go into the copy, not the song's own file: the song is
    // untouched. A save that failed logged its own cause.
    if (writer != nullptr && storeRecords(*writer, *records)) return true;
    cause = "the song's analysis values could not be written into the copy";
    return false;
} catch (...) {
    logcrash(L"copyFile (extended)");
    // The locals of the try block are gone in its handler, so the reason goes through why and not
    // through cause.
    if (why != nullptr) *why = "the copy failed unexpectedly";
    return false;
}

bool renameFile(Engine* engine, Song* song, std::string pattern) {
    if (song == nullptr || song->folder == nullptr || song->fileName == nullptr) return false;
    std::wstring current = song->getFull();
    std::wstring songFolder = song->folder;
    std::wstring folder, name, target;
    if (pattern.find('\\') == std::string::npos) {
        bool ok = false;
        // Filling in turns a / inside a field value into _, so a / found here was written in the
        // pattern itself.
        std::wstring filled = expandUTF8(fillInPattern(pattern, engine, song, ok, true).c_str());
        // The new name stays a name in the song's own folder.
        if (!ok || filled.empty() || filled.find(L'/') != std::wstring::npos) return false;
        folder = songFolder;
        name = filled;
        target = song->getFull();
        // Replaces the tail of the full path and keeps its front as getFull built it: for /m/a.mp3
        // the name has 5 of 8 characters, so /m/ stays.
        target.replace(target.size() - wcslen(song->fileName), std::wstring::npos, name);
    } else {
        // Cleaning drops dots at the start of a component, so ..\x would come back as \x, which
        // begins with a separator and no longer reads as relative.
        if (pattern[0] == '.') return false;
        bool ok = false;
        std::wstring filled = fixPath(expandUTF8(fillInPattern(pattern, engine, song, ok, true).c_str()));
        if (!ok || filled.empty()) return false;
        // A result that starts with / is a whole path; any other goes below the song's folder.
        // base is also the bound for the check that follows.
        std::wstring base = filled[0] == L'/' ? std::wstring(L"/") : songFolder;
        target = filled[0] == L'/' ? filled : base + (base.ends_with(L'/') ? L"" : L"/") + filled;
        if (!isInsideFolder(base, target)) return false;
        splitPath(target, L'/', folder, name);
        if (name.empty()) return false;
    }
    if (target == current) return true;
    if (target.size() > longestPath || isPathTooLong(target) || !validateFile(target)) return false;
    // The file moves first: if that fails, the song still names the place where the file is.
    if (moveFileNoReplace(current, target) != MoveResult::moved) return false;
    if (!engine->setSongLocation(song, engine->getCachedString(folder), engine->getCachedString(name))) return false;
    engine->setDirty(false);
    return true;
}

// The flag is ignored, since the caller's own hold covers either kind of work.
void heldByCaller(bool, const std::function<void()>& work) { work(); }

namespace {

// The callback moved runs inside the hold, after relocate, so it may read the song at its new
// place. The two callers differ in what they collect there and in the hold they pass.
bool organizeInHolds(Engine* engine, std::vector<AutoTagEdits*>& rows, bool copy, bool removeEmptyFolders,
                     std::vector<std::wstring>& failed, const std::function<void(Song*)>& moved,
                     EngineListener* listener, void* context, const LibraryHold& hold) {
    if (listener == nullptr && engine != nullptr) listener = engine->engineListener;
    std::vector<AutoTagsTableRow*> tableRows;
    for (AutoTagEdits* edits : rows) {
        // Clusters are no table rows and must be skipped before the cast. done is cleared on the
        // other rows up front, so those left over after a cancel do not keep an old true.
        if (edits == nullptr || edits->isCluster()) continue;
        auto* row = static_cast<AutoTagsTableRow*>(edits);
        row->done = false;
        tableRows.push_back(row);
    }
    bool albumsFollowFolders = false;
    // Read once for the whole run, in a hold of its own. A copy leaves the library as it is and
    // needs no setting.
    if (engine != nullptr && !copy) hold(false, [&] { albumsFollowFolders = engine->restrictAlbumsToDirectories; });
    bool result = true;
    std::set<std::wstring> swept;
    for (AutoTagsTableRow* row : tableRows) {
        // A cancel takes effect between rows. The rows left are not added to failed and do not
        // change the result.
        if (listener != nullptr && listener->isCanceled(context)) break;
        // No target: not carried out, so it has its failure row.
        if (row->newValue.empty()) {
            failed.push_back(row->file);
            result = false;
            continue;
        }
        // A copy or move into this folder that a killed process left half
        // done is settled before another begins.
        const std::wstring folder = row->newValue.substr(0, row->newValue.rfind(L'/') + 1);
        // insert reports true just the first time, so a folder is swept once per run, before its
        // first row. For a target without a slash, npos + 1 wraps to 0 and the empty folder is
        // skipped.
        if (!folder.empty() && swept.insert(folder).second) removeLeftoverTemporaryFiles(folder);
        bool ok = false;
        try {
            ok = copy ? copyRow(row)
                      : engine != nullptr &&
                            moveRow(engine, row, removeEmptyFolders, albumsFollowFolders, moved, context, hold);
        } catch (...) {
            // An exception fails this row alone, and the loop goes on with the next.
            logcrash(L"organizeFiles");
        }
        if (!ok) {
            failed.push_back(row->file);
            result = false;
        }
    }
    return result;
}

}  // namespace

bool organizeFiles(Engine* engine, std::vector<AutoTagEdits*>& rows, bool copy, bool removeEmptyFolders,
                   std::vector<std::wstring>& failed, std::vector<Song*>& moved, EngineListener* listener,
                   void* context) {
    const auto movedSong = [&](Song* song) {
        if (std::find(moved.begin(), moved.end(), song) == moved.end()) moved.push_back(song);
    };
    return organizeInHolds(engine, rows, copy, removeEmptyFolders, failed, movedSong, listener, context,
                           heldByCaller);
}

bool organizeFilesInPieces(Engine* engine, std::vector<AutoTagEdits*>& rows, bool copy, bool removeEmptyFolders,
                           std::vector<std::wstring>& failed, std::vector<std::wstring>& movedFiles,
                           EngineListener* listener, void* context, const LibraryHold& hold) {
    const auto movedSong = [&](Song* song) {
        // relocate has run by now, so this is the new path. Paths are collected here, not Song
        // pointers, because the caller reads the list after the hold has ended.
        const std::wstring file = song->getFull();
        if (std::find(movedFiles.begin(), movedFiles.end(), file) == movedFiles.end()) movedFiles.push_back(file);
    };
    return organizeInHolds(engine, rows, copy, removeEmptyFolders, failed, movedSong, listener, context, hold);
}

bool removeEmptyDirs(std::wstring folder, const std::wstring& stopAt) {
    while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    bool removed = false;
    while (!folder.empty() && folder != L"/") {
        // stopAt does not lie inside itself, so it stays: from /m/a/b with stopAt /m, b and a may
        // go, and the loop ends at /m.
        if (!stopAt.empty() && !isInsideFolder(stopAt, folder)) break;
        // rmdir refuses a folder that still holds something, which is what ends the climb.
        if (wcsrmdir(folder.c_str()) != 0) break;
        removed = true;
        size_t slash = folder.rfind(L'/');
        if (slash == std::wstring::npos || slash == 0) break;
        folder.resize(slash);
    }
    return removed;
}

// Clusters are turned away before the cast to a table row. The file is split at its last separator
// of either kind; a bare name has no folder to look in and gives null.
Song* getSong(Engine* engine, AutoTagEdits* edits) {
    if (engine == nullptr || edits == nullptr || edits->isCluster()) return nullptr;
    const std::wstring& file = static_cast<AutoTagsTableRow*>(edits)->file;
    size_t separator = file.find_last_of(L"/\\");
    if (separator == std::wstring::npos) return nullptr;
    return engine->getSongByFile(file.substr(0, separator).c_str(), file.substr(separator + 1).c_str());
}

}  // namespace Quillwater
