// The serving side of the peer exchange: hello, goodbye, send, receive and
// audio for peers, each asked as from a given client address.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "devices/PeerTestSupport.h"
#include "devices/peers/PeerThunk.h"
#include "foundation/Encoders.h"
#include "support/LoopbackHttp.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/library/MusicFiles.h"

using namespace apitest;
using peertest::DeviceListener;

namespace {

// Compared as a prefix, and its size is the offset at which the library stream starts, so a change
// to the served headers must be matched here or the version byte is read from the wrong place.
const std::string libraryHead =
    "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
    "Content-Disposition: filename=\"share.qwlib\"\r\n\r\n";
const std::string helloHead =
    "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";

// Runs requests straight into a server over a two-song library, with the caller's address given as
// text, so one process can play both a configured peer and a stranger. Tests set the peer
// configuration and allowP2P first, then judge a request by its reply, by Quillwater::thunks and
// by the events the listener saw.
class ApiPeersTest : public peertest::PeerRegistryTest {
protected:
    void SetUp() override {
        PeerRegistryTest::SetUp();
        registerApiOnce();
        addSong(engine, {L"/music/a", L"one.mp3", L"One", L"Ann", L"First", L"Rock", 1, 300});
        addSong(engine, {L"/music/b", L"two.mp3", L"Two", L"Bob", L"Second", L"Jazz", 2, 400});
    }
    // The last test turns on the global allowRemoteAccess; left on, it would open audio to callers
    // that later tests expect to be refused.
    void TearDown() override {
        PeerRegistryTest::TearDown();
        allowRemoteAccess = false;
    }

    // An unhandled result is a bare failure with nothing written in these tests, while a refusal
    // with a status such as 403 or 400 counts as handled.
    ApiResult ask(const std::string& request, const char* from = "127.0.0.1") {
        return callApi(request, server, from);
    }

    // Must stay declared before the server, which is built from its address and is destroyed
    // first.
    Engine engine{&listener, false, false};
    QWServer server{&engine};
};

// The caller is a configured peer and allowP2P is left unset, so the refusal comes from the switch
// and not from the address.
TEST_F(ApiPeersTest, EveryPeerCommandFailsWhilePeersAreNotAllowed) {
    peers("<host email=\"alpha\"><peer host=\"127.0.0.1\" visible=\"false\">");
    for (const char* request : {"api/hello?user=beta&port=5000", "api/goodbye?port=5000", "api/send?data=qwlib",
                                "api/receive", "api/getAudio?song=/music/a/one.mp3"}) {
        SCOPED_TRACE(request);
        ApiResult result = ask(request);
        EXPECT_TRUE(result.handled);
        // The 24 characters are the whole status line with its line end: 9 for "HTTP/1.0 ", 13 for
        // "403 Forbidden" and 2 for the break.
        EXPECT_EQ(result.written.substr(0, 24), "HTTP/1.0 403 Forbidden\r\n");
    }
    // The hello in the list would have left a device here had it been carried out.
    EXPECT_TRUE(Quillwater::thunks.empty());
}

TEST_F(ApiPeersTest, SendHandsAConfiguredPeerTheLibraryInTheCacheFormat) {
    peers("<peer host=\"127.0.0.1\">");
    allowP2P = true;
    ApiResult result = ask("api/send?data=qwlib");
    ASSERT_TRUE(result.handled);
    ASSERT_EQ(result.written.compare(0, libraryHead.size(), libraryHead), 0) << result.written.substr(0, 200);
    const std::string stream = result.written.substr(libraryHead.size());
    ASSERT_FALSE(stream.empty());
    // The stream opens with its format version as a raw byte, not as digits.
    EXPECT_EQ(stream[0], 32);

    // Reading the stream back into an engine checks what it holds, so the test does not depend on
    // the byte layout after the version.
    BufferDataInput in(reinterpret_cast<const unsigned char*>(stream.data()), static_cast<int>(stream.size()));
    std::unique_ptr<Engine> copy(Quillwater::readEngine(in, nullptr, false, true, nullptr, nullptr));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->songs.size(), 2u);
    EXPECT_NE(copy->getSong(L"/music/a/one.mp3"), nullptr);
    EXPECT_NE(copy->getSong(L"/music/b/two.mp3"), nullptr);
}

