// Refreshing a large synthetic library while a reader keeps asking for it:
// the slowest read beside a refresh held whole under the engine lock, and
// beside the refresh in its own short holds; and the calibration after a
// change, which stays under one hold.
//
//   refresh_bench [songs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "SyntheticLibrary.h"
#include "foundation/Lock.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/scan/AddMusic.h"
#include "library/scan/Refresher.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int songs = bench::positiveArgument(argc, argv, 1, 100000, "[songs]");
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    // The synthetic songs' files do not exist: each is stated and kept.
    Quillwater::allowDeleteDuringRefresh = false;

    auto start = Clock::now();
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        Quillwater::calibrate(*engine);
    }
    std::printf("%zu songs: calibrate under one hold %.1f ms\n", engine->songs.size(), millisecondsSince(start));

    double slowest[2] = {};
    for (int whole = 1; whole >= 0; --whole) {
        std::atomic<bool> done{false};
        double worst = 0;
        std::thread reader([&] {
            while (!done.load()) {
                const auto asked = Clock::now();
                {
                    SharedLockOn hold(Quillwater::innerLock, 0);
                }
                worst = std::max(worst, millisecondsSince(asked));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        start = Clock::now();
        if (whole == 1) {
            LockOn hold(Quillwater::innerLock, 0, 0);
            Quillwater::Refresher(*engine).refresh(false, nullptr);
        } else {
            Quillwater::Refresher(*engine).refresh(false, nullptr);
        }
        const double took = millisecondsSince(start);
        done = true;
        reader.join();
        slowest[whole] = worst;
        std::printf("%-24s refresh %9.1f ms   slowest read %8.1f ms\n", whole == 1 ? "held whole:" : "in short holds:",
                    took, worst);
    }
    std::printf("slowest read in short holds / held whole: %.4f\n", slowest[0] / std::max(slowest[1], 0.001));
    return 0;
}
