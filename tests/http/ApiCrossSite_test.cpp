// Pages of other sites cannot change anything through the server: every
// request that changes the library, a song's file, the current playlist, the
// player, the web remote or a setting is refused with 403 when its Origin,
// Referer or Sec-Fetch-Site names another site, or when a browser sends it
// naming no page at all, and changes nothing. The same requests from clients
// that send none of these headers (curl, players, peers) and from the
// server's own pages, by any of its names, work, and reads stay open to all.
// Real requests over loopback to a listener serving the API and the web
// remote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/Encoders.h"
#include "http/APIImplementation.h"
#include "http/ApiPlaylistFiles.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/MusicAdder.h"
#include "media/MenuItems.h"
#include "media/PlayerImplementation.h"
#include "mix/ApiPlaylist.h"
#include "mix/MixFunctions.h"
#include "services/Scheduler.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/http/RecordingPlayer.h"
#include "tests/library/MusicFiles.h"

using namespace apitest;
using httptest::RunningListener;
using qwtest::TempDir;

namespace {

namespace Field = Quillwater::SongCustomField;

// The web remote's client: which songs it was asked to play.
class PlayingClient : public MixClient {
public:
    void playSong(const Quillwater::Song* song) override { played.push_back(song); }
    std::vector<const Quillwater::Song*> played;
};

using httptest::otherSites;

// One request that changes something, and what it changes, told as text
// (empty where nothing the test can see changes).
struct Change {
    std::string target;
    std::function<std::string()> state;
    std::function<void()> prepare = [] {};
};

class CrossSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerApiOnce();
        musicfiles::registerFormats();
        initializeWebUI(nullptr, QW_BINARY_DIR "/skins/", &webClient());
        originals = new TempDir();
        musicfiles::makeMp3(originals->file("a.mp3"), musicfiles::Tags{"Alpha", "Ada", "Tones", "Rock", "", "1", ""});
    }
    static void TearDownTestSuite() {
        delete originals;
        originals = nullptr;
    }
    static PlayingClient& webClient() {
        static PlayingClient client;
        return client;
    }

    CrossSiteTest() {
        std::filesystem::create_directories(scratch.file("music/one"));
        std::filesystem::copy_file(originals->file("a.mp3"), a());
        Quillwater::MusicAdder(engine).addMusic(qwtest::widen(scratch.file("music/one")).c_str(), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        songA = engine.getSong(qwtest::widen(a()));
        songA->flags |= Quillwater::songHasData | Quillwater::songProcessed;
        for (int16_t& value : songA->values) value = 100;
        for (int k = 0; k < 8; ++k)
            others.push_back(addSong(engine, {qwtest::widen(scratch.file("music/two")), L"s" + std::to_wstring(k) + L".mp3",
                                              L"Song " + std::to_wstring(k), k < 4 ? L"Brook" : L"Cora",
                                              k < 4 ? L"Weather" : L"Shapes", L"Rock", k + 1, 100 + 40 * k}));
        engine.setFile(qwtest::widen(scratch.file("library.qwlib")).c_str());
        engineListener.player = &player;
        apiPlaylistsFolder = qwtest::widen(scratch.file("playlists"));
        allowAPIControl = true;
        client.mixSize = 4;
    }
    ~CrossSiteTest() override {
        allowAPIControl = false;
        apiPlaylistsFolder.clear();
        Quillwater::storeAPIPlaylist(nullptr);
        std::lock_guard<std::mutex> hold(apiTextsLock);
        defaultController.clear();
    }

    std::string a() const { return scratch.file("music/one/a.mp3"); }
    std::string other(int k) const { return scratch.file("music/two/s" + std::to_string(k) + ".mp3"); }
    std::string own() const { return "http://127.0.0.1:" + std::to_string(listener.port()); }

    // The reply to a GET with these header lines (a Host is always sent).
    std::string get(const std::string& target, const std::string& headers = "") {
        return httptest::roundTrip(listener.port(), "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                                                        std::to_string(listener.port()) + "\r\n" + headers + "\r\n");
    }
    std::string postFromOtherSite(const std::string& target) { return httptest::postFromOtherSite(listener.port(), target); }
    static std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

    std::string fileDigest(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return std::to_string(std::hash<std::string>{}(bytes.str()));
    }
    std::string current() {
        const Quillwater::BySongs* mix = Quillwater::apiPlaylist;
        if (mix == nullptr) return "none";
        std::ostringstream text;
        text << static_cast<const void*>(mix) << " " << mix->seeds.size() << "+" << mix->positive.size() << "-"
             << mix->negative.size() << "x" << mix->excluded.size();
        return text.str();
    }
    std::string playlistNames() {
        std::string names;
        for (const Quillwater::UserPlaylist* playlist : engine.playlists) names += toUTF8(playlist->name) + ";";
        return names;
    }
    Quillwater::UserPlaylist* party() {
        for (Quillwater::UserPlaylist* playlist : engine.playlists)
            if (toUTF8(playlist->name) == "Party") return playlist;
        return nullptr;
    }
    std::string dirty() { return engine.isDirty() ? " changed" : " unchanged"; }
    std::string field(Quillwater::CustomFieldContainer* object, int field) {
        return toUTF8(object->getMapField(field, L"k").c_str()) + dirty();
    }
    std::string menu() { return std::to_string(playerMenu.size()) + "@" + std::to_string(playerMenuIndex); }

    // Every request of the table, from every other site and as a form posted
    // from one, is refused and changes nothing; then from a client that
    // names no page it works and changes what it should.
    void expectRefusedFromOtherSitesOnly(const std::vector<Change>& changes) {
        for (const Change& change : changes) {
            engine.dirty = false;
            change.prepare();
            const std::string before = change.state();
            for (const char* site : otherSites) {
                const std::string refused = get(change.target, site);
                EXPECT_EQ(status(refused), "HTTP/1.0 403 Forbidden") << change.target << " " << site;
                // An /api refusal starts as every API refusal does; a page's refusal does not.
                const std::string text = refused.substr(refused.find("\r\n\r\n") + 4);
                EXPECT_EQ(text.rfind("Tervola API error - invalid request or internal error.\r\nRequest refused: ", 0) == 0,
                          change.target.rfind("/api/", 0) == 0)
                    << change.target << "\n" << refused;
                EXPECT_EQ(change.state(), before) << change.target << " " << site;
            }
            EXPECT_EQ(status(postFromOtherSite(change.target)), "HTTP/1.0 403 Forbidden") << change.target;
            EXPECT_EQ(change.state(), before) << change.target << " posted";

            const std::string reply = get(change.target, "User-Agent: curl/7.88.1\r\nAccept: */*\r\n");
            // Refused, if at all, for its own cause (a peer command with peers off), not as another site's.
            EXPECT_EQ(reply.find("came from a browser"), std::string::npos) << change.target;
            if (!before.empty()) {
                EXPECT_NE(change.state(), before) << change.target << "\n" << reply;
            }
        }
    }

    static TempDir* originals;
    TempDir scratch;
    MixClient client;
    PlayerListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    RecordingPlayer player;
    Song* songA = nullptr;
    std::vector<Song*> others;
    RunningListener listener{&engine};
};

TempDir* CrossSiteTest::originals = nullptr;

TEST_F(CrossSiteTest, ChangesOnlyFromClientsThatNameNoOtherSite) {
    const std::string pathA = URLEncode(a());
    auto intField = [this](int field) {
        return [this, field] { return std::to_string(songA->getIntField(field)) + dirty(); };
    };
    Quillwater::Artist* ada = engine.getArtist(L"Ada", nullptr);
    ASSERT_NE(ada, nullptr);
    Quillwater::Album* tones = songA->album;
    ASSERT_NE(tones, nullptr);
    const std::string savedFile = scratch.file("playlists/party.m3u");
    const std::string cache = scratch.file("library.qwlib");
    auto exists = [](const std::string& path) {
        return [path] { return std::string(std::filesystem::exists(path) ? "there" : "absent"); };
    };

    expectRefusedFromOtherSitesOnly({
        {"/api/setRating?rating=4&song=" + pathA, intField(Field::rating)},
        {"/api/setSongRating?rating=2&song=" + pathA, intField(Field::rating)},
        {"/api/setPlayCount?count=7&song=" + pathA, intField(Field::playCount)},
        {"/api/incrementPlayCount?song=" + pathA, intField(Field::playCount)},
        {"/api/setLastPlayed?time=1000000&song=" + pathA, intField(Field::lastPlayed)},
        {"/api/setLyrics?lyrics=la%20la&song=" + pathA, [&] { return fileDigest(a()) + dirty(); }},
        {"/api/setSongField?key=k&value=v&song=" + pathA,
         [&] { return field(songA, Quillwater::SongCustomField::userFields); }},
        {"/api/setArtistField?key=k&value=v&artist=Ada", [&] { return field(ada, Quillwater::Artist::userFields); }},
        {"/api/setAlbumField?key=k&value=v&album=Tones", [&] { return field(tones, Quillwater::Album::userFields); }},
        {"/api/mix?store&song=" + pathA, [&] { return current(); }},
        {"/api/replace?song=" + URLEncode(other(1)), [&] { return current(); }},
        {"/api/moreLike?song=" + URLEncode(other(2)), [&] { return current(); }},
        {"/api/lessLike?song=" + URLEncode(other(3)), [&] { return current(); }},
        {"/api/save?playlist=Party", [&] { return playlistNames() + dirty(); }},
        // Over a playlist that exists: the library changes all the same.
        {"/api/save?playlist=Party", [&] { return playlistNames() + dirty(); }},
        {"/api/save?file=party.m3u", exists(savedFile)},
        {"/api/setPlaylistField?key=k&value=v&playlist=Party",
         [&] { return party() == nullptr ? "none" : field(party(), Quillwater::UserPlaylist::userFields); }},
        {"/api/select?playlist=Party", [&] { return current(); }},
        {"/api/duplicates", [&] { return dirty(); }},
        {"/api/flush", exists(cache), [&] { engine.setDirty(false); }},
        {"/api/player?play", [&] { return std::to_string(player.calls.size()); }},
        {"/api/player?volume=30", [&] { return std::to_string(player.calls.size()); }},
        {"/api/player?add&song=" + pathA, [&] { return std::to_string(player.calls.size()); }},
        {"/api/setTarget?target=Kitchen", [] { return apiText(defaultController); }},
        {"/api/analysis?threads=3", [] { return std::to_string(numThreads); }, [] { numThreads = 1; }},
        // Nothing to analyse: what a start or stop would do is not seen here.
        {"/api/analysis?threads=1&start=start", [] { return std::string(); }, [&] { engine.needsWork = false; }},
        {"/api/analysis?stop=stop", [] { return std::string(); }},
        // Peers are not allowed here; refused all the same from other sites.
        {"/api/hello?user=x&port=1", [] { return std::string(); }},
        {"/api/goodbye?user=x&port=1", [] { return std::string(); }},
        {"/webui/top?ui=blue", [&] { return menu(); }, [] { playerMenuIndex = 3; }},
        {"/webui/down?ui=blue", [&] { return menu(); }},
        {"/webui/program?ui=blue&song=" + pathA, [&] { return menu(); }},
        {"/webui/play?ui=blue", [&] { return std::to_string(webClient().played.size()); }},
    });
    ASSERT_NE(party(), nullptr);
}

TEST_F(CrossSiteTest, ReadsStayOpenToEveryPage) {
    const std::string pathA = URLEncode(a());
    ASSERT_EQ(status(get("/api/mix?store&song=" + pathA)), "HTTP/1.0 200 OK");
    engine.dirty = false;
    for (const std::string& target :
         std::vector<std::string>{"/api/getSongCount", "/api/songs?extended", "/api/getSong?song=" + pathA, "/api/getRating?song=" + pathA,
          "/api/getLyrics?song=" + pathA, "/api/status?song=" + pathA, "/api/mix?song=" + pathA,
          "/api/getPlaylist?stored", "/api/playlists", "/api/artists", "/api/player?isPlaying",
          "/api/analysis", "/api/version", "/webui/src/blue/index.html"})
        for (const char* site : otherSites)
            EXPECT_EQ(status(get(target, site)), "HTTP/1.0 200 OK") << target << " " << site;
    EXPECT_FALSE(engine.isDirty());
    EXPECT_EQ(player.calls, std::vector<std::string>(std::size(otherSites), "isPlaying"));
}

TEST_F(CrossSiteTest, TheServersOwnPagesWorkInABrowser) {
    // What a browser sends for a form or link of a page of this server.
    const std::string sameOrigin = "Sec-Fetch-Site: same-origin\r\nReferer: " + own() + "/webui/top?ui=blue\r\n";
    const std::string posted = "Origin: " + own() + "\r\nSec-Fetch-Site: same-origin\r\n";
    const std::string byName = "Origin: http://localhost:" + std::to_string(listener.port()) + "\r\n";

    EXPECT_EQ(status(get("/webui/top?ui=blue", sameOrigin)), "HTTP/1.0 200 OK");
    EXPECT_EQ(status(get("/webui/down?ui=blue", sameOrigin)), "HTTP/1.0 200 OK");
    EXPECT_EQ(playerMenuIndex, 2);
    EXPECT_EQ(status(get("/api/setRating?rating=5&song=" + URLEncode(a()), posted)), "HTTP/1.0 200 OK");
    EXPECT_EQ(songA->getIntField(Field::rating), 5);
    EXPECT_EQ(status(get("/api/setRating?rating=3&song=" + URLEncode(a()), byName)), "HTTP/1.0 200 OK");
    EXPECT_EQ(songA->getIntField(Field::rating), 3);
    // The analysis page posts back to itself.
    EXPECT_EQ(status(get("/api/analysis?threads=2", "Referer: " + own() + "/api/analysis\r\n")), "HTTP/1.0 200 OK");
    EXPECT_EQ(numThreads, 2);
    numThreads = 1;

    // Reached by the machine's host name a browser sends no fetch metadata:
    // the Referer its pages keep is what shows them to be the server's own.
    const std::string byHostName = httptest::baseByHostName(listener.port());
    const std::string browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0.0.0\r\n";
    EXPECT_EQ(status(get("/webui/top?ui=blue", browser + "Referer: " + byHostName + "/webui/src/blue/index.html\r\n")),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(status(get("/webui/down?ui=blue", browser)), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(playerMenuIndex, 1);
    EXPECT_EQ(status(get("/api/setRating?rating=4&song=" + URLEncode(a()), browser + "Referer: " + byHostName + "/api\r\n")),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(songA->getIntField(Field::rating), 4);
}

}  // namespace
