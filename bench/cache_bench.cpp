// Saving and loading the cache of a large synthetic library: time of each
// step, the cache's size and the peak memory of the process doing the step.
//
//   cache_bench [songs]   builds, saves, then loads in a fresh process
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticLibrary.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"
#include "library/cache/LibraryCache.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* step, double seconds) {
    std::printf("%-28s %9.3f s   peak %8.1f MB\n", step, seconds, peakKilobytes() / 1024.0);
    std::fflush(stdout);
}

// The load and a second save, in a process that did nothing before.
int loadAndSave(const char* path) {
    const std::wstring cache = expand(path);
    auto start = Clock::now();
    std::unique_ptr<Quillwater::Engine> loaded(Quillwater::loadEngine(cache.c_str(), false, false, nullptr, nullptr));
    report("load", secondsSince(start));
    if (!loaded) return 1;
    std::printf("  %zu songs, %zu albums, %zu artists, %zu genres\n", loaded->songs.size(), loaded->albums.size(),
                loaded->artists.size(), loaded->genres.size());
    start = Clock::now();
    loaded->setDirty(false);
    bool flushed = loaded->flush(true, nullptr);
    report("save the loaded library", secondsSince(start));
    return flushed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return loadAndSave(argv[2]);

    bench::LibraryShape shape;
    if (argc > 1) shape.songs = std::atoi(argv[1]);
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

    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", argv[0], "--load", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 1;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;

    wcsunlink(path.c_str());
    rmdir(folder.c_str());
    if (!ok) std::printf("FAILED\n");
    return ok ? 0 : 1;
}
