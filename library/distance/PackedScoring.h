// Scoring of the built-in song distances over packed analysis values. What
// a distance reads is copied first (PackedSeed), and which rows a filter
// lets through is asked once (PackedRows), both while the songs may be read;
// the scoring itself then reads nothing but the copies, and needs no lock.
// A pass scores a few seeds together against each block of rows, on every
// core, in single precision, and keeps a bounded best-first set per seed;
// where single precision could order songs otherwise than the distance
// does, the distance's own sum is worked out from the copy, so the order
// offered is the one the distance gives. The wide-vector kernels are in
// PackedKernels, a task of a pass in PackedPass.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ParallelTasks.h"
#include "library/distance/AnalysisIndex.h"

namespace Quillwater {

class Engine;
class GenreFilter;
class Song;
class SongCollector;
class SongDistance;

// A seed's distance as copies of everything it reads.
struct PackedSeed {
    int16_t values[scoredDimensions] = {};
    bool withProfile = false;
    double factor = 0;
    Profile profile;  // the seed profile, with withProfile

    // Per dimension: the seed profile's value, else the default scale.
    const double* weights() const;

    // The distance's terms, when it is one the packed pass reproduces.
    static bool of(const SongDistance& distance, PackedSeed& terms);
    // The distance's own score of a row, from the copy alone. With `parts`
    // (per profile of the copy, NaN while not worked out), the profile part
    // of each profile is worked out once: a long sub-mix scores most rows
    // again, and many rows share a profile.
    long double exactScore(const PackedAnalysis& packed, uint32_t row, std::vector<long double>* parts = nullptr) const;

    // A row's values one after another, and its profile's index: where the
    // exact scores of a long ranking read two cache lines, not one a dimension.
    struct RowValues {
        int16_t values[scoredDimensions];
        uint32_t profile;
    };
    // As above, from the row laid out so; the same score.
    long double exactScore(const PackedAnalysis& packed, const RowValues& row,
                           std::vector<long double>* parts = nullptr) const;

    // The distance's own score as exactScore gives it (rounded to double)
    // within packed::nearRelativeSlack, worked out in double precision at a
    // fraction of its cost; NaN where it is not worked out so (a profile
    // part not kept in `parts`, or a negative factor).
    double nearScore(const PackedAnalysis& packed, uint32_t row, std::vector<long double>* parts) const;
    double nearScore(const PackedAnalysis& packed, const RowValues& row, std::vector<long double>* parts) const;

private:
    template <typename Value>
    long double exactScore(const PackedAnalysis& packed, const Value& value, uint32_t profileSlot,
                           std::vector<long double>* parts) const;
    template <typename Value>
    double nearScore(const PackedAnalysis& packed, const Value& value, uint32_t profileSlot,
                     std::vector<long double>* parts) const;
    // The profile part of a row of that profile, kept in `parts` once worked out.
    long double partOf(const PackedAnalysis& packed, uint32_t profileSlot, std::vector<long double>* parts) const;
};

// The rows a mix scores: the packed copies of its libraries, and which rows
// may be offered (a song that passes the filter).
class QW_EXPORT PackedRows {
public:
    // Under the engine lock: the libraries' copies as they are now, the
    // filter (when given) asked about every row. The libraries outlive the rows.
    PackedRows(const std::vector<Engine*>& libraries, const GenreFilter* filter);

    const std::vector<std::shared_ptr<const PackedAnalysis>>& copies() const { return sources; }
    // Rows numbered across the copies, those of the first copy first.
    uint32_t firstRow(size_t source) const { return firsts[source]; }
    // Whether the row has a song that passes the filter.
    bool offered(uint32_t row) const { return passes[row] != 0; }
    size_t offeredCount() const { return offers; }
    // Rows offered in the blocks a pass samples to estimate its bounds.
    size_t sampledCount() const { return samples; }
    size_t sourceOf(uint32_t row) const;

    // The song as it was when the copy was made: fetched ahead, never read.
    Song* songAt(uint32_t row) const;
    // Under the engine lock: the row's song now, found again by its file
    // when its library freed songs since the copy was made; null when it
    // is gone or no longer analysed (Engine::findSongAgainOrNull).
    Song* findSongAgainOrNull(uint32_t row) const;
    // Starts fetching the row's place in the copy, where songAt() reads.
    void fetchSongSlot(uint32_t row) const;
    // Starts fetching the row's values, where exactScore() reads.
    void fetchValues(uint32_t row) const;
    // With `parts`, per copy: as PackedSeed::exactScore's.
    long double exactScore(const PackedSeed& seed, uint32_t row,
                           std::vector<std::vector<long double>>* parts = nullptr) const;
    // As PackedSeed::nearScore's.
    double nearScore(const PackedSeed& seed, uint32_t row, std::vector<std::vector<long double>>* parts) const;
    // Room for exactScore's `parts`, none worked out yet.
    void makeRoomForParts(std::vector<std::vector<long double>>& parts) const;
    // Lays the values out row by row, for a mix whose rankings go deep:
    // made once, by the thread that asks before passes over the rows start,
    // which exactScore() and fetchValues() read from then on.
    void layOutByRow() const;

