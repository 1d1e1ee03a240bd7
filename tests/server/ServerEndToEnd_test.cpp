// The server program from start to stop: music added through the /server
// pages, analysed by the analysis program, mixed through the API, kept in
// the library cache across a restart, and ended with the stop word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

// The status page shows the reload section only when the cache changed on disk.
bool offersReload(const std::string& page) {
    return page.find("<p class=\"notice\">") != std::string::npos &&
           page.find("<!--\n  <p class=\"notice\">") == std::string::npos;
}

class ServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        music = folders.file("music");
        std::string failure = makeSongs(music, sixSongs());
        ASSERT_EQ(failure, "");
        for (const SongToMake& song : sixSongs()) paths.insert(music + "/" + song.file);
    }

    ServerFolders folders;
    std::string music;
    std::set<std::string> paths;
};

TEST_F(ServerEndToEnd, AddAnalyseMixRestartAndStop) {
    const bool analysisBuilt = !analysisProgram().empty();
    int port;
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        port = server.port;

        Reply added = server.get("/server/add?root=" + URLEncode(music));
        EXPECT_EQ(added.status(), "HTTP/1.0 302 Found");
        EXPECT_NE(added.head.find("Location: /server\r\n"), std::string::npos);
        std::string page = settledPage(server);
        ASSERT_FALSE(page.empty()) << "adding did not finish";
        ASSERT_EQ(counter(page, "Songs"), "6") << page;

        // Every song is listed by an empty search.
        std::string listed = server.get("/server/search?query=").body;
        for (const SongToMake& song : sixSongs())
            EXPECT_NE(listed.find(song.title + " by " + song.artist + "<BR>\n"), std::string::npos) << song.title;

        if (!analysisBuilt) {
            EXPECT_EQ(server.shutdown().status, 0);
            GTEST_SKIP() << "the analysis program tvlcore is not built (tools/); only adding was checked";
        }
        Reply validate = server.get("/server/validate?action=Start+Validation");
        EXPECT_EQ(validate.status(), "HTTP/1.0 302 Found");
        page = settledPage(server, 300);
        ASSERT_FALSE(page.empty()) << "validation did not finish";
        EXPECT_EQ(counter(page, "Ready to mix"), "6") << page;
        EXPECT_EQ(counter(page, "Still to process"), "0") << page;

        // Mixes follow the settings of the page: size 6 tracks, style
        // ignored, so every analysed song fits, the seed first.
        EXPECT_EQ(server.get("/server/updateMixSettings?style=0&variety=0&size=6&type=0").status(),
                  "HTTP/1.0 302 Found");
        std::string seed = music + "/01 Low Hum.mp3";
        Reply mix = server.get("/api/mix?song=" + URLEncode(seed));
        ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
        std::vector<std::string> songs = lines(mix.body);
        ASSERT_FALSE(songs.empty());
        EXPECT_EQ(songs.front(), seed);
        EXPECT_EQ(std::set<std::string>(songs.begin(), songs.end()), paths) << mix.body;
        EXPECT_EQ(songs.size(), paths.size());

        // A stored mix is saved only into the playlists folder of the home.
        ASSERT_EQ(server.get("/api/mix?store&song=" + URLEncode(seed)).status(), "HTTP/1.0 200 OK");
        EXPECT_EQ(server.get("/api/save?file=Kept.m3u").body, "1\n");
        EXPECT_NE(readText(folders.home() + "/playlists/Kept.m3u").find(seed), std::string::npos);
        EXPECT_EQ(server.get("/api/save?file=" + URLEncode(folders.file("Elsewhere.m3u"))).body,
                  "0\nNot written: \"" + folders.file("Elsewhere.m3u") +
                      "\": a playlist file is a plain name ending in .m3u, saved as a new or ordinary file of the "
                      "playlists folder.\n");
        EXPECT_FALSE(std::filesystem::exists(folders.file("Elsewhere.m3u")));

        mix = server.get("/api/mix?song=" + URLEncode(seed) + "&size=3");
        ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
        EXPECT_EQ(lines(mix.body).size(), 3u) << mix.body;
        EXPECT_EQ(lines(mix.body).front(), seed);

        // A mood is a playlist of the moods folder, never a file elsewhere.
        std::filesystem::create_directories(folders.home() + "/moods");
        qwtest::writeFile(folders.home() + "/moods/Chill.m3u", "#EXTM3U\n" + music + "/04 Surf.mp3\n");
        qwtest::writeFile(folders.home() + "/Outside.m3u", music + "/04 Surf.mp3\n");
        mix = server.get("/api/mix?mood=Chill");
        ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
        EXPECT_EQ(lines(mix.body).front(), music + "/04 Surf.mp3");
        EXPECT_EQ(server.get("/api/mix?mood=Sad").status(), "HTTP/1.0 404 Not Found");
        EXPECT_EQ(server.get("/api/mix?mood=..%2FOutside").status(), "HTTP/1.0 404 Not Found");
        // A mood file of the folder is a mood too: one entry of 35 analysis
        // values and no profile, the quietest sound there is.
        std::string deep("\x02\x00\x00\x00\x01", 5);
        deep += std::string(70, '\0') + std::string(1, '\0');
        qwtest::writeFile(folders.home() + "/moods/Deep.qwmood", deep);
        EXPECT_EQ(server.get("/api/moods").body, "Chill\nDeep\n");
        mix = server.get("/api/mix?mood=Deep&size=3");
        ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
        ASSERT_EQ(lines(mix.body).size(), 3u) << mix.body;
        for (const std::string& line : lines(mix.body)) EXPECT_EQ(paths.count(line), 1u) << line;
        EXPECT_EQ(server.shutdown().status, 0);
    }
    ASSERT_TRUE(std::filesystem::exists(folders.cache()));

    // The restarted program has the library from its cache.
    ServerRun restarted(folders, {"-home", folders.install(), "start"});
    ASSERT_TRUE(restarted.waitUntilListening(port)) << restarted.errors();
    std::string page = get(port, "/server").body;
    EXPECT_EQ(counter(page, "Songs"), "6") << page;
    EXPECT_EQ(counter(page, "Ready to mix"), "6") << page;
    // The settings came back from the settings file too.
    std::string seed = music + "/03 Rain.mp3";
    Reply mix = get(port, "/api/mix?song=" + URLEncode(seed));
    ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
    std::vector<std::string> songs = lines(mix.body);
    ASSERT_FALSE(songs.empty());
    EXPECT_EQ(songs.front(), seed);
    EXPECT_EQ(std::set<std::string>(songs.begin(), songs.end()), paths) << mix.body;

    Exit stopper = runToEnd(folders, {"stop"});
    EXPECT_EQ(stopper.status, 0) << stopper.err;
    EXPECT_EQ(restarted.finish().status, 0);
}

