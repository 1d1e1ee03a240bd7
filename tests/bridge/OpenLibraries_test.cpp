// The bridge's registry of open libraries without a virtual machine: calls
// on several threads while the library is closed and freed, and genre
// choices replaced under the calls that read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/OpenLibraries.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"

namespace {

using Quillwater::Engine;

// A call on the handle: what the library held, or -1 when refused.
long callOn(jlong handle) {
    try {
        bridge::LibraryCall engine(nullptr, handle);
        // Read as a native reads: the library and the genre choice the call took.
        return static_cast<long>(engine->songs.size()) + (engine.genres()->table.empty() ? 0 : 1);
    } catch (const bridge::RefusedHandle&) {
        return -1;
    }
}

// Each round: four threads call until refused while the library is closed;
// the close frees it only once their calls are out, and every later call is
// refused. ThreadSanitizer and AddressSanitizer see any call that outlives it.
TEST(OpenLibraries, CloseFreesOnlyOnceTheCallsInsideHaveReturned) {
    for (int round = 0; round < 100; ++round) {
        const jlong handle = bridge::openLibrary(new Engine(nullptr, false, false));
        std::atomic<bool> wrong{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                while (callOn(handle) >= 0) {
                }
                if (callOn(handle) != -1) wrong = true;
            });
        std::atomic<bool> freed{false};
        EXPECT_TRUE(bridge::closeLibrary(handle, [&](Engine* engine) {
            delete engine;
            freed = true;
            return true;
        }));
        for (std::thread& thread : threads) thread.join();
        EXPECT_TRUE(freed);
        EXPECT_FALSE(wrong) << round;
        EXPECT_EQ(callOn(handle), -1);
        EXPECT_FALSE(bridge::closeLibrary(handle, [](Engine*) { return true; }));
    }
}

// A close the library refuses (its save failed) leaves the handle working.
TEST(OpenLibraries, ARefusedCloseLeavesTheHandleOpen) {
    auto* engine = new Engine(nullptr, false, false);
    const jlong handle = bridge::openLibrary(engine);
    EXPECT_FALSE(bridge::closeLibrary(handle, [](Engine*) { return false; }));
    EXPECT_EQ(callOn(handle), 0);
    EXPECT_EQ(bridge::handleOfLibrary(engine), handle);
    EXPECT_TRUE(bridge::closeLibrary(handle, [](Engine* open) {
        delete open;
        return true;
    }));
    EXPECT_EQ(callOn(0), -1);
    EXPECT_EQ(callOn(handle + 1000), -1);
}

// A thread inside a call on the library cannot close it: it would wait for itself.
TEST(OpenLibraries, ACloseFromInsideACallIsRefused) {
    const jlong handle = bridge::openLibrary(new Engine(nullptr, false, false));
    {
        bridge::LibraryCall inside(nullptr, handle);
        EXPECT_FALSE(bridge::closeLibrary(handle, [](Engine*) { return true; }));
    }
    EXPECT_TRUE(bridge::closeLibrary(handle, [](Engine* engine) {
        delete engine;
        return true;
    }));
}

// New genre choices while calls read the one they took: each call keeps a
// whole filter to its end.
TEST(OpenLibraries, GenreChoicesAreReplacedUnderTheCallsThatReadThem) {
    const jlong handle = bridge::openLibrary(new Engine(nullptr, false, false));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) EXPECT_GE(callOn(handle), 0);
        });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2 == 0)
            bridge::resetGenreFilter();
        else
            bridge::changeGenres([](std::vector<const Quillwater::Genre*>& chosen) { chosen.clear(); });
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(bridge::closeLibrary(handle, [](Engine* engine) {
        delete engine;
        return true;
    }));
}

// Genres of two libraries chosen; one library freed (as a close or a
// removal frees its genres) while another thread keeps making the choice
// again, which reads every chosen genre's number. Each freed genre leaves
// the choice as it goes: the other library's stay, and AddressSanitizer
// sees no rebuild read a freed one.
TEST(OpenLibraries, AFreedGenreLeavesTheChoiceAsItGoes) {
    for (int round = 0; round < 50; ++round) {
        Engine kept(nullptr, false, false);
        auto* freed = new Engine(nullptr, false, false);
        std::vector<const Quillwater::Genre*> keptGenres;
        for (const wchar_t* name : {L"Rock", L"Jazz"}) {
            keptGenres.push_back(kept.createGenre(name, nullptr));
            freed->createGenre(name, nullptr);
            freed->createGenre((std::wstring(name) + L" Fusion").c_str(), nullptr);
        }
        bridge::changeGenres([&](std::vector<const Quillwater::Genre*>& chosen) {
            chosen.assign(keptGenres.begin(), keptGenres.end());
            chosen.insert(chosen.end(), freed->genres.begin(), freed->genres.end());
        });
        std::atomic<bool> stop{false};
        std::thread chooser([&] {
            while (!stop) bridge::changeGenres([](std::vector<const Quillwater::Genre*>&) {});
        });
        delete freed;
        stop = true;
        chooser.join();
        std::vector<const Quillwater::Genre*> left = bridge::genreFilter()->genres;
        std::sort(left.begin(), left.end());
        std::sort(keptGenres.begin(), keptGenres.end());
        EXPECT_EQ(left, keptGenres) << "round " << round;
        bridge::resetGenreFilter();
    }
}

}  // namespace
