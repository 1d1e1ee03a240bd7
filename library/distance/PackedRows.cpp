/*
 * Turns a supported song distance into plain terms and scores rows of the libraries' analysis
 * copies against them, outside the wide pass. A seed's terms give two scores: the exact one in
 * long double, and a quicker one in double that answers NaN where it cannot serve. The rows object
 * takes a snapshot of each library, numbers their rows in one sequence and maps a row back to its
 * copy, chunk and song. Optional layouts, one row by row and one of profile columns shared between
 * mixes, are made on request, and scoring reads whichever row layout is ready.
 */
#include "library/distance/PackedScoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <typeinfo>

#include "library/distance/CalibrationTable.h"
#include "library/distance/DistanceSums.h"
#include "library/distance/PackedKernels.h"
#include "library/distance/PackedPass.h"
#include "library/distance/SongDistance.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

namespace Quillwater {

using namespace packed;

namespace {

// Weights whose products with a difference of two values stay finite in float.
constexpr double largestWeight = 1e30;

// NaN and both infinities fail the test, so one bad value is enough to refuse the whole array.
bool allFinite(const double* values, int count) {
    for (int d = 0; d < count; ++d)
        if (!std::isfinite(values[d])) return false;
    return true;
}

// The comparison is negated so that a NaN weight is refused too. At the limit, 1e30 times the
// widest 16-bit difference, 65535, is about 6.6e34, still under float's largest value of about
// 3.4e38.
bool singlePrecisionWeights(const double* weights) {
    for (int d = 0; d < scoredDimensions; ++d)
        if (!(std::fabs(weights[d]) <= largestWeight)) return false;
    return true;
}

}  // namespace

// Fills the terms from a distance and returns true, or returns false with the terms untouched when
// the distance cannot be scored this way. Every test comes before the first write, which is what
// keeps a refused call without effect.
bool PackedSeed::of(const SongDistance& distance, PackedSeed& terms) {
    // The exact dynamic type is compared, so a class derived from either of these two is refused:
    // it might score differently.
    const std::type_info& type = typeid(distance);
    const MusicData* seed = nullptr;
    const Profile* seedProfile = nullptr;
    double factor = 0;
    if (type == typeid(BasicSongDistance)) {
        seed = static_cast<const BasicSongDistance&>(distance).seed;
    } else if (type == typeid(DistanceWithProfile)) {
        const auto& weighted = static_cast<const DistanceWithProfile&>(distance);
        seed = weighted.seed;
        seedProfile = weighted.seedProfile;
        factor = weighted.factor;
    }
    // Catches both a distance of another type and a supported one that has no seed.
    if (seed == nullptr) return false;
    // A seed without a profile has the plain acoustic distance.
    const double* weights = seedProfile != nullptr ? seedProfile->values : defaultScale;
    // The profile is checked over all its values, not just the scored dimensions used as weights,
    // because partOf hands the whole profile and the factor to profilePart.
    if (seedProfile != nullptr && !(std::isfinite(factor) && allFinite(seedProfile->values, analysisValueCount)))
        return false;
    if (!singlePrecisionWeights(weights)) return false;
    std::copy(seed->values, seed->values + scoredDimensions, terms.values);
    terms.withProfile = seedProfile != nullptr;
    terms.factor = factor;
    terms.profile = seedProfile != nullptr ? *seedProfile : Profile();
    return true;
}

const double* PackedSeed::weights() const {
    return withProfile ? profile.values : defaultScale;
}

// Gives the profile's share of a score, kept per slot in `parts` when the caller passes a table.
// NaN marks a slot not worked out yet. A table holds good for one seed and one copy only, as slots
// index that copy's own profile list.
long double PackedSeed::partOf(const PackedAnalysis& packed, uint32_t slot, std::vector<long double>* parts) const {
    if (slot == PackedAnalysis::noProfile) return profilePart(profile, nullptr, factor);
    if (parts == nullptr) return profilePart(profile, &(*packed.profiles)[slot], factor);
    if (parts->empty()) parts->assign(packed.profiles->size(), std::numeric_limits<long double>::quiet_NaN());
    long double& part = (*parts)[slot];
    if (std::isnan(part)) part = profilePart(profile, &(*packed.profiles)[slot], factor);
    return part;
}

// `value` is called with a dimension and returns the row's value there, so one body serves both
// the chunks and the row layout. A sum already past the mix limit is returned without the
// profile's part.
template <typename Value>
long double PackedSeed::exactScore(const PackedAnalysis& packed, const Value& value, uint32_t slot,
                                   std::vector<long double>* parts) const {
    long double sum = weightedSquares(values, value, weights());
    if (!withProfile || sum > mixScoreLimit) return sum;
    return sum + partOf(packed, slot, parts);
}

// Returns NaN when only exactScore will do, which settleStep checks for before it falls back.
// Otherwise the result may differ slightly from the exact score, so it must not decide between
// close neighbours.
template <typename Value>
double PackedSeed::nearScore(const PackedAnalysis& packed, const Value& value, uint32_t slot,
                             std::vector<long double>* parts) const {
    // A part worked out afresh per row costs what the exact score does; a
    // negative part could cancel the sum, and its error with it.
    if (withProfile && (parts == nullptr || !(factor >= 0))) return std::numeric_limits<double>::quiet_NaN();
    const double* weight = weights();
    // Positive terms summed in any order stay within the slack; four sums
    // at once do not wait on each other.
    double sums[4] = {0, 0, 0, 0};
    for (int d = 0; d < scoredDimensions; ++d) {
        // The difference of two 16-bit values is exact, as the long double one is.
        const double term = static_cast<double>(static_cast<int>(values[d]) - static_cast<int>(value(d))) * weight[d];
        // Dimensions are dealt out in turn: 0, 4 and 8 add to the first sum, 1, 5 and 9 to the
        // second.
        sums[d % 4] += term * term;
    }
    const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    // Past the cut-off the own score stops early; any score there is scored exactly.
    if (!withProfile || sum > mixScoreLimit) return sum;
    return sum + static_cast<double>(partOf(packed, slot, parts));
}

// `row` counts within this one copy, not across all of them. Chunks before the last are full, so
// division finds the place: were a chunk 1000 rows, row 2300 would be row 300 of chunk 2.
double PackedSeed::nearScore(const PackedAnalysis& packed, uint32_t row, std::vector<long double>* parts) const {
    const PackedChunk& chunk = *packed.chunks[row / PackedChunk::capacity];
    const uint32_t r = row % PackedChunk::capacity;
    return nearScore(packed, [&chunk, r](int d) { return chunk.value(r, d); }, chunk.profileOf[r], parts);
}

double PackedSeed::nearScore(const PackedAnalysis& packed, const RowValues& row, std::vector<long double>* parts) const {
    return nearScore(packed, [&row](int d) { return row.values[d]; }, row.profile, parts);
}

long double PackedSeed::exactScore(const PackedAnalysis& packed, uint32_t row, std::vector<long double>* parts) const {
    const PackedChunk& chunk = *packed.chunks[row / PackedChunk::capacity];
    const uint32_t r = row % PackedChunk::capacity;
    return exactScore(packed, [&chunk, r](int d) { return chunk.value(r, d); }, chunk.profileOf[r], parts);
}

long double PackedSeed::exactScore(const PackedAnalysis& packed, const RowValues& row,
                                   std::vector<long double>* parts) const {
    return exactScore(packed, [&row](int d) { return row.values[d]; }, row.profile, parts);
}

// Takes the snapshots and settles once which rows may be offered. The filter is consulted only
// here, so later changes to what it would accept do not alter `passes`.
PackedRows::PackedRows(const std::vector<Engine*>& of, const GenreFilter* filter) : libraries(of.begin(), of.end()) {
    for (Engine* library : of) {
        // Read before the snapshot: if the library changes between the two, the number kept is the
        // one from before the change, not a newer one than the copy deserves.
        generations.push_back(library->generation.load(std::memory_order_acquire));
        sources.push_back(library->analysisIndex.snapshot(*library));
    }
    uint32_t next = 0;
    for (const auto& copy : sources) {
        // Each copy's first row is the total of those before it: copies of 100, 0 and 50 rows
        // start at 0, 100 and 100.
        firsts.push_back(next);
        next += copy->chunks.empty() ? 0
                                     : static_cast<uint32_t>((copy->chunks.size() - 1) * PackedChunk::capacity +
                                                             copy->chunks.back()->rows);
    }
    passes.reserve(next);
    // Blocks are numbered across the copies, as a pass numbers them.
    size_t nextBlock = 0;
    size_t block = 0;
    for (const auto& copy : sources)
        for (const auto& chunk : copy->chunks)
            for (uint32_t r = 0; r < chunk->rows; ++r) {
                // Every chunk starts a new block at its row 0, so a short block at the end of a
                // chunk still takes a number of its own.
                if (r % blockRows == 0) block = nextBlock++;
                // A row left by a song that went has no song.
                const Song* song = chunk->songs[r];
                passes.push_back(song != nullptr && (filter == nullptr || filter->checkSong(*song)) ? 1 : 0);
                offers += passes.back();
                // Counts the passing rows of the sampled blocks (8, 24, 40 and so on), so the
                // numbering here has to match the pass's.
                if (sampledBlock(block)) samples += passes.back();
            }
}

// upper_bound steps past equal starts, so an empty copy is never chosen. With starts 0, 100 and
// 100, row 99 gives copy 0 and row 100 gives copy 2. The row must be below the total.
size_t PackedRows::sourceOf(uint32_t row) const {
    return static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), row) - firsts.begin()) - 1;
}

