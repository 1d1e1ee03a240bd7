// Scoring of the built-in song distances over packed analysis values: one
// pass scores every seed at once in double arithmetic and keeps a bounded
// best-first set per seed; the kept songs are then scored again by the
// distance itself, so the order offered is the one the distance gives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "library/distance/AnalysisIndex.h"

namespace Quillwater {

class GenreFilter;
class SongCollector;
class SongDistance;

class PackedRanking {
public:
    // Best-first candidates of one distance.
    struct Entry {
        double score;
        uint32_t source;
        uint32_t row;
        Song* song;
    };

    // True when the distance is one the packed pass reproduces.
    static bool supports(const SongDistance& distance);

    // Asked now and then while scoring; true stops it.
    using Cancel = std::function<bool()>;

    // One ranking per distance (null where not supported), all scored in
    // the same pass over the sources' analysed songs that pass the filter.
    // A cancelled pass gives no rankings at all.
    static std::vector<std::unique_ptr<PackedRanking>> rank(
        const std::vector<std::shared_ptr<const PackedAnalysis>>& sources, const GenreFilter* filter,
        const std::vector<SongDistance*>& distances, const Cancel& cancel = {});

    // Offers the candidates nearest first until the collector refuses one
    // or none is left, scanning again for more when the sure part runs out.
    void offer(SongCollector& collector);

    // The candidates sorted so far, nearest first; the first `sure` of them
    // are certainly the nearest of all.
    const std::vector<Entry>& entries() const { return kept; }
    size_t sureCount() const { return sure; }
    bool isComplete() const { return complete; }

    PackedRanking(const PackedRanking&) = delete;
    PackedRanking& operator=(const PackedRanking&) = delete;
    ~PackedRanking();

private:
    struct Terms;
    PackedRanking(SongDistance& distance, const std::vector<std::shared_ptr<const PackedAnalysis>>& sources,
                  const GenreFilter* filter, size_t limit);

    // False when cancelled.
    static bool scan(std::vector<PackedRanking*>& rankings, const Cancel& cancel);
    // One pass over the songs for a few of them.
    static bool scanPass(PackedRanking* const* rankings, size_t count, const Cancel& cancel);
    // Takes the candidates, unsorted; with overflowed, every song left out
    // scored `bound` or more. Only the nearest are sorted now.
    void settle(std::vector<Entry>& candidates, bool overflowed, double bound);
    // Sorts at least `wanted` more of the candidates onto the kept ones.
    void settleMore(size_t wanted);

    SongDistance& distance;
    std::vector<std::shared_ptr<const PackedAnalysis>> sources;
    const GenreFilter* filter;
    std::unique_ptr<Terms> terms;
    size_t limit;
    std::vector<Entry> pending;  // the candidates; the first `settled` sorted into kept
    size_t settled = 0;
    double leftOut = 0;
    std::vector<Entry> kept;
    size_t sure = 0;
    bool complete = false;
};

}  // namespace Quillwater
