// Where API requests may name playlist files.
#pragma once

#include <string>

namespace Quillwater {
class Engine;
}

// The folder save?file= writes into; empty at load, which refuses every
// file. The server program sets it to the "playlists" folder of its home.
extern std::wstring apiPlaylistsFolder;

// The path in apiPlaylistsFolder for a bare file name ending ".m3u" (any
// case), or empty: for a name with a folder part, another extension, no
// folder set, or an existing entry that is not a plain file (a link, a
// folder, a device).
std::wstring apiPlaylistFilePath(const std::string& name);

// True for an absolute path without "." or ".." parts inside a folder that
// holds a library song or is one of the library's watch folders.
bool isUnderLibraryFolders(const Quillwater::Engine* engine, const std::wstring& path);
