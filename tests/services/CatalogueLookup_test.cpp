// The catalogue lookup against a scripted loopback service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "library/playlists/UserPlaylist.h"
#include "services/CatalogueLookup.h"
#include "services/SecureHttp.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttp.h"
#include "support/RecordingListener.h"

using namespace Quillwater;

namespace {

// The text and record helpers are tested directly, the lookups through a loopback server to which
// the fixture points the global host and port. Replies are used up in the order scripted, one for
// each request. Lookups append raw pointers to the fixture's results, which it deletes after the
// test. Port 443 takes another path, through a registered sender function, and the last test
// follows the ownership of results held by a playlist.
std::string ok(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

// Base64 of a record: `offset` leading bytes (the first one `first`), then
// 35 big-endian values 100, 101, ..., padded to `size` bytes.
std::string valuesData(size_t size, size_t offset, unsigned char first) {
    // The size must be at least offset + 70, as 35 values of two bytes are written behind the
    // offset.
    std::string bytes(size, '\0');
    if (offset > 0) bytes[0] = static_cast<char>(first);
    for (int i = 0; i < 35; ++i) {
        // High byte first: 100 becomes 00 64 in hex. With an offset of 6 the last value, 134,
        // fills bytes 74 and 75, the end of a 76-byte record.
        bytes[offset + 2 * i] = static_cast<char>((100 + i) >> 8);
        bytes[offset + 2 * i + 1] = static_cast<char>((100 + i) & 0xff);
    }
    return base64encode(bytes.data(), static_cast<int>(bytes.size()));
}

class CancelAfterFirst : public qwtest::RecordingListener {
public:
    // The answer is yes from the start, but the lookup keeps what its first pass found, so one
    // request is still made.
    bool isCanceled(void*) override { return true; }
};

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        savedHost = kbxHost;
        kbxHost = "127.0.0.1";
        kbxPort = server.port();
    }
    void TearDown() override {
        // The lookups hand over ownership of what they append, so a test must not delete these
        // entries itself.
        for (KBXData* result : results) delete result;
        kbxHost = savedHost;
        kbxPort = 443;
        // The sender is global too; left registered, it would serve later tests that expect none.
        registerSecureHttpSender(nullptr);
    }

    std::string savedHost;
    qwtest::LoopbackHttpServer server;
    std::vector<KBXData*> results;
};

}  // namespace

TEST(CatalogueText, SearchTextsAreJoinedWithAnd) {
    // Runs of blanks, tabs and line ends count as one gap, and those at either end add no AND.
    EXPECT_EQ(convertSearchText("  abba \t  waterloo\n"), "abba AND waterloo");
    EXPECT_EQ(convertSearchText("one"), "one");
    EXPECT_EQ(convertSearchText(""), "");
    EXPECT_EQ(convertSearchText(" \t\r\n\v\f"), "");
}

TEST(CatalogueText, ValuesDecodeFromTheThreeLayouts) {
    // The layouts are 70 bytes of bare values, 6 + 70 bytes with first byte 1, and 146 bytes with
    // first byte 2, where the values read again start at byte 6. A wrong first byte or a length
    // such as 72 gives null.
    struct Case {
        size_t size;
        size_t offset;
        unsigned char first;
        bool decoded;
    } cases[] = {{70, 0, 0, true}, {76, 6, 1, true}, {146, 6, 2, true},
                 {76, 6, 3, false}, {146, 6, 0, false}, {72, 0, 0, false}};
    for (const Case& c : cases) {
        auto values = decodeKBXValues(valuesData(c.size, c.offset, c.first));
        // Stops the test on a mismatch, so the values are read only from a record that was
        // decoded.
        ASSERT_EQ(values != nullptr, c.decoded) << c.size << " " << int(c.first);
        if (values) {
            EXPECT_EQ(values->values[0], 100);
            EXPECT_EQ(values->values[34], 134);
        }
    }
    EXPECT_EQ(decodeKBXValues(""), nullptr);
}

TEST_F(Catalogue, ThreePassesFindArtistsAlbumsAndSongs) {
    std::string data = valuesData(70, 0, 0);
    std::string songs;
    // Five songs, one more than the four records expected to be kept.
    for (int i = 0; i < 5; ++i) songs += "<song id=\"s" + std::to_string(i) + "\" name=\"n\" data=\"" + data + "\"/>";
    server.reply(ok("<results total=\"2\"><artist id=\"a1\" name=\"ABBA\" pop=\"0\">" + songs +
                    "</artist><artist id=\"a2\" name=\"Abba Tribute\" popularity=\"5\">" + songs + "</artist></results>"));
    server.reply(ok("<results total=\"1\"><album id=\"b1\" name=\"Gold\" popularity=\"7\"><artist name=\"ABBA\"/>" +
                    songs + "</album></results>"));
    server.reply(ok("<results total=\"2\"><song id=\"t1\" name=\"SOS\" artist=\"ABBA\" pop=\"3\" data=\"" + data +
                    "\"/><song id=\"t2\" name=\"Bare\"><artist></artist></song></results>"));
    ASSERT_TRUE(getKBXMatches(" abba  gold ", results, nullptr, nullptr));
    ASSERT_EQ(results.size(), 5u);
    // Only the first artist and the album keep records, four of their five; the second artist and
    // the songs keep none, though t1 has data. Names gain " by " and the artist, whether it comes
    // as a nested element or an attribute, but an empty artist adds nothing. The popularity is
    // read from either spelling of the attribute and is 0 when absent.
    struct Expect {
        int kind;
        const char* name;
        const char* id;
        int popularity;
        size_t values;
    } expected[] = {{0, "ABBA", "a1", 0, 4},        {0, "Abba Tribute", "a2", 5, 0}, {1, "Gold by ABBA", "b1", 7, 4},
                    {2, "SOS by ABBA", "t1", 3, 0}, {2, "Bare", "t2", 0, 0}};
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]->kind, expected[i].kind) << i;
        EXPECT_EQ(results[i]->name, expected[i].name) << i;
        EXPECT_EQ(results[i]->id, expected[i].id) << i;
        EXPECT_EQ(results[i]->popularity, expected[i].popularity) << i;
        EXPECT_EQ(results[i]->data.size(), expected[i].values) << i;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /kbx.jsp?cvr=20&cid=" + kbxClientId + "&index=artists&q=abba+AND+gold&withid&withpop HTTP/1.0");
    EXPECT_NE(requests[1].find("&index=albums&q=abba+AND+gold&withid&withpop&withartist HTTP/1.0"), std::string::npos);
    EXPECT_NE(requests[2].find("&index=songs&q="), std::string::npos);
}

