// SlimServer players found and driven through a stand-in SlimServer on
// loopback: its command-line interface and its HTTP status page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <vector>

#include "foundation/ExchangeCancel.h"
#include "services/SlimServer.h"
#include "support/FakeSlimServer.h"
#include "support/LoopbackHttp.h"

namespace {

using qwtest::FakeSlimPlayer;
using qwtest::FakeSlimServer;

// The third field is the mode a player reports: Kitchen plays and Living Room is paused, which the
// mode queries rely on.
const std::vector<FakeSlimPlayer> twoPlayers = {{"00:04:20:aa:bb:01", "Kitchen", "play"},
                                                {"00:04:20:aa:bb:02", "Living Room", "pause"}};
const std::string kitchen = "00%3a04%3a20%3aaa%3abb%3a01";
const std::string livingRoom = "00%3a04%3a20%3aaa%3abb%3a02";

// Points the client's global settings at a fake server of its own for each test. A derived fixture
// may pass another list of players; fake is built before the constructor body reads its ports.
class SlimServerTest : public ::testing::Test {
protected:
    explicit SlimServerTest(std::vector<FakeSlimPlayer> players = twoPlayers) : fake(std::move(players)) {
        resetSlimServerState();
        useCLI = true;
        slimServerAppend = false;
        cliPort = fake.cliPort();
        slimServerPort = fake.httpPort();
        setSlimServerHost("127.0.0.1");
    }
    // Runs before the member fake is destroyed, so the client's state is reset while the server
    // still stands. The ports are left as they are; the next fixture sets its own.
    ~SlimServerTest() override {
        resetSlimServerState();
        useCLI = true;
        slimServerAppend = false;
    }

    // Songs reach a player as their full paths.
    static std::vector<std::wstring> threeSongs() {
        // The paths hold a blank, an ampersand and a letter outside ASCII, so each of these
        // encodings shows up in the expected lines.
        return {L"/music/A b/one.mp3", L"/music/A b/two & three.mp3", L"/music/A b/f\u00fcnf.mp3"};
    }

    // The caller owns the controller. The cast is unchecked and relies on getSlimController
    // returning a SlimController. The lookup can send discovery lines, so clear the records after
    // it before comparing lines.
    std::unique_ptr<SlimController> controller(const std::string& name) {
        return std::unique_ptr<SlimController>(static_cast<SlimController*>(getSlimController(name)));
    }

    FakeSlimServer fake;
};

TEST_F(SlimServerTest, DiscoveryStoresDecodedIdsAndNames) {
    EXPECT_EQ(getSlimServers(), (std::vector<std::string>{"00:04:20:aa:bb:01", "00:04:20:aa:bb:02"}));
    EXPECT_EQ(getSlimServerNames(), (std::vector<std::string>{"Kitchen", "Living Room"}));
    // Two players take 1 + 2 * 2 = 5 lines. Asking for the names added none: they come from the
    // walk that getSlimServers made.
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"player count ?", "player id 0 ?", "player name 0 ?",
                                                      "player id 1 ?", "player name 1 ?"}));
    EXPECT_TRUE(slimServerIsPresent());
}

TEST_F(SlimServerTest, DiscoveryStopsAtAnUnexpectedReplyAndKeepsWhatItRead) {
    // Player 0 is answered in full before the walk breaks off at player 1, so one ID and its name
    // remain.
    fake.respond([this](const std::string& line) {
        return line == "player id 1 ?" ? std::string("nonsense") : fake.standardReply(line);
    });
    EXPECT_EQ(getSlimServers(), (std::vector<std::string>{"00:04:20:aa:bb:01"}));
    EXPECT_EQ(getSlimServerNames(), (std::vector<std::string>{"Kitchen"}));

    fake.respond([](const std::string&) { return std::string("what?"); });
    EXPECT_TRUE(getSlimServers().empty());
    EXPECT_TRUE(getSlimServerNames().empty());
    EXPECT_FALSE(slimServerIsPresent());
}

TEST_F(SlimServerTest, NoServerListeningFindsNoPlayers) {
    cliPort = qwtest::closedPort();
    EXPECT_FALSE(slimServerIsPresent());
    EXPECT_TRUE(sendSlimCliCommand("player count ?\n").empty());
}

