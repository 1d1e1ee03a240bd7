#include "library/distance/PackedScoring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
// Candidates sorted at first; a mix that needs more sorts as many again.
constexpr size_t firstSettled = 256;
// Rows scored together, between two questions whether the mix was cancelled.
constexpr size_t blockRows = 1024;
static_assert(PackedChunk::capacity % blockRows == 0);
// Seeds scored in one pass: their scores of a block and their seed terms
// stay in the processor's caches, where thousands of seeds at once would not.
constexpr size_t seedsPerPass = 32;
// The profile term of a song whose album and artist have no profile.
constexpr long double missingSongProfileTerm = 196;

bool nearerFirst(const PackedRanking::Entry& a, const PackedRanking::Entry& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.source != b.source) return a.source < b.source;
    return a.row < b.row;
}

bool allFinite(const double* values, int count) {
    for (int d = 0; d < count; ++d)
        if (!std::isfinite(values[d])) return false;
    return true;
}

// One seed's values and weights, as doubles.
struct SeedTerms {
    alignas(32) double seed[packedStride];
    alignas(32) double weight[packedStride];
};

// Four doubles side by side, and the four values of a packed row they come from.
using Lane = double __attribute__((vector_size(32)));
using PackedLane = int16_t __attribute__((vector_size(8)));
constexpr int lanesPerRow = packedStride / 4;

// The machine this runs on may have wider vectors than the build assumes:
// the scoring loop is compiled twice and picked while the program loads.
// Sanitizer builds keep one copy: the picking runs before their run-time
// is ready and would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define QW_SCORING_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QW_SCORING_CLONES
#endif

// The acoustic part of every seed's score for `rows` packed rows: the score
// of seed k and row r goes to scores[k * blockRows + r]. No branch and no
// call, so the compiler keeps it in vector registers.
QW_SCORING_CLONES
void scoreBlock(const int16_t* values, size_t rows, const SeedTerms* seeds, size_t count, double* scores) {
    for (size_t r = 0; r < rows; ++r) {
        const int16_t* v = values + r * packedStride;
        Lane row[lanesPerRow];
        for (int c = 0; c < lanesPerRow; ++c) {
            PackedLane packed;
            std::memcpy(&packed, v + 4 * c, sizeof packed);
            row[c] = __builtin_convertvector(packed, Lane);
        }
        for (size_t k = 0; k < count; ++k) {
            Lane sum = {0, 0, 0, 0};
            for (int c = 0; c < lanesPerRow; ++c) {
                Lane seed;
                Lane weight;
                std::memcpy(&seed, seeds[k].seed + 4 * c, sizeof seed);
                std::memcpy(&weight, seeds[k].weight + 4 * c, sizeof weight);
                Lane term = (seed - row[c]) * weight;
                sum += term * term;
            }
            scores[k * blockRows + r] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
    }
}

// The best-first candidates of one seed while scoring: everything under the
// bound is appended, and when twice the limit piled up only the nearest
// `limit` stay, the worst of them the new bound. Cheaper than a heap, where
// every candidate under the bound costs a sift.
struct Selection {
    std::vector<PackedRanking::Entry> candidates;
    size_t limit = 0;
    double bound = scoreCutoff * (1 + relativeSlack);
    bool overflowed = false;

    void add(const PackedRanking::Entry& entry) {
        candidates.push_back(entry);
        if (candidates.size() >= 2 * limit) shrink();
    }
    void shrink() {
        if (candidates.size() <= limit) return;
        std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(limit - 1), candidates.end(), nearerFirst);
        bound = candidates[limit - 1].score;
        candidates.resize(limit);
        overflowed = true;
    }
};

}  // namespace

struct PackedRanking::Terms {
    SeedTerms acoustic = {};  // weights 0 past the scored dimensions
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
        terms->acoustic.seed[d] = seed->values[d];
        terms->acoustic.weight[d] = seedProfile != nullptr ? seedProfile->values[d] : defaultScale[d];
    }
    if (seedProfile == nullptr) return;
    terms->withProfile = true;
    this->limit = std::max(limit, firstLimitWithProfile);
    for (const auto& source : sources) {
        std::vector<double> parts;
        parts.reserve(source->profiles->size() + 1);
        // Double is close enough here: the kept songs are scored again exactly.
        for (const Profile& profile : *source->profiles) {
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
        // The constructor is private to rank(), where make_unique cannot reach it.
        rankings.emplace_back(new PackedRanking(*distance, sources, filter, firstLimit));
        scanned.push_back(rankings.back().get());
    }
    if (!scanned.empty() && !scan(scanned, cancel))
        for (auto& ranking : rankings) ranking.reset();
    return rankings;
}

bool PackedRanking::scan(std::vector<PackedRanking*>& rankings, const Cancel& cancel) {
    for (size_t first = 0; first < rankings.size(); first += seedsPerPass) {
        const size_t count = std::min(seedsPerPass, rankings.size() - first);
        if (!scanPass(rankings.data() + first, count, cancel)) return false;
    }
    return true;
}

