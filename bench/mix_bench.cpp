// Mixing from a large synthetic library: a 20-track mix from one seed (style
// 0 and 20) and from four seeds, a genre mix, and for scale one pass over
// every analysis value of the library.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "SyntheticLibrary.h"
#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"

namespace {

using namespace Quillwater;

constexpr int mixTracks = 20;

// Built once: every benchmark reads the same library. Calibrated, so that
// albums and artists have the profiles that style 20 weighs by.
Engine& library() {
    static std::unique_ptr<Engine> engine = [] {
        auto built = bench::makeSyntheticLibrary();
        calibrate(*built);
        return built;
    }();
    return *engine;
}

std::vector<MusicData*> seedsAt(std::initializer_list<size_t> positions) {
    std::vector<MusicData*> seeds;
    for (size_t position : positions) seeds.push_back(library().songs[position]);
    return seeds;
}

void legacyMix(benchmark::State& state, std::vector<MusicData*> seeds, int style) {
    Engine& engine = library();
    std::srand(1);
    std::vector<Song*> result;
    for (auto _ : state) {
        mix(&engine, seeds, result, nullptr, style, 0, mixTracks, sizeInSongs, false, false, 3, sizeInSongs);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["songs"] = static_cast<double>(engine.songs.size());
    state.counters["tracks"] = static_cast<double>(result.size());
}

void BM_OneSeedStyle0(benchmark::State& state) {
    legacyMix(state, seedsAt({4242}), 0);
}

void BM_OneSeedStyle20(benchmark::State& state) {
    legacyMix(state, seedsAt({4242}), 20);
}

void BM_FourSeedsStyle20(benchmark::State& state) {
    legacyMix(state, seedsAt({4242, 17, 55555, 99001}), 20);
}

void BM_GenreMix(benchmark::State& state) {
    Engine& engine = library();
    std::vector<const Genre*> genres{engine.genres[7]};
    std::srand(1);
    std::vector<Song*> result;
    for (auto _ : state) {
        mix(&engine, genres, result, nullptr, 20, 0, mixTracks, sizeInSongs, false, 3, sizeInSongs);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["tracks"] = static_cast<double>(result.size());
}

// The floor under any mix: touch each of the 35 values of every song once.
void BM_ReferencePassOverAllValues(benchmark::State& state) {
    Engine& engine = library();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Song* song : engine.songs)
            for (int16_t value : song->values) sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["songs"] = static_cast<double>(engine.songs.size());
}

BENCHMARK(BM_OneSeedStyle0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneSeedStyle20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourSeedsStyle20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenreMix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencePassOverAllValues)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
