// Moods: playlists "<name>.m3u" and mood files "<name>.qwmood" in the "moods"
// folder of the home folder.
#include <algorithm>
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

// A playlist before a mood file of the same name.
const std::wstring moodSuffixes[] = {L".m3u", L".qwmood"};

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
        for (const std::wstring& suffix : moodSuffixes)
            if (name.size() > suffix.size() && endsWithIgnoreCase(name.c_str(), suffix.c_str())) {
                moods.emplace_back(name.substr(0, name.size() - suffix.size()), name);
                break;
            }
    }
    closedir(listing);
    // One mood per name: its playlist when it has both.
    auto rank = [](const std::wstring& file) { return endsWithIgnoreCase(file.c_str(), L".m3u") ? 0 : 1; };
    std::stable_sort(moods.begin(), moods.end(),
                     [&](const auto& a, const auto& b) { return rank(a.second) < rank(b.second); });
    std::vector<std::pair<std::wstring, std::wstring>> once;
    for (auto& mood : moods)
        if (std::none_of(once.begin(), once.end(), [&](const auto& kept) { return kept.first == mood.first; }))
            once.push_back(std::move(mood));
    return once;
}

}  // namespace

void HeadlessClient::getMoods(std::vector<std::wstring>& names) {
    names.clear();
    for (const auto& mood : moodFiles()) names.push_back(mood.first);
}

std::wstring HeadlessClient::getMoodPlaylist(std::wstring name) {
    // A mood is a file of the moods folder, never a path elsewhere.
    if (name.find(L'/') != std::wstring::npos) return std::wstring();
    for (const std::wstring& suffix : moodSuffixes) {
        std::wstring path = moodsFolder() + L"/" + name + suffix;
        struct stat info {};
        if (wcsstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return path;
    }
    // The listing takes the suffix in any case (Chill.M3U): find that file.
    for (const auto& [mood, file] : moodFiles())
        if (mood == name) return moodsFolder() + L"/" + file;
    return std::wstring();
}
