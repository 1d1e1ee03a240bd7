// The bridge's registries raced without a virtual machine, so that
// ThreadSanitizer sees them: calls entering while two closes race, one of
// them refused by its library, beside libraries opened and closed on other
// threads, many rounds in one run; and the handles of songs read while the
// library removes them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/ObjectHandles.h"
#include "bridge/OpenLibraries.h"
#include "http/ApiLibrarySupport.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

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

// As closeEngine frees: under the engine lock held alone.
bool freeLibrary(Engine* engine) {
    LockOn alone(Quillwater::innerLock, bridge::objectLockSite, 0);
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
            {
                // The list is good while the engine lock is held.
                SharedLockOn reading(Quillwater::innerLock, bridge::objectLockSite);
                for (Engine* open : bridge::openEngines())
                    if (bridge::handleOfLibrary(open) == 0) wrong = true;
            }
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

// Readers follow every song's handle while a writer removes the songs one
// by one under the engine lock: a handle is answered while its song lives
// and refused from its removal on, never followed into a freed song; the
// numbers of songs added later are new ones.
TEST(LibraryRegistryRace, SongHandlesReadWhileTheirSongsAreRemoved) {
    for (int round = 0; round < 20; ++round) {
        Engine engine(nullptr, false, false);
        std::vector<jlong> handles;
        for (int i = 0; i < 40; ++i) {
            const std::wstring name = L"s" + std::to_wstring(i) + L".mp3";
            handles.push_back(bridge::handleOf(apitest::addSong(engine, {L"/music", name, name})));
        }
        std::atomic<bool> done{false};
        std::atomic<bool> wrong{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t)
            readers.emplace_back([&] {
                bridge::RowScope reading(bridge::Row::reads);
                while (!done)
                    for (jlong handle : handles) {
                        try {
                            bridge::HeldObject<Quillwater::Song> song(nullptr, handle);
                            if (song->title == nullptr || song->title[0] != L's') wrong = true;
                        } catch (const bridge::RefusedHandle&) {
                        }
                    }
            });
        while (!engine.songs.empty()) {
            LockOn alone(Quillwater::innerLock, bridge::objectLockSite, 0);
            engine.remove(engine.songs.back(), nullptr);
        }
        done = true;
        for (std::thread& reader : readers) reader.join();
        EXPECT_FALSE(wrong) << round;
        for (jlong handle : handles) EXPECT_EQ(bridge::findObject<Quillwater::Song>(handle), nullptr) << round;
        const jlong later = bridge::handleOf(apitest::addSong(engine, {L"/music", L"later.mp3", L"later"}));
        EXPECT_GT(later, handles.back()) << round;
    }
}

}  // namespace
