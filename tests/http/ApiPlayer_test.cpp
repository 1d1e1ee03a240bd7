// The player commands, against a player the engine listener offers and
// against players of a stand-in SlimServer on loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "http/ApiPlayer.h"
#include "library/model/PlayerController.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/ApiPlaylist.h"
#include "mix/MixFunctions.h"
#include "services/SlimServer.h"
#include "support/FakeSlimServer.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/http/RecordingPlayer.h"

using namespace apitest;

namespace {

// The player id 00:04:20:aa:bb:01 as it stands in command lines, with each colon escaped as %3a in
// lower case.
const std::string kitchenId = "00%3a04%3a20%3aaa%3abb%3a01";

// Sends requests through body() to a server whose player is one of two kinds: the recording
// player, once a test hands it to engineListener, or a player of the fake SlimServer, named by a
// target. Tests then compare the reply text with what reached the player, in local.calls or
// playerLines(). The default target, SlimServer state, stored playlist and switches are global, so
// they are set for every test.
class ApiPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    ApiPlayerTest() {
        addSong(engine, {L"/lib", L"a1.mp3", L"A one", L"A", L"Album A", L"Rock"});
        addSong(engine, {L"/lib", L"b1.mp3", L"B one", L"B", L"Album B", L"Rock"});
        addSong(engine, {L"/lib", L"b2.mp3", L"B two", L"B", L"Album B", L"Jazz", 2});
        addSong(engine, {L"/lib", L"a2.mp3", L"A two", L"A", L"Album A", L"Jazz", 2});
        setDefaultTarget("");
        // Done before the port and switch below are set, so that nothing the reset clears can undo
        // them.
        resetSlimServerState();
        cliPort = slim.cliPort();
        useCLI = true;
        allowRemoteAccess = false;
        usePlayer = true;
    }
    ~ApiPlayerTest() override {
        setDefaultTarget("");
        resetSlimServerState();
        // The stored playlist is global but was built from songs of this engine, so it is dropped
        // here, in the destructor body, while the engine member still exists.
        Quillwater::storeAPIPlaylist(nullptr);
        usePlayer = true;
    }

    // Sets the global directly, under the lock that guards it, so that fixture setup does not
    // depend on the setTarget command being tested.
    static void setDefaultTarget(const std::string& target) {
        std::lock_guard<std::mutex> hold(apiTextsLock);
        defaultController = target;
    }

    // The body of a plain-text reply, "<500>" for the error reply, or
    // "<status: cause>" for a refusal.
    std::string body(const std::string& request) {
        ApiResult result = callApi(request, server);
        if (!result.handled) return "<500>";
        const std::string errorLine = "\r\n\r\nTervola API error - invalid request or internal error.\r\n";
        if (size_t line = result.written.find(errorLine); line != std::string::npos) {
            const std::string cause = result.written.substr(line + errorLine.size());
            // Skips the 9 characters of "HTTP/1.0 " and stops at the line end, so a refusal reads
            // as "<409 Conflict: No player is set.>".
            return "<" + result.written.substr(9, result.written.find("\r\n") - 9) + ": " +
                   cause.substr(0, cause.find("\r\n")) + ">";
        }
        // A reply with any other head is returned whole in brackets, so that a failed comparison
        // shows what was sent.
        if (result.written.rfind(textHead(), 0) != 0) return "<" + result.written + ">";
        return result.written.substr(textHead().size());
    }

    // The SlimServer lines sent by a request, discovery left out.
    std::vector<std::string> playerLines() {
        // Discovery lines start with the word "player ", while commands start with the player's id
        // and are kept.
        std::vector<std::string> lines;
        for (const std::string& line : slim.lines())
            if (line.rfind("player ", 0) != 0) lines.push_back(line);
        return lines;
    }

    // Declared first because the constructor takes the port from it; it is also destroyed last,
    // after the server and engine.
    qwtest::FakeSlimServer slim{{{"00:04:20:aa:bb:01", "Kitchen", "play"}}};
    MixClient client;
    PlayerListener engineListener;
    Engine engine{&engineListener, false, false};
    QWServer server{&engine};
    RecordingPlayer local;
};

