// The Audioscrobbler client against a scripted loopback endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "library/model/Engine.h"
#include "services/AudioScrobbler.h"
#include "support/LoopbackHttp.h"
#include "foundation/Digest.h"
#include "library/EngineTestSupport.h"

using namespace Quillwater;

namespace {

// The tests script a loopback server's replies in order, trigger the client through
// scrobblerHandshake or flushAudioScrobbler, then compare the requests received with the state
// left behind. That state is global: account, challenge, submit address, interval, two time stamps
// and the queue asEntries, so the fixture resets it before each of its tests. Replies must be
// scripted before the call that uses them. The last test brings its own server, which leaves the
// connection open.
std::string ok(const std::string& body) { return "HTTP/1.1 200 OK\r\n\r\n" + body; }

// Needs a request whose blank line has arrived, since the body is cut right behind it.
std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

class Scrobbler : public ::testing::Test {
protected:
    void SetUp() override {
        // The space and the ampersand make the encoding visible: requests must carry jo+%26+ann.
        audioScrobblerUser = "jo & ann";
        setAudioScrobblerPassword("secret");
        scrobblerHost = "127.0.0.1";
        scrobblerPort = server.port();
        // Without a handshake on record, the first flush has to ask for a challenge and a submit
        // address before it can send a play.
        scrobblerHandshaken = false;
        scrobblerChallenge.clear();
        scrobblerSubmitURL.clear();
        scrobblerInterval = 0;
        scrobblerLastHandshake = 0;
        scrobblerLastSubmit = 0;
        asEntries.clear();
    }
    void TearDown() override {
        asEntries.clear();
        audioScrobblerUser.clear();
    }
    // The submit address leads back to the same server, so handshakes and submissions land in one
    // request list and their order can be checked. Extra lines, such as an INTERVAL, go behind the
    // address.
    std::string handshakeReply(const std::string& extra = "") {
        return ok("UPTODATE\nchallenge1\nhttp://127.0.0.1:" + std::to_string(server.port()) + "/submit.php\n" + extra);
    }
    void queue(const char* title) {
        asEntries.push_back(std::make_unique<AudioScrobblerEntry>("Art", "Alb", title, 200, 1700000000));
    }
    // Lets the next request through at once.
    void waitPassed() {
        // Moving the stamps back spares the test a real wait; 100000 is far beyond the largest
        // interval scripted here, 60.
        scrobblerLastHandshake -= 100000;
        scrobblerLastSubmit -= 100000;
    }

    qwtest::LoopbackHttpServer server;
};

}  // namespace

TEST(ScrobblerEntries, FieldsAreEncodedInOrderAndFilledInTextsLeftOut) {
    AudioScrobblerEntry entry("A&B", "Alb um", "T=1", 0, 0);
    // Zero seconds become an empty l[0], while a zero time is still written out, as the start of
    // 1970. Escapes use lower-case hex digits, as in %3d and %3a.
    EXPECT_EQ(entry.getValue(0), "&a[0]=A%26B&t[0]=T%3d1&b[0]=Alb+um&m[0]=&l[0]=&i[0]=1970-01-01+00%3a00%3a00");

    Engine engine(nullptr, false, false);
    Song* song = enginetest::addSong(engine, {.title = L"Song", .artist = L"Artist", .album = L"Album"});
    song->seconds = 215;
    audioScrobblerUser.clear();
    // With no user set the play is refused with 0; the same call returns 1 at the end, once a user
    // exists.
    EXPECT_EQ(logAudioScrobbler(*song), 0);
    audioScrobblerUser = "u";
    // Bit 24 leaves only the artist, bit 25 only the title, and both together (3u << 24) leave all
    // three texts empty. The length is taken over in each case.
    struct Case {
        uint32_t flags;
        const char* artist;
        const char* album;
        const char* title;
    } cases[] = {{0, "Artist", "Album", "Song"}, {1u << 24, "Artist", "", ""}, {1u << 25, "", "", "Song"},
                 {3u << 24, "", "", ""}};
    for (const Case& c : cases) {
        song->flags = c.flags;
        AudioScrobblerEntry made(*song);
        EXPECT_EQ(made.artist, c.artist) << c.flags;
        EXPECT_EQ(made.album, c.album) << c.flags;
        EXPECT_EQ(made.title, c.title) << c.flags;
        EXPECT_EQ(made.seconds, 215);
        EXPECT_GT(made.time, 0);
    }
    // The song still has both bits set from the last case, so even a play without texts is
    // accepted.
    EXPECT_EQ(logAudioScrobbler(*song), 1);
    // This test runs without the fixture, so it has to empty the globals itself.
    asEntries.clear();
    audioScrobblerUser.clear();
}

