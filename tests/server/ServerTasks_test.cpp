// The /server tasks in-process: "Start Validation" pressed while adding or
// refreshing is queued and runs when that task ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <sys/inotify.h>
#include <unistd.h>

#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/MusicFiles.h"
#include "server/HeadlessClient.h"
#include "server/RenamedFile.h"
#include "server/ServerProgram.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "foundation/HomeDir.h"
#include "services/WorkerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "library/scan/MusicAdder.h"

namespace {

using namespace workertest;

// Tells the /server tasks that a run of workers ended, as the server's own
// listener does.
class TaskListener : public ProgressListener {
public:
    void checkProgress(const Engine* engine, Song* song, int status, void* ctx) override {
        if (status == processingFinished) clearValidationState();
        ProgressListener::checkProgress(engine, song, status, ctx);
    }
    // Songs gone are searched for as the server's own listener searches.
    std::unique_ptr<Quillwater::RenameSearch> startRenameSearch(Engine* engine, void*) override {
        return std::make_unique<FolderRenameSearch>(*engine);
    }
    // After each file or folder an add met, on the add's thread.
    bool scanFile(const Engine*, bool, void*) override {
        if (onScan) onScan();
        return true;
    }
    std::function<void()> onScan;
};

class QueuedValidation : public ::testing::Test {
protected:
    void SetUp() override {
        musicfiles::registerFormats();
        resetScheduler();
        setHomeDir(home.wfile("home").c_str());
        setInstallRoot(programFolder().c_str());
        connectTVLCore();
        taskState = taskIdle;
        for (int tone : {330, 550}) musicfiles::makeWav(music.file("tone" + std::to_string(tone) + ".wav"), tone);
    }
    void TearDown() override {
        while (areWorkersRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A queued validation starts on a task thread of its own.
        EXPECT_TRUE(joinServerTasks(std::chrono::minutes(2)));
        taskState = taskIdle;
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
    TaskListener listener;
    Engine engine{&listener, false, false};
};

TEST_F(QueuedValidation, PressedWhileAddingItRunsWhenTheAddEnds) {
    // As the add command leaves things while its thread runs.
    taskState = taskAdding;
    addQueue = {folder()};
    EXPECT_EQ(startValidationTask(&engine), TaskStart::started);
    EXPECT_EQ(taskState, taskAdding) << "nothing starts beside the running task";
    doAddMusic(argument());
    expectEveryoneAnalysed();
}

TEST_F(QueuedValidation, PressedWhileRefreshingItRunsWhenTheRefreshEnds) {
    ASSERT_TRUE(MusicAdder(engine).addMusic(folder().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    taskState = taskRefreshing;
    EXPECT_EQ(startValidationTask(&engine), TaskStart::started);
    EXPECT_EQ(taskState, taskRefreshing);
    doRefresh(argument());
    expectEveryoneAnalysed();
}

// Workers another part started (the API's analysis) still run when the add
// ends: the validation waits for their end, then analyses the new songs.
TEST_F(QueuedValidation, PressedWhileOtherWorkersRunItStartsWhenTheyEnd) {
    qwtest::TempDir elsewhere;
    const std::string runs = elsewhere.file("runs.log");
    StandInSetting log("TVLCORE_LOG", runs.c_str());
    StandInSetting fail("TVLCORE_FAIL", "hang");
    StandInSetting match("TVLCORE_FAIL_MATCH", "held");
    musicfiles::makeWav(elsewhere.file("held.wav"), 440);
    TaskListener otherListener;
    Engine other{&otherListener, false, false};
    ASSERT_TRUE(MusicAdder(other).addMusic(qwtest::widen(elsewhere.path()).c_str(), nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
    std::vector<Song*> held = other.songs;
    ASSERT_TRUE(startWorkerThreads(&other, held, WorkerThread::ownThreadMode, nullptr, nullptr));
    // The other run is inside the program, which does not end by itself.
    while (!std::filesystem::exists(runs) || qwtest::readText(runs).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Pressed with no task of the page running, it is refused with a word.
    EXPECT_EQ(startValidationTask(&engine), TaskStart::busy);
    EXPECT_EQ(taskState, taskIdle);

    taskState = taskAdding;
    addQueue = {folder()};
    EXPECT_EQ(startValidationTask(&engine), TaskStart::started);
    doAddMusic(argument());
    EXPECT_EQ(taskState, taskValidating) << "the validation waits; it is not dropped";
    for (const Song* song : engine.songs) EXPECT_FALSE(song->hasData());

    stopWorkerThreads(&other);
    ASSERT_TRUE(otherListener.waitForEnd());
    expectEveryoneAnalysed();
    ASSERT_TRUE(joinServerTasks(std::chrono::minutes(2)));
    EXPECT_EQ(taskState, taskIdle);
}

// The status page's template installed in `install`, for mainPage.
void installStatusPage(const qwtest::TempDir& install) {
    std::filesystem::create_directories(install.file("server"));
    std::filesystem::copy_file(std::string(QW_SOURCE_DIR) + "/server/web/index.html",
                               install.file("server/index.html"));
    installDir = qwtest::widen(install.path());
    uiImplementation.client = &headlessClient;
}

// While an add holds the library the page cannot count its songs; the task
// line says how many files the add has found and added so far.
TEST_F(QueuedValidation, ThePageCountsTheFilesOfARunningAdd) {
    qwtest::writeFile(music.file("zero.wav"), std::string());
    qwtest::TempDir install;
    installStatusPage(install);
    std::vector<std::string> shown;
    listener.onScan = [&] {
        const std::string page = uiImplementation.mainPage(&engine);
        const size_t task = page.find("<I>Adding tracks...");
        shown.push_back(task == std::string::npos ? page : page.substr(task, page.find("</i>", task) - task));
    };
    ASSERT_EQ(startAddTask(&engine, {folder()}), TaskStart::started);
    ASSERT_TRUE(joinServerTasks(std::chrono::minutes(2)));
    listener.onScan = nullptr;

    // Two songs and a file without audio, in the folder's order.
    ASSERT_EQ(shown.size(), 3u);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].find("<I>Adding tracks... " + std::to_string(i + 1) + (i == 0 ? " file" : " files") +
                                " found, "),
                  0u)
            << shown[i];
    EXPECT_EQ(shown.back(), "<I>Adding tracks... 3 files found, 2 songs added");
}

// The status page counts a library of many pieces whole: every song, those
// ready to mix and those still to process; a search lists every match.
TEST(ServerPagesInPieces, ALibraryOfManyPiecesIsReadWhole) {
    qwtest::TempDir install;
    installStatusPage(install);
    Engine engine{nullptr, false, false};
    const uint32_t kinds[] = {songHasData | songProcessed, songHasData | songProcessed, songProcessed,
                              songUnanalyzable, 0};
    for (int k = 0; k < 12000; ++k)
        addSong(engine, L"/m", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k))->flags =
            kinds[k % 5];
    const std::string page = uiImplementation.mainPage(&engine);
    for (const char* shown : {"<dt>Songs</dt><dd>12,000</dd>", "<dt>Ready to mix</dt><dd>4,800</dd>",
                              "<dt>Still to process</dt><dd>2,400</dd>"})
        EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << page.substr(0, 2000);
    // "Song 11" and the titles that go on from it: 11, 110 to 119, 1100 to 1199, 11000 to 11999.
    const std::string found = uiImplementation.search(&engine, "song 11");
    size_t matches = 0;
    for (size_t at = found.find("<BR>"); at != std::string::npos; at = found.find("<BR>", at + 1)) ++matches;
    EXPECT_EQ(matches, 1111u);
    EXPECT_NE(found.find("Song 11999 by "), std::string::npos);
}

TEST_F(QueuedValidation, CancelDropsTheQueuedValidation) {
    ASSERT_TRUE(MusicAdder(engine).addMusic(folder().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    taskState = taskRefreshing;
    EXPECT_EQ(startValidationTask(&engine), TaskStart::started);
    cancelTask(&engine);
    doRefresh(argument());
    EXPECT_EQ(taskState, taskIdle);
    EXPECT_FALSE(areWorkersRunning());
    for (const Song* song : engine.songs) EXPECT_FALSE(song->hasData());
}

// The refresh task reads changed files with the engine lock let go: a
// reader holding the library does not keep it from the disk, and the
// change lands once the reader has gone.
TEST_F(QueuedValidation, TheRefreshReadsFilesWhileAReaderHoldsTheLibrary) {
    const std::string changed = music.file("changed.mp3");
    musicfiles::makeMp3(changed, {"Before", "Artist", "Album", "Rock", "", "", ""});
    musicfiles::setFileTime(changed, "2001-01-01 00:00");
    ASSERT_TRUE(MusicAdder(engine).addMusic(folder().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    musicfiles::makeMp3(changed, {"After", "Artist", "Album", "Rock", "", "", ""}, 660);
    musicfiles::setFileTime(changed, "2002-02-02 00:00");
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, music.path().c_str(), IN_CLOSE_NOWRITE), 0);
    taskState = taskRefreshing;
    std::thread refreshing;
    {
        SharedLockOn reader(Quillwater::innerLock, 0);
        refreshing = std::thread([this] { doRefresh(argument()); });
        // Read under the lock, the file would wait for this reader forever.
        EXPECT_TRUE(qwtest::closedAfterReading(watch, {"changed.mp3"}, std::chrono::seconds(60)))
            << "the file was not read beside the reader";
    }
    refreshing.join();
    close(watch);
    EXPECT_EQ(taskState, taskIdle);
    const Song* song = engine.getSong(qwtest::widen(changed));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(std::wstring(song->title != nullptr ? song->title : L""), L"After");
}

// Files renamed and deleted in a large folder: the refresh task searches
// for them with the engine lock let go, so a reader holding the library
// does not keep it from reading them, and it lists the folder once however
// many songs left it (once more for what killed saves left there).
TEST_F(QueuedValidation, TheRefreshFindsRenamedFilesBesideAReaderListingTheFolderOnce) {
    constexpr int songs = 24;
    const auto name = [](const char* prefix, int i) { return prefix + std::to_string(i) + ".mp3"; };
    // One length, so one size: every song gone is a match by size for every file renamed.
    for (int i = 0; i < songs; ++i) {
        const std::string path = music.file(name("s", i));
        musicfiles::makeMp3(path, {"Song " + std::to_string(10 + i), "Artist", "Album", "Rock", "", "", ""});
        musicfiles::setFileTime(path, "2001-01-01 00:00");
    }
    ASSERT_EQ(std::filesystem::file_size(music.file(name("s", 0))), std::filesystem::file_size(music.file(name("s", 1))));
    ASSERT_TRUE(MusicAdder(engine).addMusic(folder().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(engine.songs.size(), songs + 2u);
    std::set<std::string> renamed;
    for (int i = 0; i < songs / 2; ++i) {
        if (i % 2 == 0) {
            std::filesystem::remove(music.file(name("s", i)));
            continue;
        }
        std::filesystem::rename(music.file(name("s", i)), music.file(name("r", i)));
        renamed.insert(name("r", i));
    }
    const int reads = inotify_init1(IN_CLOEXEC);
    const int opens = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(reads, 0);
    ASSERT_GE(opens, 0);
    ASSERT_GE(inotify_add_watch(reads, music.path().c_str(), IN_CLOSE_NOWRITE), 0);
    ASSERT_GE(inotify_add_watch(opens, music.path().c_str(), IN_OPEN), 0);
    taskState = taskRefreshing;
    std::thread refreshing;
    {
        SharedLockOn reader(Quillwater::innerLock, 0);
        refreshing = std::thread([this] { doRefresh(argument()); });
        // Searched under the lock alone, the files would wait for this reader forever.
        EXPECT_TRUE(qwtest::closedAfterReading(reads, renamed, std::chrono::seconds(60)))
            << "the renamed files were not read beside the reader";
    }
    refreshing.join();
    int listings = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(opens, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_ISDIR) != 0 && event->len == 0) ++listings;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    close(reads);
    close(opens);
    EXPECT_LE(listings, 2);
    EXPECT_EQ(taskState, taskIdle);
    EXPECT_EQ(engine.songs.size(), songs + 2u - 6u);
    for (int i = 1; i < songs / 2; i += 2) {
        const Song* song = engine.getSong(qwtest::widen(music.file(name("r", i))));
        ASSERT_NE(song, nullptr) << i;
        EXPECT_EQ(toUTF8(song->title), "Song " + std::to_string(10 + i));
    }
}

}  // namespace
