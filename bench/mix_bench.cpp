// Mixing from a large synthetic library: a 20-track mix from one seed (style
// 0 and 20), from four seeds and a genre mix, each beside its floor: a plain
// loop over the same 100,000 x 33 16-bit values that works out one weighted
// squared distance per song (per seed for the four-seed and genre mixes).
//
//   mix_bench [runs]
//
// Prints the median time of each and its ratio to the floor, run by turns
// with it, and the target ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "SyntheticLibrary.h"
#include "library/distance/Calibration.h"
#include "library/distance/CalibrationTable.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"

namespace {

using namespace Quillwater;
using Clock = std::chrono::steady_clock;

constexpr int mixTracks = 20;
constexpr int dimensions = 33;

double milliseconds(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Timing {
    double work;
    double floor;
};

// The work and its floor run by turns, so a machine that is busier for a
// while slows both alike; each time is the median of its runs.
Timing medianMilliseconds(int runs, const std::function<void()>& floor, const std::function<void()>& work) {
    floor();
    work();  // warm up: caches, the packed copy
    std::vector<double> floorTimes;
    std::vector<double> workTimes;
    for (int run = 0; run < runs; ++run) {
        floorTimes.push_back(milliseconds(floor));
        workTimes.push_back(milliseconds(work));
    }
    return {median(workTimes), median(floorTimes)};
}

volatile double sink;

// The floor: the values copied side by side once, then per seed one plain
// loop of weighted squared differences over every song.
double floorPass(const std::vector<int16_t>& values, const std::vector<const Song*>& seeds) {
    const size_t songs = values.size() / dimensions;
    double best = 0;
    for (const Song* seed : seeds) {
        double seedValues[dimensions];
        for (int d = 0; d < dimensions; ++d) seedValues[d] = seed->values[d];
        double nearest = 1e300;
        for (size_t i = 0; i < songs; ++i) {
            const int16_t* v = &values[i * dimensions];
            double sum = 0;
            for (int d = 0; d < dimensions; ++d) {
                double term = (seedValues[d] - v[d]) * defaultScale[d];
                sum += term * term;
            }
            if (sum < nearest && sum > 0) nearest = sum;
        }
        best += nearest;
    }
    return best;
}

// A target of 0 marks a row shown for comparison only.
void report(const char* name, Timing timing, double target, size_t tracks) {
    const double ratio = timing.work / timing.floor;
    std::printf("%-22s %8.2f ms  floor %7.2f ms  ratio %5.2f  ", name, timing.work, timing.floor, ratio);
    if (target > 0)
        std::printf("(target <= %.0f)  %s", target, ratio <= target ? "met" : "MISSED");
    else
        std::printf("(for comparison)");
    std::printf("  tracks %zu\n", tracks);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(3, bench::positiveArgument(argc, argv, 1, 21, "[runs]"));
    auto start = Clock::now();
    std::unique_ptr<Engine> built = bench::makeSyntheticLibrary();
    Engine& engine = *built;
    // Calibrated, so that albums and artists have the profiles style 20 weighs by.
    calibrate(engine);
    std::printf("library: %zu songs, built in %.2f s; median of %d runs\n", engine.songs.size(),
                std::chrono::duration<double>(Clock::now() - start).count(), runs);

    std::vector<int16_t> values;
    values.reserve(engine.songs.size() * dimensions);
    for (const Song* song : engine.songs) values.insert(values.end(), song->values, song->values + dimensions);

    const std::vector<const Song*> one{engine.songs[4242]};
    const std::vector<const Song*> four{engine.songs[4242], engine.songs[17], engine.songs[55555],
                                        engine.songs[99001]};
    auto floorOne = [&] { sink = floorPass(values, one); };
    auto floorFour = [&] { sink = floorPass(values, four); };

    std::vector<Song*> result;
    auto seedMix = [&](const std::vector<const Song*>& seeds, int style, const std::function<void()>& floor) {
        std::vector<MusicData*> mixed;
        for (const Song* seed : seeds) mixed.push_back(const_cast<Song*>(seed));
        return medianMilliseconds(runs, floor, [&] {
            std::srand(1);
            mix(&engine, mixed, result, nullptr, style, 0, mixTracks, sizeInSongs, false, false, 3, sizeInSongs);
        });
    };
    Timing timing = seedMix(one, 0, floorOne);
    report("one seed, style 0", timing, 2, result.size());
    timing = seedMix(one, 20, floorOne);
    report("one seed, style 20", timing, 2, result.size());
    timing = seedMix(four, 20, floorFour);
    report("four seeds, style 20", timing, 3, result.size());

    std::vector<const Genre*> genres{engine.genres[7]};
    timing = medianMilliseconds(runs, floorFour, [&] {
        std::srand(1);
        mix(&engine, genres, result, nullptr, 20, 0, mixTracks, sizeInSongs, false, 3, sizeInSongs);
    });
    report("genre mix, style 20", timing, 3, result.size());

    // For comparison: the same one-seed mix scored song by song.
    setPackedScoring(false);
    timing = seedMix(one, 20, floorOne);
    report("one seed, song by song", timing, 0, result.size());
    return 0;
}