TEST_F(ApiPlayerTest, SetTargetChoosesTheDefaultPlayer) {
    EXPECT_EQ(body("api/setTarget?target=Kitchen"), "1\n");
    EXPECT_EQ(body("api/player?play"), "1\n");
    // The target was given by name, yet the command goes out under the player's id.
    EXPECT_EQ(playerLines(), std::vector<std::string>{kitchenId + " play"});

    // A missing target is not an empty one: here the answer is 0 and Kitchen stays the default, as
    // the stop below shows, while "target=" further down clears it.
    EXPECT_EQ(body("api/setTarget"), "0\n");
    slim.clearRecords();
    EXPECT_EQ(body("api/player?stop"), "1\n");
    EXPECT_EQ(playerLines(), std::vector<std::string>{kitchenId + " stop"});

    // Cleared, with no player of the engine listener to fall back on.
    EXPECT_EQ(body("api/setTarget?target="), "1\n");
    EXPECT_EQ(body("api/player?play"), "<409 Conflict: No player is set.>");
    // Asking whether a player is enabled has an answer even without one: 0, not the 409 that
    // commands get.
    EXPECT_EQ(body("api/player?isEnabled"), "0\n");
    EXPECT_EQ(body("api/getNowPlaying"), "<409 Conflict: No player is set.>");
}

TEST_F(ApiPlayerTest, KeysDriveTheEngineListenersPlayer) {
    engineListener.player = &local;
    struct Case {
        const char* request;
        const char* reply;
        std::vector<std::string> calls;
    };
    // Keys run from left to right, so "prev&next" must record previous before next. Command and
    // key names ignore case, an empty target falls back on the listener's player, and an unknown
    // key answers 0 without reaching it. The two volume refusals differ: 101 is a number outside 0
    // to 100, while -1 already fails as a whole number because of its sign.
    const Case cases[] = {
        {"api/player?play", "1\n", {"play"}},
        {"api/player?pause", "1\n", {"pause"}},
        {"api/player?prev&next", "1\n", {"previous", "next"}},
        {"api/player?stop&resume&clear", "1\n", {"stop", "resume", "clear"}},
        {"api/player?isPaused&isScanning&isEnabled", "1\n", {"isPaused", "isScanning", "isEnabled"}},
        {"api/player?getIndex", "7\n", {"getIndex"}},
        {"api/player?setIndex=3", "1\n", {"setIndex 3"}},
        {"api/player?volume=50", "1\n", {"volume 50"}},
        {"api/player?volume=101",
         "<400 Bad Request: The parameter \"volume\" is not a number from 0 to 100: \"101\". Nothing was changed.>", {}},
        {"api/player?volume=-1",
         "<400 Bad Request: The parameter \"volume\" is not a whole number: \"-1\". Nothing was changed.>", {}},
        // A value out of range anywhere stops every key before it too.
        {"api/player?play&setIndex=x",
         "<400 Bad Request: The parameter \"setIndex\" is not a whole number: \"x\". Nothing was changed.>", {}},
        {"api/PLAYER?Play&target=", "1\n", {"play"}},
        {"api/player?unknown", "0\n", {}},
    };
    for (const Case& c : cases) {
        local.calls.clear();
        EXPECT_EQ(body(c.request), c.reply) << c.request;
        // For the refused requests the expected list is empty, which proves that the play in front
        // of a bad setIndex was not carried out.
        EXPECT_EQ(local.calls, c.calls) << c.request;
    }

    // The result is that of the last key; a player that cannot tell its
    // position answers -1.
    local.answer = 0;
    EXPECT_EQ(body("api/player?play&isPlaying"), "0\n");
    // The player now answers 0 to everything, and an unknown position must be told apart from
    // index 0.
    EXPECT_EQ(body("api/player?getIndex"), "-1\n");
    EXPECT_EQ(body("api/player?setIndex=2&volume=50"), "0\n");
}

TEST_F(ApiPlayerTest, RefusedWhilePlayersAreSwitchedOff) {
    engineListener.player = &local;
    // A player is on offer, so the failure comes from this switch alone, and the empty call list
    // shows that the player was not even asked.
    usePlayer = false;
    EXPECT_EQ(body("api/player?play"), "<500>");
    EXPECT_EQ(body("api/getNowPlaying"), "<500>");
    EXPECT_TRUE(local.calls.empty());
}

