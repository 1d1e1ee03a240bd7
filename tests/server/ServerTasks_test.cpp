// The /server tasks in-process: "Start Validation" pressed while adding or
// refreshing is queued and runs when that task ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/WideText.h"
#include "library/MusicFiles.h"
#include "server/HeadlessClient.h"
#include "server/ServerTasks.h"
#include "foundation/HomeDir.h"
#include "services/WorkerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "library/scan/MusicAdder.h"

namespace {

using namespace workertest;

class QueuedValidation : public ::testing::Test {
protected:
    void SetUp() override {
        musicfiles::registerFormats();
        resetScheduler();
        setHomeDir(home.wfile("home").c_str());
        setInstallRoot(programFolder().c_str());
        connectTVLCore();
        taskState = taskIdle;
        headlessClient.cancel = false;
        for (int tone : {330, 550}) musicfiles::makeWav(music.file("tone" + std::to_string(tone) + ".wav"), tone);
    }
    void TearDown() override {
        while (areWorkersRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        taskState = taskIdle;
        headlessClient.cancel = false;
        resetScheduler();
    }

    intptr_t argument() { return reinterpret_cast<intptr_t>(&engine); }
    std::wstring folder() const { return qwtest::widen(music.path()); }
    void expectEveryoneAnalysed() {
        ASSERT_TRUE(listener.waitForEnd());
        while (areWorkersRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(engine.songs.size(), 2u);
        for (const Song* song : engine.songs) EXPECT_TRUE(song->hasData()) << "analysed, not only looked up";
    }

    qwtest::TempDir home;
    qwtest::TempDir music;
    ProgressListener listener;
    Engine engine{&listener, false, false};
};

TEST_F(QueuedValidation, PressedWhileAddingItRunsWhenTheAddEnds) {
    // As the add command leaves things while its thread runs.
    taskState = taskAdding;
    addQueue = {folder()};
    EXPECT_TRUE(startValidationTask(&engine));
    EXPECT_EQ(taskState, taskAdding) << "nothing starts beside the running task";
    ++runningTasks;
    doAddMusic(argument());
    EXPECT_EQ(runningTasks, 0);
    expectEveryoneAnalysed();
}

TEST_F(QueuedValidation, PressedWhileRefreshingItRunsWhenTheRefreshEnds) {
    ASSERT_TRUE(MusicAdder(engine).addMusic(folder().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    taskState = taskRefreshing;
    EXPECT_TRUE(startValidationTask(&engine));
    EXPECT_EQ(taskState, taskRefreshing);
    ++runningTasks;
    doRefresh(argument());
    EXPECT_EQ(runningTasks, 0);
    expectEveryoneAnalysed();
}

TEST_F(QueuedValidation, CancelDropsTheQueuedValidation) {
    ASSERT_TRUE(MusicAdder(engine).addMusic(folder().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    taskState = taskRefreshing;
    EXPECT_TRUE(startValidationTask(&engine));
    cancelTask(&engine);
    headlessClient.cancel = false;
    ++runningTasks;
    doRefresh(argument());
    EXPECT_EQ(taskState, taskIdle);
    EXPECT_FALSE(areWorkersRunning());
    for (const Song* song : engine.songs) EXPECT_FALSE(song->hasData());
}

}  // namespace
