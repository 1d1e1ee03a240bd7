// A song's file renamed while the server runs: found again in the song's
// folder, so that a refresh keeps the song with its rating and analysis.
#pragma once

#include <string>
#include <vector>

namespace Quillwater {
class Engine;
}

// The caller holds the engine lock. The file in the folder of the song at
// `oldPath` that no song holds, of the song's size and, when the song keeps
// the digests of its file, of the same audio (or whole-file) digest, else
// of the same modification time and tags, which a rename keeps. Empty when
// there is no such song, no such file, or more than one.
// When more than one file is alike, each is noted for the refresh's report.
std::wstring findRenamedFile(Quillwater::Engine& engine, const std::wstring& oldPath);

// A song whose file was not followed because several files were alike.
struct AmbiguousRename {
    std::wstring oldPath;
    std::vector<std::wstring> alike;
};
// Those noted since the last call, in the order met; the list empties.
std::vector<AmbiguousRename> takeAmbiguousRenames();
