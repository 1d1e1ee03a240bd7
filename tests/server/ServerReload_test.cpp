// What clients keep between requests outlives a reload of the library and
// the removal of songs: the API's stored mix and the playlists saved from
// it, the TiVo mix, the web remote's menu and the UPnP tree hold the songs
// of the library in service, never freed ones. Under the sanitizer build a
// freed song read anywhere ends the server, which these tests would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Encoders.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LibraryBuilder.h"

using namespace servertest;

namespace {

std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The titles a TiVo document lists, in order.
std::vector<std::string> tivoTitles(const std::string& body) {
    std::vector<std::string> titles;
    for (size_t at = body.find("<Item>"); at != std::string::npos; at = body.find("<Item>", at + 1)) {
        size_t begin = body.find("<Title>", at);
        size_t end = body.find("</Title>", begin);
        if (begin == std::string::npos || end == std::string::npos) break;
        titles.push_back(XMLDecode(body.substr(begin + 7, end - begin - 7)));
    }
    return titles;
}

// Whether a web remote page shows one of the six songs.
bool listsASong(const std::string& page) {
    for (const SongToMake& made : sixSongs())
        if (page.find(made.title) != std::string::npos) return true;
    return false;
}

// The request target of the first song URL of a TiVo document.
std::string firstSongUrl(const std::string& body) {
    std::smatch match;
    if (!std::regex_search(body, match, std::regex("<Url>([^<]*Song[^<]*)</Url>"))) return "";
    return std::regex_replace(match[1].str(), std::regex("&amp;"), "&");
}

class ServerReload : public ::testing::Test {
protected:
    void SetUp() override {
        music = folders.file("music");
        ASSERT_EQ(makeSongs(music, sixSongs()), "");
        for (const SongToMake& made : sixSongs()) paths.push_back(music + "/" + made.file);
        writeAnalysedLibrary();
    }

    // The cache the server starts from: the six songs, each analysed with
    // values of its own, so that every mix is the same run after run.
    void writeAnalysedLibrary() {
        Quillwater::Engine engine(nullptr, false, false);
        int k = 0;
        for (const SongToMake& made : sixSongs()) {
            const std::string path = music + "/" + made.file;
            Quillwater::Song* song =
                qwtest::addSong(engine, {qwtest::widen(music), qwtest::widen(made.file), qwtest::widen(made.title),
                                         qwtest::widen(made.artist), qwtest::widen(made.album), L"Rock", ++k});
            song->seconds = 8;
            song->bitrate = 128;
            song->size = static_cast<int64_t>(std::filesystem::file_size(path));
            struct stat status {};
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            song->modified = status.st_mtime;
            song->flags |= Quillwater::songHasData | Quillwater::songProcessed;
            for (size_t v = 0; v < std::size(song->values); ++v)
                song->values[v] = static_cast<int16_t>(k * 4000 - 14000 + static_cast<int>(v) * 37);
        }
        Quillwater::calibrate(engine);
        engine.setFile(qwtest::widen(folders.cache()).c_str());
        engine.setDirty(false);
        ASSERT_TRUE(engine.flush(true, nullptr));
    }

    void start(const std::string& settings = "") {
        server = std::make_unique<TestServer>(folders, settings);
        ASSERT_TRUE(server->listening) << server->run->errors();
    }

    void TearDown() override {
        if (server == nullptr) return;
        Exit exit = server->shutdown();
        EXPECT_EQ(exit.status, 0) << exit.err;
    }

    Reply get(const std::string& target) { return server->get(target); }

    void reload() { ASSERT_EQ(get("/server/reload").status(), "HTTP/1.0 302 Found"); }

    std::string pathOf(int index) const { return URLEncode(paths[static_cast<size_t>(index)]); }

    // Every line is a song of the library.
    void expectLibrarySongs(const std::vector<std::string>& list, const std::string& what) {
        for (const std::string& line : list)
            EXPECT_NE(std::find(paths.begin(), paths.end(), line), paths.end()) << what << ": " << line;
    }

