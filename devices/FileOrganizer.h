// Copying, renaming and organising the library's audio files on disk while
// keeping the songs' locations and albums in step.
#pragma once

#include "foundation/Export.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/FileCopy.h"
#include "library/scan/MusicAdder.h"
#include "library/scan/StoreData.h"

namespace Quillwater {

class AutoTagEdits;
class Engine;
class EngineListener;
class Song;

// Copies a file; with storeAnalysis the song's analysis is written into the
// copy unless it came from the file's own tag. A target that already is a
// copy of the source (isCopyOf) counts as copied; any other is replaced, and
// only once the copy is whole.
bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener, Song* song,
              bool storeAnalysis);
// The same, with keepTarget for a target that must not be replaced.
bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener, Song* song,
              bool storeAnalysis, CopyPlacement placement);
// What those write into the copy, taken from the song: none when nothing is.
std::optional<SongRecords> recordsForCopy(const Song* song, bool storeAnalysis);
// The same copy with the records taken before (none: a bare copy), for a
// caller that holds the song only while it takes them; why it failed goes
// to `why` when given.
bool copyFile(const std::wstring& source, const std::wstring& target, EngineListener* listener,
              const SongRecords* records, CopyPlacement placement, std::string* why = nullptr);
// Renames the song's file to the name the pattern gives (a whole new path
// when the pattern holds '\') and records the new location. It needs no
// registration first: the pattern's fields register themselves (fillInPattern).
QW_EXPORT bool renameFile(Engine* engine, Song* song, std::string pattern);
// Moves or copies the file of every row to its new value, for a caller that
// holds the library alone; rows hold current paths in `file` and new ones in
// `newValue`. A target that exists is never replaced: its row fails. True
// when no row failed.
bool organizeFiles(Engine* engine, std::vector<AutoTagEdits*>& rows, bool copy, bool removeEmptyFolders,
                   std::vector<std::wstring>& failed, std::vector<Song*>& moved, EngineListener* listener,
                   void* context);
// The same for a caller that holds nothing: each file is moved or copied
// with no lock, and its song found again by the file's old path and moved in
// the library in a short hold of it alone (`hold`); movedFiles receives the
// new files of the songs moved.
bool organizeFilesInPieces(Engine* engine, std::vector<AutoTagEdits*>& rows, bool copy, bool removeEmptyFolders,
                           std::vector<std::wstring>& failed, std::vector<std::wstring>& movedFiles,
                           EngineListener* listener, void* context, const LibraryHold& hold);
// The hold of a caller that holds the library alone already: runs the work.
void heldByCaller(bool alone, const std::function<void()>& work);
// Removes the folder and then its parents while they are empty; true when at
// least one was removed. With stopAt given, stopAt and the folders above it
// stay, and a folder outside it is left alone.
bool removeEmptyDirs(std::wstring folder, const std::wstring& stopAt = std::wstring());
// The library song of a row's file; null for clusters and unknown files.
Song* getSong(Engine* engine, AutoTagEdits* edits);

}  // namespace Quillwater
