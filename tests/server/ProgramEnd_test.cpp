#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "library/cache/LibraryCache.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "server/ServerProgram.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/LibraryBuilder.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using Quillwater::Engine;

// What the lists that hold songs hear as the program lets go of its library.
struct Heard : Quillwater::RemovalListener {
    const Engine* library = nullptr;
    int freedBeforeLetGo = 0;
    int freedAfterLetGo = 0;
    bool letGo = false;
    void objectFreed(const void*) override { ++(letGo ? freedAfterLetGo : freedBeforeLetGo); }
    void libraryReplaced(Engine& old, Engine* fresh) override {
        // Only the end of service counts: no library takes its place.
        if (&old == library && fresh == nullptr) letGo = true;
    }
};

// Freed a song at a time, each song would be looked for in every list
// that holds songs (a large opened menu made the end take minutes); they
// are told once that the whole library goes, before anything is freed.
TEST(ProgramEnd, TheListsLetGoOfTheWholeLibraryBeforeItIsFreed) {
    auto engine = std::make_shared<Engine>(nullptr, false, false);
    for (int i = 0; i < 20; ++i) {
        qwtest::NewSong song;
        song.fileName = L"song" + std::to_wstring(i) + L".mp3";
        song.title = L"Song " + std::to_wstring(i);
        song.artist = L"Artist " + std::to_wstring(i % 4);
        qwtest::addSong(*engine, song);
    }
    Heard heard;
    heard.library = engine.get();
    Quillwater::addRemovalListener(&heard);

    ASSERT_TRUE(quietAfterClosingLibrary(std::move(engine), false));
    EXPECT_TRUE(heard.letGo);
    EXPECT_EQ(heard.freedBeforeLetGo, 0);
    // Then the library was freed: its songs, albums, artists and genres.
    EXPECT_GE(heard.freedAfterLetGo, 20);
}

}  // namespace

