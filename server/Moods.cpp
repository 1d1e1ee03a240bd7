// Moods: playlists "<name>.m3u" in the "moods" folder of the home folder.
#include <cwchar>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/TextCompare.h"
#include "server/HeadlessClient.h"
#include "server/ServerProgram.h"

namespace {

const wchar_t* const moodSuffix = L".m3u";
constexpr size_t moodSuffixLength = 4;

std::wstring moodsFolder() {
    return homeDir + L"/" + L"moods";
}

bool skipped(const std::wstring& name) {
    return name == L"." || name == L".." || name.compare(0, 2, L"._") == 0 ||
           wcscasecmp(name.c_str(), L".Trash") == 0;
}

// Each mood's name with the file name it came from, in folder order.
std::vector<std::pair<std::wstring, std::wstring>> moodFiles() {
    std::vector<std::pair<std::wstring, std::wstring>> moods;
    const std::wstring folder = moodsFolder();
    DIR* listing = wcsopendir(folder.c_str());
    if (listing == nullptr) return moods;
    while (dirent* entry = readdir(listing)) {
        wchar_t decoded[NAME_MAX + 1];
        if (!getNextFile(entry, decoded)) continue;
        std::wstring name = decoded;
        if (skipped(name)) continue;
        struct stat info {};
        std::wstring path = folder + L"/" + name;
        if (wcsstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        if (name.size() > moodSuffixLength && endsWithIgnoreCase(name.c_str(), moodSuffix))
            moods.emplace_back(name.substr(0, name.size() - moodSuffixLength), name);
    }
    closedir(listing);
    return moods;
}

}  // namespace

void HeadlessClient::getMoods(std::vector<std::wstring>& names) {
    names.clear();
    for (const auto& mood : moodFiles()) names.push_back(mood.first);
}

std::wstring HeadlessClient::getMoodPlaylist(std::wstring name) {
    // A mood is a file of the moods folder, never a path elsewhere.
    if (name.find(L'/') != std::wstring::npos) return std::wstring();
    std::wstring path = moodsFolder() + L"/" + name + moodSuffix;
    struct stat info {};
    if (wcsstat(path.c_str(), &info) == 0) return path;
    // The listing takes the suffix in any case (Chill.M3U): find that file.
    for (const auto& [mood, file] : moodFiles())
        if (mood == name) return moodsFolder() + L"/" + file;
    return std::wstring();
}