    // A copy's profiles' values dimension by dimension, each dimension's
    // padded to a whole number of `columnGroup` slots with zeros: made when
    // a pass of many seeds first asks, and kept with the profiles for the
    // next mixes while they stay as they are.
    static constexpr size_t columnGroup = 32;
    const std::vector<double>& profileColumns(size_t source) const;

private:
    std::vector<std::shared_ptr<const PackedAnalysis>> sources;
    std::vector<const Engine*> libraries;
    std::vector<uint64_t> generations;  // per library, when its copy was taken
    std::vector<uint32_t> firsts;
    std::vector<uint8_t> passes;  // per row
    size_t offers = 0;
    size_t samples = 0;
    mutable std::vector<PackedSeed::RowValues> byRow;  // across the copies, once laid out
    mutable std::atomic<bool> laidOutByRow{false};
    mutable std::once_flag columnsMade;
    mutable std::vector<std::shared_ptr<const std::vector<double>>> columns;  // per copy
};

// Cores a pass spreads over: 0 (at start) every core the process may use.
void setScoringThreads(size_t threads);
size_t scoringThreads();

class QW_EXPORT PackedRanking {
public:
    // A candidate of one seed: its score and its row (numbered across the
    // copies) in one key, so that candidates order nearest first, then by row.
    struct Entry {
        uint64_t key;

        static Entry of(float score, uint32_t row) {
            // Scores are never below 0; a non-negative float's bits order as it does.
            uint32_t bits = 0;
            static_assert(sizeof bits == sizeof score);
            if (score > 0) __builtin_memcpy(&bits, &score, sizeof bits);
            return Entry{static_cast<uint64_t>(bits) << 32 | row};
        }
        float score() const {
            const auto bits = static_cast<uint32_t>(key >> 32);
            float score = 0;
            __builtin_memcpy(&score, &bits, sizeof score);
            return score;
        }
        uint32_t row() const { return static_cast<uint32_t>(key); }
        bool operator<(const Entry& other) const { return key < other.key; }
    };

    // True when the distance is one the packed pass reproduces.
    static bool supports(const SongDistance& distance);

    // Asked now and then while scoring, on the calling thread only; true stops it.
    using Cancel = std::function<bool()>;

    // One ranking per seed, scored over the rows offered. Needs no lock. A
    // cancelled pass gives no rankings at all.
    static std::vector<std::unique_ptr<PackedRanking>> rank(const std::shared_ptr<const PackedRows>& rows,
                                                            const std::vector<const PackedSeed*>& seeds,
                                                            const Cancel& cancel = {});

    // A pass begun on the pool's threads while the caller goes on.
    class Started;
    // Needs no lock; what it reads of the seeds is copied before it returns.
    // With `tasksAsFor`, its seeds are shared into tasks as a pass of that
    // many would share them: a small pass beside others keeps tasks of as
    // many seeds, each reading the rows once for all of them. With
    // `keeping`, each seed keeps that many candidates in its pass rather
    // than the default (defaultKept). With `ordering`, each seed's nearest
    // that many candidates are put in the order offered in its pass: a long
    // offer then does not score them again while it holds the lock. Making
    // each ranking's room asks `cancel`: once it says so, the pass starts no
    // task and gives no rankings.
    static std::unique_ptr<Started> start(const std::shared_ptr<const PackedRows>& rows,
                                          const std::vector<const PackedSeed*>& seeds, size_t tasksAsFor = 0,
                                          size_t keeping = 0, size_t ordering = 0, const Cancel& cancel = {});
    // Candidates a seed keeps in its first pass when not told otherwise.
    static size_t defaultKept(const PackedSeed& seed);
    // The candidates kept per pass now: more than at first once offering
    // ran past the sure ones and scored again.
    size_t keptPerPass() const { return limit; }