bool PackedRanking::scanPass(PackedRanking* const* rankings, size_t count, const Cancel& cancel) {
    const GenreFilter* filter = rankings[0]->filter;
    const auto& sources = rankings[0]->sources;
    size_t rowsInAll = 0;
    for (const auto& source : sources)
        for (const auto& chunk : source->chunks) rowsInAll += chunk->rows;
    std::vector<SeedTerms> seeds(count);
    std::vector<Selection> selections(count);
    for (size_t k = 0; k < count; ++k) {
        seeds[k] = rankings[k]->terms->acoustic;
        selections[k].limit = rankings[k]->limit;
        selections[k].candidates.reserve(std::min(2 * rankings[k]->limit, rowsInAll));
    }
    std::vector<double> scores(count * blockRows);
    int8_t passes[blockRows];

    for (uint32_t source = 0; source < sources.size(); ++source) {
        const PackedAnalysis& packed = *sources[source];
        const uint32_t missing = static_cast<uint32_t>(packed.profiles->size());
        for (size_t c = 0; c < packed.chunks.size(); ++c) {
            const PackedChunk& chunk = *packed.chunks[c];
            const auto chunkStart = static_cast<uint32_t>(c * PackedChunk::capacity);
            for (size_t first = 0; first < chunk.rows; first += blockRows) {
                const size_t block = std::min<size_t>(blockRows, chunk.rows - first);
                scoreBlock(chunk.values + first * packedStride, block, seeds.data(), count, scores.data());
                std::fill(passes, passes + block, int8_t{-1});  // the filter is asked once per song, when needed
                for (size_t k = 0; k < count; ++k) {
                    Selection& selection = selections[k];
                    double* score = scores.data() + k * blockRows;
                    if (rankings[k]->terms->withProfile) {
                        const double* parts = rankings[k]->terms->profilePart[source].data();
                        const uint32_t* profileOf = chunk.profileOf + first;
                        for (size_t r = 0; r < block; ++r)
                            score[r] += parts[profileOf[r] == PackedAnalysis::noProfile ? missing : profileOf[r]];
                    }
                    for (size_t r = 0; r < block; ++r) {
                        if (!(score[r] < selection.bound)) continue;
                        Song* song = chunk.songs[first + r];
                        // A row left by a song that went has no song.
                        if (passes[r] < 0)
                            passes[r] = song != nullptr && (filter == nullptr || filter->checkSong(*song)) ? 1 : 0;
                        if (passes[r] == 0) continue;
                        selection.add({score[r], source, chunkStart + static_cast<uint32_t>(first + r), song});
                    }
                }
                if (cancel && cancel()) return false;
            }
        }
    }
    for (size_t k = 0; k < count; ++k) {
        rankings[k]->settle(selections[k].candidates, selections[k].overflowed, selections[k].bound);
    }
    return true;
}

void PackedRanking::settle(std::vector<Entry>& candidates, bool overflowed, double bound) {
    pending.swap(candidates);
    settled = 0;
    kept.clear();
    sure = 0;
    complete = !overflowed;
    // Every song left out scored the bound or more.
    leftOut = overflowed ? bound * (1 - relativeSlack) : 0;
    settleMore(firstSettled);
}

void PackedRanking::settleMore(size_t wanted) {
    // The nearest `wanted` of the candidates not settled yet are sorted; more
    // when a run of nearly equal scores would be cut in two.
    const auto begin = pending.begin();
    const size_t count = pending.size();
    size_t end = std::min(count, settled + wanted);
    for (;;) {
        if (end < count)
            std::nth_element(begin + static_cast<std::ptrdiff_t>(settled), begin + static_cast<std::ptrdiff_t>(end),
                             pending.end(), nearerFirst);
        std::sort(begin + static_cast<std::ptrdiff_t>(settled), begin + static_cast<std::ptrdiff_t>(end), nearerFirst);
        if (end == count || end == settled ||
            pending[end].score > pending[end - 1].score * (1 + 2 * relativeSlack))
            break;
        end = std::min(count, end + (end - settled));
    }

    // Double scores further apart than the slack are in the distance's own
    // order; only runs of nearly equal ones, and those near the cut-off, are
    // scored again by the distance itself.
    const double nearCutoff = scoreCutoff * (1 - relativeSlack);
    std::vector<std::pair<double, Entry>> run;
    auto flush = [&] {
        if (run.size() > 1)
            std::sort(run.begin(), run.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first < b.first;
                return nearerFirst(a.second, b.second);
            });
        for (auto& [exact, entry] : run)
            if (exact < scoreCutoff) kept.push_back(entry);
        run.clear();
    };
    for (size_t i = settled; i < end; ++i) {
        const Entry& entry = pending[i];
        const bool joinsRun = i > settled && entry.score <= pending[i - 1].score * (1 + 2 * relativeSlack);
        const bool nextJoins = i + 1 < end && pending[i + 1].score <= entry.score * (1 + 2 * relativeSlack);
        if (!joinsRun) flush();
        if (joinsRun || nextJoins || entry.score >= nearCutoff)
            run.emplace_back(static_cast<double>(distance(entry.song)), entry);
        else
            run.emplace_back(entry.score, entry);
    }
    flush();
    settled = end;
    if (complete) {
        sure = kept.size();
        return;
    }
    while (sure < kept.size() && kept[sure].score * (1 + relativeSlack) < leftOut) ++sure;
}

void PackedRanking::offer(SongCollector& collector) {
    size_t next = 0;
    for (;;) {
        if (next >= sure) {
            // Sorted so far and certain: the next candidates may be too.
            if (sure == kept.size() && settled < pending.size()) {
                settleMore(std::max(kept.size(), firstSettled));
                continue;
            }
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
