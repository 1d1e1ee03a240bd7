#include "library/distance/PackedMatrix.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "library/distance/DistanceSums.h"

namespace Quillwater::packed {

namespace {

uint16_t brainOf(double value) {
    return toBrainFloat(static_cast<float>(value));
}

// A profile's values as inputs, and |q|^2; false when one is too large or
// too small.
bool profileInputs(const Profile& profile, double& norm) {
    norm = 0;
    for (double value : profile.values) {
        if (!(std::fabs(value) <= largestProfileInput) || !usableMatrixTerm(value)) return false;
        norm += value * value;
    }
    return usableMatrixTerm(norm);
}

}  // namespace

std::shared_ptr<const MatrixChunk> makeMatrixChunk(const PackedChunk& chunk, const std::vector<Profile>& profiles) {
    auto made = std::make_shared<MatrixChunk>();
    const uint32_t rows = chunk.rows;
    for (int d = 0; d < scoredDimensions; ++d) {
        int64_t sum = 0;
        for (uint32_t r = 0; r < rows; ++r) sum += chunk.value(r, d);
        made->centres[d] = rows == 0 ? 0 : static_cast<int32_t>(std::llround(static_cast<double>(sum) / rows));
    }
    std::vector<double> norms(profiles.size());
    for (size_t slot = 0; slot < profiles.size(); ++slot)
        if (!profileInputs(profiles[slot], norms[slot])) return nullptr;
    const double missingNorm = static_cast<double>(missingSongProfileTerm);
    made->largestProfileNorm = missingNorm;
    for (double norm : norms) made->largestProfileNorm = std::max(made->largestProfileNorm, norm);

    const size_t padded = (rows + matrixRowsTogether - 1) / matrixRowsTogether * matrixRowsTogether;
    made->records.resize(padded);
    std::memset(static_cast<void*>(made->records.data()), 0, padded * sizeof(MatrixRecord));
    for (uint32_t r = 0; r < rows; ++r) {
        MatrixRecord& record = made->records[r];
        uint16_t* inputs = record.inputs;
        for (int d = 0; d < scoredDimensions; ++d) {
            const int16_t value = chunk.value(r, d);
            const double centred = static_cast<double>(value) - made->centres[d];
            const size_t at = d < keptValues ? centredAt + static_cast<size_t>(d) : lastCentredAt;
            const size_t squareAt = d < keptValues ? squaredAt + static_cast<size_t>(d) : lastSquaredAt;
            inputs[at] = brainOf(centred);
            inputs[squareAt] = brainOf(centred * centred);
            if (d < keptValues) record.values[d] = value;
        }
        const auto last = static_cast<uint16_t>(chunk.value(r, keptValues));
        inputs[lastValueAt] = last & 0xff;
        inputs[lastValueAt + 1] = last >> 8;
        const uint32_t slot = chunk.profileOf[r];
        if (slot == PackedAnalysis::noProfile) {
            // |q|^2 alone gives the fixed term: the seed's |p|^2 counts
            // only where the row has a profile.
            inputs[profileNormAt] = brainOf(missingNorm);
            continue;
        }
        const double* values = profiles[slot].values;
        for (int j = 0; j < analysisValueCount; ++j) {
            const size_t at = j < 32 ? profileAt + static_cast<size_t>(j) : lastProfileAt + static_cast<size_t>(j - 32);
            inputs[at] = brainOf(values[j]);
        }
        inputs[profileNormAt] = brainOf(norms[slot]);
        inputs[hasProfileAt] = brainOf(1.0);
    }
    return made;
}

namespace {

// The records of the chunks of the last few copies, for as long as the
// chunk and its profiles live: a chunk stays the same from one mix to the
// next until a song in it changes, and its records cost what scoring a
// few hundred seeds over it does.
class MatrixCache {
public:
    std::shared_ptr<const MatrixChunk> of(const std::shared_ptr<const PackedChunk>& chunk,
                                          const std::shared_ptr<const std::vector<Profile>>& profiles) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (++asked % sweepEvery == 0)
                std::erase_if(entries, [](const Entry& entry) {
                    return entry.chunk.expired() || entry.profiles.expired();
                });
            for (const Entry& entry : entries)
                if (same(entry.chunk, chunk) && same(entry.profiles, profiles)) return entry.records;
        }
        // Made without the lock: two mixes may both make it, and one copy stays.
        std::shared_ptr<const MatrixChunk> made = makeMatrixChunk(*chunk, *profiles);
        std::lock_guard<std::mutex> hold(lock);
        entries.push_back(Entry{chunk, profiles, made});
        return made;
    }

private:
    template <typename Weak, typename Shared>
    static bool same(const Weak& weak, const Shared& shared) {
        return !weak.owner_before(shared) && !shared.owner_before(weak);
    }

    // Chunks asked between two sweeps of the entries whose chunk or profiles went.
    static constexpr size_t sweepEvery = 64;
    struct Entry {
        std::weak_ptr<const PackedChunk> chunk;
        std::weak_ptr<const std::vector<Profile>> profiles;
        std::shared_ptr<const MatrixChunk> records;
    };
    std::mutex lock;
    std::vector<Entry> entries;
    size_t asked = 0;
};

MatrixCache& matrixCache() {
    // Never destroyed: a pool thread may still be scoring as the process ends.
    static MatrixCache& cache = *new MatrixCache();
    return cache;
}

}  // namespace

std::shared_ptr<const MatrixChunk> matrixChunk(const std::shared_ptr<const PackedChunk>& chunk,
                                               const std::shared_ptr<const std::vector<Profile>>& profiles) {
    return matrixCache().of(chunk, profiles);
}

}  // namespace Quillwater::packed
