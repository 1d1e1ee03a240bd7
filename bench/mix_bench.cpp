// Mixing from a large synthetic library: a 20-track mix from one seed (style
// 0 and 20), from four seeds and a genre mix, each beside its floor: a plain
// loop over the same 100,000 x 33 16-bit values that works out one weighted
// squared distance per song (per seed for the four-seed and genre mixes).
// Then mixes of many seeds: the peak memory growth of a mix seeded by a
// 20,000-line playlist over 80 songs (target under 64 MB), and the time per
// seed of 2,000 seeds against that of 20 (target at most 1.5 times). Last,
// at 1,000,000 songs, the first mix after one song was newly analysed, its
// album and artists recalibrated as an analysis job does, against a plain mix
// (target at most 5 times).
// Through /api on a listener over loopback: a mix seeded by a playlist of
// the most seeds against a one-seed mix (target at most 25 times at 2,000
// seeds), and the speed-up of that many-seed mix from one core to all.
//
//   mix_bench [runs] [most seeds] [songs of the last library]
//
// Prints the median time of each and its ratio to its floor, run by turns
// with it, and the target ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "Commands.h"
#include "SyntheticLibrary.h"
#include "foundation/Encoders.h"
#include "foundation/ParallelTasks.h"
#include "foundation/WideText.h"
#include "library/distance/PackedScoring.h"
#include "library/distance/Calibration.h"
#include "library/distance/CalibrationTable.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"
#include "services/Scheduler.h"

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

std::vector<MusicData*> randomSeeds(const Engine& engine, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, engine.songs.size() - 1);
    std::vector<MusicData*> seeds;
    while (seeds.size() < count) {
        Song* song = engine.songs[pick(random)];
        if (song->hasData()) seeds.push_back(song);
    }
    return seeds;
}

void mixOf(Engine& engine, std::vector<MusicData*>& seeds, std::vector<Song*>& result, int style) {
    std::srand(1);
    mix(&engine, seeds, result, nullptr, style, 0, mixTracks, sizeInSongs, false, false, 3, sizeInSongs);
}

// A playlist of 20,000 lines over a library of 80 songs, as seeds.
void playlistOverFewSongs() {
    // Enough artists that the mix's artist rule leaves it its 20 tracks.
    bench::LibraryShape shape = bench::shapeOf(80);
    shape.artists = 20;
    shape.albums = 10;
    std::unique_ptr<Engine> built = bench::makeSyntheticLibrary(shape);
    calibrate(*built);
    std::vector<MusicData*> seeds = randomSeeds(*built, 20000, 7);
    std::vector<Song*> result;
    for (bool packed : {false, true}) {
        setPackedScoring(packed);
        double milliseconds = 0;
        const double growth = bench::peakGrowthMegabytes([&] {
            auto start = Clock::now();
            mixOf(*built, seeds, result, 20);
            milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        });
        std::printf("%-22s %8.2f ms  peak growth %6.1f MB  ",
                    packed ? "20,000 seeds, 80 songs" : "  same, song by song",
                    milliseconds, growth);
        if (packed)
            std::printf("(target < 64 MB)  %s", growth < 64 ? "met" : "MISSED");
        else
            std::printf("(for comparison)");
        std::printf("  tracks %zu\n", result.size());
        std::fflush(stdout);
    }
    setPackedScoring(true);
}

// The time per seed of many seeds against that of a few, by turns.
void timePerSeed(Engine& engine, int runs, size_t mostSeeds) {
    constexpr size_t fewSeeds = 20;
    mostSeeds = std::max(mostSeeds, fewSeeds);
    std::vector<MusicData*> few = randomSeeds(engine, fewSeeds, 11);
    std::vector<MusicData*> many = randomSeeds(engine, mostSeeds, 12);
    std::vector<Song*> result;
    const int manyRuns = std::max(3, runs / 7);
    Timing timing = medianMilliseconds(manyRuns, [&] { mixOf(engine, few, result, 20); },
                                       [&] { mixOf(engine, many, result, 20); });
    const double perFew = timing.floor / static_cast<double>(fewSeeds);
    const double perMany = timing.work / static_cast<double>(mostSeeds);
    const double growth = bench::peakGrowthMegabytes([&] { mixOf(engine, many, result, 20); });
    std::printf("%zu seeds, style 20   %8.3f ms/seed  %zu seeds %7.3f ms/seed  ratio %5.2f  (target <= 1.5)  %s"
                "  peak growth %.1f MB\n",
                mostSeeds, perMany, fewSeeds, perFew, perMany / perFew, perMany / perFew <= 1.5 ? "met" : "MISSED",
                growth);
    std::fflush(stdout);
}