Song* PackedRows::songAt(uint32_t row) const {
    const size_t source = sourceOf(row);
    return sources[source]->songAt(row - firsts[source]);
}

// Asks the library for the song by what the copy recorded of it, the pointer, folder, file name
// and generation, instead of following the old pointer. Null means the row is to be passed over,
// as offerSome does.
Song* PackedRows::findSongAgainOrNull(uint32_t row) const {
    const size_t source = sourceOf(row);
    const uint32_t inCopy = row - firsts[source];
    const PackedChunk& chunk = *sources[source]->chunks[inCopy / PackedChunk::capacity];
    const uint32_t r = inCopy % PackedChunk::capacity;
    const HeldSong held{chunk.songs[r], chunk.folders[r], chunk.fileNames[r], generations[source]};
    Song* song = libraries[source]->findSongAgainOrNull(held);
    // Another song at the row's file may have no analysis.
    if (song != held.song && song != nullptr && !song->hasData()) return nullptr;
    return song;
}

// Fetches only the slot that holds the song's pointer, so that a later songAt for the same row
// need not wait for it.
void PackedRows::fetchSongSlot(uint32_t row) const {
    const size_t source = sourceOf(row);
    const uint32_t inCopy = row - firsts[source];
    __builtin_prefetch(&sources[source]->chunks[inCopy / PackedChunk::capacity]->songs[inCopy % PackedChunk::capacity]);
}