// An ID that decodes to a line break would end a command line early.
TEST_F(SlimServerTest, PlayersWhoseIdHoldsAControlCharacterAreLeftOut) {
    // Player 0 is dropped together with its name, which keeps both lists in step. Unlike an
    // unexpected reply, this does not end the walk: player 1 is still read.
    fake.respond([this](const std::string& line) {
        return line == "player id 0 ?" ? std::string("player id 0 evil%0Aplayer%20count") : fake.standardReply(line);
    });
    EXPECT_EQ(getSlimServers(), (std::vector<std::string>{"00:04:20:aa:bb:02"}));
    EXPECT_EQ(getSlimServerNames(), (std::vector<std::string>{"Living Room"}));

    fake.clearRecords();
    auto bad = controller("id\nstop");
    EXPECT_EQ(bad->playerId, "id\nstop");
    // An unknown name is taken as the ID itself, so the line break gets as far as the controller;
    // each command must then return 0 before a line is sent.
    EXPECT_EQ(bad->play(), 0);
    EXPECT_EQ(bad->stop(), 0);
    EXPECT_TRUE(fake.lines().empty());
}

TEST_F(SlimServerTest, ControllerCommandsSendTheirLinesWithTheEncodedPlayerId) {
    auto player = controller("Kitchen");
    ASSERT_EQ(player->playerId, "00:04:20:aa:bb:01");
    fake.clearRecords();

    struct Case {
        std::function<int()> call;
        std::string line;
    };
    // Resume is pause 0. The plus of index +1 is encoded as %2b, while the minus of index -1
    // stays. Volumes 0 and 100 are the ends of the accepted range; 101 and -1 are refused below.
    const Case cases[] = {
        {[&] { return player->play(); }, kitchen + " play"},
        {[&] { return player->pause(); }, kitchen + " pause 1"},
        {[&] { return player->stop(); }, kitchen + " stop"},
        {[&] { return player->resume(); }, kitchen + " pause 0"},
        {[&] { return player->next(); }, kitchen + " index %2b1"},
        {[&] { return player->previous(); }, kitchen + " index -1"},
        {[&] { return player->setVolume(0); }, kitchen + " mixer volume 0"},
        {[&] { return player->setVolume(100); }, kitchen + " mixer volume 100"},
        {[&] { return player->clear(); }, kitchen + " playlist clear"},
    };
    for (const Case& c : cases) {
        fake.clearRecords();
        EXPECT_EQ(c.call(), 1) << c.line;
        EXPECT_EQ(fake.lines(), std::vector<std::string>{c.line});
    }

    fake.clearRecords();
    EXPECT_EQ(player->setVolume(101), 0);
    EXPECT_EQ(player->setVolume(-1), 0);
    EXPECT_TRUE(fake.lines().empty());

    // What the command-line interface cannot tell.
    std::vector<std::wstring> queue;
    std::wstring song;
    int number = 0;
    // These return 0 without asking the server; isEnabled returns 1 without asking either.
    EXPECT_EQ(player->getNowPlaying(queue), 0);
    EXPECT_EQ(player->getNowPlaying(song, number), 0);
    EXPECT_EQ(player->getIndex(number), 0);
    EXPECT_EQ(player->setIndex(3), 0);
    EXPECT_EQ(player->isScanning(), 0);
    EXPECT_EQ(player->isEnabled(), 1);
    EXPECT_TRUE(fake.lines().empty());
}

TEST_F(SlimServerTest, ModeQueriesReadTheReplyForTheirOwnPlayer) {
    auto kitchenPlayer = controller("Kitchen");
    auto livingPlayer = controller("Living Room");
    EXPECT_EQ(kitchenPlayer->isPlaying(), 1);
    EXPECT_EQ(kitchenPlayer->isPaused(), 0);
    EXPECT_EQ(livingPlayer->isPaused(), 1);
    EXPECT_EQ(livingPlayer->isPlaying(), 0);

    // A reply about another player answers nothing.
    fake.respond([](const std::string&) { return livingRoom + " mode play"; });
    // The reply does say play, so the 0 comes from its ID, which is Living Room's and not
    // Kitchen's.
    EXPECT_EQ(kitchenPlayer->isPlaying(), 0);
}

TEST_F(SlimServerTest, ControllerNamesAPlayerByNameOrIdOrTakesTheFirst) {
    EXPECT_EQ(controller("")->playerId, "00:04:20:aa:bb:01");
    EXPECT_EQ(controller("Living Room")->playerId, "00:04:20:aa:bb:02");
    EXPECT_EQ(controller("00:04:20:aa:bb:02")->playerId, "00:04:20:aa:bb:02");
    EXPECT_EQ(controller("Garage")->playerId, "Garage");
}

class NoPlayers : public SlimServerTest {
protected:
    NoPlayers() : SlimServerTest({}) {}
};

