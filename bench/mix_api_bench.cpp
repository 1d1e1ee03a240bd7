// Many-seed mixes through /api on a listener over loopback, over the
// synthetic library of 100,000 songs: mixes seeded by playlist files of
// 2,000 and of 20,000 lines, each against a one-seed mix, the two run by
// turns (the median of each); the targets are at most 15 and 30 times the
// one-seed mix. First on every core the process may use, then pinned to
// two cores, the program run again under taskset -c 0,1 (or the cores
// QW_PINNED_CORES names, on a machine where 0 and 1 are busy), where the
// targets hold. Beside each: the processor time of a request (every thread's), and
// the machine's load average, as the figures of a shared machine depend on
// it. Last, once, the time of the 2,000-line mix asked for 40,000 songs
// (20 songs a line; target 60 s pinned), with a change always waiting and
// reads asked beside it: the slowest read against their floor alone
// (target 100 ms), how far the process's memory rose, and how many
// sub-mixes were made again.
//
//   mix_api_bench [runs] [playlist lines] [songs] [--long-mix]
//
// --long-mix runs only the long mix with its reads (pinned, or on a machine
// of no more cores), as when a change to what it holds is measured alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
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
#include "library/model/Song.h"
#include "mix/MixEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* pinnedFlag = "--pinned";
constexpr const char* longMixFlag = "--long-mix";
constexpr size_t pinnedCores = 2;
constexpr const char* pinnedCoresVariable = "QW_PINNED_CORES";
constexpr const char* defaultPinnedCores = "0,1";
// The longer playlist has this many times the lines of the shorter.
constexpr int longerPlaylist = 10;
constexpr double targetShorter = 15;
constexpr double targetLonger = 30;
// Songs a line asked of the long mix, and its target.
constexpr int longMixSongsPerLine = 20;
constexpr double targetLongMixSeconds = 60;
// The slowest read beside it, a change waiting, and the reads timed alone for the floor.
constexpr double targetReadMilliseconds = 100;
constexpr int floorReads = 200;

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

