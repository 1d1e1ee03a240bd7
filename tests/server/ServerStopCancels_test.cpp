// A stop while the server is deep in long work: an online lookup whose
// service trickles a byte a second, a mix of many seeds over a large
// library, and an add of a folder. SIGTERM cancels all of it, saves, and
// the program ends within seconds instead of waiting for the work.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "library/distance/Calibration.h"
#include "library/playlists/UserPlaylist.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/server/RequestTaken.h"
#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/StandInService.h"

using namespace servertest;

namespace {

using StopClock = std::chrono::steady_clock;

// Many analysed songs and a playlist of many of them, so a mix seeded with
// the playlist scores for a long time.
constexpr int bigLibrarySongs = 40000;
constexpr int seedSongs = 2000;

void writeBigLibrary(const std::string& cache) {
    apitest::Engine engine(nullptr, false, false);
    for (int k = 0; k < bigLibrarySongs; ++k)
        apitest::addSong(engine, {L"/far", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                                  L"Artist " + std::to_wstring(k % 300), L"Album " + std::to_wstring(k % 900), L"Rock",
                                  1, (k * 97) % 20000});
    Quillwater::calibrate(engine);
    auto* seeds = new Quillwater::UserPlaylist();
    seeds->setName(L"Seeds");
    seeds->loaded = true;
    for (int k = 0; k < seedSongs; ++k) seeds->add((L"/far/s" + std::to_wstring(k * 7) + L".mp3").c_str());
    engine.playlists.push_back(seeds);
    engine.setFile(qwtest::widen(cache).c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
}

}  // namespace

TEST(ServerStopCancels, AStopEndsALookupAMixAndAnAddWithinSecondsAndSaves) {
    StandInService service(true, std::chrono::seconds(1));
    ServerFolders folders;
    const std::string looked = folders.file("looked");
    const std::string added = folders.file("added");
    ASSERT_EQ(makeSongs(looked, sixSongs(), 12), "");
    ASSERT_EQ(makeSongs(added, {{"07 Tick.mp3", "Tick", "Dora Click", "Clocks", "square 880 vol 0.2"}}, 4), "");
    writeBigLibrary(folders.cache());
    const std::string song = URLEncode(looked + "/02 High Whistle.mp3");
    {
        // Only the stop ends the exchange: its deadline is far off.
        TestServer server(folders,
                          "[server]\nproxyport=" + std::to_string(service.port()) +
                              "\n[services]\nexchangedeadline=300\n",
                          {"-pardove", "start"});
        ASSERT_TRUE(server.listening) << server.run->errors();
        // The add's lookups reach the trickling service; stopped and started
        // again from the API, they go on there while the page is free for
        // another task.
        server.get("/server/add?root=" + URLEncode(looked));
        ASSERT_TRUE(waitUntil([&] { return service.begun() > 0; }, 120)) << "no lookup reached the service";
        EXPECT_EQ(server.get("/api/setSongField?key=mood&value=bright&song=" + song).body, "1\n");
        server.get("/api/analysis?stop");
        ASSERT_TRUE(waitUntil([&] { return server.get("/server").body.find("Validating") == std::string::npos; }, 60));
        const int before = service.begun();
        server.get("/api/analysis?start");
        ASSERT_TRUE(waitUntil([&] { return service.begun() > before; }, 60)) << "the lookups did not start again";

        // A long mix, its client waiting for the reply: under way once the
        // server has taken its whole request.
        const int mixClient = httptest::connectLoopback(server.port);
        ASSERT_GE(mixClient, 0);
        httptest::sendAll(mixClient, "GET /api/mix?playlist=Seeds&size=12000 HTTP/1.0\r\n\r\n");
        auto mixReply = std::async(std::launch::async, [mixClient] { return httptest::readAll(mixClient); });
        ASSERT_TRUE(waitUntil([&] { return requestTaken(server.port, mixClient); }, 60));
        // An add, which waits for the library the mix reads.
        EXPECT_EQ(server.get("/server/add?root=" + URLEncode(added)).status(), "HTTP/1.0 302 Found");

        const auto stopped = StopClock::now();
        server.run->signal(SIGTERM);
        Exit ended = server.run->finish();
        const auto took = StopClock::now() - stopped;
        // Kept in the test's report (--gtest_output), not judged beyond the bound below.
        RecordProperty("stopMilliseconds",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        const Reply mixed = split(mixReply.get());
        close(mixClient);
        EXPECT_EQ(mixed.status(), "HTTP/1.0 503 Service Unavailable") << mixed.head << mixed.body.substr(0, 400);
        EXPECT_EQ(ended.status, 0) << ended.err;
        // Generous for a busy machine: what is tested is that it does not wait for the work.
        EXPECT_LT(took, std::chrono::seconds(20));
        EXPECT_TRUE(waitUntil([&] { return static_cast<int>(service.lasted().size()) == service.begun(); }, 10))
            << "the exchange was let go";
    }
    TestServer again(folders, "[server]\nproxyport=" + std::to_string(qwtest::closedPort()) + "\n");
    ASSERT_TRUE(again.listening) << again.run->errors();
    EXPECT_EQ(again.get("/api/getSongField?key=mood&song=" + song).body, "bright");
    again.run->signal(SIGKILL);
    again.run->finish();
}
