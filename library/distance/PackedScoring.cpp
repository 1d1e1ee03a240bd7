#include "library/distance/PackedScoring.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "library/distance/CalibrationTable.h"
#include "library/distance/SongCollector.h"
#include "library/distance/SongDistance.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

// Candidates scoring this or more never reach a collector.
constexpr double scoreCutoff = static_cast<double>(mixScoreLimit);
// The double pass differs from the distance's own long double sum by far
// less than this, relative to the score (every term is positive).
constexpr double relativeSlack = 1e-12;
// Kept per seed in the first pass; a collector that refuses many asks again
// with this many times more. A profile puts whole albums and artists next
// to each other, so the collector's artist rules refuse more of them.
constexpr size_t firstLimit = 1024;
constexpr size_t firstLimitWithProfile = 4096;
constexpr size_t limitGrowth = 8;
// Rows scored between two questions whether the mix was cancelled.
constexpr size_t cancelCheckRows = 1024;
// The profile term of a song whose album and artist have no profile.
constexpr long double missingSongProfileTerm = 196;

bool heapLess(const PackedRanking::Entry& a, const PackedRanking::Entry& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.source != b.source) return a.source < b.source;
    return a.row < b.row;
}

bool allFinite(const double* values, int count) {
    for (int d = 0; d < count; ++d)
        if (!std::isfinite(values[d])) return false;
    return true;
}

}  // namespace

struct PackedRanking::Terms {
    double seed[packedStride] = {};
    double weight[packedStride] = {};  // 0 past the scored dimensions
    bool withProfile = false;
    // Per source: the profile part of every distinct profile, then that of
    // songs without one.
    std::vector<std::vector<double>> profilePart;
};

PackedRanking::~PackedRanking() = default;

bool PackedRanking::supports(const SongDistance& distance) {
    const std::type_info& type = typeid(distance);
    if (type == typeid(BasicSongDistance)) {
        return static_cast<const BasicSongDistance&>(distance).seed != nullptr;
    }
    if (type == typeid(DistanceWithProfile)) {
        const auto& weighted = static_cast<const DistanceWithProfile&>(distance);
        if (weighted.seed == nullptr) return false;
        if (weighted.seedProfile == nullptr) return true;
        return std::isfinite(weighted.factor) &&
               allFinite(weighted.seedProfile->values, analysisValueCount);
    }
    return false;
}

PackedRanking::PackedRanking(SongDistance& distance, const std::vector<std::shared_ptr<const PackedAnalysis>>& sources,
                             const GenreFilter* filter, size_t limit)
    : distance(distance), sources(sources), filter(filter), terms(std::make_unique<Terms>()), limit(limit) {
    const MusicData* seed = nullptr;
    const Profile* seedProfile = nullptr;
    double factor = 0;
    if (typeid(distance) == typeid(BasicSongDistance)) {
        seed = static_cast<const BasicSongDistance&>(distance).seed;
    } else {
        const auto& weighted = static_cast<const DistanceWithProfile&>(distance);
        seed = weighted.seed;
        seedProfile = weighted.seedProfile;
        factor = weighted.factor;
    }
    for (int d = 0; d < scoredDimensions; ++d) {
        terms->seed[d] = seed->values[d];
        terms->weight[d] = seedProfile != nullptr ? seedProfile->values[d] : defaultScale[d];
    }
    if (seedProfile == nullptr) return;
    terms->withProfile = true;
    this->limit = std::max(limit, firstLimitWithProfile);
    for (const auto& source : sources) {
        std::vector<double> parts;
        parts.reserve(source->profiles.size() + 1);
        // Double is close enough here: the kept songs are scored again exactly.
        for (const Profile& profile : source->profiles) {
            double sum = 0;
            for (int d = 0; d < analysisValueCount; ++d) {
                double difference = seedProfile->values[d] - profile.values[d];
                sum += difference * difference;
            }
            parts.push_back(sum * factor);
        }
        parts.push_back(static_cast<double>(missingSongProfileTerm * factor));
        terms->profilePart.push_back(std::move(parts));
    }
}

std::vector<std::unique_ptr<PackedRanking>> PackedRanking::rank(
    const std::vector<std::shared_ptr<const PackedAnalysis>>& sources, const GenreFilter* filter,
    const std::vector<SongDistance*>& distances, const Cancel& cancel) {
    std::vector<std::unique_ptr<PackedRanking>> rankings;
    std::vector<PackedRanking*> scanned;
    for (SongDistance* distance : distances) {
        if (distance == nullptr || !supports(*distance)) {
            rankings.emplace_back();
            continue;
        }
        rankings.emplace_back(new PackedRanking(*distance, sources, filter, firstLimit));
        scanned.push_back(rankings.back().get());
    }
    if (!scanned.empty() && !scan(scanned, cancel))
        for (auto& ranking : rankings) ranking.reset();
    return rankings;
}

