// What the mix engine's sources share: the scoring of one pass, and the
// sub-mixes of a many-seed mix. Only mix/MixEngine*.cpp and
// mix/ProfileMixEngine.cpp include it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/distance/PackedScoring.h"
#include "library/distance/SongDistance.h"
#include "library/model/EngineListener.h"
#include "mix/DuplicateRelation.h"
#include "mix/MixEngine.h"
#include "mix/MixMerge.h"
#include "mix/MixSeeds.h"
#include "mix/MixSettings.h"
#include "mix/Rejectors.h"

namespace Quillwater {

// Notes a mix that begins to score while this thread holds the lock alone.
void noteScoring();

// Candidates scoring this or more never reach a collector.
constexpr double scoreCutoff = static_cast<double>(mixScoreLimit);
// Most mixes take a few dozen songs of many thousand candidates: the sorted
// front grows in doubling steps, starting here, as the collector asks.
constexpr size_t firstSortedRun = 64;

// Offers the candidates nearest first (offer(candidate) false: refused)
// until the collector refuses one. Equal scores come out in no particular
// order.
template <typename Candidate, typename Offer>
void offerNearestFirst(std::vector<Candidate>& retained, const Offer& offer) {
    size_t sorted = 0;
    auto nearer = [](const Candidate& a, const Candidate& b) { return a.score < b.score; };
    for (size_t i = 0; i < retained.size(); ++i) {
        if (i == sorted) {
            sorted = std::min(retained.size(), std::max(firstSortedRun, 2 * sorted));
            std::partial_sort(retained.begin() + static_cast<std::ptrdiff_t>(i),
                              retained.begin() + static_cast<std::ptrdiff_t>(sorted), retained.end(), nearer);
        }
        if (!offer(retained[i])) break;
    }
}

// Scores every candidate that next() yields; those under the cutoff are
// offered to the collector nearest first, unless the listener cancels on
// the way, which offers none.
template <typename Item, typename Next, typename Distance, typename Collector>
void scoreAndOffer(Next next, Distance& distance, Collector& collector, EngineListener* listener,
                   void* cancelContext) {
    std::vector<Score<Item>> retained;
    while (Item* item = next()) {
        double score = static_cast<double>(distance(item));
        if (score < scoreCutoff) retained.push_back({score, item});
        if (listener != nullptr && listener->isCanceled(cancelContext)) return;
    }
    offerNearestFirst(retained, [&collector](const Score<Item>& kept) { return collector.add(kept.item); });
}

// The rules a mix's collector, and each of its sub-mixes', ends with after
// those of its kind (a recipe's spices, the variety): the artist spacing, no
// song twice, and the seeds kept when the settings keep them.
inline void addSharedRules(SongCollector& collector, const MixSettings& settings, const MixSeeds& seeds) {
    addReject(collector, settings.rejectSize, settings.rejectUnit);
    addDuplicateSongFilter(collector);
    if (settings.keepSeeds) collector.preserved = seeds.songs();
}

// A mix seeded seed by seed: how many seeds, seed i's distance (owned by
// the caller; null leaves the seed out), the rules of each sub-mix's
// collector, and its capacity.
struct MixEngine::SubMixes {
    const GenreFilter* filter;
    size_t count;
    std::function<SongDistance*(size_t)> distanceOf;
    std::function<void(SongCollector&)> setUp;
    int amount;
    int unit;
    // Whether setUp's rules read nothing but their own collector and the
    // library, so that sub-mixes may be made on several threads at once.
    bool rulesStandAlone = false;
};

// The sub-mixes of a many-seed mix, made as the merge draws them.
struct MixEngine::Lists {
    const SubMixes& subMixes;
    SlotDraw& draw;
    // Null when the mix holds the caller's hold throughout.
    Unlocked* gapOrNull;
    // The packed copies; null: song by song, holding the caller's hold.
    std::shared_ptr<const PackedRows> rows;
    // The first seed with a distance, read while the way was chosen.
    size_t first = 0;
    PackedSeed firstTerms;
    std::unique_ptr<SongDistance> firstDistance;
    size_t keeping = 0;
    std::vector<uint8_t> made;
    // Per seed: its sub-mix as rows of the copies (packed), or as songs.
    std::vector<std::vector<uint32_t>> rowsOf;
    std::vector<std::vector<Song*>> songsOf;
    // With the rows, for long sub-mixes: their duplicate rule's relation.
    std::shared_ptr<const DuplicateRelation> duplicates;
    // Sparse, a sub-mix of rows keeps only its length and the rows at the
    // places drawn so far or soon (`wanted`, per seed); drawn at another
    // place later, it is made again. A mix of many long sub-mixes so holds
    // about as many rows as it draws places, not every sub-mix whole.
    bool sparse = false;
    std::vector<uint32_t> lengthOf;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rowsAt;  // place, row; by place
    std::unordered_map<size_t, std::vector<uint32_t>> wanted;        // places, in order

    // Keeps a sub-mix made of rows, in its order.
    void keep(size_t seed, std::vector<uint32_t> made) {
        if (!sparse) {
            rowsOf[seed] = std::move(made);
            return;
        }
        lengthOf[seed] = static_cast<uint32_t>(made.size());
        std::vector<std::pair<uint32_t, uint32_t>>& kept = rowsAt[seed];
        kept.clear();
        auto places = wanted.find(seed);
        if (places != wanted.end())
            for (uint32_t place : places->second)
                if (place < made.size() && (kept.empty() || kept.back().first != place))
                    kept.emplace_back(place, made[place]);
        kept.shrink_to_fit();
    }
    // The row at a place of a sparse sub-mix; false when not kept.
    bool rowAt(size_t seed, size_t place, uint32_t& row) const {
        const auto& kept = rowsAt[seed];
        auto found = std::lower_bound(kept.begin(), kept.end(), std::make_pair(static_cast<uint32_t>(place), uint32_t{0}));
        if (found == kept.end() || found->first != place) return false;
        row = found->second;
        return true;
    }
    size_t length(size_t seed) const {
        if (rows == nullptr) return songsOf[seed].size();
        return sparse ? lengthOf[seed] : rowsOf[seed].size();
    }
    // Under the hold: the song now, null when the library freed it (or, not
    // to happen, its place was not kept).
    Song* at(size_t seed, size_t i) const {
        if (rows == nullptr) return songsOf[seed][i];
        uint32_t row = 0;
        if (!sparse) return rows->findSongAgainOrNull(rowsOf[seed][i]);
        return rowAt(seed, i, row) ? rows->findSongAgainOrNull(row) : nullptr;
    }
};

}  // namespace Quillwater