// The real program ended by SIGTERM with its menus opened on a library of
// some thousands of songs: UPnP's Tracks and a playlist of every song (one
// entry per song, each with its ID), Artists and a genre, and the web
// remote's menu of every song.
// Freed a song at a time through those lists, the library took longer to
// let go of than a stop may take; the changes are saved all the same.
namespace programend {

// At 50,000 songs the end took half a minute freeing a song at a time
// through these lists, and takes two seconds now, the save with it.
// Slowed several times over by the sanitizers, a smaller library keeps the
// end within the bound there, every entry still read by the checker.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int songCount = 5000;
#else
constexpr int songCount = 50000;
#endif

std::wstring songFile(int k) {
    return L"s" + std::to_wstring(k) + L".mp3";
}

// A library cache the program reads at its start, with a playlist of
// every song.
void writeLibraryOfEverySong(const std::string& cache) {
    Quillwater::Engine engine(nullptr, false, false);
    auto* every = new Quillwater::UserPlaylist();
    every->setName(L"Every song");
    every->loaded = true;
    engine.playlists.push_back(every);
    for (int k = 0; k < songCount; ++k) {
        qwtest::NewSong song;
        song.folder = L"/lib";
        song.fileName = songFile(k);
        song.title = L"Song " + std::to_wstring(k);
        song.artist = L"Artist " + std::to_wstring(k % 300);
        song.album = L"Album " + std::to_wstring(k % 1200);
        song.genre = L"Genre " + std::to_wstring(k % 12);
        song.track = k % 12 + 1;
        every->add(qwtest::addSong(engine, song));
    }
    Quillwater::calibrate(engine);
    engine.setFile(qwtest::widen(cache).c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
}

// A Browse of the folder's children, all of them; `head` adds header lines.
std::string browse(int port, long objectId, const std::string& head = "") {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
        std::to_string(objectId) +
        "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><StartingIndex>0</StartingIndex>"
        "<RequestedCount>0</RequestedCount></u:Browse></s:Body></s:Envelope>";
    return httptest::roundTrip(port, "POST /upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head +
                                         "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
                                         "Content-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The ID of the folder with that title in a Browse reply; 0 when none.
long folderId(const std::string& reply, const std::string& title) {
    std::smatch match;
    const std::string didl = XMLDecode(reply);
    if (!std::regex_search(didl, match, std::regex("<container id=\"(-?[0-9]+)\"[^>]*>\\s*<dc:title>" + title + "<")))
        return 0;
    return std::stol(match[1]);
}

std::string returned(const std::string& reply) {
    std::smatch match;
    return std::regex_search(reply, match, std::regex("<NumberReturned>([0-9]+)</NumberReturned>")) ? match[1].str()
                                                                                                     : "";
}

class ProgramEndWithMenus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(qwtest::enterPrivateNetwork(), ""); }

    void SetUp() override {
        folders.installMediaServices();
        writeLibraryOfEverySong(folders.cache());
    }

    servertest::ServerFolders folders;
};

TEST_F(ProgramEndWithMenus, SigtermEndsAtOnceAndSaves) {
    // Browses of every song on a busy machine may take longer than a
    // client's usual patience; the end is what is timed here.
    const httptest::LongPatience patience(300);
    servertest::TestServer server(folders, "upnp=1\nssdpaddress=127.0.0.1\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    const int port = server.port;
    const std::string all = std::to_string(songCount);

    // The control point that browses from Tracks, then Tracks itself.
    const std::string tracksClient = "User-Agent: Yahoo Music Engine\r\n";
    const long tracks = folderId(browse(port, 0, tracksClient), "Tracks");
    ASSERT_NE(tracks, 0);
    EXPECT_EQ(returned(browse(port, tracks, tracksClient)), all);
    const std::string top = browse(port, 0);
    const long artists = folderId(top, "Artists"), genres = folderId(top, "Genres");
    ASSERT_NE(artists, 0);
    ASSERT_NE(genres, 0);
    EXPECT_EQ(returned(browse(port, artists)), "300");
    const long genre = folderId(browse(port, genres), "Genre 3");
    ASSERT_NE(genre, 0);
    EXPECT_NE(returned(browse(port, genre)), "");
    const long playlist = folderId(browse(port, folderId(top, "Playlists")), "Every song");
    ASSERT_NE(playlist, 0);
    EXPECT_EQ(returned(browse(port, playlist)), all);

    // The web remote: Home, Playlists opened, every song selected.
    EXPECT_EQ(server.get("/webui/top?player=blue").status(), "HTTP/1.0 200 OK");
    server.get("/webui/down?player=blue");
    EXPECT_NE(server.get("/webui/right?player=blue").body.find("Every song"), std::string::npos);
    const servertest::Reply selected = server.get("/webui/select?player=blue");
    EXPECT_EQ(selected.status(), "HTTP/1.0 200 OK");
    EXPECT_NE(selected.body.find(">Song 0<br>"), std::string::npos) << selected.body;

    // A change the end must save.
    const std::string song = URLEncode("/lib/s7.mp3");
    ASSERT_EQ(server.get("/api/setSongField?key=mood&value=bright&song=" + song).body, "1\n");

    const auto signalled = std::chrono::steady_clock::now();
    server.run->signal(SIGTERM);
    const servertest::Exit ended = server.run->finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(ended.status, 0) << ended.err;
    // Generous for a busy machine: what is tested is that the end does not
    // look for each freed song in every list (half a minute at this size).
    EXPECT_LT(seconds, 20.0) << ended.err;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(ended.err.find(report), std::string::npos) << ended.err;

    std::unique_ptr<Quillwater::Engine> saved(
        Quillwater::loadEngine(qwtest::widen(folders.cache()).c_str(), false, false, nullptr, nullptr));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->songs.size(), static_cast<size_t>(songCount));
    Quillwater::Song* changed = saved->getSong(L"/lib/s7.mp3");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->getMapField(Quillwater::SongCustomField::userFields, L"mood"), L"bright");
}

}  // namespace programend

