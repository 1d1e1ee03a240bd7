// Posting XSPF playlists and fetching FIQL playlists from a loopback service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "library/EngineTestSupport.h"
#include "services/PlaylistPosting.h"
#include "support/LoopbackHttp.h"
#include "foundation/Digest.h"

using namespace Quillwater;

namespace {

// The reply has no Content-Length, so under HTTP/1.0 the body ends where the connection closes.
std::string ok(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

std::string headLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }
// The request must contain the blank line that ends its headers; the 4 steps over its two CRLF
// pairs.
std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// Points the global fiqlHost and fiqlPort at the loopback server before each case, so code that
// uses the built-in service address reaches the server instead. Replies have to be queued before
// the call that consumes them.
class Posting : public ::testing::Test {
protected:
    void SetUp() override {
        savedHost = fiqlHost;
        fiqlHost = "127.0.0.1";
        fiqlPort = server.port();
        // The ampersand in the title has to survive two layers of encoding, XML escaping and then
        // form encoding.
        song = enginetest::addSong(engine, {.title = L"Waterloo & Co", .artist = L"ABBA"});
    }
    void TearDown() override {
        fiqlHost = savedHost;
        fiqlPort = 80;
    }

    std::string savedHost;
    qwtest::LoopbackHttpServer server;
    Engine engine{nullptr, false, false};
    Song* song = nullptr;
};

}  // namespace

TEST(PlaylistDestinations, UrlsSplitIntoHostPortPathAndQuery) {
    // The port defaults to 80 and the path to "/". A colon counts as a port separator only before
    // the path, so "/p:1" stays whole, and only the first question mark starts the query.
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
        const char* query;
    } cases[] = {
        {"http://lists.example:8080/post/it?a=1&b=2?c", "lists.example", 8080, "/post/it", "a=1&b=2?c"},
        {"http://lists.example/post", "lists.example", 80, "/post", ""},
        {"http://lists.example", "lists.example", 80, "/", ""},
        {"http://lists.example/p:1", "lists.example", 80, "/p:1", ""},
    };
    for (const Case& c : cases) {
        PlaylistDestination d(L"x", c.url);
        EXPECT_EQ(d.host, c.host) << c.url;
        EXPECT_EQ(d.port, c.port) << c.url;
        EXPECT_EQ(d.path, c.path) << c.url;
        EXPECT_EQ(d.query, c.query) << c.url;
    }
    PlaylistDestination kept(L"x", "http://a.example:81/p");
    // A URL with another scheme is ignored as a whole: the host and port set before it stay.
    kept.setURL("ftp://b.example/q");
    EXPECT_EQ(kept.host, "a.example");
    EXPECT_EQ(kept.port, 81);
}

TEST_F(Posting, ThePlaylistIsPostedFormEncodedAndTheClaimURLReturned) {
    server.reply(ok("<rsp><result status=\"success\"/><authurl>http://claim.example/c?id=9</authurl></rsp>"));
    std::string claim;
    ASSERT_TRUE(postToFIQL({song}, claim, "My list", "notes"));
    EXPECT_EQ(claim, "http://claim.example/c?id=9");
    std::string request = server.onlyRequest();
    EXPECT_EQ(headLine(request), "POST /services/api/ HTTP/1.0");
    EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    std::string body = bodyOf(request);
    std::string prefix = "method=postPlaylist&type=xspf&playlist=";
    // Fatal on failure, because the decoding below takes everything after the prefix as the
    // document.
    ASSERT_EQ(body.substr(0, prefix.size()), prefix);
    // Decoding removes only the form encoding. The XML escape remains, which is why the title is
    // looked for with "&amp;".
    std::string document = URLDecode(body.substr(prefix.size()));
    EXPECT_NE(document.find("<playlist"), std::string::npos);
    EXPECT_NE(document.find("Waterloo &amp; Co"), std::string::npos);
    EXPECT_NE(document.find("My list"), std::string::npos);
}

TEST_F(Posting, RepliesWithoutSuccessOrClaimFail) {
    PlaylistDestination plain(L"Plain", "http://127.0.0.1:" + std::to_string(server.port()) + "/take");
    // Success status and claim URL are both required: the first reply lacks the URL, the second
    // has one but reports failure, and the third is empty.
    const char* replies[] = {
        "<rsp><result status=\"success\"/></rsp>",
        "<rsp><result status=\"failed\"/><error code=\"7\">bad</error><authurl>http://c</authurl></rsp>",
        "",
    };
    for (const char* reply : replies) {
        server.reply(ok(reply));
        std::string claim = "old";
        EXPECT_FALSE(postPlaylist(&plain, {song}, claim, "", "")) << reply;
    }
    // Without a query the body is the encoded document alone.
    std::string body = bodyOf(server.requests().at(0));
    // Encoded, "<?xml" is "%3C%3Fxml": 3 + 3 + 3 = 9 characters.
    EXPECT_EQ(body.substr(0, 9), URLEncode("<?xml"));
    EXPECT_EQ(headLine(server.requests().at(0)), "POST /take HTTP/1.0");
}

TEST_F(Posting, PlaylistsAreFetchedWithASignedToken) {
    // Two replies for one fetch: the first answers the token request, the second the playlist
    // request. The ampersand in the token shows whether it is encoded when sent.
    server.reply(ok("<rsp><result status=\"success\"/><token value=\"tok&1\"/></rsp>"));
    server.reply(ok("<rsp><result status=\"success\"/><playlist><title>Hits</title></playlist></rsp>"));
    std::string xspf;
    ASSERT_TRUE(getFIQLPlaylist("My Hits", false, xspf));
    EXPECT_NE(xspf.find("<title>Hits</title>"), std::string::npos);
    EXPECT_EQ(fiqlToken, "tok&1");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(bodyOf(requests[0]),
              "method=getToken&akey=" + fiqlApiKey + "&sig=" + md5Hex(fiqlApiKey + fiqlSecret));
    // The signature covers the raw values, "My Hits" and "tok&1", while the body carries "My+Hits"
    // and "tok%261". The order differs too: the key comes first and the type last, unlike in the
    // body.
    std::string sig = md5Hex(fiqlApiKey + "getPlaylistMy Hitstok&1xspf" + fiqlSecret);
    EXPECT_EQ(bodyOf(requests[1]), "method=getPlaylist&type=xspf&pltitle=My+Hits&token=tok%261&akey=" + fiqlApiKey +
                                       "&sig=" + sig);
    // The secret is never sent.
    for (const std::string& request : requests) EXPECT_EQ(request.find(fiqlSecret), std::string::npos);

    server.reply(ok("<rsp><error code=\"4\">no</error></rsp>"));
    EXPECT_FALSE(getFIQLPlaylist("1", true, xspf));
    server.reply(ok("<rsp><result status=\"success\"/><token value=\"t\"/></rsp>"));
    // A success status without a playlist element still makes the fetch fail.
    server.reply(ok("<rsp><result status=\"success\"/></rsp>"));
    EXPECT_FALSE(getFIQLPlaylist("1", true, xspf));
    // With true as the second argument the first is sent as plid instead of pltitle. The
    // ampersands on both sides make sure the whole value matches.
    EXPECT_NE(bodyOf(server.requests().back()).find("&plid=1&"), std::string::npos);
}
