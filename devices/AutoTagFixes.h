// Tag-fix proposals read from file names and patterns, grouping of equal
// proposals, and writing the accepted ones into the files.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

#include "library/scan/MusicAdder.h"

namespace Quillwater {

class AutoTagEdits;
class AutoTagsCluster;
class AutoTagsTableRow;
class Engine;
class EngineListener;
class Song;

// Tag-fix field codes.
namespace AutoFixField {
inline constexpr int album = 0;
inline constexpr int artist = 1;
inline constexpr int name = 3;
inline constexpr int track = 4;
inline constexpr int year = 5;
inline constexpr int genre = 8;
inline constexpr int composer = 14;
inline constexpr int conductor = 15;
inline constexpr int orchestra = 16;
inline constexpr int lyricist = 17;
}  // namespace AutoFixField

// Reads pattern backwards against text and appends a selected row for every
// field whose value differs from the song's; nothing when it does not match.
void getAutoFixSuggestions2(Engine* engine, Song* song, std::wstring text, std::string pattern,
                            std::vector<AutoTagsTableRow*>& results, bool folderSeparators, bool ignoreCase,
                            bool trimValues);
void getAutoFixSuggestionsByFile(Engine* engine, Song* song, std::string pattern,
                                 std::vector<AutoTagsTableRow*>& results, bool ignoreCase, bool trimValues);
void getAutoFixSuggestionsByPattern(Engine* engine, Song* song, std::string sourcePattern, std::string pattern,
                                    std::vector<AutoTagsTableRow*>& results, bool ignoreCase, bool trimValues);

// Writes the selected rows through the files' tag writers, for a caller
// that holds the library alone; true unless an exception ended the work.
bool applyEdits(Engine* engine, std::vector<AutoTagEdits*>& rows, std::vector<std::wstring>& failedFiles,
                std::vector<Song*>& changedSongs, EngineListener* listener, void* context);
// The same for a caller that holds nothing: the rows' songs are looked at
// and marked in short holds (`hold`), each file written with none, its song
// found again by its file; changedFiles receives the files of the songs
// changed.
bool applyEditsInPieces(Engine* engine, std::vector<AutoTagEdits*>& rows, std::vector<std::wstring>& failedFiles,
                        std::vector<std::wstring>& changedFiles, EngineListener* listener, void* context,
                        const LibraryHold& hold);

// Groups rows with the same field and exactly the same old and new values.
QW_EXPORT void clusterSuggestions(std::vector<AutoTagsTableRow*>& rows, std::vector<AutoTagsCluster*>& clusters);

}  // namespace Quillwater
