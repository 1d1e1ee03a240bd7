#include "http/PlaylistFileArgument.h"

#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/ApiArguments.h"
#include "http/ApiCommands.h"
#include "http/ApiPlaylistFiles.h"
#include "http/ApiSongSelection.h"
#include "library/model/Engine.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"

namespace {

// A playlist argument allowed by the path it names, and where that path
// really leads.
struct NamedFile {
    std::string value;
    std::vector<std::wstring> folders;  // the allowed folders holding the path as named
    std::wstring real;
};

}  // namespace

std::map<std::string, std::wstring> allowedPlaylistFiles(Quillwater::Engine* engine,
                                                         const std::vector<std::string>& values) {
    std::map<std::string, std::wstring> allowed;
    if (engine == nullptr) return allowed;
    std::vector<NamedFile> named;
    {
        CommandLock hold(playlistFilesLockSite);
        for (const std::string& value : values) {
            if (findPlaylist(engine, value) != nullptr) continue;
            std::vector<std::wstring> folders = foldersAllowingPlaylistFile(engine, expand(value.c_str()));
            if (!folders.empty()) named.push_back({value, std::move(folders), std::wstring()});
        }
    }
    // A link in an allowed folder may lead anywhere: the file counts where
    // it really is, below where one of those folders really is or in
    // another allowed folder. A file that is not there is refused the same
    // way, so a request learns nothing of files outside.
    std::vector<NamedFile*> elsewhere;
    for (NamedFile& file : named) {
        file.real = wcsrealpath(expand(file.value.c_str()).c_str());
        if (file.real.empty()) continue;
        if (reallyInside(file.real, file.folders))
            allowed[file.value] = file.real;
        else
            elsewhere.push_back(&file);
    }
    if (!elsewhere.empty()) {
        CommandLock hold(playlistFilesLockSite);
        for (NamedFile* file : elsewhere)
            if (playlistFileAllowed(engine, file->real)) allowed[file->value] = file->real;
    }
    std::erase_if(allowed, [](const auto& entry) {
        struct stat info;
        return wcsstat(entry.second.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
    });
    return allowed;
}

PlaylistFileSongs readPlaylistFiles(Quillwater::Engine* engine, const std::vector<std::string>& values) {
    PlaylistFileSongs read;
    for (const auto& [value, path] : allowedPlaylistFiles(engine, values)) {
        struct stat info;
        if (wcsstat(path.c_str(), &info) != 0 || info.st_size > maxPlaylistFileBytes) continue;
        std::vector<std::wstring> paths;
        if (Quillwater::loadPlaylist(path.c_str(), paths)) read[value] = std::move(paths);
    }
    return read;
}