TEST_F(ApiPlayerTest, AddQueuesTheSongsTheRequestNames) {
    engineListener.player = &local;
    struct Case {
        const char* request;
        const char* queued;
    };
    const Case cases[] = {
        {"api/player?song=file:///lib/a1.mp3&add", "add /lib/a1.mp3"},
        {"api/player?add&song=%20/lib/b2.mp3%20", "add /lib/b2.mp3"},
        {"api/player?song=/lib/none.mp3&song=/lib/b1.mp3&add", "add /lib/b1.mp3"},
        {"api/player?artist=A&add", "add /lib/a1.mp3 /lib/a2.mp3"},
        // The filter applies to the arguments after it only.
        {"api/player?artist=A&filter=Jazz&artist=B&add", "add /lib/a1.mp3 /lib/a2.mp3 /lib/b2.mp3"},
        {"api/player?filter=NoSuch&artist=B&add", "add /lib/b1.mp3 /lib/b2.mp3"},
        {"api/player?album=Album%20B&add", "add /lib/b1.mp3 /lib/b2.mp3"},
    };
    for (const Case& c : cases) {
        local.calls.clear();
        EXPECT_EQ(body(c.request), "1\n") << c.request;
        // All songs of a request arrive in a single add call, with the paths in one string.
        EXPECT_EQ(local.calls, std::vector<std::string>{c.queued}) << c.request;
    }

    local.calls.clear();
    // Naming no song at all is a 400, while naming songs or a stored playlist that yield nothing
    // is a 404.
    EXPECT_EQ(body("api/player?add"), "<400 Bad Request: Missing parameter \"song\".>");
    for (const char* request : {"api/player?song=/lib/none.mp3&add", "api/player?stored&add"})
        EXPECT_EQ(body(request), "<404 Not Found: The request names no song of the library to add.>") << request;
    EXPECT_TRUE(local.calls.empty());

    // Songs named without "add" are not queued.
    EXPECT_EQ(body("api/player?song=/lib/a1.mp3&play"), "1\n");
    EXPECT_EQ(local.calls, std::vector<std::string>{"play"});
}

TEST_F(ApiPlayerTest, AddQueuesUserPlaylistsAndTheCurrentPlaylist) {
    engineListener.player = &local;
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Evening");
    playlist->loaded = true;
    // Indexes into engine.songs do not follow the order of adding: the expected replies show a1,
    // a2, b1, b2, so index 3 is b2.mp3 and index 0 is a1.mp3. The playlist's own order, b2 before
    // a1, must survive queueing.
    std::vector<Song*> evening = {engine.songs[3], engine.songs[0]};
    playlist->update(evening);
    engine.playlists.push_back(playlist);
    EXPECT_EQ(body("api/player?playlist=Evening&add"), "1\n");
    EXPECT_EQ(local.calls, std::vector<std::string>{"add /lib/b2.mp3 /lib/a1.mp3"});

    std::vector<Quillwater::MusicData*> seeds;
    // Index 1 is a2.mp3, although b1.mp3 was added second.
    std::vector<Song*> stored = {engine.songs[1]};
    Quillwater::storeAPIPlaylist(new Quillwater::BySongs(seeds, stored, L"", 0, nullptr));
    local.calls.clear();
    EXPECT_EQ(body("api/player?stored&add"), "1\n");
    EXPECT_EQ(local.calls, std::vector<std::string>{"add /lib/a2.mp3"});
}

TEST_F(ApiPlayerTest, SlimServerTargetQueuesOnTheNamedPlayer) {
    EXPECT_EQ(body("api/player?target=Kitchen&song=/lib/a1.mp3&song=/lib/b1.mp3&add"), "1\n");
    // Unlike the recording player, which gets one call for all songs, a SlimServer player gets one
    // command line for each song, with the slashes of the path escaped.
    EXPECT_EQ(playerLines(), (std::vector<std::string>{kitchenId + " playlist add %2flib%2fa1.mp3",
                                                       kitchenId + " playlist add %2flib%2fb1.mp3"}));

    // What the SlimServer interface cannot tell.
    EXPECT_EQ(body("api/player?target=Kitchen&getIndex"), "-1\n");
    EXPECT_EQ(body("api/player?target=Kitchen&setIndex=3"), "0\n");
    EXPECT_EQ(body("api/getNowPlaying?target=Kitchen"), "<409 Conflict: The player does not tell what it plays.>");
    // Only the last key's answer is returned, so this checks isEnabled; isPlaying merely has to
    // run before it.
    EXPECT_EQ(body("api/player?target=Kitchen&isPlaying&isEnabled"), "1\n");
    EXPECT_EQ(body("api/player?target=Kitchen&isPaused"), "0\n");
}

