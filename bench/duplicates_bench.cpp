// Calibrating a large synthetic library and finding its duplicates: time of
// each step and the peak memory of the process after it; then the slowest
// read beside the search under one hold and in short holds, against the same
// search taking no lock at all (the floor of this machine's waits); and the
// memory each search adds at its peak, the one-hold search the control.
//
//   duplicates_bench [songs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

#include "Commands.h"
#include "HoldWaits.h"
#include "SyntheticLibrary.h"
#include "foundation/Lock.h"
#include "library/distance/Calibration.h"
#include "library/scan/Duplicates.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The search as /api/duplicates makes it: the locks are taken when `locked`.
void searchInPieces(Quillwater::Engine& engine, bool locked) {
    Quillwater::DuplicateSearch search(engine);
    for (bool more = true; more;) {
        if (locked) Quillwater::innerLock.lockShared();
        more = search.readPiece();
        if (locked) Quillwater::innerLock.unlockShared();
    }
    search.find(nullptr, [&](const std::function<void()>& step) {
        if (locked) Quillwater::innerLock.lockShared();
        step();
        if (locked) Quillwater::innerLock.unlockShared();
    });
    for (bool more = true; more;) {
        if (locked) Quillwater::innerLock.lock();
        more = search.markPiece();
        if (locked) Quillwater::innerLock.unlock();
    }
    search.songs();
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* step, double seconds) {
    std::printf("%-34s %9.3f s   peak %8.1f MB\n", step, seconds, peakKilobytes() / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bench::LibraryShape shape;
    shape.songs = bench::positiveArgument(argc, argv, 1, shape.songs, "[songs]");

    auto start = Clock::now();
    auto engine = bench::makeSyntheticLibrary(shape);
    report("build library", secondsSince(start));
    std::printf("  %zu songs, %d near-duplicates made\n", engine->songs.size(), shape.nearDuplicates);

    start = Clock::now();
    Quillwater::calibrate(*engine);
    report("calibrate", secondsSince(start));

    start = Clock::now();
    std::vector<Quillwater::Song*> duplicates;
    Quillwater::DuplicateFinder(*engine).getDuplicates(duplicates, nullptr);
    report("find duplicates", secondsSince(start));
    std::printf("  %zu songs in duplicate groups\n", duplicates.size());

    // The search as /api/duplicates makes it, beside readers of the library.
    const char* names[] = {"no lock (control)", "held whole", "in short holds"};
    double slowest[3] = {};
    for (int run = 0; run < 3; ++run) {
        double took = 0;
        slowest[run] = bench::slowestReadBeside(
            [&] {
                if (run == 1) {
                    LockOn hold(Quillwater::innerLock, 0, 0);
                    std::vector<Quillwater::Song*> songs;
                    Quillwater::DuplicateFinder(*engine).getDuplicates(songs, nullptr);
                    return;
                }
                searchInPieces(*engine, run == 2);
            },
            false, took);
        std::printf("duplicates %-20s search %9.1f ms   slowest read %8.1f ms\n", names[run], took, slowest[run]);
    }
    std::printf("slowest read / control: held whole %.2f, in short holds %.2f\n", slowest[1] / std::max(slowest[0], 0.001),
                slowest[2] / std::max(slowest[0], 0.001));

    // The memory each search adds at its peak, alone: the one-hold search
    // (which copies no print) is the control.
    const double wholePeak = bench::peakGrowthMegabytes([&] {
        LockOn hold(Quillwater::innerLock, 0, 0);
        std::vector<Quillwater::Song*> songs;
        Quillwater::DuplicateFinder(*engine).getDuplicates(songs, nullptr);
    });
    const double piecesPeak = bench::peakGrowthMegabytes([&] { searchInPieces(*engine, true); });
    std::printf("search peak over its start: held whole (control) %.1f MB, in short holds %.1f MB, ratio %.2f\n",
                wholePeak, piecesPeak, piecesPeak / std::max(wholePeak, 0.1));

    // The lookup the fingerprint jobs make for each new song.
    const size_t lookups = std::min<size_t>(1000, engine->songs.size());
    size_t found = 0;
    start = Clock::now();
    for (size_t i = 0; i < lookups; ++i) {
        Quillwater::Song* song = engine->songs[i * engine->songs.size() / lookups];
        if (engine->getSong(song, song->fingerprint, nullptr) != nullptr) ++found;
    }
    double seconds = secondsSince(start);
    report("best match of one fingerprint", seconds / static_cast<double>(lookups));
    std::printf("  %zu lookups, %zu matched\n", lookups, found);
    return duplicates.empty() ? 1 : 0;
}
