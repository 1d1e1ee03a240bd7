// Tag fixes proposed from what the online lookup service knows about songs:
// names, artists, composers, conductors, orchestras, lyricists, genres, years
// and albums. Every difference becomes an unselected tag-fix row.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

namespace Quillwater {

class AutoTagsTableRow;
class Engine;
class Song;

struct QW_EXPORT AutoFixOptions {
    // Bits 1, 2 and 4 go to the service unchanged.
    static constexpr int proposeAlbums = 8;
    static constexpr int proposeYears = 16;
    static constexpr int proposeTracks = 1024;

    int flags = 0;
    int genreMode = 0;      // 1: text before the first "/"; 2: the two parts in order
    int yearFromAlbum = 0;  // with years: 0 the song's own year, 1 the chosen album's
};

// Songs per metadata request.
inline constexpr size_t metadataBatchSize = 50;

// Empties results (the rows it held stay with the caller) and fills it with
// new rows, which the caller owns. True when every request succeeded and
// nothing was cancelled. Progress goes to the engine's listener.
QW_EXPORT bool getAutoFixSuggestions(Engine* engine, const std::vector<Song*>& songs, std::vector<AutoTagsTableRow*>& results,
                           const AutoFixOptions& options, bool ignoreCase, bool trimValues, void* context);
// One request for these songs; appends its rows. True when the reply was read completely.
QW_EXPORT bool lookupAlbumMetadata(Engine* engine, const std::vector<Song*>& songs, std::vector<AutoTagsTableRow*>& results,
                         const AutoFixOptions& options, bool ignoreCase, bool trimValues, void* context);
// a is a year and b is none or later.
QW_EXPORT bool isBetterYear(int a, int b);
// The flags of the request for these options.
int metadataRequestFlags(const AutoFixOptions& options);
// The genre with the options' genre mode applied.
std::wstring applyGenreMode(const std::wstring& genre, int mode);

}  // namespace Quillwater
