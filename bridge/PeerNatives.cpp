#include "bridge/PeerNatives.h"

#include <optional>

#include "bridge/OpenLibraries.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "library/model/Engine.h"
#include "library/scan/Duplicates.h"
#include "library/model/Song.h"

using namespace Quillwater;

namespace bridge {

std::vector<Engine*> knownLibraries() {
    std::vector<Engine*> known = openEngines();
    for (const DeviceThunk* device : thunks)
        if (device != nullptr && device->engine != nullptr) known.push_back(device->engine);
    return known;
}

namespace {

constexpr size_t songsPerHold = 512;
constexpr int startsInPieces = 3;

}  // namespace

void walkSongsInPieces(const Engine& engine, const std::function<void()>& start,
                       const std::function<void(Song*)>& visit) {
    std::vector<Song*> songs;
    for (int starts = 1;; ++starts) {
        start();
        const bool oneHold = starts > startsInPieces;
        std::optional<SharedLockOn> hold(std::in_place, engineLock(), objectLockSite);
        songs.assign(engine.songs.begin(), engine.songs.end());
        const uint64_t generation = engine.generation.load();
        bool freed = false;
        for (size_t at = 0; at < songs.size() && !freed; ++at) {
            if (!oneHold && at > 0 && at % songsPerHold == 0) {
                hold.reset();
                hold.emplace(engineLock(), objectLockSite);
                freed = engine.generation.load() != generation;
                if (freed) break;
            }
            visit(songs[at]);
        }
        if (!freed) return;
    }
}

std::vector<HeldSong> duplicatesInPieces(Engine& engine, void* ctx, const std::function<void()>& betweenHolds) {
    return DuplicateSearch(engine).inShortHolds(
        ctx,
        [](const std::function<void()>& step) {
            ReadHold hold;
            step();
        },
        [](const std::function<void()>& step) {
            ChangeHold hold;
            step();
        },
        betweenHolds);
}

std::wstring fullPathOf(const Song* song) {
    std::wstring path = song->folder != nullptr ? song->folder : L"";
    path += L"/";
    if (song->fileName != nullptr) path += song->fileName;
    return path;
}

}  // namespace bridge
