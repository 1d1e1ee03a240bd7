// What a SlimServer answers is read strictly: a player count that is no
// number, or more players than any SlimServer drives, finds no players and
// walks nothing; the whole walk ends at the exchange deadline, and a stop
// ends it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ExchangeCancel.h"
#include "services/NetHttp.h"
#include "services/SlimServer.h"
#include "support/FakeSlimServer.h"

namespace {

using qwtest::FakeSlimServer;

// Every count a peer might send that is no count of players we walk.
const char* const unreadableCounts[] = {
    "",       "abc", "5abc", "+5",   " 5",   "5 ",    "5.0",   "0x10",        "1e3",
    "-5",     "2^63", "%00", "%0A",  "%35",  "\xef\xbc\x95", "9223372036854775808",
    "99999999999", "257", "2147483648",
};

// A peer with as many players as its count says, each answered by number.
std::string numberedReply(const std::string& line) {
    for (const char* what : {"player id ", "player name "}) {
        const std::string prefix = what;
        if (line.compare(0, prefix.size(), prefix) != 0 || !line.ends_with(" ?")) continue;
        const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - 2);
        return prefix + number + " " + (prefix == "player id " ? "id" : "name") + number;
    }
    return "what?";
}

class SlimServerReplies : public ::testing::Test {
protected:
    SlimServerReplies() {
        resetSlimServerState();
        useCLI = true;
        cliPort = fake.cliPort();
        slimServerPort = fake.httpPort();
        setSlimServerHost("127.0.0.1");
    }
    ~SlimServerReplies() override {
        resetSlimServerState();
        useCLI = true;
        exchangeDeadlineMillis = defaultExchangeDeadlineMillis;
        refuseExchanges(false);
    }

    // The count line the peer answers with; player lines by number.
    void countIs(const std::string& count) {
        fake.respond([count](const std::string& line) {
            return line == "player count ?" ? "player count " + count : numberedReply(line);
        });
    }

    FakeSlimServer fake{{{"00:04:20:aa:bb:01", "Kitchen"}}};
};

TEST_F(SlimServerReplies, ACountThatIsNoNumberOfPlayersWalksNothing) {
    for (const char* count : unreadableCounts) {
        resetSlimServerState();
        fake.clearRecords();
        countIs(count);
        EXPECT_TRUE(getSlimServers().empty()) << '"' << count << '"';
        EXPECT_TRUE(getSlimServerNames().empty()) << count;
        EXPECT_EQ(fake.lines(), std::vector<std::string>{"player count ?"}) << count;
    }
    // A reply without the count at all.
    fake.clearRecords();
    fake.respond([](const std::string& line) { return line == "player count ?" ? "player count" : "what?"; });
    EXPECT_TRUE(getSlimServers().empty());
    EXPECT_EQ(fake.lines(), std::vector<std::string>{"player count ?"});
}

TEST_F(SlimServerReplies, CountsUpToTheBoundAreWalkedWhole) {
    for (int count : {0, 2, 256}) {
        resetSlimServerState();
        fake.clearRecords();
        countIs(std::to_string(count));
        std::vector<std::string> ids = getSlimServers();
        ASSERT_EQ(ids.size(), static_cast<size_t>(count));
        if (count > 0) {
            EXPECT_EQ(ids.back(), "id" + std::to_string(count - 1));
            EXPECT_EQ(getSlimServerNames().back(), "name" + std::to_string(count - 1));
        }
        EXPECT_EQ(fake.lines().size(), static_cast<size_t>(1 + 2 * count));
    }
    // A line ended by CR LF is read as well.
    resetSlimServerState();
    countIs("2\r");
    EXPECT_EQ(getSlimServers(), (std::vector<std::string>{"id0", "id1"}));
}

TEST_F(SlimServerReplies, TheStatusPageCountIsReadAlike) {
    useCLI = false;
    for (const char* count : unreadableCounts) {
        fake.sayHttpPlayerCount(count);
        EXPECT_TRUE(getSlimServers().empty()) << '"' << count << '"';
    }
    fake.sayHttpPlayerCount("1");
    EXPECT_EQ(getSlimServers().size(), 1u);
}

// A peer that answers each line slowly, with a count it may take: the walk
// ends at the exchange deadline, not after every player.
TEST_F(SlimServerReplies, TheWholeWalkEndsAtTheExchangeDeadline) {
    exchangeDeadlineMillis = 1500;
    std::atomic<int> answered{0};
    fake.respond([&answered](const std::string& line) {
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return line == "player count ?" ? std::string("player count 256") : numberedReply(line);
    });
    auto walk = std::async(std::launch::async, [] { return getSlimServers(); });
    // Without the deadline the walk takes 513 answers of 0.1 s.
    ASSERT_EQ(walk.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    EXPECT_LT(walk.get().size(), 256u);
    EXPECT_LT(answered.load(), 513);
}

// A stop while the walk runs ends it at once, whatever the deadline.
TEST_F(SlimServerReplies, AStopEndsTheWalk) {
    exchangeDeadlineMillis = 600000;
    std::promise<void> walking;
    std::atomic<bool> told{false};
    fake.respond([&](const std::string& line) {
        if (line == "player id 3 ?" && !told.exchange(true)) walking.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return line == "player count ?" ? std::string("player count 256") : numberedReply(line);
    });
    auto walk = std::async(std::launch::async, [] { return getSlimServers(); });
    walking.get_future().wait();
    refuseExchanges(true);
    ASSERT_EQ(walk.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    EXPECT_LT(walk.get().size(), 256u);
    // Nothing more is sent while exchanges are refused.
    EXPECT_TRUE(getSlimServers().empty());
}

}  // namespace