TEST_F(NoPlayers, ControllerWithoutPlayersSendsALeadingBlank) {
    auto player = controller("");
    EXPECT_EQ(player->playerId, "");
    fake.clearRecords();
    // With an empty ID the line is just a blank and the verb. It is still sent, and counts as done
    // once the server answers.
    EXPECT_EQ(player->play(), 1);
    EXPECT_EQ(fake.lines(), std::vector<std::string>{" play"});
    EXPECT_FALSE(slimServerPlaySongs({}, 0));
}

TEST_F(SlimServerTest, AddingSongsQueuesEachPathAndStopsAtTheFirstUnanswered) {
    std::vector<std::wstring> songs = threeSongs();
    auto player = controller("Kitchen");
    fake.clearRecords();
    EXPECT_EQ(player->add(songs), 1);
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{kitchen + " playlist add %2fmusic%2fA%20b%2fone.mp3",
                                                      kitchen + " playlist add %2fmusic%2fA%20b%2ftwo%20%26%20three.mp3",
                                                      kitchen + " playlist add %2fmusic%2fA%20b%2ff%c3%bcnf.mp3"}));

    // The server hangs up at the second path. The first has been answered and the third is never
    // sent, so two lines are recorded.
    fake.respond([this](const std::string& line) {
        return line.find("two") != std::string::npos ? FakeSlimServer::closeConnection : fake.standardReply(line);
    });
    fake.clearRecords();
    EXPECT_EQ(player->add(songs), 0);
    EXPECT_EQ(fake.lines().size(), 2u);
    std::vector<std::wstring> none;
    EXPECT_EQ(player->add(none), 1);
}

TEST_F(SlimServerTest, PlayingOverTheCommandLineReplacesOrAppends) {
    std::vector<std::wstring> songs = threeSongs();
    struct Case {
        bool append;
        int position;
        std::string player;
        const char* firstVerb;
    };
    // Position 1 is the second player; 5 and -1 lie outside the list and fall back to the first.
    // slimServerAppend decides the first verb only: play replaces the queue, add extends it.
    const Case cases[] = {
        {false, 1, livingRoom, " playlist play "},
        {true, 0, kitchen, " playlist add "},
        {false, 5, kitchen, " playlist play "},
        {false, -1, kitchen, " playlist play "},
    };
    for (const Case& c : cases) {
        slimServerAppend = c.append;
        fake.clearRecords();
        EXPECT_TRUE(slimServerPlaySongs(songs, c.position));
        std::vector<std::string> lines = fake.lines();
        ASSERT_EQ(lines.size(), 8u);  // five of discovery
        EXPECT_EQ(lines[5], c.player + c.firstVerb + "%2fmusic%2fA%20b%2fone.mp3");
        // The 14 characters after the ID are the verb with its three blanks. Later songs are added
        // even when the first one replaced the queue.
        EXPECT_EQ(lines[6].substr(0, c.player.size() + 14), c.player + " playlist add ");
        EXPECT_EQ(lines[7].substr(0, c.player.size() + 14), c.player + " playlist add ");
    }
}

TEST_F(SlimServerTest, TheConnectionIsReusedAndReopenedAfterTheServerHungUp) {
    auto player = controller("Kitchen");
    EXPECT_EQ(player->play(), 1);
    EXPECT_EQ(player->stop(), 1);
    EXPECT_EQ(fake.connections(), 1);

    fake.respond([this](const std::string& line) {
        return line.find(" pause 1") != std::string::npos ? FakeSlimServer::closeConnection : fake.standardReply(line);
    });
    // The command that meets the hang-up fails and is not sent again: a retry would open a
    // connection of its own and bring the count below to 3.
    EXPECT_EQ(player->pause(), 0);
    EXPECT_EQ(player->play(), 1);
    EXPECT_EQ(fake.connections(), 2);
}

// Commands from several threads share the one connection; each caller
// gets the reply to its own command.
TEST_F(SlimServerTest, CommandsFromManyThreadsGetTheirOwnReplies) {
    constexpr int threads = 4;
    constexpr int rounds = 25;
    // Each thread writes its own element only and the vector never grows, so no lock is needed;
    // the counts are read after join.
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &wrong] {
            for (int i = 0; i < rounds; ++i) {
                // Thread and round make each line unique, so a reply handed to the wrong caller
                // cannot pass for the right one. The fake echoes the line, and the reply keeps its
                // line break.
                std::string line = "echo " + std::to_string(t) + " " + std::to_string(i);
                if (sendSlimCliCommand(line + "\n") != line + "\n") ++wrong[t];
            }
        });
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
    EXPECT_EQ(fake.lines().size(), static_cast<size_t>(threads * rounds));
}

