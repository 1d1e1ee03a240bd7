// A lookup service that answers slowly, or not at all, through the proxy the
// server is set to: each exchange ends by its deadline, the API answers while
// one waits, and SIGTERM stops the server and saves at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/StandInService.h"
#include "tests/support/LoopbackHttp.h"

using namespace servertest;
using Clock = std::chrono::steady_clock;

namespace {

class ServerSlowServices : public ::testing::TestWithParam<bool> {};

TEST_P(ServerSlowServices, ExchangesEndByTheirDeadlineWithoutHoldingUpTheServer) {
    StandInService proxy(GetParam());
    ServerFolders folders;
    const std::string music = folders.file("music");
    // Long enough to be looked up by name too: two exchanges, an artist lookup then a name lookup.
    ASSERT_EQ(makeSongs(music, sixSongs(), 12), "");
    const std::string song = URLEncode(music + "/02 High Whistle.mp3");
    {
        // A deadline shorter than the standard 20 s, read from the settings.
        TestServer server(folders,
                          "[server]\nproxyport=" + std::to_string(proxy.port()) + "\n[services]\nexchangedeadline=6\n");
        ASSERT_TRUE(server.listening) << server.run->errors();
        server.get("/server/add?root=" + URLEncode(music));
        ASSERT_TRUE(waitUntil([&] { return proxy.begun() > 0; }, 90)) << "no lookup reached the service";

        // A lookup is under way: the library still answers at once.
        const auto asked = Clock::now();
        EXPECT_EQ(server.get("/api/getSongCount").body, "6\n");
        EXPECT_EQ(server.get("/api/setSongField?key=mood&value=bright&song=" + song).body, "1\n");
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));

        // The exchange gives up by its deadline, however the service trickles.
        ASSERT_TRUE(waitUntil([&] { return !proxy.lasted().empty(); }, 80));
        EXPECT_LT(proxy.lasted().front(), 15.0);

        // A stop ends the exchange in flight and saves at once.
        ASSERT_TRUE(waitUntil([&] { return proxy.begun() > static_cast<int>(proxy.lasted().size()); }, 60));
        const auto stopped = Clock::now();
        server.run->signal(SIGTERM);
        Exit ended = server.run->finish();
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(8));
    }
    TestServer again(folders, "[server]\nproxyport=" + std::to_string(qwtest::closedPort()) + "\n");
    ASSERT_TRUE(again.listening) << again.run->errors();
    EXPECT_EQ(again.get("/api/getSongField?key=mood&song=" + song).body, "bright");
    again.run->signal(SIGKILL);
    again.run->finish();
}

INSTANTIATE_TEST_SUITE_P(Services, ServerSlowServices, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Slow" : "Silent"; });

}  // namespace
