// The analysis control panel: its gate, its thread count and its three
// pages, with workers that the test holds inside their first task.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/http/ApiLibrarySupport.h"
#include "tests/services/WorkerTestSupport.h"

using namespace apitest;

namespace {

// Holds the status line and headers as well as the HTML, because the tests compare whole replies
// byte for byte. It stands first since the pages below are built from it when the program starts.
const std::string pageHead =
    "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nReferrer-Policy: same-origin\r\nContent-Type: text/html\r\n\r\n"
    "<HTML><HEAD><TITLE>Analysis Control Panel</TITLE>\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"></HEAD>\n"
    "<BODY><FORM NAME=\"analysis\" ACTION=\"/api/analysis\" METHOD=\"GET\">";
const std::string pageEnd = "</FORM></BODY></HTML>\n";
// No option is marked as selected, so this same text is expected whether the stored count is 1 or
// 4.
const std::string startFormPage =
    pageHead +
    "Number of Threads: <SELECT NAME=\"threads\">\n<OPTION VALUE=\"1\">1\n<OPTION VALUE=\"2\">2\n"
    "<OPTION VALUE=\"3\">3\n<OPTION VALUE=\"4\">4\n<OPTION VALUE=\"5\">5\n<OPTION VALUE=\"6\">6\n"
    "</SELECT><BR>\nPlaylist: <INPUT TYPE=\"TEXT\" NAME=\"playlist\" SIZE=\"60\"><BR>\n"
    "<INPUT TYPE=\"SUBMIT\" NAME=\"start\" VALUE=\"start\">\n" +
    pageEnd;
const std::string stopPage = pageHead + "<INPUT TYPE=\"SUBMIT\" NAME=\"stop\" VALUE=\"stop\">\n" + pageEnd;
const std::string refreshPage = pageHead + "<A HREF=\"/api/analysis\">Refresh</A>\n" + pageEnd;

// Keeps every worker inside its first task until released; notes the
// files the workers were given.
class HoldingListener : public ClientListener {
public:
    // Runs on the worker threads. The wait gives up the mutex while it blocks, so the test can
    // still read the list or release; once holding is false, later tasks pass straight through.
    void startTask(const Engine*, int, int, const wchar_t* path, int, void*) override {
        std::unique_lock<std::mutex> lock(mutex);
        started.push_back(path);
        changed.notify_all();
        changed.wait(lock, [this] { return !holding; });
    }
    // Works one way: nothing sets holding again, so a second call, as from the fixture's
    // destructor, changes nothing, and a call before the start means no worker is ever held.
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // The condition is tested before sleeping, so a worker that started earlier is not missed.
    // False means that 120 seconds passed without a task.
    bool waitForStart() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [this] { return !started.empty(); });
    }
    // Returns a copy made under the lock, as workers may still be appending.
    std::vector<std::wstring> startedFiles() {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }

    // Guards both holding and started.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = true;
    std::vector<std::wstring> started;
};

// Waits (generously) for the workers of a run to be gone.
bool waitForNoWorkers() {
    // 12000 rounds of 10 ms give at most 120 seconds.
    for (int i = 0; i < 12000 && areWorkersRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !areWorkersRunning();
}

// Members are destroyed in reverse order, so the server goes before the engine it points to, and
// the engine before its listener.
class ApiAnalysisTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    ApiAnalysisTest() {
        workertest::resetScheduler();
        doNameLookups = false;
        doArtistLookups = false;
        allowAPIControl = true;
        folder = expand(scratch.path().c_str());
        // Real audio, so that the workers find something to work on.
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
            qwtest::makeTone(scratch.file(name), {.seconds = 1, .rate = 8000, .channels = 1});
            addSong(engine, {folder, expand(name), expand(name)})->seconds = 1;
        }
        // Without this a start finds nothing to do and answers with the refresh page.
        engine.needsWork = true;
    }
    ~ApiAnalysisTest() override {
        // Release comes first: a worker still held in startTask could not end, and the wait below
        // would run its full two minutes. The workers must be gone before the members they use are
        // destroyed.
        listener.release();
        stopWorkerThreads(&engine);
        waitForNoWorkers();
        allowAPIControl = false;
        workertest::resetScheduler();
    }

    ApiResult call(const std::string& request) { return callApi(request, server); }
    std::string page(const std::string& request) {
        ApiResult result = call(request);
        // The marker equals none of the expected pages, so an unhandled request fails the
        // comparison.
        return result.handled ? result.written : "<500>";
    }

    qwtest::TempDir scratch;
    std::wstring folder;
    HoldingListener listener;
    Engine engine{&listener, false, false};
    QWServer server{&engine};
};

TEST_F(ApiAnalysisTest, RefusedWithoutApiControl) {
    allowAPIControl = false;
    // Asks for a count and a start together, so that the checks below show neither took effect.
    ApiResult result = call("api/analysis?threads=4&start=start");
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.written,
              httptest::refusalReply("403 Forbidden",
                                     "The analysis is driven through the API only on a server started with -pardove "
                                     "(TervolaServer -pardove start); the /server page's Start Validation needs no "
                                     "option."));
    EXPECT_EQ(numThreads, 1);
    EXPECT_FALSE(areWorkersRunning());
}

TEST_F(ApiAnalysisTest, ThreadCountIsStoredWithinItsRange) {
    EXPECT_EQ(page("api/analysis?threads=4"), startFormPage);
    EXPECT_EQ(numThreads, 4);
    // Outside its range the count is refused and the one set stays.
    for (const char* value : {"9", "0", "x", "-3", "", "4x"}) {
        // Each bad count comes with a start, which must be refused along with it. For "4x" the
        // stored 4 would look the same if the digits were taken, so only the 400 tells them apart.
        ApiResult result = call(std::string("api/analysis?threads=") + value + "&start=start");
        EXPECT_EQ(result.written.substr(0, 26), "HTTP/1.0 400 Bad Request\r\n") << value;
        EXPECT_NE(result.written.find("\"threads\""), std::string::npos) << value;
        EXPECT_EQ(numThreads, 4) << value;
        EXPECT_FALSE(areWorkersRunning()) << value;
    }
    EXPECT_EQ(page("api/analysis"), startFormPage);
}

TEST_F(ApiAnalysisTest, StartWithNothingToDoShowsTheRefreshLink) {
    engine.needsWork = false;
    EXPECT_EQ(page("api/analysis?start=start"), refreshPage);
    EXPECT_FALSE(areWorkersRunning());
    EXPECT_TRUE(listener.startedFiles().empty());
}

TEST_F(ApiAnalysisTest, WorkersRunUntilStoppedAndThenTheFormComesBack) {
    // An unreadable playlist hands the whole library over.
    EXPECT_EQ(page("api/analysis?threads=1&playlist=%2Fnonexistent.m3u&start=start"), stopPage);
    // From here the single worker is known to sit inside its first task, so the replies below do
    // not depend on timing.
    ASSERT_TRUE(listener.waitForStart());
    // A second start while they run is ignored.
    EXPECT_EQ(page("api/analysis?start=start"), stopPage);

    // Stopping only asks: the worker is still held, so the page still offers stop.
    EXPECT_EQ(page("api/analysis?stop=stop"), stopPage);
    listener.release();
    ASSERT_TRUE(waitForNoWorkers());
    EXPECT_EQ(page("api/analysis"), startFormPage);
    // Three songs were waiting, but the stop came before the release, so the one worker took no
    // second file.
    EXPECT_EQ(listener.startedFiles().size(), 1u);
}

TEST_F(ApiAnalysisTest, PlaylistEntriesPickTheirSongsIgnoringCase) {
    listener.release();
    // One entry differs in case and is relative to the playlist's folder, one matches no song, and
    // one is a full path.
    qwtest::writeFile(scratch.file("list.m3u"), std::string("C.WAV\nmissing.wav\n") + scratch.path() + "/a.wav\n");
    // Nothing holds the workers here, so they may finish before the page is written; which page
    // comes back is left open.
    EXPECT_NE(page("api/analysis?playlist=" + scratch.path() + "/list.m3u&start=start"), "<500>");
    ASSERT_TRUE(waitForNoWorkers());
    // A song may be fingerprinted and analysed: each file counts once.
    std::vector<std::wstring> files = listener.startedFiles();
    std::set<std::wstring> started(files.begin(), files.end());
    // b.wav is in the library but not in the playlist, so it must not appear.
    EXPECT_EQ(started, (std::set<std::wstring>{folder + L"/a.wav", folder + L"/c.wav"}));
}

}  // namespace
