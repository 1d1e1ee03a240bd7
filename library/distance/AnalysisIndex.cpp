#include "library/distance/AnalysisIndex.h"

#include <unordered_map>

#include "library/model/Engine.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

std::atomic<uint64_t> generation{1};

bool sameSongs(const PackedAnalysis& packed, const std::vector<Song*>& songs) {
    if (packed.allSongs.size() != songs.size()) return false;
    for (size_t i = 0; i < songs.size(); ++i)
        if (packed.allSongs[i] != songs[i]) return false;
    return true;
}

std::shared_ptr<const PackedAnalysis> build(const Engine& engine, uint64_t stamp) {
    auto packed = std::make_shared<PackedAnalysis>();
    packed->generation = stamp;
    packed->allSongs.assign(engine.songs.begin(), engine.songs.end());
    packed->songs.reserve(engine.songs.size());
    packed->values.reserve(engine.songs.size() * packedStride);
    packed->profileOf.reserve(engine.songs.size());
    std::unordered_map<const Profile*, uint32_t> seen;
    for (Song* song : engine.songs) {
        if (song == nullptr || !song->hasData()) continue;
        packed->songs.push_back(song);
        packed->values.insert(packed->values.end(), song->values, song->values + scoredDimensions);
        packed->values.insert(packed->values.end(), packedStride - scoredDimensions, 0);
        const Profile* profile = song->getProfile();
        uint32_t slot = PackedAnalysis::noProfile;
        if (profile != nullptr) {
            auto [at, added] = seen.try_emplace(profile, static_cast<uint32_t>(packed->profiles.size()));
            if (added) packed->profiles.push_back(*profile);
            slot = at->second;
        }
        packed->profileOf.push_back(slot);
        packed->genreOf.push_back(song->genre);
    }
    return packed;
}

}  // namespace

void noteAnalysisChange() {
    generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t analysisGeneration() {
    return generation.load(std::memory_order_acquire);
}

std::shared_ptr<const PackedAnalysis> AnalysisIndex::snapshot(const Engine& engine) {
    // Concurrent mixes check the copy side by side; only a rebuild is done
    // by one of them at a time.
    std::shared_ptr<const PackedAnalysis> seen;
    {
        std::lock_guard<std::mutex> guard(building);
        seen = current;
    }
    const uint64_t stamp = analysisGeneration();
    if (seen != nullptr && seen->generation == stamp && sameSongs(*seen, engine.songs)) return seen;
    std::lock_guard<std::mutex> guard(building);
    if (current == nullptr || current->generation != stamp || !sameSongs(*current, engine.songs))
        current = build(engine, stamp);
    return current;
}

}  // namespace Quillwater
