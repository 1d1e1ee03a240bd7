// Where API requests may name playlist files.
#pragma once

#include <string>
#include <vector>

namespace Quillwater {
class Engine;
}

// The folder save?file= writes into; empty at load, which refuses every
// file. The server program sets it to the "playlists" folder of its home.
extern std::wstring& apiPlaylistsFolder;

// The path in apiPlaylistsFolder for a bare file name ending ".m3u" (any
// case), or empty: for a name with a folder part, another extension, no
// folder set, or an existing entry that is not a plain file (a link, a
// folder, a device).
std::wstring apiPlaylistFilePath(const std::string& name);

// Whether an API request may have the playlist file at this path read: an
// absolute path without "." or ".." parts that lies in or below one of the
// library's watch folders (the folders added to it), a folder holding songs
// of the library (for libraries that recorded no added folders) or
// apiPlaylistsFolder. Whether it is a regular file, and where it really
// lies, is asked apart (allowedPlaylistFiles). The caller holds the engine
// lock.
bool playlistFileAllowed(const Quillwater::Engine* engine, const std::wstring& path);
// The folders, as the library names them, for which playlistFileAllowed
// allows the path: apiPlaylistsFolder and the watch folders holding it,
// else the song folders holding it; none when it is not allowed. The caller
// holds the lock.
std::vector<std::wstring> foldersAllowingPlaylistFile(const Quillwater::Engine* engine, const std::wstring& path);
// Whether the real path (links followed) lies below where one of these
// folders really is. Reads the file system: called without the lock.
bool reallyInside(const std::wstring& realPath, const std::vector<std::wstring>& folders);
