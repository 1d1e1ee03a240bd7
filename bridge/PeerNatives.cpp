/*
 * Gathers the libraries the bridge can search, builds song paths, and runs two long library jobs
 * in short lock holds. The song walk goes through readInPieces, while the duplicate search is
 * handed its shared and changing holds as callbacks, each wrapping one step. Both let other
 * threads reach the lock between pieces.
 */
#include "bridge/PeerNatives.h"

#include <algorithm>

#include "bridge/OpenLibraries.h"
#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "library/model/Engine.h"
#include "library/model/PieceRead.h"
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

}  // namespace

void walkSongsInPieces(const Engine& engine, const std::function<void()>& start,
                       const std::function<void(Song*)>& visit) {
    const std::function<Engine*()> find = [&engine] { return const_cast<Engine*>(&engine); };
    const std::function<void()> noHook;
    Quillwater::readInPieces(objectLockSite, find, noHook, true, [&](Quillwater::PieceRead& read) {
        start();
        size_t next = 0;
        return read.pieces([&](Engine& now) {
            const std::vector<Song*>& songs = now.songs;
            // The position outlives each piece, so a piece resumes where the last one stopped.
            // With 1200 songs the pieces cover indexes 0 to 511, 512 to 1023 and 1024 to 1199.
            for (const size_t end = std::min(songs.size(), next + songsPerHold); next < end; ++next)
                visit(songs[next]);
            return next < songs.size();
        });
    });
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

// The song must not be null, but its parts may be: no folder and the name a.mp3 give /a.mp3.
std::wstring fullPathOf(const Song* song) {
    std::wstring path = song->folder != nullptr ? song->folder : L"";
    path += L"/";
    if (song->fileName != nullptr) path += song->fileName;
    return path;
}

}  // namespace bridge
