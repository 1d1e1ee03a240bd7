#include "http/ApiPlaylistFiles.h"

#include <algorithm>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Paths.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::wstring& apiPlaylistsFolder = *new std::wstring;

namespace {

bool hasDotPart(const std::wstring& path) {
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find(L'/', begin);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring part = path.substr(begin, end - begin);
        if (part == L"." || part == L"..") return true;
        begin = end + 1;
    }
    return false;
}

// Whether the path lies below the folder. Compared in place: a library's
// every song folder is asked about.
bool inside(const std::wstring& path, const wchar_t* folder) {
    if (folder == nullptr || *folder == L'\0') return false;
    size_t at = 0;
    for (; folder[at] != L'\0'; ++at)
        if (at >= path.size() || path[at] != folder[at]) return false;
    if (folder[at - 1] == L'/') return path.size() > at;
    return path.size() > at + 1 && path[at] == L'/';
}

}  // namespace

std::wstring apiPlaylistFilePath(const std::string& name) {
    if (apiPlaylistsFolder.empty()) return std::wstring();
    const std::wstring file = expand(name.c_str());
    if (file.empty() || file.find_first_of(L"/\\") != std::wstring::npos || file[0] == L'.') return std::wstring();
    if (file.size() <= 4 || !endsWithIgnoreCase(file.c_str(), L".m3u")) return std::wstring();
    std::wstring folder = apiPlaylistsFolder;
    if (folder.back() == L'/') folder.pop_back();
    if (!validatePath(folder)) return std::wstring();
    const std::wstring path = folder + L"/" + file;
    struct stat info {};
    if (wcslstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return std::wstring();
    return path;
}

std::vector<std::wstring> foldersAllowingPlaylistFile(const Quillwater::Engine* engine, const std::wstring& path) {
    std::vector<std::wstring> folders;
    if (engine == nullptr || path.empty() || path[0] != L'/' || hasDotPart(path)) return folders;
    auto allow = [&folders](const wchar_t* folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.emplace_back(folder);
    };
    if (inside(path, apiPlaylistsFolder.c_str())) allow(apiPlaylistsFolder.c_str());
    for (const Quillwater::WatchFolder* watched : engine->watchFolders)
        if (watched != nullptr && inside(path, watched->path.c_str())) allow(watched->path.c_str());
    // Those allow it already: the song folders, read from every song of the
    // library, are asked only for a path no other folder allows.
    if (!folders.empty()) return folders;
    const wchar_t* lastFolder = nullptr;
    for (const Quillwater::Song* song : engine->songs) {
        // Songs are sorted by file name, so the same folder comes back often.
        if (song == nullptr || song->folder == nullptr || song->folder == lastFolder) continue;
        lastFolder = song->folder;
        // A folder above songs is not the library's: it may be a home or /tmp.
        if (inside(path, song->folder)) allow(song->folder);
    }
    return folders;
}

bool playlistFileAllowed(const Quillwater::Engine* engine, const std::wstring& path) {
    return !foldersAllowingPlaylistFile(engine, path).empty();
}

bool reallyInside(const std::wstring& realPath, const std::vector<std::wstring>& folders) {
    for (const std::wstring& folder : folders) {
        const std::wstring realFolder = wcsrealpath(folder.c_str());
        if (!realFolder.empty() && inside(realPath, realFolder.c_str())) return true;
    }
    return false;
}