bool flagGiven(int argc, char** argv, const char* flag) {
    for (int i = 4; i < argc; ++i)
        if (std::string(argv[i]) == flag) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "[runs] [playlist lines] [songs] [--long-mix]";
    const bool pinned = flagGiven(argc, argv, pinnedFlag);
    const bool longMixOnly = flagGiven(argc, argv, longMixFlag);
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

    // The playlist files, in the folder the API reads playlist files from.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("mix_api_bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    apiPlaylistsFolder = expandUTF8(folder.string().c_str());
    std::mt19937 random(13);
    auto writePlaylist = [&](int count) {
        const std::filesystem::path playlist = folder / ("Many" + std::to_string(count) + ".m3u");
        std::ofstream out(playlist);
        std::uniform_int_distribution<size_t> pick(0, engine.songs.size() - 1);
        for (int line = 0; line < count; ++line) out << toUTF8(engine.songs[pick(random)]->getFull().c_str()) << "\n";
        return playlist;
    };

    bench::LoopbackServer server(&engine);
    if (!server.started()) return 1;
    bool failed = false;
    const std::string oneSeed = "/api/mix?size=20&song=" + URLEncodeB(toUTF8(engine.songs[4242]->getFull().c_str()));
    auto manySeeds = [&](const std::filesystem::path& playlist, int size) {
        return "/api/mix?size=" + std::to_string(size) + "&playlist=" + URLEncodeB(playlist.string());
    };
    const std::filesystem::path shorter = writePlaylist(lines);
    server.ask(oneSeed);
    server.ask(manySeeds(shorter, 20));  // warm up: caches, the packed copy

    auto byTurns = [&](const std::filesystem::path& playlist, int count, double target) {
        const std::string many = manySeeds(playlist, 20);
        server.ask(many);
        const std::string loadBefore = loadAverage();
        std::vector<double> one, several, oneProcessor, severalProcessor;
        for (int run = 0; run < runs; ++run) {
            const Took single = measure([&] { server.ask(oneSeed); });
            const Took mixed = measure([&] { server.ask(many); });
            one.push_back(single.wall);
            oneProcessor.push_back(single.processor);
            several.push_back(mixed.wall);
            severalProcessor.push_back(mixed.processor);
        }
        const double ratio = median(several) / median(one);
        std::printf("/api, %d-line playlist on %zu cores  %8.2f ms  one seed %6.2f ms  ratio %6.1f  (target <= %.0f)"
                    "  %s  processor %.0f ms, one seed %.1f ms  load %s -> %s\n",
                    count, processorCount(), median(several), median(one), ratio,
                    target, ratio <= target ? "met" : "MISSED", median(severalProcessor), median(oneProcessor),
                    loadBefore.c_str(), loadAverage().c_str());
        std::fflush(stdout);
    };
    if (!longMixOnly) {
        byTurns(shorter, lines, targetShorter);
        byTurns(writePlaylist(lines * longerPlaylist), lines * longerPlaylist, targetLonger);
    }

    // Once, where the figures that count are made: pinned, or on a machine
    // of no more cores.
    const bool pinnedRunFollows = !pinned && processorCount() > pinnedCores;
    if (!pinnedRunFollows) {
        const int size = lines * longMixSongsPerLine;
        // Reads and changes of songs, their floor timed with nothing else running.
        std::vector<std::string> paths;
        for (int i = 0; i < 64; ++i)
            paths.push_back(URLEncodeB(toUTF8(engine.songs[static_cast<size_t>(i) * 997 % engine.songs.size()]->getFull().c_str())));
        size_t turn = 0;
        auto change = [&] {
            ++turn;
            return server.get("/api/setRating?song=" + paths[turn % paths.size()] + "&rating=" + std::to_string(turn % 6));
        };
        auto read = [&] { return server.get("/api/getSongCount"); };
        std::atomic<int> readsFailed{0};
        auto timedRead = [&] {
            const auto sent = Clock::now();
            const std::string reply = read();
            if (!bench::LoopbackServer::answered(reply)) ++readsFailed;
            return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        };
        std::vector<double> floor;
        for (int i = 0; i < floorReads; ++i) {
            change();
            floor.push_back(timedRead());
        }
        const std::string loadBefore = loadAverage();
        const long residentBefore = bench::statusKilobytes("VmRSS:");
        std::atomic<bool> mixing{true};
        std::vector<double> beside;
        // A change always waiting for the lock, and reads asked meanwhile.
        std::thread writer([&] {
            while (mixing) change();
        });
        std::thread reader([&] {
            while (mixing) beside.push_back(timedRead());
        });
        Took took{};
        const uint64_t madeAgainBefore = Quillwater::subMixesMadeAgain();
        const double growth = bench::peakGrowthMegabytes([&] { took = measure([&] { server.ask(manySeeds(shorter, size)); }); });
        mixing = false;
        writer.join();
        reader.join();
        if (readsFailed > 0) {
            std::printf("%d reads failed\n", readsFailed.load());
            failed = true;
        }
        const double after = static_cast<double>(bench::statusKilobytes("VmRSS:") - residentBefore) / 1024.0;
        std::printf("/api, %d-line playlist asked for %d songs on %zu cores  %.2f s  processor %.2f s  (target <= %.0f s)"
                    "  %s  load %s -> %s\n",
                    lines, size, processorCount(), took.wall / 1e3, took.processor / 1e3, targetLongMixSeconds,
                    took.wall / 1e3 <= targetLongMixSeconds ? "met" : "MISSED", loadBefore.c_str(),
                    loadAverage().c_str());
        const double slowest = beside.empty() ? 0 : *std::max_element(beside.begin(), beside.end());
        std::printf("  beside it, a change always waiting: %zu reads, slowest %.2f ms  floor %.2f ms  ratio %.1f"
                    "  (target <= %.0f ms)  %s\n",
                    beside.size(), slowest, median(floor), slowest / std::max(median(floor), 1e-3), targetReadMilliseconds,
                    slowest <= targetReadMilliseconds ? "met" : "MISSED");
        std::printf("  memory: peak %.1f MB above before the mix, %.1f MB after it; sub-mixes made again: %llu\n",
                    growth, after,
                    static_cast<unsigned long long>(Quillwater::subMixesMadeAgain() - madeAgainBefore));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    if (failed || server.failed()) return 1;

    if (pinnedRunFollows) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const char* chosen = std::getenv(pinnedCoresVariable);
        const std::string cores = chosen != nullptr && *chosen != '\0' ? chosen : defaultPinnedCores;
        if (cores.find_first_not_of("0123456789,-") != std::string::npos) {
            std::printf("%s must list cores as taskset -c does (0,1 or 6-7), not %s\n", pinnedCoresVariable,
                        cores.c_str());
            return 1;
        }
        std::printf("%s", bench::commandOutput("taskset -c '" + cores + "' '" + self + "' " + std::to_string(runs) + " " +
                                               std::to_string(lines) + " " + std::to_string(shape.songs) + " " +
                                               pinnedFlag + (longMixOnly ? std::string(" ") + longMixFlag : ""))
                              .c_str());
    }
    return 0;
}