// The player is talked to without the engine lock, one song at a time: the
// songs are named by their paths, taken under the lock, so songs removed
// meanwhile are never read (AddressSanitizer would stop at a freed one).
TEST_F(ApiPlayerTest, SongsRemovedWhileTheyAreQueuedAreNeverTouched) {
    // A copy of the pointers to all songs but a1.mp3, because removing songs changes engine.songs
    // while the loop runs.
    std::vector<Song*> leaving(engine.songs.begin() + 1, engine.songs.end());
    slim.respond([&](const std::string& line) {
        if (line.find(" playlist add %2flib%2fa1.mp3") != std::string::npos) {
            // Runs while the request waits for the reply to its first song. If the request still
            // held the engine lock at that point, this would wait for the request and the request
            // for this, and neither would go on.
            LockOn alone(Quillwater::innerLock, 0, 0);
            for (Song* song : leaving) engine.remove(song, nullptr);
        }
        return slim.standardReply(line);
    });
    // The request goes over loopback to a running listener here, not through callApi as in the
    // other tests.
    httptest::RunningListener listener(&engine);
    const std::string reply = httptest::get(
        listener.port(), "/api/player?target=Kitchen&song=/lib/a1.mp3&song=/lib/a2.mp3&song=/lib/b1.mp3&add");
    EXPECT_EQ(bodyOf(reply), "1\n") << reply;
    // The lines for a2 and b1 are sent after both songs have left the library, so their paths must
    // have been taken before the first line went out.
    EXPECT_EQ(playerLines(), (std::vector<std::string>{kitchenId + " playlist add %2flib%2fa1.mp3",
                                                       kitchenId + " playlist add %2flib%2fa2.mp3",
                                                       kitchenId + " playlist add %2flib%2fb1.mp3"}));
    EXPECT_EQ(engine.songs.size(), 1u);
}

// A target is handed on to the SlimServer; one that would end the command
// line early is never sent.
TEST_F(ApiPlayerTest, TargetsWithLineBreaksReachNoPlayer) {
    // %0A decodes to a line feed, which would make the rest a second command. Setting such a
    // target still answers 1; it is turned down when a player command uses it.
    EXPECT_EQ(body("api/setTarget?target=x%0Aplayer%20count%20%3F"), "1\n");
    slim.clearRecords();
    EXPECT_EQ(body("api/player?stop"), "0\n");
    EXPECT_EQ(body("api/player?target=Kitchen%0D&play"), "0\n");
    // Covers both requests since the records were cleared: the default target with a line feed and
    // the one given in the request with a carriage return.
    EXPECT_TRUE(playerLines().empty());
    // A target that merely has blanks or ampersands goes encoded.
    EXPECT_EQ(body("api/player?target=a%20b%26c&play"), "1\n");
    // The fake server has no player of this name, so the target itself is sent in place of an id,
    // escaped so that it stays one word.
    EXPECT_EQ(playerLines(), std::vector<std::string>{"a%20b%26c play"});
}

TEST_F(ApiPlayerTest, NowPlayingListsWhatThePlayerReports) {
    engineListener.player = &local;
    // A path the library no longer holds is left out.
    local.nowPlaying = {L"/lib/b1.mp3", L"/lib/gone.mp3", L"/lib/a1.mp3"};
    // The order is that of the player's report, not of the library, so b1 stays in front of a1.
    EXPECT_EQ(body("api/getNowPlaying"), "/lib/b1.mp3\n/lib/a1.mp3\n");

    EXPECT_EQ(body("api/getNowPlaying?current"), "<409 Conflict: The player tells no song it plays now.>");
    local.current = L"/lib/gone.mp3";
    EXPECT_EQ(body("api/getNowPlaying?current"), "<404 Not Found: The song the player plays now is not in the library.>");
    local.current = L"/lib/a2.mp3";
    EXPECT_EQ(body("api/getNowPlaying?current"), "/lib/a2.mp3\n");
    // Each request asks the player just once, and the two refused ones had to ask as well, since
    // their replies depend on what it tells.
    EXPECT_EQ(local.calls, (std::vector<std::string>{"list", "current", "current", "current"}));

    // Refused because the fixture leaves allowRemoteAccess off; the parameter asks for remote song
    // locations.
    EXPECT_EQ(body("api/getNowPlaying?remote=host:1"),
              "<403 Forbidden: Audio, pictures and remote song locations are served only by a server started with "
              "-remoteaccess (TervolaServer -remoteaccess start).>");
    // A player that fails to give its list is a 409, not an empty reply, which could be taken for
    // an empty playlist.
    local.answer = 0;
    EXPECT_EQ(body("api/getNowPlaying"), "<409 Conflict: The player does not tell what it plays.>");
}

}  // namespace