// Copies each row's values and profile slot together, so that scoring one row reads one place
// instead of a column per dimension. A second call returns at once.
void PackedRows::layOutByRow() const {
    if (laidOutByRow.load(std::memory_order_acquire)) return;
    byRow.resize(passes.size());
    for (size_t source = 0; source < sources.size(); ++source) {
        const PackedAnalysis& copy = *sources[source];
        // Starts at the copy's first row, so byRow is indexed by the number across all copies,
        // unlike the chunks.
        PackedSeed::RowValues* out = byRow.data() + firsts[source];
        for (const auto& chunk : copy.chunks)
            for (uint32_t r = 0; r < chunk->rows; ++r, ++out) {
                for (int d = 0; d < scoredDimensions; ++d) out->values[d] = chunk->value(r, d);
                out->profile = chunk->profileOf[r];
            }
    }
    // Stored last, with release: a thread that loads the flag with acquire and finds it set also
    // sees every row filled in. Until then readers go on using the chunks.
    laidOutByRow.store(true, std::memory_order_release);
}

void PackedRows::fetchValues(uint32_t row) const {
    if (laidOutByRow.load(std::memory_order_acquire)) {
        const char* first = reinterpret_cast<const char*>(&byRow[row]);
        __builtin_prefetch(first);
        // The last byte is fetched too, as a row's values may run over into another cache line.
        __builtin_prefetch(first + sizeof(PackedSeed::RowValues) - 1);
        return;
    }
    const size_t source = sourceOf(row);
    const uint32_t inCopy = row - firsts[source];
    const PackedChunk& chunk = *sources[source]->chunks[inCopy / PackedChunk::capacity];
    const int16_t* first = &chunk.values[inCopy % PackedChunk::capacity];
    // Values of one dimension lie together in a chunk, so a row's next value is a whole capacity
    // further on and each needs its own fetch.
    for (int d = 0; d < scoredDimensions; ++d) __builtin_prefetch(first + static_cast<size_t>(d) * PackedChunk::capacity);
}

