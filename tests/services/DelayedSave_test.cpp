// A library changed just after its cache was written is saved once the
// minute has passed rather than at the next save much later.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <utime.h>
#include <thread>

#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "library/cache/LibraryCache.h"
#include "services/DelayedSave.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TestSupport.h"

namespace {

using Quillwater::Engine;

// Waits (bounded by a generous patience) until done() holds.
template <class Done>
bool eventually(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class DelayedSave : public ::testing::Test {
protected:
    void SetUp() override {
        recentSaveSeconds = 1;
        engine = std::make_shared<Engine>(&listener, false, false);
        engine->setFile(scratch.wfile("library.qwlib").c_str());
        engine->setDirty(false);
        ASSERT_TRUE(engine->flush(true, nullptr));
    }
    void TearDown() override {
        EXPECT_TRUE(stopDelayedSaves(std::chrono::minutes(1)));
        recentSaveSeconds = 59;
    }

    std::shared_ptr<Engine> loadBack() {
        return std::shared_ptr<Engine>(
            Quillwater::loadEngine(scratch.wfile("library.qwlib").c_str(), false, false, &listener, nullptr));
    }

    qwtest::TempDir scratch;
    qwtest::RecordingListener listener;
    std::shared_ptr<Engine> engine;
};

TEST_F(DelayedSave, AChangeRightAfterASaveReachesTheDiskSoon) {
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        ASSERT_TRUE(writtenRecently(engine.get()));
        engine->contentId = 4242;
        engine->setDirty(false);
        saveSoon(engine.get(), nullptr);
        EXPECT_TRUE(engine->dirty) << "not written at once: the cache was just written";
    }
    ASSERT_TRUE(eventually([&] {
        LockOn hold(Quillwater::innerLock, 0, 0);
        return !engine->dirty;
    }));
    std::shared_ptr<Engine> onDisk = loadBack();
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(onDisk->contentId, 4242);
}

// A save asked by a thread that holds the lock alone (the end of an analysis
// run, the workers' housekeeping) is not made under that hold, which would
// keep every request out until it ends: it is made on a thread of its own.
TEST_F(DelayedSave, ASaveAskedUnderTheLockAloneIsMadeOnAThreadOfItsOwn) {
    recentSaveSeconds = 0;
    // A cache written long ago, as the library knows it.
    const std::string cache = scratch.file("library.qwlib");
    struct utimbuf old{engine->fileTime - 100, engine->fileTime - 100};
    ASSERT_EQ(utime(cache.c_str(), &old), 0);
    engine->fileTime = engine->fileTime - 100;
    ASSERT_FALSE(writtenRecently(engine.get()));
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine->contentId = 4141;
        engine->setDirty(false);
        saveSoon(engine.get(), nullptr);
        EXPECT_TRUE(engine->dirty) << "not saved under the hold";
    }
    ASSERT_TRUE(eventually([&] {
        LockOn hold(Quillwater::innerLock, 0, 0);
        return !engine->dirty;
    }));
    std::shared_ptr<Engine> onDisk = loadBack();
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(onDisk->contentId, 4141);
}

// The end of the program: a save put off for a minute ends at once,
// unsaved (the program's own last save follows), its thread joined and its
// share of the library gone.
TEST_F(DelayedSave, AStopEndsAPutOffSaveAtOnceWithoutSaving) {
    recentSaveSeconds = 3600;
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine->contentId = 4343;
        engine->setDirty(false);
        saveSoon(engine.get(), nullptr);
    }
    std::weak_ptr<Engine> library = engine;
    EXPECT_TRUE(stopDelayedSaves(std::chrono::minutes(1))) << "the hour's wait was cut short";
    engine.reset();
    EXPECT_TRUE(library.expired());
    std::shared_ptr<Engine> onDisk = loadBack();
    ASSERT_NE(onDisk, nullptr);
    EXPECT_NE(onDisk->contentId, 4343);
}

}  // namespace