    ServerFolders folders;
    std::string music;
    std::vector<std::string> paths;
    std::unique_ptr<TestServer> server;
};

TEST_F(ServerReload, StoredMixAndThePlaylistSavedFromItFollowTheLibrary) {
    start();
    Reply mixed = get("/api/mix?song=" + pathOf(0) + "&size=5&store");
    ASSERT_EQ(mixed.status(), "HTTP/1.0 200 OK");
    const std::vector<std::string> mix = lines(mixed.body);
    ASSERT_EQ(mix.size(), 5u) << mixed.body;

    reload();
    // The same songs, found again by their paths in the library read back.
    EXPECT_EQ(lines(get("/api/getPlaylist?stored").body), mix);
    std::string xspf = get("/api/getPlaylist?stored&content=xspf").body;
    EXPECT_EQ(occurrences(xspf, "<track>"), 5) << xspf;
    for (const std::string& path : mix) EXPECT_NE(xspf.find(path), std::string::npos) << path;

    // Refining it reaches only songs of the library in service.
    for (const std::string& target :
         {"/api/moreLike?song=" + pathOf(5), "/api/lessLike?song=" + pathOf(4), "/api/replace?song=" + pathOf(3)}) {
        Reply refined = get(target);
        ASSERT_EQ(refined.status(), "HTTP/1.0 200 OK") << target;
        expectLibrarySongs(lines(refined.body), target);
    }
    const std::vector<std::string> current = lines(get("/api/getPlaylist?stored").body);
    ASSERT_FALSE(current.empty());
    expectLibrarySongs(current, "stored");

    // Saved after the reload, the playlist is whole after the next one.
    EXPECT_EQ(get("/api/save?playlist=Kept").body, "1\n");
    reload();
    EXPECT_EQ(sorted(lines(get("/api/getPlaylist?name=Kept").body)), sorted(current));
    EXPECT_EQ(lines(get("/api/getPlaylist?stored").body), current);
}

TEST_F(ServerReload, RemovedSongsLeaveEveryStoredMixBeforeTheCacheIsWritten) {
    start();
    ASSERT_EQ(lines(get("/api/mix?song=" + pathOf(0) + "&size=6&store").body).size(), 6u);
    // Disliked and excluded twice over: the stored mix keeps each once.
    for (const std::string& target : {"/api/lessLike?song=" + pathOf(2), "/api/lessLike?song=" + pathOf(2),
                                      "/api/replace?song=" + pathOf(3), "/api/replace?song=" + pathOf(3)})
        ASSERT_EQ(get(target).status(), "HTTP/1.0 200 OK") << target;
    ASSERT_EQ(get("/api/save?playlist=Kept").body, "1\n");
    const std::vector<std::string> kept = lines(get("/api/getPlaylist?name=Kept").body);

    std::filesystem::remove(paths[2]);
    std::filesystem::remove(paths[3]);
    ASSERT_EQ(get("/server/refresh").status(), "HTTP/1.0 302 Found");
    ASSERT_EQ(counter(settledPage(*server), "Songs"), "4");

    // The stored mixes are read: refined, listed and written to the cache.
    for (const std::string& target : {"/api/moreLike?song=" + pathOf(5), std::string("/api/getPlaylist?stored"),
                                      std::string("/api/getPlaylist?name=Kept"), std::string("/api/flush")})
        EXPECT_EQ(get(target).status(), "HTTP/1.0 200 OK") << target;
    std::vector<std::string> expected;
    for (const std::string& path : kept)
        if (path != paths[2] && path != paths[3]) expected.push_back(path);
    reload();
    EXPECT_EQ(lines(get("/api/getPlaylist?name=Kept").body), expected);
    expectLibrarySongs(lines(get("/api/getPlaylist?stored").body), "stored");

    // The cache written at the end holds the playlist's stored mix as well.
    server->run->signal(SIGTERM);
    Exit ended = server->run->finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    server.reset();
    start();
    EXPECT_EQ(lines(get("/api/getPlaylist?name=Kept").body), expected);
    EXPECT_EQ(get("/api/select?playlist=Kept").body, "1\n");
    expectLibrarySongs(lines(get("/api/getPlaylist?stored").body), "selected");
}

TEST_F(ServerReload, TiVoMixPagesOnInTheReloadedLibrary) {
    start("tivo=1\n");
    const std::string mixContainer = "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FInstantMix";
    Reply first = get(mixContainer + "&ItemCount=1");
    ASSERT_EQ(first.status(), "HTTP/1.0 200 OK");
    const std::vector<std::string> firstTitles = tivoTitles(first.body);
    ASSERT_EQ(firstTitles.size(), 1u) << first.body;
    const std::string anchor = firstSongUrl(first.body);
    ASSERT_FALSE(anchor.empty()) << first.body;
    // The whole mix, paged from the one just built.
    Reply whole = get(mixContainer + "&ItemCount=20&AnchorOffset=-1&AnchorItem=" + URLEncode(anchor));
    const std::vector<std::string> mix = tivoTitles(whole.body);
    ASSERT_GT(mix.size(), 1u) << whole.body;

    reload();
    // Paging on reads the same mix, its songs found again in the new library.
    Reply rest = get(mixContainer + "&ItemCount=20&AnchorOffset=-1&AnchorItem=" + URLEncode(anchor));
    ASSERT_EQ(rest.status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(tivoTitles(rest.body), mix) << rest.body;
}

TEST_F(ServerReload, WebRemoteAndUPnPShowTheReloadedLibraryOnly) {
    std::filesystem::copy(std::string(QW_BINARY_DIR) + "/skins", folders.install() + "/skins",
                          std::filesystem::copy_options::recursive);
    start("upnp=1\n");
    // The menu holds songs: a program list of five.
    Reply program = get("/webui/program?song=" + pathOf(0) + "&size=5&player=blue");
    ASSERT_EQ(program.status(), "HTTP/1.0 200 OK") << program.body;
    ASSERT_TRUE(listsASong(program.body)) << program.body;

    auto browse = [&](long objectId) {
        std::string body =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
            "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
            std::to_string(objectId) + "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
            "<StartingIndex>0</StartingIndex><RequestedCount>50</RequestedCount></u:Browse></s:Body></s:Envelope>";
        return httptest::roundTrip(server->port,
                                   "POST /upnp/upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
                                   "Content-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // The identity of the folder with that title in a Browse reply.
    auto idOf = [](const std::string& reply, const std::string& title) {
        const std::string didl = XMLDecode(reply);
        std::smatch match;
        if (!std::regex_search(didl, match, std::regex("<container id=\"(-?[0-9]+)\"[^>]*>\\s*<dc:title>" + title)))
            return 0L;
        return std::stol(match[1]);
    };
    // Browses Artists, Ada Drone, then her album: the identities passed.
    auto browseToTones = [&](std::vector<long>& passed) {
        std::string reply = browse(0);
        for (const char* title : {"Artists", "Ada Drone", "Tones by Ada Drone"}) {
            const long id = idOf(reply, title);
            EXPECT_NE(id, 0) << title << XMLDecode(reply);
            passed.push_back(id);
            reply = browse(id);
        }
        return reply;
    };
    // The UPnP tree holds the songs of an album.
    std::vector<long> before;
    std::string tones = browseToTones(before);
    ASSERT_NE(tones.find("High Whistle"), std::string::npos) << XMLDecode(tones);

    reload();
    // Each command of the remote finds the menu let go or refilled from
    // the library in service; none reaches a song of the old one.
    for (const char* command : {"down", "mix", "left", "play", "select", "right", "up", "top"}) {
        Reply page = get(std::string("/webui/") + command + "?player=blue");
        EXPECT_EQ(page.status(), "HTTP/1.0 200 OK") << command;
    }
    Reply again = get("/webui/program?song=" + pathOf(1) + "&size=3&player=blue");
    EXPECT_TRUE(listsASong(again.body)) << again.body;

    // The tree lists the reloaded library; the artist and the album keep
    // their IDs, which a control point may browse without walking down again.
    std::string album = browse(before[2]);
    EXPECT_NE(album.find("High Whistle"), std::string::npos) << XMLDecode(album);
    std::vector<long> after;
    tones = browseToTones(after);
    EXPECT_NE(tones.find("High Whistle"), std::string::npos) << XMLDecode(tones);
    EXPECT_EQ(after, before);
}

// The title and the entries of a web remote page, the selected one marked "*".
std::vector<std::string> remoteMenu(const std::string& page) {
    std::vector<std::string> shown;
    std::smatch title;
    if (std::regex_search(page, title, std::regex("<TD CLASS=title COLSPAN=2>([^<]*)"))) shown.push_back(title[1]);
    const std::regex entry("<TD ALIGN=left[^>]*CLASS=(selected|unselected)>([^<]*)");
    for (auto at = std::sregex_iterator(page.begin(), page.end(), entry); at != std::sregex_iterator(); ++at)
        shown.push_back(((*at)[1] == "selected" ? "*" : "") + (*at)[2].str());
    return shown;
}

std::vector<std::string> withCursorOn(std::vector<std::string> menu, size_t entry) {
    for (std::string& shown : menu)
        if (!shown.empty() && shown[0] == '*') shown.erase(0, 1);
    if (entry < menu.size()) menu[entry] = "*" + menu[entry];
    return menu;
}

// A reload finds the remote's menu again as the UPnP tree finds its held
// IDs: the same folder of the reloaded library, the cursor on the same
// entry; or, when the library holds it no more, the top, saying why.
TEST_F(ServerReload, TheWebRemoteFindsItsMenuAgainInTheReloadedLibrary) {
    std::filesystem::copy(std::string(QW_BINARY_DIR) + "/skins", folders.install() + "/skins",
                          std::filesystem::copy_options::recursive);
    start();
    auto command = [&](const std::string& name) { return get("/webui/" + name + "?player=blue").body; };
    command("top");
    for (int i = 0; i < 5; ++i) command("down");
    ASSERT_EQ(remoteMenu(command("right")), (std::vector<std::string>{"Albums", "*Shapes", "Tones", "Weather"}));
    command("down");
    ASSERT_EQ(remoteMenu(command("right")), (std::vector<std::string>{"Tones by Ada Drone", "*Mix", "Low Hum / Ada Drone",
                                                                 "High Whistle / Ada Drone"}));
    const std::vector<std::string> tones = remoteMenu(command("down"));
    ASSERT_EQ(tones, withCursorOn(tones, 2));

    // Each command acts on the menu found again.
    reload();
    EXPECT_EQ(remoteMenu(command("down")), withCursorOn(tones, 3));
    reload();
    EXPECT_EQ(remoteMenu(command("up")), withCursorOn(tones, 2));
    reload();
    std::string page = command("left");
    EXPECT_EQ(remoteMenu(page), (std::vector<std::string>{"Albums", "Shapes", "*Tones", "Weather"}));
    EXPECT_EQ(page.find("CLASS=notice"), std::string::npos);
    command("right");

    // Reloaded from a cache without that album: the top, and why.
    std::vector<SongToMake> others = sixSongs();
    others.erase(others.begin(), others.begin() + 2);
    {
        Quillwater::Engine engine(nullptr, false, false);
        int k = 2;
        for (const SongToMake& made : others) {
            Quillwater::Song* song =
                qwtest::addSong(engine, {qwtest::widen(music), qwtest::widen(made.file), qwtest::widen(made.title),
                                         qwtest::widen(made.artist), qwtest::widen(made.album), L"Rock", ++k});
            song->flags |= Quillwater::songHasData | Quillwater::songProcessed;
        }
        Quillwater::calibrate(engine);
        engine.setFile(qwtest::widen(folders.cache()).c_str());
        engine.setDirty(false);
        ASSERT_TRUE(engine.flush(true, nullptr));
    }
    reload();
    page = command("down");
    EXPECT_EQ(remoteMenu(page), (std::vector<std::string>{"Home", "Instant Mix", "*Playlists", "Filters", "Genres",
                                                          "Artists", "Albums"}));
    EXPECT_NE(page.find("no longer holds what this menu showed"), std::string::npos) << page;
}

// Changes sent while a reload replaces the library: each is answered as
// done and is there afterwards, in the library in service and after a
// restart, or is refused with a status that says so. Never done and lost.
TEST_F(ServerReload, AChangeRacingAReloadIsKeptOrRefused) {
    start();
    constexpr int rounds = 40;
    const std::string ratingOf = "/api/getRating?song=" + pathOf(0);
    const std::string fieldOf = "/api/getSongField?key=mood&song=" + pathOf(1);
    std::string rating = "0\n";  // as last answered done
    std::string mood;
    std::vector<std::string> addedSongs;
    int refusals = 0;
    int racing = 0;  // changes sent while the reload ran
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string newRating = std::to_string(round % 5 + 1) + "\n";
        const std::string newMood = "mood of round " + std::to_string(round);
        std::string more;
        if (round % 8 == 3) {
            more = folders.file("more" + std::to_string(round));
            const std::string title = "Extra " + std::to_string(round);
            ASSERT_EQ(makeSongs(more, {{title + ".mp3", title, "Dana", "More", "sine 700"}}, 1), "");
        }

        Reply reload;
        std::thread reloader([&] { reload = get("/server/reload"); });
        // From before the reload's save to after its swap.
        std::this_thread::sleep_for(std::chrono::microseconds(400 * (round % 8)));
        Reply rated = get("/api/setRating?rating=" + newRating.substr(0, 1) + "&song=" + pathOf(0));
        Reply fielded = post(server->port, "/api/setSongField",
                             "key=mood&value=" + URLEncode(newMood) + "&song=" + pathOf(1));
        Reply added = more.empty() ? Reply() : get("/server/add?root=" + URLEncode(more));
        reloader.join();
        EXPECT_TRUE(reload.status() == "HTTP/1.0 302 Found" || reload.status() == "HTTP/1.0 503 Service Unavailable")
            << reload.status();

        auto record = [&refusals](const Reply& reply, std::string& value, const std::string& answered) {
            if (reply.status() == "HTTP/1.0 200 OK") {
                EXPECT_EQ(reply.body, "1\n");
                value = answered;
                return;
            }
            EXPECT_EQ(reply.status(), "HTTP/1.0 503 Service Unavailable") << reply.body;
            EXPECT_NE(reply.body.find("reloaded"), std::string::npos) << reply.body;
            ++refusals;
        };
        record(rated, rating, newRating);
        record(fielded, mood, newMood);
        racing += more.empty() ? 2 : 3;
        if (!more.empty()) {
            if (added.status() == "HTTP/1.0 302 Found") {
                addedSongs.push_back(more + "/Extra " + std::to_string(round) + ".mp3");
            } else {
                EXPECT_EQ(added.status(), "HTTP/1.0 503 Service Unavailable");
                ++refusals;
            }
            ASSERT_FALSE(settledPage(*server).empty());
        }
        EXPECT_EQ(get(ratingOf).body, rating);
        EXPECT_EQ(get(fieldOf).body, mood);
        // Once the reload has ended, changes reach the library in service:
        // a refusal is only for a change that started on the one replaced.
        Reply settled = post(server->port, "/api/setSongField",
                             "key=mood&value=" + URLEncode(newMood + " again") + "&song=" + pathOf(1));
        EXPECT_EQ(settled.status(), "HTTP/1.0 200 OK") << settled.body;
        if (settled.status() == "HTTP/1.0 200 OK") mood = newMood + " again";
    }
    auto expectEveryChange = [&] {
        EXPECT_EQ(get(ratingOf).body, rating);
        EXPECT_EQ(get(fieldOf).body, mood);
        const std::vector<std::string> songs = lines(get("/api/songs").body);
        for (const std::string& song : addedSongs)
            EXPECT_NE(std::find(songs.begin(), songs.end(), song), songs.end()) << song << " was answered added";
    };
    expectEveryChange();
    reload();
    expectEveryChange();
    Exit ended = server->shutdown();
    EXPECT_EQ(ended.status, 0) << ended.err;
    server.reset();
    start();
    expectEveryChange();
    // Not every change racing a reload is refused. How many are depends on
    // how long the reload takes on this machine, which under the
    // sanitizers on a busy one may be most of each race window.
    EXPECT_LT(refusals, racing);
}

}  // namespace