TEST_F(SlimServerTest, HttpInterfaceFindsIdsAndPlaysOnTheChosenPlayer) {
    useCLI = false;
    EXPECT_EQ(getSlimServers(), (std::vector<std::string>{"00:04:20:aa:bb:01", "00:04:20:aa:bb:02"}));
    EXPECT_TRUE(getSlimServerNames().empty());
    EXPECT_EQ(fake.httpRequests(), std::vector<std::string>{"GET /xml/status.xml"});

    std::vector<std::wstring> songs = threeSongs();
    // Two songs are enough to show the order: the queue is cleared, the first song added, play
    // sent, and only then the second song added. Blanks become + here, not %20 as on the command
    // line.
    songs.resize(2);
    fake.clearRecords();
    EXPECT_TRUE(slimServerPlaySongs(songs, 1));
    const std::string target = "&player=00%3a04%3a20%3aaa%3abb%3a02";
    EXPECT_EQ(fake.httpRequests(),
              (std::vector<std::string>{
                  "GET /xml/status.xml",
                  "GET /xml/status.xml?p0=display&p1=Loading+Quillwater+Playlist...&p2=" + target,
                  "GET /xml/status.xml?p0=playlist&p1=clear" + target,
                  "GET /xml/status.xml?p0=playlist&p1=add&p2=%2fmusic%2fA+b%2fone.mp3" + target,
                  "GET /xml/status.xml?p0=play" + target,
                  "GET /xml/status.xml?p0=playlist&p1=add&p2=%2fmusic%2fA+b%2ftwo+%26+three.mp3" + target,
              }));

    // Position 5 of two players, and position 0, address the default player.
    for (int position : {5, 0}) {
        // Position 0 sends no player parameter at all here, whereas the command-line interface
        // names the first player in the line.
        fake.clearRecords();
        EXPECT_TRUE(slimServerPlaySongs(songs, position));
        for (const std::string& request : fake.httpRequests())
            EXPECT_EQ(request.find("&player="), std::string::npos) << request;
    }

    slimServerPort = qwtest::closedPort();
    EXPECT_FALSE(slimServerPlaySongs(songs, 0));
}

TEST_F(SlimServerTest, HttpTokenIsLearnedOnceAndCarriedByLaterRequests) {
    useCLI = false;
    fake.requireToken("abc");
    EXPECT_TRUE(sendSlimHttpCommand("/xml/status.xml?p0=stop"));
    // The first request goes out bare and is repeated with the token, which is then kept ready to
    // append. The later request carries it at once, so two commands make three requests.
    EXPECT_EQ(slimServerAuth(), ";cauth=abc");
    EXPECT_TRUE(sendSlimHttpCommand("/xml/status.xml?p0=play"));
    // Only the request that brought the token is repeated.
    EXPECT_EQ(fake.httpRequests(), (std::vector<std::string>{"GET /xml/status.xml?p0=stop",
                                                             "GET /xml/status.xml?p0=stop;cauth=abc",
                                                             "GET /xml/status.xml?p0=play;cauth=abc"}));
}

}  // namespace

// A SlimServer whose reply line comes a byte at a time, never ending: a stop
// of the program ends the command at once with no answer, instead of
// leaving it to read until the line is as long as a reply may be.
TEST(SlimServerStop, AStopEndsACommandWhoseReplyTrickles) {
    // At 300 ms a byte the whole reply would take 200 * 0.3 = 60 s, long enough for the stop to
    // fall in the middle of it.
    constexpr int mostBytes = 200;
    std::atomic<int> sent{0};
    qwtest::LoopbackAcceptor trickling(2, [&](int connection) {
        char command[64];
        (void)!recv(connection, command, sizeof command, 0);
        for (int i = 0; i < mostBytes; ++i) {
            // Once the client has closed, send fails and the loop ends. MSG_NOSIGNAL gives that
            // error in place of a SIGPIPE, which would end the test program.
            if (send(connection, "p", 1, MSG_NOSIGNAL) != 1) break;
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    resetSlimServerState();
    useCLI = true;
    cliPort = trickling.port();
    // Starts non-empty, so the empty string checked below must come from the command.
    std::string reply = "none yet";
    std::thread asking([&] { reply = sendSlimCliCommand("player count ?\n"); });
    while (sent < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Three bytes are out by now, so the command is in the middle of its reply and not still
    // connecting.
    refuseExchanges(true);
    asking.join();
    EXPECT_EQ(reply, "") << "a cut reply is no answer";
    EXPECT_LT(sent.load(), mostBytes);
    // Asked while the program stops: refused without a word sent.
    EXPECT_EQ(sendSlimCliCommand("player count ?\n"), "");
    // The refusal is global and would otherwise carry over into later tests.
    refuseExchanges(false);
    resetSlimServerState();
}
