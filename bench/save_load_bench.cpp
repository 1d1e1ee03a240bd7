// Saving and loading as the library grows, and what a request meets beside a
// save. Each figure is set against a floor measured in the same run:
//   - a save of half the songs against one of a twentieth (target <= 14x,
//     10x the songs);
//   - the longest wait of a read (the engine lock shared, the song count)
//     while the whole library is saved and a change (the lock alone, a play
//     count raised) keeps coming, so that one is often waiting, against the
//     same read with no save (target: the wait <= 100 ms); the longest read
//     beside the changes alone is printed too, the machine's share;
//   - a load of all the songs against one of a tenth, each in a process that
//     did nothing before (target <= 12x, 10x the songs);
//   - after the larger load, the first one-seed mix against the second
//     (target <= 2x: the packed copy is made when the library comes into
//     service, not by the first mix).
// Times are the processor time of the process, except the read's wait.
//
//   save_load_bench [songs]   (1,000,000 when absent)
//   save_load_bench --make songs file [seeds] a library saved, for profiling,
//                                             with a playlist "Seeds" of that
//                                             many of its songs
//   save_load_bench --load file timesFile     one load and its mixes
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SyntheticLibrary.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "mix/MixFunctions.h"

namespace {

using namespace Quillwater;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void verdict(const char* name, double value, double floor, const char* unit, double target) {
    const double ratio = value / floor;
    std::printf("%-34s %10.3f %s  floor %10.3f %s  ratio %7.2f  (target <= %g)  %s\n", name, value, unit, floor,
                unit, ratio, target, ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

bool good = true;

// Builds a library of this many songs (albums and artists in proportion)
// and saves it to `file`; answers the save's processor seconds.
double buildAndSave(int songs, const std::string& file, int seeds = 0) {
    std::unique_ptr<Engine> engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    if (seeds > 0) bench::addRandomPlaylist(*engine, L"Seeds", seeds, 2000);
    engine->setFile(expand(file.c_str()).c_str());
    engine->setDirty(false);
    const double start = cpuSeconds();
    if (!engine->flush(true, nullptr)) good = false;
    return cpuSeconds() - start;
}

// ---- a read beside a save ----

std::atomic<bool> writing{false};

void noteWriting(const Engine&, CacheWritePoint) {
    writing = true;
}

// A request's read: the lock shared, the songs counted.
double readMilliseconds(const Engine& engine) {
    const auto start = Clock::now();
    {
        SharedLockOn hold(innerLock, 0);
        if (engine.countSongs().songs != engine.songs.size()) good = false;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A request's change: the lock alone, a play count raised.
void changeOnce(Engine& engine, size_t& next) {
    LockOn hold(innerLock, 0, 0);
    Song* song = engine.songs[next++ % engine.songs.size()];
    const int count = CustomFieldContainer::toInt(song->getCustomField(SongCustomField::playCount));
    song->setIntField(SongCustomField::playCount, count + 1);
    engine.setDirty(false);
}

// The longest read while a change keeps coming, until `over` says so.
struct Reads {
    double longest = 0;
    int reads = 0;
    int changes = 0;
};
template <typename Over>
Reads readsBesideChanges(Engine& engine, Over over) {
    Reads result;
    std::thread changer([&] {
        size_t next = 0;
        while (!over()) {
            changeOnce(engine, next);
            ++result.changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (!over()) {
        result.longest = std::max(result.longest, readMilliseconds(engine));
        ++result.reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    changer.join();
    return result;
}

void readBesideSave(int songs, const std::string& file) {
    std::unique_ptr<Engine> engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    engine->setFile(expand(file.c_str()).c_str());
    std::vector<double> alone;
    for (int i = 0; i < 200; ++i) alone.push_back(readMilliseconds(*engine));
    std::sort(alone.begin(), alone.end());
    // The same reads and changes without a save, for as long: what the
    // machine's own load makes a read wait.
    const auto quietEnd = Clock::now() + std::chrono::seconds(3);
    const Reads quiet = readsBesideChanges(*engine, [&] { return Clock::now() >= quietEnd; });

    engine->setDirty(false);
    setCacheWriteHook(noteWriting);
    std::atomic<bool> saved{false};
    double saveSeconds = 0;
    std::thread saver([&] {
        const auto start = Clock::now();
        if (!engine->flush(true, nullptr)) good = false;
        saveSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        saved = true;
    });
    while (!writing) std::this_thread::yield();
    const Reads during = readsBesideChanges(*engine, [&] { return saved.load(); });
    saver.join();
    setCacheWriteHook(nullptr);
    std::printf("save of %d songs beside reads       %10.3f s, %d reads and %d changes during it\n", songs,
                saveSeconds, during.reads, during.changes);
    std::printf("longest read beside changes alone  %10.3f ms (%d reads, 3 s)\n", quiet.longest, quiet.reads);
    const double floor = alone[alone.size() / 2];
    std::printf("%-34s %10.3f ms  floor %10.3f ms  ratio %7.0f  (target: the read <= 100 ms)  %s\n",
                "longest read, a change waiting", during.longest, floor, during.longest / floor,
                during.longest <= 100 ? "met" : "MISSED");
    std::fflush(stdout);
}

// ---- loads, each in a fresh process ----

struct LoadTimes {
    double load = 0;
    double firstMix = 0;
    double secondMix = 0;
};

double mixSeconds(Engine& engine, Song* seed) {
    std::vector<MusicData*> seeds{seed};
    std::vector<Song*> result;
    std::srand(1);
    const double start = cpuSeconds();
    mix(&engine, seeds, result, nullptr, 0, 0, 20, sizeInSongs, false, false, 3, sizeInSongs);
    const double seconds = cpuSeconds() - start;
    if (result.empty()) good = false;
    return seconds;
}

// In the child: the load as a program does it (read, then readied for
// service), then two mixes; the times go to `timesPath`.
int loadAndMix(const char* path, const char* timesPath) {
    LoadTimes times;
    const double start = cpuSeconds();
    std::unique_ptr<Engine> engine(loadEngine(expand(path).c_str(), false, false, nullptr, nullptr));
    if (engine == nullptr) return 1;
    prepareForService(*engine);
    times.load = cpuSeconds() - start;
    Song* seed = engine->songs[engine->songs.size() / 3];
    times.firstMix = mixSeconds(*engine, seed);
    times.secondMix = mixSeconds(*engine, seed);
    FILE* out = std::fopen(timesPath, "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%.9f %.9f %.9f\n", times.load, times.firstMix, times.secondMix);
    std::fclose(out);
    return 0;
}

LoadTimes loadInFreshProcess(const char* self, const std::string& file, const std::string& timesFile) {
    LoadTimes times;
    pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", self, "--load", file.c_str(), timesFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 1;
    waitpid(child, &status, 0);
    FILE* in = std::fopen(timesFile.c_str(), "r");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || in == nullptr ||
        std::fscanf(in, "%lf %lf %lf", &times.load, &times.firstMix, &times.secondMix) != 3)
        good = false;
    if (in != nullptr) std::fclose(in);
    std::remove(timesFile.c_str());
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0) return loadAndMix(argv[2], argv[3]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--make") == 0) {
        buildAndSave(bench::positiveArgument(argc, argv, 2, 1, "--make songs file [seeds]"), argv[3],
                     argc == 5 ? bench::positiveArgument(argc, argv, 4, 1, "--make songs file [seeds]") : 0);
        return good ? 0 : 1;
    }
    const int songs = bench::positiveArgument(argc, argv, 1, 1000000, "[songs]");
    const std::string folder = "/tmp/qw-save-load-bench-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    const std::string small = folder + "/small.qwlib";
    const std::string large = folder + "/large.qwlib";

    const double twentieth = buildAndSave(std::max(1, songs / 20), small);
    const double half = buildAndSave(std::max(1, songs / 2), large);
    std::printf("saves: %d songs %.3f s, %d songs %.3f s\n", std::max(1, songs / 20), twentieth,
                std::max(1, songs / 2), half);
    verdict("save of 10x the songs", half, twentieth, "s", 14);

    readBesideSave(songs, large);
    buildAndSave(std::max(1, songs / 10), small);

    const std::string timesFile = folder + "/times";
    const LoadTimes tenth = loadInFreshProcess(argv[0], small, timesFile);
    const LoadTimes all = loadInFreshProcess(argv[0], large, timesFile);
    std::printf("loads: %d songs %.3f s, %d songs %.3f s\n", std::max(1, songs / 10), tenth.load, songs, all.load);
    verdict("load of 10x the songs", all.load, tenth.load, "s", 12);
    verdict("first mix after the load", all.firstMix, all.secondMix, "s", 2);

    for (const std::string& file : {small, large, timesFile}) std::remove(file.c_str());
    rmdir(folder.c_str());
    if (!good) std::printf("FAILED\n");
    return good ? 0 : 1;
}
