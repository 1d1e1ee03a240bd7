/*
 * Scans a folder for feed files, turns each one that loads into a library in the shared `feeds`
 * list, and hands that list to mixes as extra sources. Songs are compared with the user's library
 * once, while their feed loads, so later changes to that library leave the marks as they are. A
 * mix gets only the feeds loaded before its useFeeds call.
 */
#include "mix/Feeds.h"

#include <cwchar>
#include <dirent.h>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/TextCompare.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Song.h"
#include "mix/MixEngine.h"

namespace Quillwater {

// Never destroyed: the feed libraries are never freed and stay reachable
// through it, and detached threads may still mix from it while the process ends.
std::vector<std::shared_ptr<Engine>>& feeds = *new std::vector<std::shared_ptr<Engine>>();

namespace {

const wchar_t* const feedSuffix = L".qwfeed";
// Counts the characters of feedSuffix and must change with it. The size test in loadFeeds is
// strict: "a.qwfeed" (8) passes, a bare ".qwfeed" (7) does not.
constexpr size_t feedSuffixLength = 7;

bool skippedEntry(const std::wstring& name) {
    return name.empty() || name == L"." || name == L".." || name.compare(0, 2, L"._") == 0 ||
           wcscasecmp(name.c_str(), L".Trash") == 0;
}

bool isDirectoryPath(const std::wstring& path) {
    struct stat info {};
    return wcsstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the user's library holds the feed song, by fingerprint or by
// artist, title and length.
bool libraryHas(Engine* library, Song* song) {
    if (library->getSong(nullptr, song->fingerprint, nullptr) != nullptr) return true;
    // Without an artist name only the fingerprint can match, so the song counts as lacking.
    if (song->artist == nullptr || song->artist->name == nullptr) return false;
    return library->getSong(song->artist->name, song->title, song->seconds, nullptr) != nullptr;
}

}  // namespace

int loadFeeds(Engine* library, std::wstring folder) {
    DIR* listing = wcsopendir(folder.c_str());
    if (listing == nullptr) return 0;
    while (dirent* entry = readdir(listing)) {
        wchar_t decoded[NAME_MAX + 1];
        if (!getNextFile(entry, decoded)) continue;
        const std::wstring name = decoded;
        if (skippedEntry(name)) continue;
        const std::wstring path = folder + L"/" + name;
        if (isDirectoryPath(path)) continue;
        if (name.size() > feedSuffixLength && endsWithIgnoreCase(name.c_str(), feedSuffix)) loadFeed(library, path);
    }
    closedir(listing);
    return 0;
}

void loadFeed(Engine* library, std::wstring path) {
    Engine* feed = loadEngine(path.c_str(), true, true, nullptr, nullptr);
    if (feed == nullptr) return;
    for (Song* song : feed->songs) {
        // Such songs stay in the feed, just unmarked. With a null library every other song is
        // marked.
        if (!song->hasData() || song->fingerprint == nullptr) continue;
        if (library == nullptr || !libraryHas(library, song)) song->flags |= songRecommendation;
    }
    feeds.emplace_back(feed);
}

void useFeeds(MixEngine& mix) {
    // Added behind the sources the mix already has: MixEngine::use builds its context on the first
    // source, which is a feed if none came before.
    for (const std::shared_ptr<Engine>& feed : feeds) mix.add(feed);
}

void useFeeds(ProfileMixEngine& mix) {
    for (const std::shared_ptr<Engine>& feed : feeds) mix.add(feed);
}

void importFeed() {}

bool isFeedSong(const Song* song) {
    const auto* owner = static_cast<const Engine*>(song->getCustomField(SongCustomField::engine));
    return owner != nullptr && owner->secondary;
}

}  // namespace Quillwater