    // A song offered, and the row it came from.
    struct Offered {
        Song* song;
        uint32_t row;
    };
    class TakenRows;
    // Under the engine lock: offers the candidates' songs nearest first
    // until the collector refuses one or none is left, scanning again for
    // more when the sure part runs out. Rows whose song is gone are left
    // out. The rows of the songs the collector takes are noted in `taken`
    // when given.
    void offer(SongCollector& collector, TakenRows* taken = nullptr);
    // As offer(), looking at no more than `most` candidates, from where the
    // last call stopped (the first: from the nearest); true once done. A
    // long offer so gives up the lock between calls, its collector kept.
    bool offerSome(SongCollector& collector, TakenRows* taken, size_t most);
    // The next offerSome() starts again from the nearest.
    void offerFromStart() { nextOffered = 0; }

    PackedRanking(const PackedRanking&) = delete;
    PackedRanking& operator=(const PackedRanking&) = delete;
    ~PackedRanking();

private:
    PackedRanking(std::shared_ptr<const PackedRows> rows, const PackedSeed& seed, size_t keeping = 0,
                  size_t ordering = 0);

    // False when cancelled.
    static bool scan(std::vector<PackedRanking*>& rankings, const Cancel& cancel);
    // Scores one task's share of the rankings.
    static void scanTask(PackedRanking* const* rankings, size_t count, size_t perTask, size_t task,
                         const Cancel* cancel, std::atomic<bool>& stopped);
    // Takes the candidates, unsorted; with overflowed, every song left out
    // scored `bound` or more. Only the nearest are sorted now.
    void settle(std::vector<Entry>& candidates, bool overflowed, double bound);
    // Sorts at least `wanted` more of the candidates onto the kept ones.
    void settleMore(size_t wanted);
    // One step of it, sorting at most `most` unless a run of nearly equal
    // scores ends later; may settle none when it cuts one.
    void settleStep(size_t wanted, size_t most);
    // A candidate of a run of nearly equal scores, scored exactly or near.
    struct Scored {
        double score;
        Entry entry;
        bool near;
        bool operator<(const Scored& other) const {
            if (score != other.score) return score < other.score;
            return entry < other.entry;
        }
    };
    // Scores exactly those of the sorted run whose near score cannot tell
    // their place, or which side of the cut-off or of `past` they lie, and
    // puts them in place: the run is then as if every one were exact.
    void settleNearScores(std::vector<Scored>& run, double past, std::vector<std::vector<long double>>* parts) const;
    // Starts fetching what offering kept[at] will read, in two steps: its
    // place in the copy first, its song (with `songs`) once that place is in.
    void fetchAhead(size_t at, bool songs) const;
    void fetchSong(size_t at) const;

    friend class PackedPass;

    std::shared_ptr<const PackedRows> rows;
    PackedSeed seed;
    std::vector<std::vector<long double>> profileParts;  // per copy, as exactScore asks
    size_t limit;
    size_t orderedInPass;
    std::vector<Entry> pending;  // the candidates; the first `settled` sorted into kept
    size_t settled = 0;
    double leftOut = 0;
    // The candidates sorted so far, nearest first; the first `sure` of them
    // are certainly the nearest of all.
    std::vector<Entry> kept;
    size_t sure = 0;
    bool complete = false;
    size_t nextOffered = 0;  // in kept
};

class PackedRanking::Started {
public:
    // The rankings once every task has run, tasks no helper took yet run on
    // the calling thread, which asks `cancel` meanwhile; none when cancelled.
    std::vector<std::unique_ptr<PackedRanking>> finish(const Cancel& cancel = {});
    // Stops the tasks and waits for those running.
    ~Started();

    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

private:
    friend class PackedRanking;
    Started() = default;

    std::vector<std::unique_ptr<PackedRanking>> rankings;
    std::vector<PackedRanking*> scanned;
    std::atomic<bool> stopped{false};
    // While finish() waits: its thread and what it asks.
    std::atomic<std::thread::id> caller{};
    std::atomic<const Cancel*> cancel{nullptr};
    std::unique_ptr<StartedTasks> tasks;  // last: ends first
};

// The rows of the songs a collector takes, in its order, noted as the songs
// of packed rows are offered to it: most are taken as offered, the others
// after waiting among its deferred songs. Offering with their row also
// tells the collector's rules the row (SongCollector::offeredRow).
class PackedRanking::TakenRows {
public:
    // Offers the row's song; answers as SongCollector::add.
    bool offer(SongCollector& collector, Song* song, uint32_t row);
    // Forgets every row, for a collector starting again.
    void clear();

    std::vector<uint32_t> rows;

private:
    // The songs the collector deferred, with their rows.
    std::vector<Offered> deferred;
};

}  // namespace Quillwater
