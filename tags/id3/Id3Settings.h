// Settings of the ID3 reader and writer, exported so the front ends can set
// them. Read when a reader is created or saved.
#pragma once

#include "foundation/Export.h"

#include <utility>
#include <vector>

extern QW_EXPORT bool readTags;           // false: MP3 tags are not read (WAV tags always are)
extern QW_EXPORT bool use23Tags;          // new tags as ID3v2.3 (false: 2.4)
extern QW_EXPORT bool createNewV2Header;  // a file without ID3v2 frames gets a new tag on save
extern QW_EXPORT bool printInfo;          // diagnostic listing on standard output while reading
extern QW_EXPORT int maxUnicodeId;        // slots above it are written with encoding byte 0
extern QW_EXPORT bool id3cleanup;         // report empty comment and lyrics frames
extern QW_EXPORT bool id3cleanup_removeqw;  // report stored analysis and fingerprint frames

// State of the cleanup report.
extern bool needsCleanup;
extern int id3cleanupCt;
extern std::vector<std::pair<int, int>>& toRemove;