// `parts` holds one table per copy, since slot 3 of one copy and slot 3 of another are different
// profiles. The row layout takes the overall row number, the chunks the number within the copy.
long double PackedRows::exactScore(const PackedSeed& seed, uint32_t row,
                                   std::vector<std::vector<long double>>* parts) const {
    const size_t source = sourceOf(row);
    if (parts != nullptr && parts->size() != sources.size()) parts->resize(sources.size());
    if (laidOutByRow.load(std::memory_order_acquire))
        return seed.exactScore(*sources[source], byRow[row], parts != nullptr ? &(*parts)[source] : nullptr);
    return seed.exactScore(*sources[source], row - firsts[source], parts != nullptr ? &(*parts)[source] : nullptr);
}

double PackedRows::nearScore(const PackedSeed& seed, uint32_t row, std::vector<std::vector<long double>>* parts) const {
    const size_t source = sourceOf(row);
    if (parts != nullptr && parts->size() != sources.size()) parts->resize(sources.size());
    std::vector<long double>* part = parts != nullptr ? &(*parts)[source] : nullptr;
    if (laidOutByRow.load(std::memory_order_acquire)) return seed.nearScore(*sources[source], byRow[row], part);
    return seed.nearScore(*sources[source], row - firsts[source], part);
}

// Makes every table at full size, filled with NaN, so that partOf finds them ready and allocates
// nothing while scoring.
void PackedRows::makeRoomForParts(std::vector<std::vector<long double>>& parts) const {
    parts.resize(sources.size());
    for (size_t source = 0; source < sources.size(); ++source)
        parts[source].assign(sources[source]->profiles->size(), std::numeric_limits<long double>::quiet_NaN());
}

namespace {

// Value d of profile `slot` goes to d * padded + slot. The column length is rounded up to a whole
// group, so with groups of 8, 13 profiles would take 16 places, the last three zero.
std::shared_ptr<const std::vector<double>> layOutColumns(const std::vector<Profile>& profiles) {
    const size_t padded = (profiles.size() + PackedRows::columnGroup - 1) / PackedRows::columnGroup *
                          PackedRows::columnGroup;
    auto laid = std::make_shared<std::vector<double>>(static_cast<size_t>(analysisValueCount) * padded, 0.0);
    for (size_t slot = 0; slot < profiles.size(); ++slot)
        for (int d = 0; d < analysisValueCount; ++d)
            (*laid)[static_cast<size_t>(d) * padded + slot] = profiles[slot].values[d];
    return laid;
}

// The columns of the last few profile lists, for as long as each list
// lives: a copy's profiles stay the same from one mix to the next until
// a profile changes, and laying out thousands of them (in fresh memory)
// costs what scoring a few hundred seeds does.
class ColumnCache {
public:
    std::shared_ptr<const std::vector<double>> of(const std::shared_ptr<const std::vector<Profile>>& profiles) {
        {
            std::lock_guard<std::mutex> hold(lock);
            std::erase_if(entries, [](const Entry& entry) { return entry.profiles.expired(); });
            for (const Entry& entry : entries)
                if (!entry.profiles.owner_before(profiles) && !profiles.owner_before(entry.profiles))
                    return entry.columns;
        }
        // Laid out without the lock: two mixes may both do it, and one copy stays.
        std::shared_ptr<const std::vector<double>> laid = layOutColumns(*profiles);
        std::lock_guard<std::mutex> hold(lock);
        // The oldest entry made goes first, however recently it was used. Whoever already holds
        // its columns keeps them alive through the shared pointer.
        if (entries.size() >= kept) entries.erase(entries.begin());
        entries.push_back(Entry{profiles, laid});
        return laid;
    }

private:
    static constexpr size_t kept = 4;
    struct Entry {
        // Weak, so the cache does not keep a list alive; its entry is dropped at the next lookup
        // after the list goes.
        std::weak_ptr<const std::vector<Profile>> profiles;
        std::shared_ptr<const std::vector<double>> columns;
    };
    std::mutex lock;
    std::vector<Entry> entries;  // oldest first
};

ColumnCache& columnCache() {
    // Never destroyed: a pool thread may still be scoring as the process ends.
    static ColumnCache& cache = *new ColumnCache();
    return cache;
}

}  // namespace

// The first call gets the columns of every copy, in the order of `sources`, so the same index
// serves both; threads arriving meanwhile wait in call_once. The reference lasts as long as this
// object.
const std::vector<double>& PackedRows::profileColumns(size_t source) const {
    std::call_once(columnsMade, [this] {
        for (const auto& copy : sources) columns.push_back(columnCache().of(copy->profiles));
    });
    return *columns[source];
}

}  // namespace Quillwater
