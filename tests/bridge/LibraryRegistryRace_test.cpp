// The registry of open libraries raced without a virtual machine, so that
// ThreadSanitizer sees it: calls entering while two closes race, one of
// them refused by its library, beside libraries opened and closed on other
// threads, many rounds in one run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/OpenLibraries.h"
#include "library/model/Engine.h"

namespace {

using Quillwater::Engine;

// A call on the handle that reads the library: its song count, -1 when refused.
long countSongsOn(jlong handle) {
    try {
        bridge::LibraryCall engine(nullptr, handle);
        return static_cast<long>(engine->songs.size());
    } catch (const bridge::RefusedHandle&) {
        return -1;
    }
}

bool freeLibrary(Engine* engine) {
    delete engine;
    return true;
}

TEST(LibraryRegistryRace, CallsEnteringWhileClosesRaceAreAnsweredOrRefused) {
    constexpr int rounds = 200;
    // Another library opened and closed on its own thread the whole time:
    // the race's handles are never its, nor its theirs.
    std::atomic<bool> stop{false};
    std::atomic<bool> wrong{false};
    std::thread neighbour([&] {
        while (!stop) {
            const jlong other = bridge::openLibrary(new Engine(nullptr, false, false));
            if (countSongsOn(other) != 0) wrong = true;
            for (Engine* open : bridge::openEngines())
                if (bridge::handleOfLibrary(open) == 0) wrong = true;
            if (!bridge::closeLibrary(other, freeLibrary)) wrong = true;
            if (countSongsOn(other) != -1) wrong = true;
        }
    });
    for (int round = 0; round < rounds; ++round) {
        const jlong handle = bridge::openLibrary(new Engine(nullptr, false, false));
        std::atomic<int> closes{0};
        std::atomic<bool> closed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                // Answered or refused while the closes run (a refused close
                // opens the handle again), refused for good once one closed it.
                while (!closed) {
                    const long songs = countSongsOn(handle);
                    if (songs != 0 && songs != -1) wrong = true;
                }
                for (int i = 0; i < 10; ++i)
                    if (countSongsOn(handle) != -1) wrong = true;
            });
        // Two closes at once: one refused by its library (as a failed save
        // refuses), which opens the handle again; the other frees it. A
        // close of a handle another close holds is refused at once.
        std::thread refusedClose([&] {
            if (bridge::closeLibrary(handle, [](Engine*) { return false; })) wrong = true;
        });
        std::thread close([&] {
            while (!bridge::closeLibrary(handle, freeLibrary)) std::this_thread::yield();
            ++closes;
            closed = true;
        });
        refusedClose.join();
        close.join();
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(closes.load(), 1) << round;
        EXPECT_EQ(countSongsOn(handle), -1) << round;
        EXPECT_FALSE(bridge::closeLibrary(handle, freeLibrary)) << round;
    }
    stop = true;
    neighbour.join();
    EXPECT_FALSE(wrong);
}

}  // namespace
