// A many-seed mix through /api on a listener over loopback: a mix seeded by
// a playlist file of 2,000 lines over the synthetic library of 100,000
// songs, against a one-seed mix, the two run by turns (the median of each).
// First on every core the process may use (target at most 25 times the
// one-seed mix), then pinned to two cores, the program run again under
// taskset -c 0,1 (target at most 50 times). Beside each: the processor
// time of a request (every thread's), and the machine's load average, as
// the figures of a shared machine depend on it. With --no-tiles, passes of
// many seeds keep off the processor's matrix tiles, as on a machine without
// them.
//
//   mix_api_bench [runs] [playlist lines] [songs] [--no-tiles]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "Commands.h"
#include "LoopbackServer.h"
#include "SyntheticLibrary.h"
#include "foundation/Encoders.h"
#include "foundation/ParallelTasks.h"
#include "foundation/WideText.h"
#include "http/ApiPlaylistFiles.h"
#include "library/distance/Calibration.h"
#include "library/distance/PackedKernels.h"
#include "library/model/Song.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* pinnedFlag = "--pinned";
constexpr const char* noTilesFlag = "--no-tiles";
constexpr size_t pinnedCores = 2;
constexpr double targetOnEveryCore = 25;
constexpr double targetOnTwoCores = 50;

// The process's processor time so far, every thread's, in milliseconds.
double processorMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Wall time and processor time of one run of the work.
struct Took {
    double wall;
    double processor;
};

Took measure(const std::function<void()>& work) {
    const auto start = Clock::now();
    const double before = processorMilliseconds();
    work();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), processorMilliseconds() - before};
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "[runs] [playlist lines] [songs] [--no-tiles]";
    const bool pinned = argc > 4 && std::string(argv[4]) == pinnedFlag;
    // Told again to the pinned run.
    const bool noTiles = std::any_of(argv + 1, argv + argc, [](const char* arg) { return arg == std::string(noTilesFlag); });
    if (noTiles) Quillwater::packed::setMatrixWay(Quillwater::packed::MatrixWay::never);
    const int runs = std::max(3, bench::positiveArgument(argc, argv, 1, 15, usage));
    const int lines = bench::positiveArgument(argc, argv, 2, 2000, usage);
    bench::LibraryShape shape;
    shape.songs = bench::positiveArgument(argc, argv, 3, shape.songs, usage);

    const auto built = Clock::now();
    std::unique_ptr<Quillwater::Engine> library = bench::makeSyntheticLibrary(shape);
    Quillwater::Engine& engine = *library;
    Quillwater::calibrate(engine);
    if (!pinned)
        std::printf("library: %zu songs, built in %.2f s; median of %d runs by turns\n", engine.songs.size(),
                    std::chrono::duration<double>(Clock::now() - built).count(), runs);

    // The playlist file, in the folder the API reads playlist files from.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("mix_api_bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    apiPlaylistsFolder = expandUTF8(folder.string().c_str());
    const std::filesystem::path playlist = folder / "Many.m3u";
    {
        std::ofstream out(playlist);
        std::mt19937 random(13);
        std::uniform_int_distribution<size_t> pick(0, engine.songs.size() - 1);
        for (int line = 0; line < lines; ++line) out << toUTF8(engine.songs[pick(random)]->getFull().c_str()) << "\n";
    }

    bench::LoopbackServer server(&engine);
    if (!server.started()) return 1;
    const std::string oneSeed = "/api/mix?size=20&song=" + URLEncodeB(toUTF8(engine.songs[4242]->getFull().c_str()));
    const std::string manySeeds = "/api/mix?size=20&playlist=" + URLEncodeB(playlist.string());
    bool failed = false;
    auto ask = [&](const std::string& target) {
        const std::string reply = server.get(target);
        if (reply.rfind("HTTP/1.0 200", 0) == 0) return;
        std::printf("%s failed: %.60s\n", target.c_str(), reply.c_str());
        failed = true;
    };
    ask(oneSeed);
    ask(manySeeds);  // warm up: caches, the packed copy
    const std::string loadBefore = loadAverage();
    std::vector<double> one, many, oneProcessor, manyProcessor;
    for (int run = 0; run < runs; ++run) {
        const Took single = measure([&] { ask(oneSeed); });
        const Took several = measure([&] { ask(manySeeds); });
        one.push_back(single.wall);
        oneProcessor.push_back(single.processor);
        many.push_back(several.wall);
        manyProcessor.push_back(several.processor);
    }
    const double ratio = median(many) / median(one);
    const double target = pinned ? targetOnTwoCores : targetOnEveryCore;
    std::printf("/api, %d-line playlist on %zu cores%s  %8.2f ms  one seed %6.2f ms  ratio %6.1f  (target <= %.0f)  %s"
                "  processor %.0f ms, one seed %.1f ms  load %s -> %s\n",
                lines, processorCount(), noTiles ? " without tiles" : "", median(many), median(one), ratio, target, ratio <= target ? "met" : "MISSED",
                median(manyProcessor), median(oneProcessor), loadBefore.c_str(), loadAverage().c_str());
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
    if (failed) return 1;

    if (!pinned && processorCount() > pinnedCores) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::printf("%s", bench::commandOutput("taskset -c 0,1 '" + self + "' " + std::to_string(runs) + " " +
                                               std::to_string(lines) + " " + std::to_string(shape.songs) + " " +
                                               pinnedFlag + (noTiles ? std::string(" ") + noTilesFlag : ""))
                              .c_str());
    }
    return 0;
}