// A validation that cannot start the analysis program says so where the
// user looks: the /server page, a mix's refusal and the remote's Mix.
TEST_F(ServerEndToEnd, ValidationWithoutTheAnalysisProgramSaysWhy) {
    std::filesystem::remove(folders.install() + "/tvlcore");
    fs::copy(std::string(QW_BINARY_DIR) + "/skins", folders.install() + "/skins", fs::copy_options::recursive);
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    server.get("/server/add?root=" + URLEncode(music));
    ASSERT_EQ(counter(settledPage(server), "Songs"), "6");

    EXPECT_EQ(server.get("/server/validate?action=Start+Validation").status(), "HTTP/1.0 302 Found");
    const std::string page = settledPage(server);
    ASSERT_FALSE(page.empty()) << "validation did not end";
    EXPECT_EQ(counter(page, "Ready to mix"), "0") << page;
    const std::string cause = "Cannot start the analysis program &quot;" + folders.install() +
                              "/tvlcore&quot;: No such file or directory";
    EXPECT_NE(page.find(cause), std::string::npos) << page;

    Reply mix = server.get("/api/mix?song=" + URLEncode(music + "/01 Low Hum.mp3"));
    EXPECT_EQ(mix.status(), "HTTP/1.0 409 Conflict");
    EXPECT_NE(mix.body.find("The last validation could not analyse: Cannot start the analysis program \"" +
                            folders.install() + "/tvlcore\": No such file or directory."),
              std::string::npos)
        << mix.body;

    // The remote's Mix from an artist keeps the menu and says why.
    std::string shown = server.get("/webui/top?player=blue").body;
    for (int step = 0; step < 6 && shown.find("CLASS=selected>Artists<") == std::string::npos; ++step)
        shown = server.get("/webui/down?player=blue").body;
    server.get("/webui/right?player=blue");
    shown = server.get("/webui/mix?player=blue").body;
    EXPECT_NE(shown.find("CLASS=selected>Ada Drone<"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Nothing was mixed"), std::string::npos) << shown;
    EXPECT_NE(shown.find(cause), std::string::npos) << shown;
    // So does every other way to a mix: Home's Mix points to the mix to open,
    // and opening Instant Mix or its Songs names the cause.
    shown = server.get("/webui/top?player=blue").body;
    shown = server.get("/webui/mix?player=blue").body;
    EXPECT_NE(shown.find("CLASS=selected>Instant Mix<"), std::string::npos) << shown;
    EXPECT_NE(shown.find("&quot;Instant Mix&quot; is a mix of its own: open it with &#9654;."), std::string::npos)
        << shown;
    for (const char* command : {"right", "select"}) {
        shown = server.get(std::string("/webui/") + command + "?player=blue").body;
        EXPECT_NE(shown.find("CLASS=selected>Instant Mix<"), std::string::npos) << command << shown;
        EXPECT_NE(shown.find("Nothing was mixed"), std::string::npos) << command << shown;
        EXPECT_NE(shown.find(cause), std::string::npos) << command << shown;
    }
    EXPECT_EQ(server.shutdown().status, 0);
}

// One recording twice, on its album and on a compilation added later: a
// mix seeded from either copy starts with that copy and leaves the other
// out; a mix of more songs than the library can give says why.
TEST_F(ServerEndToEnd, AMixStartsWithTheCopyNamedAsItsSeed) {
    ASSERT_FALSE(analysisProgram().empty()) << "the analysis program tvlcore is built with the tests";
    const std::string hits = folders.file("hits");
    fs::create_directories(hits);
    fs::copy_file(music + "/01 Low Hum.mp3", hits + "/21 Low Hum.mp3");
    qwtest::writeFile(folders.home() + "/recipes.xml",
                      "<recipes><recipe name=\"Drones first\"><constraint min=\"50\" scale=\"100\">artist is "
                      "\"Ada Drone\"</constraint></recipe></recipes>\n");
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    for (const std::string& folder : {music, hits}) {
        server.get("/server/add?root=" + URLEncode(folder));
        ASSERT_FALSE(settledPage(server).empty()) << "adding did not finish";
    }
    server.get("/server/validate?action=Start+Validation");
    ASSERT_EQ(counter(settledPage(server, 300), "Ready to mix"), "7");

    const std::string copies[] = {music + "/01 Low Hum.mp3", hits + "/21 Low Hum.mp3"};
    for (int seed = 0; seed < 2; ++seed)
        for (const char* recipe : {"", "&recipe=Drones%20first"}) {
            SCOPED_TRACE(copies[seed] + recipe);
            Reply mixed = server.get("/api/mix?size=4&song=" + URLEncode(copies[seed]) + recipe);
            ASSERT_EQ(mixed.status(), "HTTP/1.0 200 OK") << mixed.body;
            const std::vector<std::string> songs = lines(mixed.body);
            ASSERT_EQ(songs.size(), 4u) << mixed.body;
            EXPECT_EQ(songs.front(), copies[seed]);
            EXPECT_EQ(std::count(songs.begin(), songs.end(), copies[1 - seed]), 0) << mixed.body;
            EXPECT_EQ(mixed.head.find("X-Mix-Short"), std::string::npos) << mixed.head;
        }
    // Six of the seven songs at most: the other copy never joins.
    Reply all = server.get("/api/mix?size=12&song=" + URLEncode(copies[1]));
    ASSERT_EQ(all.status(), "HTTP/1.0 200 OK") << all.body;
    EXPECT_LE(lines(all.body).size(), 6u) << all.body;
    EXPECT_NE(all.head.find("\r\nX-Mix-Short: " + std::to_string(lines(all.body).size()) + " of 12 songs: "),
              std::string::npos)
        << all.head;
    EXPECT_EQ(server.shutdown().status, 0);
}

TEST_F(ServerEndToEnd, RefreshedLibraryIsSavedAtTheEnd) {
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        server.get("/server/add?root=" + URLEncode(music));
        ASSERT_EQ(counter(settledPage(server), "Songs"), "6");

        // One file gets a new title, another goes away; a refresh takes both
        // in, and nothing but the end of the program saves them.
        std::string rain = music + "/03 Rain.mp3";
        ASSERT_EQ(qwtest::run("sox -n -r 44100 -c 2 " + shellQuoted(folders.file("rain.wav")) +
                              " synth 8 pinknoise vol 0.3 && lame --quiet --id3v2-only --tt 'Rain Again' --ta "
                              "'Brook Static' " + shellQuoted(folders.file("rain.wav")) + " " + shellQuoted(rain) +
                              " && touch -d '+2 minutes' " + shellQuoted(rain))
                      .exitCode,
                  0);
        std::filesystem::remove(music + "/06 Saw.mp3");
        EXPECT_EQ(server.get("/server/refresh").status(), "HTTP/1.0 302 Found");
        std::string page = settledPage(server);
        EXPECT_EQ(counter(page, "Songs"), "5") << page;
        EXPECT_NE(server.get("/server/search?query=again").body.find("Rain Again by Brook Static"), std::string::npos);
        Exit ended = server.shutdown();
        EXPECT_EQ(ended.status, 0) << ended.err;
    }
    TestServer again(folders);
    ASSERT_TRUE(again.listening) << again.run->errors();
    EXPECT_EQ(counter(again.get("/server").body, "Songs"), "5");
    EXPECT_NE(again.get("/server/search?query=again").body.find("Rain Again by Brook Static"), std::string::npos);
    EXPECT_EQ(again.get("/server/search?query=saw").body.find(" by "), std::string::npos);
    EXPECT_EQ(again.shutdown().status, 0);
}

TEST_F(ServerEndToEnd, ReloadTakesTheCacheFromDisk) {
    // A library of six songs in the cache.
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        server.get("/server/add?root=" + URLEncode(music));
        ASSERT_EQ(counter(settledPage(server), "Songs"), "6");
        EXPECT_EQ(server.shutdown().status, 0);
    }
    std::string full = folders.file("full.qwlib");
    std::filesystem::copy_file(folders.cache(), full);

    // Running on an empty library, whose cache file is then replaced.
    std::filesystem::remove(folders.cache());
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    std::string page = server.get("/server").body;
    EXPECT_EQ(counter(page, "Songs"), "0");
    EXPECT_FALSE(offersReload(page));

    std::filesystem::copy_file(full, folders.cache());
    page = server.get("/server").body;
    EXPECT_TRUE(offersReload(page)) << "the changed cache is announced";

    // Requests keep running while the library is swapped under them; an
    // engine freed under them would be caught by the sanitizer build.
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            while (!done) {
                server.get("/server/search?query=");
                server.get("/server");
                server.get("/api/mix?song=" + URLEncode(music + "/02 High Whistle.mp3"));
            }
        });
    }
    for (int i = 0; i < 40; ++i) EXPECT_EQ(server.get("/server/reload").status(), "HTTP/1.0 302 Found");
    done = true;
    for (std::thread& reader : readers) reader.join();

    page = server.get("/server").body;
    EXPECT_EQ(counter(page, "Songs"), "6") << page;
    EXPECT_FALSE(offersReload(page));
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace

namespace {

// A folder of untagged WAV files: one artist "Various Artists", one album
// "Miscellaneous", as a folder straight from a recorder is.
TEST(UntaggedFolder, MixesAtTheDefaultStyleNearestFirst) {
    ASSERT_FALSE(analysisProgram().empty()) << "tvlcore is built beside the server";
    ServerFolders folders;
    const std::string music = folders.file("untagged");
    std::filesystem::create_directories(music);
    const std::vector<std::pair<std::string, std::string>> sounds = {
        {"tone220.wav", "sine 220"}, {"tone230.wav", "sine 230"},      {"tone880.wav", "sine 880"},
        {"tone1760.wav", "sine 1760"}, {"white.wav", "whitenoise"}, {"pink.wav", "pinknoise"},
    };
    for (const auto& [file, synth] : sounds)
        ASSERT_EQ(qwtest::run("sox -n -r 44100 -c 2 -b 16 " + shellQuoted(music + "/" + file) + " synth 5 " + synth +
                              " gain -6")
                      .exitCode,
                  0);

    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(server.get("/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    ASSERT_EQ(counter(settledPage(server), "Songs"), "6");
    EXPECT_EQ(server.get("/server/validate?action=Start+Validation").status(), "HTTP/1.0 302 Found");
    std::string page = settledPage(server, 300);
    ASSERT_FALSE(page.empty()) << "validation did not finish";
    ASSERT_EQ(counter(page, "Ready to mix"), "6") << page;

    // The default style (20); six songs.
    EXPECT_EQ(server.get("/server/updateMixSettings?size=6&type=0").status(), "HTTP/1.0 302 Found");
    const std::string seed = music + "/tone220.wav";
    Reply mix = server.get("/api/mix?song=" + URLEncode(seed));
    ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
    const std::vector<std::string> songs = lines(mix.body);
    ASSERT_EQ(songs.size(), 6u) << mix.body;
    EXPECT_EQ(songs.front(), seed);
    auto place = [&](const std::string& file) {
        return std::find(songs.begin(), songs.end(), music + "/" + file) - songs.begin();
    };
    EXPECT_LT(place("tone230.wav"), place("white.wav")) << mix.body;
    EXPECT_LT(place("tone230.wav"), place("pink.wav")) << mix.body;

    // A mood whose file has an upper-case extension mixes like any other.
    std::filesystem::create_directories(folders.home() + "/moods");
    qwtest::writeFile(folders.home() + "/moods/Chill.M3U", music + "/pink.wav\n");
    mix = server.get("/api/mix?mood=Chill");
    ASSERT_EQ(mix.status(), "HTTP/1.0 200 OK") << mix.body;
    EXPECT_EQ(lines(mix.body).front(), music + "/pink.wav");
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace
