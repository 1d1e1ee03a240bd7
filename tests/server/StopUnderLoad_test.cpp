// The end of the server raced with everything that holds a library on a
// thread of its own: reloads, refreshes and adds of the /server page, API
// mixes and a put-off save, round after round in one process. Once the
// shutdown says nothing runs any more, every library that served is freed
// and no task, save or freeing thread is left; under the thread checker a
// library freed on a task thread while the shutdown goes on fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/WorkCancel.h"
#include "foundation/ExchangeCancel.h"
#include "foundation/HomeDir.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/QWServer.h"
#include "library/MusicFiles.h"
#include "library/cache/LibraryCache.h"
#include "library/distance/Calibration.h"
#include "server/HeadlessClient.h"
#include "server/ServerProgram.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "services/DelayedSave.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/support/PrivateNetwork.h"

using namespace apitest;

namespace {

constexpr int stopRounds = 12;
constexpr int stopLibrarySongs = 400;

std::string stopSongPath(int k) {
    return "/gone/s" + std::to_string(k) + ".mp3";
}

class StopUnderLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(qwtest::enterPrivateNetwork(), "");
        musicfiles::registerFormats();
        registerApiOnce();
        initializeServerUI(nullptr, &headlessClient);
    }

    void SetUp() override {
        setHomeDir(scratch.wfile("home").c_str());
        savedCache = headlessClient.getCacheFile();
        headlessClient.setCacheFileForRun(qwtest::widen(cache));
        for (int tone : {330, 440, 550}) musicfiles::makeWav(scratch.file("music/t" + std::to_string(tone) + ".wav"), tone);
    }

    void TearDown() override {
        headlessClient.setCacheFileForRun(savedCache);
        startAgain();
    }

    // As a server started anew finds things.
    static void startAgain() {
        serverStopping = false;
        Quillwater::stopEveryWork(false);
        refuseExchanges(false);
        taskState = taskIdle;
    }

    // Songs whose files are not there, so a refresh takes them out (each
    // told to the lists outside the library) while the rest goes on.
    void writeLibrary() {
        Engine engine(nullptr, false, false);
        for (int k = 0; k < stopLibrarySongs; ++k)
            addSong(engine, {L"/gone", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                             L"Artist " + std::to_wstring(k % 7), L"Album " + std::to_wstring(k % 9), L"Rock", 1,
                             (k * 97) % 20000});
        Quillwater::calibrate(engine);
        engine.setFile(qwtest::widen(cache).c_str());
        engine.setDirty(false);
        ASSERT_TRUE(engine.flush(true, nullptr));
    }

    qwtest::TempDir scratch;
    const std::string cache = scratch.file("library.qwlib");
    std::wstring savedCache;
};

TEST_F(StopUnderLoad, NothingTheServerStartedOutlivesItsShutdown) {
    const std::string add = "/server/add?root=" + URLEncode(scratch.file("music"));
    for (int round = 0; round < stopRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeLibrary();
        std::shared_ptr<Engine> first(
            Quillwater::loadEngine(qwtest::widen(cache).c_str(), false, false, &headlessClient, nullptr));
        ASSERT_NE(first, nullptr);
        Quillwater::prepareForService(*first);

        serverBindAddress = INADDR_LOOPBACK;
        QWServer server(first);
        server.whenStopping(beginStopping);
        std::future<bool> served = std::async(std::launch::async, [&server] { return server.startServer(0); });
        while (!server.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        activeServer = &server;
        const int port = server.port;

        std::mutex seenLock;
        std::vector<std::weak_ptr<Engine>> seen{first};
        first.reset();
        std::atomic<bool> going{true};
        std::vector<std::thread> clients;
        for (const std::string& page : std::vector<std::string>{"/server/reload", "/server/refresh", add})
            clients.emplace_back([&, page] {
                while (going) httptest::get(port, page);
            });
        clients.emplace_back([&] {
            for (int i = 0; going; ++i)
                httptest::get(port, "/api/mix?song=" + URLEncode(stopSongPath(i % stopLibrarySongs)) + "&size=8&store");
        });
        // A change saved soon after the cache was written: put off, on a
        // thread holding the library only while it looks at it.
        clients.emplace_back([&] {
            while (going) {
                std::shared_ptr<Engine> engine = server.shareEngine();
                if (engine == nullptr) break;
                {
                    std::lock_guard<std::mutex> hold(seenLock);
                    if (seen.back().lock() != engine) seen.push_back(engine);
                }
                LockOn hold(Quillwater::innerLock, 0, 0);
                engine->setDirty(false);
                saveSoon(engine.get(), nullptr);
            }
        });

        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 25 * (round % 4)));
        server.stopServer();
        ASSERT_TRUE(served.get());
        going = false;
        for (std::thread& client : clients) client.join();
        activeServer = nullptr;

        std::shared_ptr<Engine> last = server.shareEngine();
        server.setEngine(std::shared_ptr<Engine>());
        EXPECT_TRUE(quietAfterClosingLibrary(std::move(last), true));
        // Nothing the server started holds a library or runs any more.
        EXPECT_EQ(runningServerTasks(), 0u);
        std::lock_guard<std::mutex> hold(seenLock);
        for (const std::weak_ptr<Engine>& library : seen) EXPECT_TRUE(library.expired());
        startAgain();
    }
}

}  // namespace
