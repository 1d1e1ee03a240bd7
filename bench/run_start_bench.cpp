// The start of a run over a large library (its queues made from every song)
// while a reader asks for the library every millisecond and a change is
// nearly always waiting: under the lock held alone throughout, as a run once
// started, and in short shared holds; the control is the same reader and
// writer beside work that holds nothing, for as long. No worker is started.
//
//   run_start_bench [songs in the library]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "HoldWaits.h"
#include "SyntheticLibrary.h"
#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "services/Scheduler.h"

int main(int argc, char** argv) {
    const int songs = bench::positiveArgument(argc, argv, 1, 100000, "usage: run_start_bench [songs in the library]");
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    numThreads = 0;
    bool started = true;
    size_t queued[2] = {};
    double took[2] = {};
    double slowest[2] = {};
    for (int whole = 1; whole >= 0; --whole) {
        slowest[whole] = bench::slowestReadBeside(
            [&] {
                auto start = [&] { return startWorkerThreads(engine.get(), nullptr, 0, nullptr, nullptr); };
                if (whole == 1) {
                    LockOn alone(Quillwater::innerLock, 0, 0);
                    started = start() && started;
                } else {
                    started = start() && started;
                }
            },
            true, took[whole]);
        Scheduler& state = scheduler();
        queued[whole] = state.highPriority.size() + state.medPriority.size() + state.lowPriority.size() +
                        state.nameLookups.size() + state.fpLookups.size() + state.artistLookups.size();
    }
    double tookControl = 0;
    const double control = bench::slowestReadBeside(
        [&] { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(took[0])); }, true, tookControl);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("run start over %zu songs (%zu queued): held whole %.1f ms, slowest read %.1f ms; in short holds "
                "%.1f ms, slowest read %.1f ms; control slowest read %.1f ms; load %.2f\n",
                engine->songs.size(), queued[0], took[1], slowest[1], took[0], slowest[0], control, load[0]);
    return started && queued[0] == queued[1] ? EXIT_SUCCESS : EXIT_FAILURE;
}