TEST_F(Catalogue, FailedPassesAddNothingAndCancellingStopsEarly) {
    // Three kinds of failure: an error status with a body that would parse, an album element left
    // unclosed, and an empty body. None ends the lookup early, so all three requests are made.
    server.reply("HTTP/1.0 500 Oops\r\n\r\n<results><artist id=\"x\" name=\"x\"/></results>");
    server.reply(ok("<results><album id=\"b\" name=\"B\"></results>"));
    server.reply(ok(""));
    EXPECT_FALSE(getKBXMatches("x", results, nullptr, nullptr));
    EXPECT_EQ(server.requests().size(), 3u);

    server.reply(ok("<results><artist id=\"a\" name=\"A\"/></results>"));
    CancelAfterFirst listener;
    EXPECT_TRUE(getKBXMatches("x", results, &listener, nullptr));
    EXPECT_EQ(results.size(), 1u);
    // Three requests from the failed lookup plus one: the album and song passes were not asked.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(Catalogue, InfoLooksUpOneItemById) {
    std::string data = valuesData(76, 6, 1);
    // The second song's data can't be decoded and is skipped, so one record is left of two songs.
    server.reply(ok("<info><name>Gold</name><song name=\"a\" data=\"" + data + "\"/><song name=\"b\" data=\"bad\"/></info>"));
    server.reply(ok("<info data=\"" + data + "\"/>"));
    KBXData album;
    album.kind = KBXData::albumKind;
    album.id = "b 1&2";
    ASSERT_TRUE(getKBXInfo(album, results));
    EXPECT_EQ(results[0]->name, "Gold");
    // The reply holds no id, so this one is carried over from the item asked for.
    EXPECT_EQ(results[0]->id, "b 1&2");
    EXPECT_EQ(results[0]->data.size(), 1u);
    KBXData song;
    song.kind = KBXData::songKind;
    song.id = "t";
    ASSERT_TRUE(getKBXInfo(song, results));
    // The second lookup appends to the list and leaves the album's entry in place.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1]->name, "");
    // For a song the data sits on the info element itself, not on a song inside it.
    EXPECT_EQ(results[1]->data.size(), 1u);
    EXPECT_NE(server.requests()[0].find("&index=albums&id=b+1%262 HTTP/1.0"), std::string::npos);
}

TEST_F(Catalogue, Port443IsSpokenOnlyThroughTheTlsSender) {
    kbxPort = 443;
    KBXData song;
    song.kind = KBXData::songKind;
    // With no sender registered the lookup fails rather than falling back to a plain connection;
    // the empty request list at the end confirms it.
    EXPECT_FALSE(getKBXInfo(song, results));
    // Static, so that the lambda can write to it without a capture and still serve as a plain
    // function.
    static std::string seenHost;
    registerSecureHttpSender([](const char*, const char* host, int port, const char*, int, const char*, int,
                                int& outLength, int& outStatus, int) -> HttpBody {
        seenHost = std::string(host) + ":" + std::to_string(port);
        static const char reply[] = "<info name=\"Secure\"/>";
        // The length leaves out the closing zero byte: 21 for this reply, though the buffer holds
        // 22.
        outLength = sizeof reply - 1;
        outStatus = 200;
        auto bytes = std::make_unique<unsigned char[]>(sizeof reply);
        std::copy(reply, reply + sizeof reply, bytes.get());
        return bytes;
    });
    ASSERT_TRUE(getKBXInfo(song, results));
    EXPECT_EQ(results[0]->name, "Secure");
    EXPECT_EQ(seenHost, "127.0.0.1:443");
    EXPECT_TRUE(server.requests().empty());
}

TEST(CatalogueOptions, APlaylistFreesTheOptionsItHolds) {
    auto* result = new KBXData();
    result->data.push_back(std::make_unique<VirtualData>());
    // From here ownership is a chain: the options hold both results, and the first result holds
    // its data. The test itself deletes none of them.
    auto* options = new KBXOptions({result, new KBXData()});
    EXPECT_EQ(options->results.size(), 2u);
    // Leak checking (ASan) shows a field left behind.
    qwtest::LogCapture log;
    auto* playlist = new UserPlaylist();
    ASSERT_TRUE(playlist->setCustomField(UserPlaylist::catalogueOptionsField, options));
    // The field lives only in memory and is not written out with the playlist.
    EXPECT_FALSE(playlist->isCustomFieldSerialized(UserPlaylist::catalogueOptionsField, options));
    // The playlist ends its own life here, so the pointer must not be used afterwards. The log is
    // read only now because a field not freed would be reported during this call.
    playlist->selfDestruct(nullptr);
    EXPECT_EQ(log.text().find("left behind"), std::string::npos);
}
