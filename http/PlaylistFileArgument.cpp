#include "http/PlaylistFileArgument.h"

#include <set>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/ApiArguments.h"
#include "http/ApiSongSelection.h"
#include "library/model/Engine.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"

namespace {

std::wstring withoutTrailingSlash(std::wstring folder) {
    while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    return folder;
}

// An absolute path without "." or ".." steps, so its folders are what it reads.
bool isPlainAbsolute(const std::wstring& path) {
    if (path.empty() || path[0] != L'/') return false;
    size_t begin = 1;
    while (begin <= path.size()) {
        size_t end = path.find(L'/', begin);
        if (end == std::wstring::npos) end = path.size();
        std::wstring step = path.substr(begin, end - begin);
        if (step == L"." || step == L"..") return false;
        begin = end + 1;
    }
    return true;
}

bool isUnderAny(const std::wstring& path, const std::set<std::wstring>& folders) {
    for (size_t slash = path.rfind(L'/'); slash != std::wstring::npos; slash = path.rfind(L'/', slash - 1)) {
        if (folders.count(slash == 0 ? std::wstring(L"/") : path.substr(0, slash)) != 0) return true;
        if (slash == 0) break;
    }
    return false;
}

}  // namespace

PlaylistFileSongs readPlaylistFiles(Quillwater::Engine* engine, const std::vector<std::string>& arguments) {
    PlaylistFileSongs read;
    if (engine == nullptr) return read;
    std::vector<std::string> wanted;
    std::set<std::wstring> folders;
    {
        LockOn hold(Quillwater::innerLock, playlistFilesLockSite, 0);
        for (const std::string& text : arguments) {
            ApiArgument argument = splitArgument(text);
            if (argument.is("playlist") && findPlaylist(engine, argument.value) == nullptr)
                wanted.push_back(argument.value);
        }
        if (wanted.empty()) return read;
        for (const Quillwater::Song* song : engine->songs)
            if (song != nullptr && song->folder != nullptr) folders.insert(withoutTrailingSlash(song->folder));
    }
    for (const std::string& value : wanted) {
        std::wstring path = expand(value.c_str());
        if (!isPlainAbsolute(path) || !isUnderAny(path, folders)) continue;
        struct stat info;
        if (wcsstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxPlaylistFileBytes) continue;
        std::vector<std::wstring> paths;
        if (Quillwater::loadPlaylist(path.c_str(), paths)) read[value] = std::move(paths);
    }
    return read;
}