TEST_F(ApiPeersTest, SendRefusesOtherKindsOldVersionsAndStrangers) {
    peers("<peer host=\"127.0.0.1\">");
    allowP2P = true;
    struct Case {
        const char* request;
        const char* from;
        const char* data;  // the kind named; null: refused without a word, as to a stranger
    };
    const Case cases[] = {
        {"api/send?data=qwlib&v=31", "127.0.0.1", nullptr}, {"api/send?data=QWLIB", "127.0.0.1", "QWLIB"},
        {"api/send", "127.0.0.1", ""},                      {"api/send?v=33", "127.0.0.1", ""},
        {"api/send?data=qwlib", "127.0.0.2", nullptr},      {"api/send?data=qwlib", "192.168.1.1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " from " + c.from);
        ApiResult result = ask(c.request, c.from);
        // An empty string is not null here: the request without a kind must be handled and get the
        // 400 reply, while null expects no reply at all.
        EXPECT_EQ(result.handled, c.data != nullptr);
        if (c.data == nullptr)
            EXPECT_EQ(result.written, "");
        else
            EXPECT_EQ(result.written,
                      httptest::refusalReply("400 Bad Request", std::string("The data asked for is \"") + c.data +
                                                                    "\"; only \"qwlib\" is sent."));
    }
    // Any version above the newest written is written as that one.
    ApiResult newer = ask("api/send?data=qwlib&v=40");
    ASSERT_TRUE(newer.handled);
    EXPECT_EQ(newer.written[libraryHead.size()], 32);
}

TEST_F(ApiPeersTest, HelloRegistersThePeerAtTheCallersAddressAndIntroducesThisInstallation) {
    peers("<host email=\"alpha@home\"><peer host=\"127.0.0.1\" visible=\"false\">");
    // Differs from the 10001 expected for the caller below, so the two ports cannot be mixed up
    // unnoticed.
    Quillwater::peerManager.port = 10002;
    allowP2P = true;

    ApiResult stranger = ask("api/hello?user=mallory&port=5000", "127.0.0.66");
    EXPECT_FALSE(stranger.handled);
    EXPECT_TRUE(Quillwater::thunks.empty());

    ApiResult result = ask("api/hello?user=b%C3%A9ta");
    ASSERT_TRUE(result.handled);
    EXPECT_EQ(result.written, helloHead + "alpha@home\n10002");
    ASSERT_EQ(Quillwater::thunks.size(), 1u);
    Quillwater::PeerInfo* info = getDevicePeer(Quillwater::thunks[0]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, L"b\u00e9ta");
    EXPECT_EQ(info->port, 10001);
    EXPECT_EQ(listener.seen(), std::vector<std::wstring>{L"addDevice b\u00e9ta"});

    // A goodbye removes the peer and still answers with the error reply.
    EXPECT_FALSE(ask("api/goodbye?user=b%C3%A9ta", "127.0.0.66").handled);
    EXPECT_EQ(Quillwater::thunks.size(), 1u);
    ApiResult goodbye = ask("api/goodbye?user=b%C3%A9ta&port=10001");
    EXPECT_FALSE(goodbye.handled);
    EXPECT_EQ(goodbye.written, "");
    EXPECT_TRUE(Quillwater::thunks.empty());
    // The listener's record keeps growing, so the earlier addDevice is still expected in front of
    // the removal.
    EXPECT_EQ(listener.seen(), (std::vector<std::wstring>{L"addDevice b\u00e9ta", L"removeDevice b\u00e9ta"}));
}

TEST_F(ApiPeersTest, HelloFetchesThePeersLibraryFromItsAddressAndAnnouncedPort) {
    // The peer is a second library served on this process's own listener.
    Engine other{nullptr, false, false};
    addSong(other, {L"/shared", L"x.mp3", L"X", L"Xena", L"Ex", L"Pop", 1, 100});
    httptest::RunningListener peer(&other);
    // Without visible="false" the hello also fetches the peer's library, which is why a real
    // listener has to be running on the announced port.
    peers("<host email=\"alpha\"><peer host=\"127.0.0.1\">");
    allowP2P = true;

    ApiResult result = ask("api/hello?user=beta&port=" + std::to_string(peer.port()));
    ASSERT_TRUE(result.handled);
    ASSERT_EQ(Quillwater::thunks.size(), 1u);
    Quillwater::DeviceThunk* device = Quillwater::thunks[0];
    ASSERT_NE(device->engine, nullptr);
    ASSERT_EQ(device->engine->songs.size(), 1u);
    // Songs of the peer are addressed through the caller's address and announced port. The double
    // slash is right: the path /shared/x.mp3 keeps its own leading slash after "getAudio/".
    EXPECT_EQ(device->engine->songs[0]->getFull(),
              L"http://127.0.0.1:" + std::to_wstring(peer.port()) + L"/api/getAudio//shared/x.mp3");

    // A hello whose library cannot be fetched fails and keeps the working peer.
    ApiResult unreachable = ask("api/hello?user=gamma&port=" + std::to_string(qwtest::closedPort()));
    EXPECT_FALSE(unreachable.handled);
    ASSERT_EQ(Quillwater::thunks.size(), 1u);
    // The same object must survive, not a new one for the same address; the name check below shows
    // that gamma did not take it over.
    EXPECT_EQ(Quillwater::thunks[0], device);
    EXPECT_EQ(device->getName(), L"beta");
}

// The peer is configured and allowed, so neither the switch nor the address explains the failure.
TEST_F(ApiPeersTest, ReceiveFailsForEveryRequest) {
    peers("<peer host=\"127.0.0.1\">");
    allowP2P = true;
    for (const char* request : {"api/receive", "api/receive?data=qwlib", "api/RECEIVE?user=beta&port=1"})
        EXPECT_FALSE(ask(request).handled) << request;
}

TEST_F(ApiPeersTest, PeersGetAudioWithoutRemoteAccessOthersDoNot) {
    musicfiles::registerFormats();
    const std::string file = scratch.file("music/tone.wav");
    musicfiles::makeWav(file);
    // The song must carry the path of the real file on disk, since the request names that path and
    // the reply is compared with the file byte for byte.
    addSong(engine, {qwtest::widen(scratch.file("music")), L"tone.wav", L"Tone"});
    const std::string wanted = "api/getAudio/" + URLEncode(file);
    peers("<peer host=\"127.0.0.1\">");

    EXPECT_EQ(ask(wanted).written.substr(0, 24), "HTTP/1.0 403 Forbidden\r\n");
    allowP2P = true;
    // With peers allowed, a stranger gets the bare failure instead of the 403 that everyone gets
    // while both switches are off.
    EXPECT_FALSE(ask(wanted, "127.0.0.5").handled);
    ApiResult result = ask(wanted);
    ASSERT_TRUE(result.handled);
    const qwtest::Bytes audio = qwtest::readFile(file);
    EXPECT_EQ(bodyOf(result.written), std::string(audio.begin(), audio.end()));

    // Remote access still serves everyone, as before.
    allowP2P = false;
    allowRemoteAccess = true;
    EXPECT_TRUE(ask(wanted, "127.0.0.5").handled);
}

}  // namespace
