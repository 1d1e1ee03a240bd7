/*
 * Drives the peer registry against HTTP servers on the loopback interface, which hand out queued
 * replies and keep the requests they received. Peers text fills friendNetworks; a hello through
 * p2p_add, or the answer to a broadcast, is matched by host to one of those networks. For a
 * visible network the library is then fetched from the port the peer announced, and success leaves
 * a device in thunks and a message at the listener. The networks, the devices and the manager's
 * port are global, so networks are loaded before a hello and loops over cases reset between
 * rounds. Replies must be queued before the call that makes the request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "devices/peers/PeerThunk.h"
#include "devices/PeerTestSupport.h"
#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "library/model/Song.h"
#include "mix/MixEngine.h"
#include "support/LoopbackHttp.h"

using namespace peertest;
using Quillwater::DeviceThunk;
using Quillwater::PeerInfo;
using Quillwater::PeerThunk;

namespace {

// Ends after the last header line, without the blank line that closes a request, so a comparison
// with a whole request has to append one more line break.
const std::string songRequest =
    "GET /api/send?data=qwlib&v=33 HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Tervola Mixer\r\n";

// The extra text lands inside the tag right after the port, so it has to start with a space, as in
// " visible=\"false\"".
std::string peerAt(int port, const std::string& extra = "") {
    return "<peer host=\"127.0.0.1\" port=\"" + std::to_string(port) + "\"" + extra + ">";
}

}  // namespace

// ---- peers file

TEST_F(PeerRegistryTest, PeersFileGivesNetworksInOrderAndTheLocalName) {
    // The buddy entry yields no network, while the peer after the others tag still does, so five
    // entries with a host give four networks.
    peers("<peers>\n<host email=\"alpha@home\">\n"
          "<peer host=\"10.0.0.5\" port=\"2002\">\n"
          "<peer host=\"10.0.0.6\">\n"
          "<peer host=\"10.0.0.7\" port=\"\" visible=\"False\">\n"
          "<buddy host=\"10.0.0.8\">\n<others>\n"
          "<peer host=\"10.0.0.9\" visible=\"false\">\n</peers>\n");
    EXPECT_EQ(localPeerName, "alpha@home");
    struct Expected {
        const char* host;
        int port;
        bool visible;
    };
    const Expected expected[] = {{"10.0.0.5", 2002, true}, {"10.0.0.6", 1001, true}, {"10.0.0.7", 1001, true},
                                 {"10.0.0.9", 1001, false}};
    // Stops the test on a wrong count, since the loop below indexes friendNetworks by the expected
    // position.
    ASSERT_EQ(friendNetworks.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].host);
        EXPECT_EQ(friendNetworks[i]->host, expected[i].host);
        EXPECT_EQ(friendNetworks[i]->port, expected[i].port);
        EXPECT_EQ(friendNetworks[i]->visible, expected[i].visible);
        EXPECT_EQ(friendNetworks[i]->peer, nullptr);
    }
    EXPECT_EQ(getNetwork("10.0.0.6"), friendNetworks[1]);
    EXPECT_EQ(getNetwork("10.0.0.8"), nullptr);
    // Lookup is by the exact host text, so a trailing space is enough to find nothing.
    EXPECT_EQ(getNetwork("10.0.0.5 "), nullptr);
}

TEST_F(PeerRegistryTest, PeersFilesAddUpAndAMissingFileFails) {
    peers("<peer host=\"10.0.0.5\">");
    // A second load appends to the networks of the first instead of replacing them, and the failed
    // load below leaves both in place.
    peers("<peer host=\"10.0.0.6\">");
    EXPECT_EQ(friendNetworks.size(), 2u);
    EXPECT_FALSE(loadPeers(scratch.wfile("missing.xml")));
    EXPECT_EQ(friendNetworks.size(), 2u);
}

TEST_F(PeerRegistryTest, HostsThatCouldSplitARequestAreNotNetworks) {
    peers("<peer host=\"\">\n<peer port=\"5\">\n<peer host=\"10.0.0.5\r\nX-Evil: 1\">\n<peer host=\"10.0.0.6\">");
    ASSERT_EQ(friendNetworks.size(), 1u);
    EXPECT_EQ(friendNetworks[0]->host, "10.0.0.6");
}

// ---- accepting and dropping peers

TEST_F(PeerRegistryTest, AHelloFromAnUnknownHostIsRefusedWithoutAsking) {
    qwtest::LoopbackHttpServer peer;
    peers(peerAt(peer.port()));
    std::string reply = "untouched";
    // The port matches the listed network but the host does not, and the host decides. The refusal
    // comes before the reply is written and before a library is requested.
    EXPECT_FALSE(p2p_add(&listener, "beta", "127.0.0.2", peer.port(), reply));
    EXPECT_EQ(reply, "untouched");
    EXPECT_TRUE(Quillwater::thunks.empty());
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_TRUE(listener.seen().empty());
}

TEST_F(PeerRegistryTest, APeerLibraryIsLentAsADeviceWhoseSongsPlayFromThePeer) {
    qwtest::LoopbackHttpServer peer;
    peer.reply(okReply(libraryStream({{L"/music/a", L"b.mp3", L"B"}, {L"/music", L"c.ogg", L"C"}})));
    peers("<host email=\"alpha\">" + peerAt(peer.port()));
    // This port comes back as the second line of the answer, after the local name: "alpha\n4321".
    Quillwater::peerManager.port = 4321;
    std::string reply;
    ASSERT_TRUE(p2p_add(&listener, "b\xc3\xa9ta", "127.0.0.1", peer.port(), reply));
    EXPECT_EQ(reply, "alpha\n4321");
    EXPECT_EQ(peer.onlyRequest(), songRequest + "\r\n");

    DeviceThunk* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), L"b\u00e9ta");
    EXPECT_EQ(device->getIcon(), "buddy");
    EXPECT_EQ(device->audiotype(), DeviceThunk::audioThroughPeer);
    EXPECT_TRUE(device->active);
    EXPECT_EQ(device->manager->getDeviceManagerID(), 999);
    PeerInfo* info = getDevicePeer(device);
    ASSERT_NE(info, nullptr);
    // One PeerInfo is reachable from the network, from the device and from the engine's custom
    // field, and it leads back to the device. Whoever replaces or drops a peer has to keep all
    // these links in step.
    EXPECT_EQ(info, friendNetworks[0]->peer);
    EXPECT_EQ(info->getHost(), "127.0.0.1");
    EXPECT_EQ(info->port, peer.port());
    EXPECT_EQ(getPeerThunk(info), device);
    EXPECT_EQ(device->engine->getCustomField(Quillwater::enginePeerInfoField), info);
    // The library came over the connection, so the engine has no file behind it.
    EXPECT_EQ(device->engine->file, nullptr);

    // Songs are keyed by the URL that plays them, not by the peer's own path. The prefix ends in a
    // slash and the path begins with one, so /music/a/b.mp3 is found under
    // .../api/getAudio//music/a/b.mp3.
    const std::wstring prefix = L"http://127.0.0.1:" + std::to_wstring(peer.port()) + L"/api/getAudio/";
    ASSERT_EQ(device->engine->songs.size(), 2u);
    EXPECT_EQ(device->engine->getSong(prefix + L"/music/a/b.mp3")->getFull(), prefix + L"/music/a/b.mp3");
    EXPECT_NE(device->engine->getSong(prefix + L"/music/c.ogg"), nullptr);
    EXPECT_EQ(listener.seen(), std::vector<std::wstring>{L"addDevice b\u00e9ta"});
}

TEST_F(PeerRegistryTest, TheSamePeerAgainIsOnlyAnswered) {
    qwtest::LoopbackHttpServer peer;
    peer.reply(okReply(libraryStream({{}})));
    peers("<host email=\"alpha\">" + peerAt(peer.port()));
    std::string reply;
    ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port(), reply));
    DeviceThunk* first = onlyDevice();
    reply.clear();
    // Same host and name but another port still counts as the same peer: it gets its answer, and
    // the device stays. Only one library reply is queued, and the request count below shows that
    // no second fetch was made.
    ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port() + 1, reply));
    EXPECT_EQ(reply, "alpha\n0");
    EXPECT_EQ(onlyDevice(), first);
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(listener.seen().size(), 1u);
}

TEST_F(PeerRegistryTest, AnotherNameAtTheNetworkReplacesThePeerAndItsDevice) {
    qwtest::LoopbackHttpServer peer;
    peer.reply(okReply(libraryStream({{L"/old", L"a.mp3", L"A"}})));
    // Replies are served in order, one for each accepted hello. The first library has one song and
    // the second has two, so the song count tells which of them the device holds.
    peer.reply(okReply(libraryStream({{L"/new", L"a.mp3", L"A"}, {L"/new", L"b.mp3", L"B"}})));
    peers(peerAt(peer.port()));
    std::string reply;
    ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port(), reply));
    ASSERT_TRUE(p2p_add(&listener, "gamma", "127.0.0.1", peer.port(), reply));
    DeviceThunk* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), L"gamma");
    EXPECT_EQ(device->engine->songs.size(), 2u);
    EXPECT_EQ(friendNetworks[0]->peer->name, L"gamma");
    // Told once that the old device went, though closing its library tells too.
    EXPECT_EQ(listener.seen(),
              (std::vector<std::wstring>{L"addDevice beta", L"removeDevice beta", L"addDevice gamma"}));
}

TEST_F(PeerRegistryTest, APeerWhoseLibraryCannotBeFetchedIsForgotten) {
    struct Case {
        const char* name;
        std::string reply;
    };
    // Each reply answers the library request for the second name, gamma; beta is always given a
    // good library first.
    const Case cases[] = {
        {"refused", "HTTP/1.0 500 Internal Server Error\r\n\r\nTervola API error\r\n"},
        {"cut short", okReply(libraryStream({{}, {L"/m", L"b.mp3", L"B"}}).substr(0, 40))},
        {"newer library", okReply(std::string(1, '\x7f'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test and so one registry; without this, beta of the round before
        // would still sit at the network.
        reset();
        DeviceListener listener;
        qwtest::LoopbackHttpServer peer;
        peer.reply(okReply(libraryStream({{}})));
        peer.reply(c.reply);
        peers(peerAt(peer.port()));
            std::string reply;
        ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port(), reply));
        DeviceThunk* working = onlyDevice();
        reply.clear();
        EXPECT_FALSE(p2p_add(&listener, "gamma", "127.0.0.1", peer.port(), reply));
        // The answer is written only once the library has been taken in, so a failed hello leaves
        // the text empty.
        EXPECT_EQ(reply, "");
        // The newcomer is forgotten; the peer that works stays.
        ASSERT_NE(friendNetworks[0]->peer, nullptr);
        EXPECT_EQ(friendNetworks[0]->peer->name, L"beta");
        EXPECT_EQ(onlyDevice(), working);
        EXPECT_EQ(listener.seen(), (std::vector<std::wstring>{L"addDevice beta"}));
        reset();  // while the device's listener is still there
    }
}

TEST_F(PeerRegistryTest, AHelloThatFailsKeepsTheWorkingPeer) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;  // to the hello, then to the library request
    };
    const Case cases[] = {
        {"no answer", {}},
        {"garbage", {okReply("garbage")}},
        {"refused hello", {"HTTP/1.0 500 Internal Server Error\r\n\r\n"}},
        {"a new name without a port", {okReply("gamma\nnot a port")}},
        {"a new name whose library is refused", {okReply("gamma\n@"), "HTTP/1.0 404 Not Found\r\n\r\n"}},
        {"a new name whose library is garbage", {okReply("gamma\n@"), okReply("not a library")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        DeviceListener told;
        qwtest::LoopbackHttpServer working;
        qwtest::LoopbackHttpServer standIn;
        working.reply(okReply(libraryStream({{L"/m", L"a.mp3", L"A"}})));
        // Taken by value because the placeholder is replaced in the copy; the cases themselves are
        // const.
        for (std::string reply : c.replies) {
            // "@" stands for the stand-in's own port.
            if (size_t at = reply.find('@'); at != std::string::npos)
                reply.replace(at, 1, std::to_string(standIn.port()));
            standIn.reply(reply);
        }
        const int helloPort = c.replies.empty() ? qwtest::closedPort() : standIn.port();
        peers(peerAt(helloPort));
        std::string reply;
        // The library is fetched from the port given here, not from the network's port in the
        // peers text.
        ASSERT_TRUE(p2p_add(&told, "beta", "127.0.0.1", working.port(), reply));
        DeviceThunk* device = onlyDevice();
        ASSERT_NE(device, nullptr);
        // p2p_broadcast takes no listener, so the one it reports to has to be set here first.
        initializePeers(nullptr, &told);

        p2p_broadcast(true, 4321);
        // The length of the list is also the number of requests expected: one when the answer to
        // the hello ends the matter, two when a name and a port lead on to a library request.
        EXPECT_EQ(standIn.requests().size(), c.replies.size());
        EXPECT_EQ(onlyDevice(), device);
        EXPECT_TRUE(device->active);
        ASSERT_NE(device->engine, nullptr);
        EXPECT_EQ(device->engine->songs.size(), 1u);
        ASSERT_NE(friendNetworks[0]->peer, nullptr);
        EXPECT_EQ(friendNetworks[0]->peer->name, L"beta");
        EXPECT_EQ(told.seen(), std::vector<std::wstring>{L"addDevice beta"});
        reset();  // while the device's listener is still there
    }
}

TEST_F(PeerRegistryTest, PeerSongPathsArePercentEncodedForTheAudioUrl) {
    qwtest::LoopbackHttpServer peer;
    peer.reply(okReply(libraryStream({{L"/music/a b&c#d/\u00e9t\u00e9", L"x y#1?.mp3", L"X"},
                                      {L"/music", L"plain.mp3", L"P"}})));
    peers(peerAt(peer.port()));
    std::string reply;
    ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port(), reply));
    DeviceThunk* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const std::wstring prefix = L"http://127.0.0.1:" + std::to_wstring(peer.port()) + L"/api/getAudio/";
    const std::wstring encoded = prefix + L"/music/a%20b%26c%23d/%C3%A9t%C3%A9/x%20y%231%3F.mp3";
    Quillwater::Song* song = device->engine->getSong(encoded);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->getFull(), encoded);
    EXPECT_NE(device->engine->getSong(prefix + L"/music/plain.mp3"), nullptr);
    // The peer's side decodes the path back to its own file.
    EXPECT_EQ(URLDecode(squash(encoded.substr(prefix.size()).c_str())),
              "/music/a b&c#d/\xc3\xa9t\xc3\xa9/x y#1?.mp3");
}

TEST_F(PeerRegistryTest, ANetworkThatIsNotVisibleGetsADeviceWithoutLibrary) {
    qwtest::LoopbackHttpServer peer;
    peers(peerAt(peer.port(), " visible=\"false\""));
    std::string reply;
    // Nothing listens for this hello at port 10001, and nothing needs to: a hidden network's peer
    // is recorded with its port, but its library is never requested.
    ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", 10001, reply));
    DeviceThunk* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->active);
    EXPECT_EQ(device->engine, nullptr);
    EXPECT_EQ(getDevicePeer(device)->port, 10001);
    EXPECT_TRUE(peer.requests().empty());

    // Such a device lends nothing to a mix.
    Quillwater::MixEngine mix;
    usePeers(mix);
    EXPECT_TRUE(mix.sources.empty());

    // An empty name and port 0 still remove the peer, because the host alone selects it.
    p2p_remove(&listener, "", "127.0.0.1", 0);
    EXPECT_TRUE(Quillwater::thunks.empty());
    EXPECT_EQ(listener.seen(), (std::vector<std::wstring>{L"addDevice beta", L"removeDevice beta"}));
}

TEST_F(PeerRegistryTest, PortsOutsideTheTcpRangeAreRefused) {
    // Hidden, so that no library is fetched and a false result can only come from the port. Valid
    // ports run from 1 to 65535, which puts 0 and 65536 just outside at either end.
    peers("<peer host=\"127.0.0.1\" visible=\"false\">");
    for (int port : {0, -1, 65536, 1 << 20}) {
        std::string reply;
        EXPECT_FALSE(p2p_add(nullptr, "beta", "127.0.0.1", port, reply)) << port;
    }
    EXPECT_TRUE(Quillwater::thunks.empty());
}

TEST_F(PeerRegistryTest, RemovingAPeerTakesItsDeviceAndOnlyThat) {
    qwtest::LoopbackHttpServer peer;
    peer.reply(okReply(libraryStream({{}})));
    peers(peerAt(peer.port()) + "<peer host=\"127.0.0.3\">");
    // Removing at a listed network that has no peer, or at a host that is not listed, does nothing
    // and tells the listener nothing.
    p2p_remove(&listener, "beta", "127.0.0.3", 1);
    p2p_remove(&listener, "beta", "10.1.1.1", 1);
    std::string reply;
    ASSERT_TRUE(p2p_add(&listener, "beta", "127.0.0.1", peer.port(), reply));
    p2p_remove(&listener, "beta", "127.0.0.3", 1);
    EXPECT_EQ(Quillwater::thunks.size(), 1u);

    // Neither the name nor the port matches the peer that was added; the host does, and that is
    // enough.
    p2p_remove(&listener, "someone else", "127.0.0.1", 99);
    EXPECT_TRUE(Quillwater::thunks.empty());
    EXPECT_EQ(friendNetworks[0]->peer, nullptr);
    EXPECT_EQ(listener.seen(), (std::vector<std::wstring>{L"addDevice beta", L"removeDevice beta"}));
}

TEST_F(PeerRegistryTest, AnAnnouncedNameNeverBecomesAPath) {
    qwtest::TempDir folder;
    qwtest::Setting<std::wstring> devices(Quillwater::devicesFolder, qwtest::widen(folder.path()));
    // Shares its stem with the first announced name, thunk1, so a device file named after the peer
    // could touch it.
    const std::string bystander = folder.file("thunk1.bin");
    const std::string outside = scratch.file("victim.qwlib");
    qwtest::writeFile(bystander, "keep");
    qwtest::writeFile(outside, "keep");
    qwtest::LoopbackHttpServer peer;
    peer.reply(okReply(libraryStream({{}})));
    peers(peerAt(peer.port()));
    std::string reply;
    // Joined to the devices folder, this name would climb out of it and down into the scratch
    // folder, where victim.qwlib lies.
    const std::string name = "../" + std::filesystem::path(scratch.path()).filename().string() + "/victim";
    ASSERT_TRUE(p2p_add(nullptr, "thunk1", "127.0.0.1", peer.port(), reply));
    EXPECT_EQ(onlyDevice()->getThunkFile(), L"");
    EXPECT_EQ(onlyDevice()->getCache(), L"");
    p2p_remove(nullptr, "", "127.0.0.1", 0);

    peer.reply(okReply(libraryStream({{}})));
    ASSERT_TRUE(p2p_add(nullptr, name, "127.0.0.1", peer.port(), reply));
    // Closing is covered as well as removal: the first device went through p2p_remove, this one
    // goes with the whole registry.
    Quillwater::closeThunks(nullptr);
    EXPECT_TRUE(std::filesystem::exists(bystander));
    EXPECT_TRUE(std::filesystem::exists(outside));
    // The single entry is the bystander, so no device left a file of its own in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
              1);
}

// ---- broadcasts

TEST_F(PeerRegistryTest, AHelloBroadcastAddsThePeersThatIntroduceThemselves) {
    qwtest::LoopbackHttpServer talkative;
    qwtest::LoopbackHttpServer terse;
    qwtest::LoopbackHttpServer silent;
    // The peer introduces itself and then serves its library on the port it named.
    talkative.reply(okReply("beta\n" + std::to_string(talkative.port())));
    talkative.reply(okReply(libraryStream({{L"/m", L"x.mp3", L"X"}})));
    // A bare port carries no name, so this peer is greeted but not added.
    terse.reply(okReply("7000"));
    silent.reply("HTTP/1.0 500 Internal Server Error\r\n\r\n");
    const int nobody = qwtest::closedPort();
    // The talkative peer comes last, behind a closed port, a nameless answer, an error and a port
    // beyond the TCP range. It is reached only if none of these stops the broadcast.
    peers("<host email=\"al pha&co\">" + peerAt(nobody) + peerAt(terse.port()) + peerAt(silent.port()) +
          "<peer host=\"127.0.0.1\" port=\"99999\">" + peerAt(talkative.port()));
    initializePeers(nullptr, &listener);
    ASSERT_EQ(Quillwater::managers.back(), &Quillwater::peerManager);

    p2p_init(4321);
    EXPECT_EQ(Quillwater::peerManager.port, 4321);
    // The query uses form encoding, where a space becomes a plus sign: "al pha&co" is sent as
    // al+pha%26co. Song paths use %20 instead.
    const std::string hello = "GET /api/hello?user=al+pha%26co&port=4321 HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                              "User-Agent: Tervola Mixer\r\n\r\n";
    EXPECT_EQ(terse.onlyRequest(), hello);
    EXPECT_EQ(silent.onlyRequest(), hello);
    // The hello and the library request both arrive here, because the peer named its own port.
    ASSERT_EQ(talkative.requests().size(), 2u);
    EXPECT_EQ(talkative.requests()[0], hello);

    // Networks share a host here, so the peer lands at the first of them.
    DeviceThunk* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), L"beta");
    EXPECT_EQ(device->engine->songs.size(), 1u);
    EXPECT_EQ(listener.seen(), std::vector<std::wstring>{L"addDevice beta"});
}

TEST_F(PeerRegistryTest, AGoodbyeBroadcastGoesOnlyToCurrentPeers) {
    qwtest::LoopbackHttpServer known;
    qwtest::LoopbackHttpServer unknown;
    peers("<peer host=\"127.0.0.1\" visible=\"false\" port=\"" + std::to_string(known.port()) +
          "\"><peer host=\"127.0.0.2\" port=\"" + std::to_string(unknown.port()) + "\">");
    std::string reply;
    // The peer announces port 5000, but the goodbye below arrives at the port listed for its
    // network.
    ASSERT_TRUE(p2p_add(nullptr, "beta", "127.0.0.1", 5000, reply));
    // Port 0 turns the broadcast into a goodbye, where a nonzero port sends a hello. The second
    // network has no peer and hears nothing.
    p2p_init(0);
    EXPECT_EQ(known.onlyRequest(),
              "GET /api/goodbye?port=0 HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Tervola Mixer\r\n\r\n");
    EXPECT_TRUE(unknown.requests().empty());
}

TEST_F(PeerRegistryTest, TheManagerBroadcastsOnlyWhilePeersAreAllowed) {
    qwtest::LoopbackHttpServer peer;
    peers(peerAt(peer.port()));
    Quillwater::peerManager.port = 4321;
    std::vector<DeviceThunk*> devices;
    Quillwater::peerManager.scan(devices, nullptr, nullptr);
    EXPECT_TRUE(peer.requests().empty());

    allowP2P = true;
    peer.reply(okReply("4321"));
    Quillwater::peerManager.scan(devices, nullptr, nullptr);
    ASSERT_EQ(peer.requests().size(), 1u);
    // No local name was loaded, so the user parameter is present but empty. Searching backwards
    // from position 0 makes this a test of how the request begins.
    EXPECT_EQ(peer.requests()[0].rfind("GET /api/hello?user=&port=4321 HTTP/1.0\r\n", 0), 0u);
}

// ---- the device and its manager

TEST_F(PeerRegistryTest, APeerDeviceAcceptsNothingAndWritesAOneByteRecord) {
    PeerThunk device(nullptr);
    EXPECT_EQ(device.getName(), L"Tervola Buddy");
    EXPECT_FALSE(device.supportsNewPlaylists());
    EXPECT_FALSE(device.acceptsPublish(std::wstring(L"/a.mp3")));
    EXPECT_EQ(device.publish(std::wstring(L"/a.mp3"), nullptr, nullptr), nullptr);
    EXPECT_FALSE(device.acceptsRemove(static_cast<Quillwater::Song*>(nullptr)));
    EXPECT_TRUE(device.usesCache());
    EXPECT_FALSE(device.getStoreAnalysisOnPublish());

    // Set beforehand so that the check after saving shows that saveThunk clears it.
    device.changed = true;
    BufferDataOutput out;
    device.saveThunk(out);
    EXPECT_FALSE(device.changed);
    ASSERT_EQ(out.getLength(), 1);
    BufferDataInput in(out.getStart(), out.getLength());
    EXPECT_TRUE(device.loadThunk(in));
    // The record's one byte is checked on loading: the byte just saved is accepted, and 2 is
    // refused.
    const unsigned char two = 2;
    BufferDataInput other(&two, 1);
    EXPECT_FALSE(device.loadThunk(other));
}

TEST_F(PeerRegistryTest, APeerRecordInALibraryIsReadPastAndBuildsNoDevice) {
    // The second byte is a marker for what follows the record. Loading must consume exactly one
    // byte even though it returns no device; otherwise the next read would not give 0xAA and the
    // rest of the library would be read out of step.
    const unsigned char record[] = {1, 0xAA};
    BufferDataInput in(record, sizeof record);
    EXPECT_EQ(Quillwater::peerManager.loadThunk(L"internal", in), nullptr);
    EXPECT_EQ(in.readUnsignedByte(), 0xAA);
    EXPECT_EQ(Quillwater::peerManager.getDeviceManagerID(), 999);
}
