// Settings and helpers of adding files to a library and keeping it in step
// with the disk; the operations are MusicAdder's and Refresher's.
#pragma once

#include "foundation/Export.h"

#include <string>

namespace Quillwater {

class Engine;
class Song;

// Process-wide settings, read by every scan and refresh.
extern QW_EXPORT bool fastLoad;                  // false: added files are read with the MPEG frame scan
extern QW_EXPORT bool readArchivedData;          // true: data records found in tags are taken over
extern QW_EXPORT bool allowDeleteDuringRefresh;  // true: a refresh drops songs and playlists whose files are gone
extern QW_EXPORT bool addPlaylistsOnScan;        // false: playlist files a scan finds become user playlists
extern QW_EXPORT bool confirmPlaylistsOnScan;    // false: playlist files a scan finds mark their playlists present
extern QW_EXPORT bool loadXSPF;                  // false: ".xspf" files count as playlist files
extern QW_EXPORT bool logexRefresh;              // false: a refresh logs its steps
extern QW_EXPORT bool show_QuickTime_message;    // true; cleared by addMusic

// The text trimmed of white space at both ends; an empty result gives the
// fallback and sets wasEmpty.
std::wstring fix(const std::wstring& text, const wchar_t* fallback, bool& wasEmpty);

bool isDirectory(const wchar_t* path);
// The path without one trailing '\' or '/'.
std::wstring stripTrailingSlash(const wchar_t* path);

// Counts the playlists with a file path into fileBacked, and the stored
// lists without one (kinds 0 and 5) into saved.
void countPlaylists(Engine* engine, int& fileBacked, int& saved);
// Removes the file-backed playlists, or else the stored lists of kinds 0 and 5;
// true when every removal succeeded.
bool removePlaylists(Engine* engine, bool fileBacked, void* ctx);

// The tag editor's comparisons of a current value with a new tag value.
bool artistTagsDiffer(const Engine* engine, const wchar_t* current, const wchar_t* tag);
bool albumTagsDiffer(const wchar_t* current, const wchar_t* tag);
bool genreTagsDiffer(const wchar_t* current, const wchar_t* tag);
bool contributorTagsDiffer(const Engine* engine, const wchar_t* current, const wchar_t* tag);
bool nameTagsDiffer(const Song* song, const wchar_t* current, const wchar_t* tag);

}  // namespace Quillwater
