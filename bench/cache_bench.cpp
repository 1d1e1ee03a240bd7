// Saving and loading the cache of a large synthetic library: time of each
// step, the cache's size and the peak memory of the process doing the step.
// The load is set against a floor measured in the same process: reading the
// file, allocating the songs and their fingerprints and byte-swapping every
// value into them, the least any load must do. Targets: load <= 2x the floor,
// <= 1.1 KB of memory per loaded song.
//
//   cache_bench [songs]   builds, saves, then loads in three fresh processes
//
// A load happens once, at start-up, so each is timed in a process that did
// nothing before, its floor right after it; the ratio printed last is the
// median of the three, so one busy moment on a shared machine does not decide.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <vector>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticLibrary.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"
#include "foundation/FileHandles.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Processor time of this process: on a machine shared with builds it varies
// far less than the wall clock, so the ratio is taken from it.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* step, double seconds) {
    std::printf("%-28s %9.3f s   peak %8.1f MB\n", step, seconds, peakKilobytes() / 1024.0);
    std::fflush(stdout);
}

// Resident memory of the process now, in bytes.
long residentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * sysconf(_SC_PAGESIZE);
}

uint16_t swapped(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The floor: the file read in large blocks through one buffer, and for each
// song a new song and fingerprint that take their values, byte-swapped, from
// the bytes read. The songs stay alive until the caller has timed it, as
// loaded ones do.
double plainParse(const char* path, size_t songCount, std::vector<std::unique_ptr<Quillwater::Song>>& songs) {
    using Quillwater::Fingerprint;
    constexpr size_t perSong = 2 * (Fingerprint::rows * Fingerprint::columns + Quillwater::analysisValueCount);
    constexpr size_t blockSize = 1 << 20;
    const auto start = Clock::now();
    FileDescriptor file(open(path, O_RDONLY));
    struct stat info;
    if (file.get() < 0 || fstat(file.get(), &info) != 0) return 0;
    const int64_t fileSize = info.st_size;
    std::vector<uint8_t> block(blockSize);
    int64_t blockStart = 0;
    size_t at = blockSize;  // nothing read yet
    songs.reserve(songCount);
    for (size_t i = 0; i < songCount; ++i) {
        if (at + perSong > blockSize) {
            if (blockStart + static_cast<int64_t>(blockSize) > fileSize) blockStart = 0;
            if (!readExactly(file.get(), blockStart, block.data(), std::min<int64_t>(blockSize, fileSize))) return 0;
            blockStart += blockSize;
            at = 0;
        }
        auto song = std::make_unique<Quillwater::Song>();
        song->fingerprint = new Fingerprint();
        const uint8_t* p = block.data() + at;
        for (auto& row : song->fingerprint->print)
            for (int16_t& value : row) value = static_cast<int16_t>(swapped(p)), p += 2;
        for (int16_t& value : song->values) value = static_cast<int16_t>(swapped(p)), p += 2;
        at += perSong;
        songs.push_back(std::move(song));
    }
    return secondsSince(start);
}

// The load and a second save, in a process that did nothing before. The
// load's and the floor's processor seconds go to the file named by
// `timesPath` for the parent.
int loadAndSave(const char* path, const char* timesPath) {
    const std::wstring cache = expand(path);
    const long residentBefore = residentBytes();
    double cpuStart = cpuSeconds();
    auto start = Clock::now();
    std::unique_ptr<Quillwater::Engine> loaded(Quillwater::loadEngine(cache.c_str(), false, false, nullptr, nullptr));
    report("load", secondsSince(start));
    const double loadCpu = cpuSeconds() - cpuStart;
    if (!loaded) return 1;
    const size_t songCount = loaded->songs.size();
    std::printf("  %zu songs, %zu albums, %zu artists, %zu genres\n", songCount, loaded->albums.size(),
                loaded->artists.size(), loaded->genres.size());
    const double perSong = static_cast<double>(residentBytes() - residentBefore) / static_cast<double>(songCount);
    std::printf("  memory per loaded song      %9.0f bytes (target <= 1126)\n", perSong);

    std::vector<std::unique_ptr<Quillwater::Song>> floorSongs;
    cpuStart = cpuSeconds();
    report("plain parse floor", plainParse(path, songCount, floorSongs));
    const double floorCpu = cpuSeconds() - cpuStart;
    std::printf("  processor time: load %.3f s, floor %.3f s\n", loadCpu, floorCpu);
    std::printf("  load / floor                %9.2f\n", loadCpu / floorCpu);
    floorSongs.clear();
    if (FILE* times = std::fopen(timesPath, "w")) {
        std::fprintf(times, "%.9f %.9f\n", loadCpu, floorCpu);
        std::fclose(times);
    }

    start = Clock::now();
    loaded->setDirty(false);
    bool flushed = loaded->flush(true, nullptr);
    report("save the loaded library", secondsSince(start));
    return flushed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0) return loadAndSave(argv[2], argv[3]);

    bench::LibraryShape shape;
    shape.songs = bench::positiveArgument(argc, argv, 1, shape.songs, "[songs]");
    const std::string folder = "/tmp/qw-cache-bench-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    const std::string file = folder + "/library.qwlib";
    const std::wstring path = expand(file.c_str());

    auto start = Clock::now();
    auto engine = bench::makeSyntheticLibrary(shape);
    report("build library", secondsSince(start));
    std::printf("  %zu songs, %zu albums, %zu artists, %zu genres\n", engine->songs.size(), engine->albums.size(),
                engine->artists.size(), engine->genres.size());

    engine->setFile(path.c_str());
    engine->setDirty(false);
    start = Clock::now();
    bool ok = engine->flush(true, nullptr);
    report("save", secondsSince(start));
    struct stat info;
    if (wcsstat(path.c_str(), &info) == 0) std::printf("  %.1f MB written\n", info.st_size / 1048576.0);
    engine.reset();

    const std::string timesFile = folder + "/times";
    std::vector<double> ratios;
    for (int run = 1; run <= 3 && ok; ++run) {
        std::printf("-- fresh process %d of 3\n", run);
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", argv[0], "--load", file.c_str(), timesFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 1;
        waitpid(child, &status, 0);
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        double load = 0, floor = 0;
        FILE* times = std::fopen(timesFile.c_str(), "r");
        if (times == nullptr || std::fscanf(times, "%lf %lf", &load, &floor) != 2 || floor <= 0) ok = false;
        if (times != nullptr) std::fclose(times);
        std::remove(timesFile.c_str());
        if (ok) ratios.push_back(load / floor);
    }
    if (ok) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("load / floor, median of 3 fresh processes: %.2f (target <= 2)\n", ratios[1]);
    }

    wcsunlink(path.c_str());
    rmdir(folder.c_str());
    if (!ok) std::printf("FAILED\n");
    return ok ? 0 : 1;
}
