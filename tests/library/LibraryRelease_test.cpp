// A library that leaves service is freed by its one owner: whichever
// thread lets go of it last (a request's, a task's) only hands it over, and
// the owner's thread frees it a piece of objects per hold of the engine
// lock alone, each piece one batch for the lists that hold its objects;
// the end waits for it as long as it is willing to, and no longer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "library/model/LibraryRelease.h"
#include "library/model/RemovalListener.h"
#include "tests/support/LibraryBuilder.h"

using namespace Quillwater;

namespace {

// How the library's objects were freed: on which threads, with the lock
// held alone inside a batch or not, and in how many batches.
class FreesSeen : public RemovalListener {
public:
    FreesSeen() { addRemovalListener(this); }
    void objectFreed(const void*) override {
        std::lock_guard<std::mutex> hold(lock);
        ++freed;
        if (!innerLock.ownedByThisThread() || !inRemovalBatch()) ++freedOutsideABatch;
        threads.insert(std::this_thread::get_id());
    }
    void batchEnded() override {
        std::lock_guard<std::mutex> hold(lock);
        ++batches;
    }
    void libraryReplaced(Engine&, Engine*) override {}

    std::mutex lock;
    size_t freed = 0;
    size_t freedOutsideABatch = 0;
    size_t batches = 0;
    std::set<std::thread::id> threads;
};

// Songs of `albums` albums by `artists` artists, all of one genre.
Engine* libraryOf(int songs, int albums, int artists) {
    auto* library = new Engine(nullptr, false, false);
    for (int s = 0; s < songs; ++s)
        qwtest::addSong(*library, {L"/music", L"song " + std::to_wstring(s) + L".mp3", L"Song " + std::to_wstring(s),
                                   L"Artist " + std::to_wstring(s % artists), L"Album " + std::to_wstring(s % albums),
                                   L"Rock", s % 12 + 1});
    return library;
}

TEST(LibraryRelease, ALibraryLetGoOnAnyThreadIsFreedByItsOwnerAPieceAtATime) {
    constexpr int songs = 1200, albums = 300, artists = 100;
    std::shared_ptr<Engine> library = shareLibrary(libraryOf(songs, albums, artists));
    FreesSeen seen;
    // A request's share outlives the server's: its thread lets go last.
    std::thread::id requestThread;
    std::thread request([share = std::move(library), &requestThread]() mutable {
        requestThread = std::this_thread::get_id();
        share.reset();
    });
    request.join();
    ASSERT_TRUE(joinLibraryRelease(std::chrono::seconds(60)));
    EXPECT_EQ(librariesBeingReleased(), 0u);

    std::lock_guard<std::mutex> hold(seen.lock);
    // Songs, albums, artists and the genre: each told once.
    EXPECT_EQ(seen.freed, size_t{songs + albums + artists + 1});
    EXPECT_EQ(seen.freedOutsideABatch, 0u);
    EXPECT_EQ(seen.threads.size(), 1u);
    EXPECT_EQ(seen.threads.count(requestThread), 0u);
    EXPECT_EQ(seen.threads.count(std::this_thread::get_id()), 0u);
    // A batch a piece of each list, not one an object.
    EXPECT_GE(seen.batches, 4u);
    EXPECT_LE(seen.batches, seen.freed / 100);
}

// The end's wait is bounded: a release that cannot take the lock (a reader
// holds it) is waited for only as long as the end is willing to, and ends
// once the reader lets go.
TEST(LibraryRelease, TheEndWaitsForAReleaseAsLongAsItIsWilling) {
    std::shared_ptr<Engine> library = shareLibrary(libraryOf(50, 5, 5));
    {
        SharedLockOn reader(innerLock, 0);
        std::thread request([share = std::move(library)]() mutable { share.reset(); });
        request.join();
        EXPECT_EQ(librariesBeingReleased(), 1u);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(joinLibraryRelease(std::chrono::milliseconds(50)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    EXPECT_TRUE(joinLibraryRelease(std::chrono::seconds(60)));
    EXPECT_EQ(librariesBeingReleased(), 0u);
}

}  // namespace
