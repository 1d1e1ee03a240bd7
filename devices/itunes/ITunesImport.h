// Bringing play counts, ratings and new tracks over from an iTunes library
// file (the XML property list iTunes keeps of its tracks).
#pragma once

#include "foundation/Export.h"

#include <string>

namespace Quillwater {

class Engine;
class StaticImporter;

// When set, the values of the library file stand in for the audio files'
// own tags and file facts. False at start; nothing in the system sets it.
extern QW_EXPORT bool fast_iTunesImport;

// Updates the songs the library shares with the file and, with addNew, adds
// the tracks it lacks. 1 when the file was read, 0 when it could not be;
// the counters of this run reach the references either way.
QW_EXPORT int syncWithITunesDatabase(Engine* engine, const std::wstring& path, bool addNew, int& added, int& ratings,
                           int& playCounts, int& playDates, void* ctx);

// The known keys of one track dict (the text from start up to end); null
// when the range holds none of them. The caller deletes the importer.
QW_EXPORT StaticImporter* parseITunesTrack(const char* start, const char* end);

// Percent escapes decoded; "+" stays as it is.
QW_EXPORT std::string PartialURLDecode(const std::string& text);

// UTF-8, or Windows-1252 when the bytes are not valid UTF-8.
QW_EXPORT std::wstring expandFromITunes(const std::string& text);

}  // namespace Quillwater