// Through /api: a mix seeded by a playlist of `mostSeeds` songs against a
// one-seed mix, by turns; then the many-seed mix on one core against all.
void throughApi(Engine& engine, int runs, int mostSeeds) {
    bench::addRandomPlaylist(engine, L"Many", mostSeeds, 13);
    bench::LoopbackServer server(&engine);
    if (!server.started()) return;
    const std::string oneSeed =
        "/api/mix?size=20&song=" + URLEncodeB(toUTF8(engine.songs[4242]->getFull().c_str()));
    const std::string manySeeds = "/api/mix?size=20&playlist=Many";
    const int manyRuns = std::max(3, runs / 7);
    const Timing timing = medianMilliseconds(manyRuns, [&] { server.ask(oneSeed); }, [&] { server.ask(manySeeds); });
    const double ratio = timing.work / timing.floor;
    std::printf("/api, %d seeds      %8.2f ms  one seed %7.2f ms  ratio %6.1f  (target <= 25 at 2,000 seeds)  %s\n",
                mostSeeds, timing.work, timing.floor, ratio, ratio <= 25 ? "met" : "MISSED");
    std::fflush(stdout);

    const Timing cores = medianMilliseconds(
        manyRuns,
        [&] {
            setScoringThreads(1);
            server.ask(manySeeds);
        },
        [&] {
            setScoringThreads(0);
            server.ask(manySeeds);
        });
    setScoringThreads(0);
    std::printf("/api, %d seeds      %8.2f ms on %zu cores  %8.2f ms on one  speed-up %5.2f\n", mostSeeds, cores.work,
                processorCount(), cores.floor, cores.floor / cores.work);
    std::fflush(stdout);
}

// The first mix after one song was newly analysed, against a plain mix, by turns.
void firstMixAfterAnalysis(int runs, int songs) {
    auto start = Clock::now();
    std::unique_ptr<Engine> built = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    Engine& engine = *built;
    calibrate(engine);
    std::printf("library: %zu songs, built in %.2f s\n", engine.songs.size(),
                std::chrono::duration<double>(Clock::now() - start).count());
    // Songs waiting for their analysis, one for each run.
    std::vector<Song*> waiting;
    for (size_t i = 1; waiting.size() < static_cast<size_t>(runs); i += engine.songs.size() / (runs + 1)) {
        Song* song = engine.songs[i];
        song->flags &= ~songHasData;
        noteAnalysisChange(song);
        waiting.push_back(song);
    }
    std::vector<MusicData*> seed{engine.songs[engine.songs.size() / 3]};
    std::vector<Song*> result;
    auto plain = [&] { mixOf(engine, seed, result, 20); };
    std::vector<double> plainTimes;
    std::vector<double> firstTimes;
    plain();
    for (int run = 0; run < runs; ++run) {
        plainTimes.push_back(milliseconds(plain));
        // The analysis itself is not timed: a mix waits for nothing of it.
        Song* song = waiting[static_cast<size_t>(run)];
        song->flags |= songHasData;
        noteAnalysisChange(song);
        recalibrateSongGroups(&engine, song);
        firstTimes.push_back(milliseconds(plain));
    }
    report("first mix, 1 analysed", {median(firstTimes), median(plainTimes)}, 5, result.size());
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "[runs] [most seeds] [songs of the last library]";
    const int runs = std::max(3, bench::positiveArgument(argc, argv, 1, 21, usage));
    const int mostSeeds = bench::positiveArgument(argc, argv, 2, 2000, usage);
    const int largeSongs = bench::positiveArgument(argc, argv, 3, 1000000, usage);
    // First, while the process holds little: its peak says what the mix took.
    playlistOverFewSongs();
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
    setPackedScoring(true);

    timePerSeed(engine, runs, static_cast<size_t>(mostSeeds));
    throughApi(engine, runs, mostSeeds);
    built.reset();
    firstMixAfterAnalysis(runs, largeSongs);
    return 0;
}