TEST_F(Scrobbler, AHandshakeAndASignedSubmissionSendThePlay) {
    server.reply(handshakeReply("INTERVAL 60\n"));
    server.reply(ok("OK\nINTERVAL 0\n"));
    queue("One");
    EXPECT_TRUE(scrobblerHandshake());
    EXPECT_EQ(scrobblerChallenge, "challenge1");
    EXPECT_EQ(scrobblerInterval, 60);
    // The handshake has just set an interval of 60; the older stamp makes the submission due at
    // once.
    scrobblerLastSubmit -= 100000;
    flushAudioScrobbler();
    EXPECT_TRUE(asEntries.empty());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /?hs=true&p=1.1&c=qwx&v=0.1&u=jo+%26+ann HTTP/1.1");
    EXPECT_NE(requests[0].find("User-Agent: Tervola Mixer\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "POST /submit.php HTTP/1.1");
    // The signature is the digest of the password's hex digest followed directly by the challenge.
    std::string response = md5Hex(md5Hex("secret") + "challenge1");
    // The queued time 1700000000 appears as 2023-11-14 22:13:20 in UTC, with its colons escaped.
    EXPECT_EQ(bodyOf(requests[1]), "u=jo+%26+ann&s=" + response +
                                       "&a[0]=Art&t[0]=One&b[0]=Alb&m[0]=&l[0]=200&i[0]=2023-11-14+22%3a13%3a20");
    // The password itself is nowhere: only its digest.
    EXPECT_EQ(audioScrobblerPasswordDigest(), md5Hex("secret"));
}

TEST_F(Scrobbler, RefusalsKeepThePlayQueuedAndSetTheWait) {
    // The third reply names no interval, yet 30 is expected although the case before left 12, so
    // the client must set that value itself.
    struct Case {
        const char* reply;
        int interval;
    } cases[] = {{"FAILED busy\nINTERVAL 45\n", 45}, {"BADUSER\nINTERVAL 12\n", 12}, {"nonsense\n", 30}};
    for (const Case& c : cases) {
        // Each refusal starts a new wait, which would otherwise hold back the next case's
        // handshake.
        waitPassed();
        server.reply(ok(c.reply));
        queue("Kept");
        flushAudioScrobbler();
        EXPECT_EQ(asEntries.size(), 1u) << c.reply;
        EXPECT_EQ(scrobblerInterval, c.interval) << c.reply;
        EXPECT_FALSE(scrobblerHandshaken);
        asEntries.clear();
    }
    // Within the wait nothing is sent at all.
    size_t sent = server.requests().size();
    queue("Waiting");
    flushAudioScrobbler();
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(Scrobbler, BadAuthShakesHandsAgainAndFlushesStopInOrder) {
    server.reply(handshakeReply());
    server.reply(ok("OK\nINTERVAL 0\n"));
    // The handshake and One succeed, then Two is refused. The flush stops there, so Three is never
    // tried and both stay queued in order, after three requests.
    server.reply(ok("BADAUTH\nINTERVAL 0\n"));
    queue("One");
    queue("Two");
    queue("Three");
    scrobblerInterval = 0;
    waitPassed();
    flushAudioScrobbler();
    ASSERT_EQ(asEntries.size(), 2u);
    EXPECT_EQ(asEntries.front()->title, "Two");
    EXPECT_FALSE(scrobblerHandshaken);
    EXPECT_EQ(server.requests().size(), 3u);

    // A second flush within the wait sends nothing.
    flushAudioScrobbler();
    EXPECT_EQ(server.requests().size(), 3u);

    // The refusal dropped the handshake, so the next flush needs three replies: a new handshake,
    // then one submission each for Two and Three.
    server.reply(handshakeReply("INTERVAL 0\n"));
    server.reply(ok("OK\nINTERVAL 0\n"));
    server.reply(ok("OK\nINTERVAL 0\n"));
    waitPassed();
    flushAudioScrobbler();
    EXPECT_TRUE(asEntries.empty());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[3].substr(0, 4), "GET ");
    EXPECT_NE(bodyOf(requests[4]).find("t[0]=Two"), std::string::npos);
    EXPECT_NE(bodyOf(requests[5]).find("t[0]=Three"), std::string::npos);
}

TEST_F(Scrobbler, AnEndpointThatKeepsTheConnectionOpenIsReadByLength) {
    std::vector<std::string> replies;
    std::atomic<size_t> next{0};
    // The handler needs the acceptor it is itself passed to, so it reaches it through this
    // pointer. Pointer and replies are both filled before the flush makes the first connection.
    qwtest::LoopbackAcceptor* held = nullptr;
    qwtest::LoopbackAcceptor keepAlive(8, [&](int connection) {
        std::string request;
        if (!qwtest::receiveHead(connection, request)) return;
        // Requests beyond the script get the last reply again: with two replies the indexes run 0,
        // 1, 1.
        const std::string& reply = replies[std::min(next++, replies.size() - 1)];
        (void)!send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Open until the client closes it, as a keep-alive server leaves it.
        held->readable(connection);
    });
    held = &keepAlive;
    // As the server doesn't close first, Content-Length is the only sign of where the body ends;
    // for "OK\n" it is 3.
    auto framed = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    replies = {framed("UPTODATE\nchallenge1\nhttp://127.0.0.1:" + std::to_string(keepAlive.port()) +
                      "/submit.php\nINTERVAL 0\n"),
               framed("OK\n")};
    scrobblerPort = keepAlive.port();
    queue("One");
    const auto start = std::chrono::steady_clock::now();
    flushAudioScrobbler();
    EXPECT_TRUE(asEntries.empty());
    EXPECT_EQ(next.load(), 2u);
    // A client that read until the server closed would be stuck, as the server in turn waits for
    // the client.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
