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

PlaylistFileSongs readPlaylistFiles(Quillwater::Engine* engine, const std::vector<std::string>& arguments) {
    PlaylistFileSongs read;
    if (engine == nullptr) return read;
    std::vector<std::string> allowed;
    {
        CommandLock hold(playlistFilesLockSite);
        for (const std::string& text : arguments) {
            ApiArgument argument = splitArgument(text);
            if (argument.is("playlist") && findPlaylist(engine, argument.value) == nullptr &&
                playlistFileAllowed(engine, expand(argument.value.c_str())))
                allowed.push_back(argument.value);
        }
    }
    for (const std::string& value : allowed) {
        const std::wstring path = expand(value.c_str());
        struct stat info;
        if (wcsstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxPlaylistFileBytes) continue;
        std::vector<std::wstring> paths;
        if (Quillwater::loadPlaylist(path.c_str(), paths)) read[value] = std::move(paths);
    }
    return read;
}