bool PackedRanking::scan(std::vector<PackedRanking*>& rankings, const Cancel& cancel) {
    const size_t count = rankings.size();
    std::vector<std::vector<Entry>> heaps(count);
    std::vector<double> bounds(count, scoreCutoff * (1 + relativeSlack));
    std::vector<bool> overflowed(count, false);
    const GenreFilter* filter = rankings.front()->filter;
    const auto& sources = rankings.front()->sources;
    std::vector<const double*> parts(count);

    for (uint32_t source = 0; source < sources.size(); ++source) {
        const PackedAnalysis& packed = *sources[source];
        const size_t rows = packed.songs.size();
        const int16_t* values = packed.values.data();
        const uint32_t* profileOf = packed.profileOf.data();
        const uint32_t missing = static_cast<uint32_t>(packed.profiles.size());
        for (size_t k = 0; k < count; ++k)
            parts[k] = rankings[k]->terms->withProfile ? rankings[k]->terms->profilePart[source].data() : nullptr;

        for (size_t row = 0; row < rows; ++row) {
            if (cancel && row % cancelCheckRows == cancelCheckRows - 1 && cancel()) return false;
            const int16_t* v = values + row * packedStride;
            int passes = -1;  // the filter is asked once per song, and only when needed
            for (size_t k = 0; k < count; ++k) {
                const Terms& t = *rankings[k]->terms;
                // Four sums side by side: no long chain of dependent additions.
                double lane[4] = {0, 0, 0, 0};
                for (int d = 0; d < packedStride; d += 4)
                    for (int l = 0; l < 4; ++l) {
                        double term = (t.seed[d + l] - v[d + l]) * t.weight[d + l];
                        lane[l] += term * term;
                    }
                double sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
                if (parts[k] != nullptr) {
                    uint32_t profile = profileOf[row];
                    sum += parts[k][profile == PackedAnalysis::noProfile ? missing : profile];
                }
                if (!(sum < bounds[k])) continue;
                if (passes < 0) passes = filter == nullptr || filter->checkSong(*packed.songs[row]) ? 1 : 0;
                if (passes == 0) break;
                std::vector<Entry>& heap = heaps[k];
                heap.push_back({sum, source, static_cast<uint32_t>(row), packed.songs[row]});
                std::push_heap(heap.begin(), heap.end(), heapLess);
                if (heap.size() > rankings[k]->limit) {
                    std::pop_heap(heap.begin(), heap.end(), heapLess);
                    heap.pop_back();
                    overflowed[k] = true;
                }
                if (heap.size() == rankings[k]->limit) bounds[k] = heap.front().score;
            }
        }
    }
    if (cancel && cancel()) return false;
    for (size_t k = 0; k < count; ++k) rankings[k]->settle(heaps[k], overflowed[k]);
    return true;
}

void PackedRanking::settle(std::vector<Entry>& heap, bool overflowed) {
    // The largest double score kept bounds every song left out.
    const double leftOut = overflowed && !heap.empty() ? heap.front().score * (1 - relativeSlack) : 0;
    std::sort(heap.begin(), heap.end(), heapLess);
    kept.clear();
    // Double scores further apart than the slack are in the distance's own
    // order; only runs of nearly equal ones, and those near the cut-off, are
    // scored again by the distance itself.
    const double nearCutoff = scoreCutoff * (1 - relativeSlack);
    std::vector<std::pair<double, Entry>> run;
    auto flush = [&] {
        if (run.size() > 1)
            std::sort(run.begin(), run.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first < b.first;
                return heapLess(a.second, b.second);
            });
        for (auto& [exact, entry] : run)
            if (exact < scoreCutoff) kept.push_back(entry);
        run.clear();
    };
    for (size_t i = 0; i < heap.size(); ++i) {
        const Entry& entry = heap[i];
        const bool joinsRun = i > 0 && entry.score <= heap[i - 1].score * (1 + 2 * relativeSlack);
        const bool nextJoins = i + 1 < heap.size() && heap[i + 1].score <= entry.score * (1 + 2 * relativeSlack);
        if (!joinsRun) flush();
        if (joinsRun || nextJoins || entry.score >= nearCutoff)
            run.emplace_back(static_cast<double>(distance(entry.song)), entry);
        else
            run.emplace_back(entry.score, entry);
    }
    flush();
    complete = !overflowed;
    if (complete) {
        sure = kept.size();
        return;
    }
    sure = 0;
    while (sure < kept.size() && kept[sure].score * (1 + relativeSlack) < leftOut) ++sure;
}

void PackedRanking::offer(SongCollector& collector) {
    size_t next = 0;
    for (;;) {
        if (next >= sure) {
            if (complete) return;
            // The rest is not certain yet: keep more and score again.
            limit *= limitGrowth;
            std::vector<PackedRanking*> again{this};
            scan(again, {});
            continue;
        }
        if (!collector.add(kept[next++].song)) return;
    }
}

}  // namespace Quillwater
