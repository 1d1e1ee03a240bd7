// The mix command through a listener on a loopback port: a small library
// whose analysis values the tests set, so the mix engine's order is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "http/ApiMix.h"
#include "http/ApiPlaylistFiles.h"
#include "http/ApiRefusal.h"
#include "mix/ApiPlaylist.h"
#include "library/playlists/ListGenerator.h"
#include "library/model/RandomStream.h"
#include "library/filters/SongFilter.h"
#include "library/model/OwnedFields.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "foundation/DataStream.h"
#include "mix/MixFunctions.h"
#include "mix/RecipeBook.h"
#include "mix/ScoringGap.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;
using httptest::errorReply;
using httptest::refusalReply;
using httptest::RunningListener;
using qwtest::run;
using qwtest::systemPython;
using qwtest::TempDir;

namespace {

// Songs /lib/s0.mp3 ... /lib/s8.mp3: song k has every analysis value at
// 500 * k, so the nearer k is to the seed's, the earlier the song comes.
// Odd songs are Jazz, even ones Rock; every song has its own artist.
// /lib/u.mp3 has no analysis data.
class MixTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    MixTest() {
        for (int k = 0; k <= 8; ++k) {
            std::wstring number = std::to_wstring(k);
            songs.push_back(addSong(engine, {L"/lib", L"s" + number + L".mp3", L"Song " + number,
                                             L"Artist " + number, L"Album " + number, k % 2 ? L"Jazz" : L"Rock", 1,
                                             500 * k}));
        }
        addSong(engine, {L"/lib", L"u.mp3", L"Unanalysed", L"Nobody", L"None", L"Rock", 1});
        client.mixSize = 4;
        allowRemoteAccess = false;
    }

    ~MixTest() override {
        allowRemoteAccess = false;
        client.recipeBook = nullptr;
        Quillwater::storeAPIPlaylist(nullptr);
    }

    // The client's recipe book, read from the text given.
    bool useRecipes(const std::string& text) {
        const std::string file = scratch.file("recipes.xml");
        qwtest::writeFile(file, text);
        if (!recipes.load(file.c_str())) return false;
        client.recipeBook = &recipes;
        return true;
    }

    std::string get(const std::string& target) { return httptest::get(listener.port(), target); }

    // The body lines of a text reply; empty for the 500 reply.
    // A mix shorter than asked says why in a header of its own (AShortMixSaysWhy).
    std::vector<std::string> mixPaths(const std::string& query) {
        std::string reply = get("/api/mix" + query);
        if (const size_t why = reply.find("\r\nX-Mix-Short: "); why != std::string::npos)
            reply.erase(why + 2, reply.find("\r\n", why + 2) - why);
        if (reply.rfind(textHead(), 0) != 0) return {};
        return linesOf(bodyOf(reply));
    }

    static std::string path(int k) { return "/lib/s" + std::to_string(k) + ".mp3"; }
    static std::vector<std::string> paths(std::initializer_list<int> numbers) {
        std::vector<std::string> result;
        for (int k : numbers) result.push_back(path(k));
        return result;
    }

    TempDir scratch;
    Quillwater::RecipeBook recipes;
    MixClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    std::vector<Song*> songs;
    RunningListener listener{&engine};
};

TEST_F(MixTest, OneSeedSongLeadsItsNearestNeighbours) {
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3"), paths({0, 1, 2, 3}));
    EXPECT_EQ(mixPaths("?song=/lib/s8.mp3&size=3"), paths({8, 7, 6}));
    EXPECT_EQ(mixPaths("?SONG=%2Flib%2FS8.MP3&Size=2"), paths({8, 7}));
    // The size counts tracks only while the unit is tracks.
    client.mixType = 2;
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&size=3&sizetype=TRACKS"), paths({0, 1, 2}));
    // A unit it does not know is refused, not taken for the one it had.
    EXPECT_EQ(get("/api/mix?song=/lib/s0.mp3&size=3&sizetype=songs&sizetype=tracks"),
              refusalReply("400 Bad Request", "The parameter \"sizetype\" is not one of tracks, min and mbytes: "
                                              "\"songs\". Nothing was changed."));
    // The reject unit under either spelling, as on the other mix commands.
    for (const char* key : {"rejectype", "rejecttype", "RejectType"})
        EXPECT_EQ(get(std::string("/api/mix?song=/lib/s0.mp3&") + key + "=hours"),
                  refusalReply("400 Bad Request", "The parameter \"" + std::string(key) +
                                                      "\" is not one of tracks, min and mbytes: \"hours\". "
                                                      "Nothing was changed."))
            << key;
}

TEST_F(MixTest, RepliesInEveryContentType) {
    std::string query = "/api/mix?song=/lib/s0.mp3&size=4";

    std::string text = httptest::curl(listener.port(), query);
    EXPECT_EQ(text, httptest::closing(textHead() + "/lib/s0.mp3\n/lib/s1.mp3\n/lib/s2.mp3\n/lib/s3.mp3\n"));

    std::string m3u = httptest::curl(listener.port(), query + "&content=M3U&showpuid");
    EXPECT_EQ(m3u, httptest::closing(
                       "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: audio/playlist\r\n"
                       "Content-Disposition: filename=\"TervolaMixer Playlist.m3u\"\r\n\r\n"
                       "/lib/s0.mp3\n/lib/s1.mp3\n/lib/s2.mp3\n/lib/s3.mp3\n"));

    std::string xspf = httptest::curl(listener.port(), query + "&content=xspf&showdata");
    EXPECT_NE(xspf.find("\r\nContent-Type: application/xspf+xml\r\n"), std::string::npos) << xspf;
    qwtest::writeFile(scratch.file("mix.xspf"), bodyOf(xspf));
    auto lint = run("xmllint --noout " + scratch.file("mix.xspf"));
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ(lint.output, "");
    auto locations = run("xmllint --xpath \"//*[local-name()='location']/text()\" " + scratch.file("mix.xspf"));
    EXPECT_EQ(locations.output, "file:///lib/s0.mp3\nfile:///lib/s1.mp3\nfile:///lib/s2.mp3\nfile:///lib/s3.mp3\n");
    auto data = run("xmllint --xpath \"count(//*[local-name()='data'])\" " + scratch.file("mix.xspf"));
    EXPECT_EQ(data.output, "4\n");

    std::string json = httptest::curl(listener.port(), query + "&content=json");
    EXPECT_NE(json.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << json;
    qwtest::writeFile(scratch.file("mix.json"), bodyOf(json));
    auto read = run(std::string(systemPython) +
                    " -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                    "print(' '.join(t['file'] + ':' + t['active'] for t in d['tracklist']))\" " +
                    scratch.file("mix.json"));
    EXPECT_EQ(read.output, "/lib/s0.mp3:yes /lib/s1.mp3:yes /lib/s2.mp3:yes /lib/s3.mp3:yes\n");
}

// A request the client got wrong says what: a status of 4xx and, after the
// error line every refusal has, the cause.
TEST_F(MixTest, ClientMistakesAreRefusedWithTheirCause) {
    // The library holds the song under its name as the disk spells it (NFD);
    // the same name typed as most keyboards send it (NFC) names no song.
    addSong(engine, {L"/lib", L"Cafe\u0301.mp3", L"Cafe", L"Nobody", L"None", L"Rock", 1, 0});
    const std::string nfc = "/lib/Caf\xC3\xA9.mp3";
    struct Case {
        std::string target;
        std::string reply;
    } cases[] = {
        {"/api/nosuchcommand", refusalReply("404 Not Found", "No command at \"/api/nosuchcommand\".")},
        {"/api/mix?song=/nosuch.mp3", refusalReply("404 Not Found", "No song of the library at \"/nosuch.mp3\".")},
        {"/api/mix?song=" + URLEncode(nfc),
         refusalReply("404 Not Found", "No song of the library at \"" + nfc + "\".")},
        {"/api/mix?song=/nosuch.mp3&song=/gone.mp3",
         refusalReply("404 Not Found", "No song of the library at \"/nosuch.mp3\".")},
        {"/api/mix?song=/lib/s0.mp3&filter=NoSuchFilter",
         refusalReply("404 Not Found", "No filter or genre named \"NoSuchFilter\".")},
        {"/api/mix?song=/lib/s0.mp3&recipe=Any", refusalReply("404 Not Found", "No recipe named \"Any\".")},
        {"/api/mix?song=/lib/s0%00.mp3", refusalReply("400 Bad Request", "The parameter \"song\" holds a NUL byte (%00).")},
        {"/api/mix?artist=Nobody%20Known", refusalReply("404 Not Found", "No artist named \"Nobody Known\".")},
        {"/api/mix?album=No%20Album", refusalReply("404 Not Found", "No album named \"No Album\".")},
        {"/api/mix?genre=Polka", refusalReply("404 Not Found", "No genre named \"Polka\".")},
        // The server's own failures keep the 500 reply: here nothing to mix
        // from, or remote locations while remote access is off.
        {"/api/mix?song=/lib/u.mp3&size=0",
         refusalReply("400 Bad Request",
                      "The parameter \"size\" is not a number from 1 to 100000: \"0\". Nothing was changed.")},
        {"/api/mix?song=/lib/s0.mp3&remote=h:1", httptest::remoteAccessOff()},
    };
    for (const Case& test : cases) EXPECT_EQ(get(test.target), test.reply) << test.target;
    // One seed the library holds is enough for a mix.
    EXPECT_EQ(mixPaths("?song=/nosuch.mp3&song=/lib/s8.mp3&size=2"), paths({8, 7}));
    // curl sees the status line and the cause.
    std::string seen = httptest::curl(listener.port(), "/api/mix?recipe=Any");
    EXPECT_EQ(seen.substr(0, seen.find("\r\n")), "HTTP/1.0 404 Not Found");
    const std::string said =
        "\r\n\r\nTervola API error - invalid request or internal error.\r\nNo recipe named \"Any\".\r\n";
    EXPECT_NE(seen.find(said), std::string::npos) << seen;
}

TEST_F(MixTest, RemoteLocationsOnlyWhileRemoteAccessIsAllowed) {
    EXPECT_EQ(get("/api/mix?song=/lib/s0.mp3&size=2&remote=music.local:10002"), httptest::remoteAccessOff());
    allowRemoteAccess = true;
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&size=2&remote=music.local:10002"),
              (std::vector<std::string>{"http://music.local:10002/api/getAudio//lib/s0.mp3",
                                        "http://music.local:10002/api/getAudio//lib/s1.mp3"}));
}

TEST_F(MixTest, TheFirstSeedDecidesTheKind) {
    // The artist comes first: the song is dropped and the artist's songs seed the mix.
    EXPECT_EQ(mixPaths("?artist=Artist%208&song=/lib/s0.mp3&size=3"), paths({8, 7, 6}));
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&artist=Artist%208&size=3"), paths({0, 1, 2}));
    EXPECT_EQ(mixPaths("?album=Album%208&size=2"), paths({8, 7}));
    EXPECT_EQ(mixPaths("?album=/lib/s8.mp3&size=2"), paths({8, 7}));
    EXPECT_EQ(mixPaths("?artist=Artist%208@@x&artist=Artist%200&size=2"), paths({0, 1}));
    // Two song seeds: no seed is kept at the head, each mixes around itself.
    std::vector<std::string> two = mixPaths("?song=/lib/s0.mp3&song=/lib/s8.mp3&size=4");
    EXPECT_EQ(two.size(), 4u);
}

TEST_F(MixTest, GenreSeedsAndTheRestrictionToSeedGenres) {
    auto genresOf = [&](const std::vector<std::string>& mixed) {
        std::set<std::string> genres;
        for (const std::string& line : mixed) {
            int k = line[std::strlen("/lib/s")] - '0';
            genres.insert(k % 2 ? "Jazz" : "Rock");
        }
        return genres;
    };
    client.mixSize = 6;
    std::vector<std::string> jazz = mixPaths("?genre=jazz");
    EXPECT_EQ(jazz.size(), 6u);
    client.restrictGenre = true;
    EXPECT_EQ(genresOf(mixPaths("?genre=Jazz")), std::set<std::string>{"Jazz"});
    EXPECT_EQ(genresOf(mixPaths("?song=/lib/s0.mp3")), std::set<std::string>{"Rock"});
    struct Case {
        const char* value;
        bool restricted;
    } cases[] = {{"=OFF", false}, {"=0", false}, {"=No", false}, {"=false", false},
                 {"=yes", true},  {"", true},    {"=", true},    {"=1", true}};
    for (const Case& c : cases) {
        client.restrictGenre = !c.restricted;
        std::set<std::string> expected = c.restricted ? std::set<std::string>{"Rock"}
                                                      : std::set<std::string>{"Jazz", "Rock"};
        EXPECT_EQ(genresOf(mixPaths(std::string("?song=/lib/s0.mp3&mixgenre") + c.value)), expected) << c.value;
    }
}

TEST_F(MixTest, FilterNamesAGenreOrAnExpression) {
    client.mixSize = 3;
    for (const char* filter : {"Jazz", "%3Fgenre%20is%20jazz"}) {
        std::vector<std::string> mixed = mixPaths(std::string("?song=/lib/s0.mp3&filter=") + filter);
        EXPECT_EQ(mixed.size(), 3u) << filter;
        for (const std::string& line : mixed) EXPECT_EQ((line[std::strlen("/lib/s")] - '0') % 2, 1) << line;
    }
    // Without a seed a random song of the filter seeds the mix.
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> mixed = mixPaths("?filter=Jazz");
        ASSERT_EQ(mixed.size(), 3u);
        for (const std::string& line : mixed) EXPECT_EQ((line[std::strlen("/lib/s")] - '0') % 2, 1) << line;
    }
}

TEST_F(MixTest, TheClientsMixFilterLimitsSeedsAndCandidatesOnceItHasConditions) {
    Quillwater::SongFilter mixFilter(Quillwater::SongFilter::userType);
    client.mixFilter = &mixFilter;
    // No condition yet: the filter is not used.
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&size=2"), paths({0, 1}));
    // Full path (field 9) ends with "8.mp3" or "7.mp3".
    mixFilter.setData(2, new int[2]{9, 9}, new int[2]{5, 5}, new std::wstring[2]{L"8.mp3", L"7.mp3"},
                      new std::wstring[2]{L"", L""}, false);
    EXPECT_EQ(mixPaths("?song=/lib/s8.mp3&size=5"), paths({8, 7}));
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> mixed = mixPaths("?size=1");
        ASSERT_EQ(mixed.size(), 1u);
        EXPECT_TRUE(mixed[0] == path(7) || mixed[0] == path(8)) << mixed[0];
    }
    client.mixFilter = nullptr;
}

TEST_F(MixTest, NoSeedPicksARandomSong) {
    std::vector<std::string> mixed = mixPaths("");
    ASSERT_FALSE(mixed.empty());
    EXPECT_LE(mixed.size(), 4u);
}

TEST_F(MixTest, FileURLsNameTheirPath) {
    EXPECT_EQ(mixPaths("?song=file:///lib/s8.mp3&size=2"), paths({8, 7}));
    EXPECT_EQ(mixPaths("?song=FILE:///lib/s8.mp3&size=2"), std::vector<std::string>{});
}

TEST_F(MixTest, PlaylistSeeds) {
    // Playlist files are read only from the library's folders.
    addSong(engine, {qwtest::widen(scratch.path()), L"here.mp3", L"Here", L"Nobody", L"None", L"Rock", 1});
    qwtest::writeFile(scratch.file("seeds.m3u"), "#EXTM3U\n/lib/s8.mp3\n");
    EXPECT_EQ(mixPaths("?playlist=" + scratch.file("seeds.m3u") + "&size=2"), paths({8, 7}));

    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Favourites");
    playlist->setFullPath(qwtest::widen(scratch.file("seeds.m3u")).c_str(), false);
    engine.playlists.push_back(playlist);
    EXPECT_EQ(mixPaths("?playlist=Favourites&size=2"), paths({8, 7}));
    // A song seed first: the playlist's songs join it.
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&playlist=Favourites&size=9").size(), 9u);
    // An artist seed first: the playlist adds nothing.
    EXPECT_EQ(mixPaths("?artist=Artist%200&playlist=Favourites&size=2"), paths({0, 1}));
}

TEST_F(MixTest, APlaylistsSongsSeedTheMixAsTheirPathsWouldInItsPlace) {
    auto* picks = new Quillwater::UserPlaylist();
    picks->setName(L"Picks");
    picks->loaded = true;
    for (int k : {8, 2, 5}) picks->add(songs[static_cast<size_t>(k)]);
    engine.playlists.push_back(picks);
    const PlaylistFileSongs files{{"pair.m3u", {L"/lib/s6.mp3", L"/lib/gone.mp3", L"/lib/s1.mp3"}}};

    using Arguments = std::vector<std::string>;
    auto joined = [](std::initializer_list<Arguments> parts) {
        Arguments all;
        for (const Arguments& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Arguments picked{"song=/lib/s8.mp3", "song=/lib/s2.mp3", "song=/lib/s5.mp3"};
    const Arguments pair{"song=/lib/s6.mp3", "song=/lib/s1.mp3"};
    struct Case {
        Arguments byPlaylist;
        Arguments byPath;
    };
    const Case cases[] = {
        {{"playlist=Picks"}, picked},
        {{"song=/lib/s0.mp3", "playlist=Picks", "song=/lib/s7.mp3"},
         joined({{"song=/lib/s0.mp3"}, picked, {"song=/lib/s7.mp3"}})},
        {{"playlist=pair.m3u", "playlist=Picks", "song=/lib/s4.mp3"}, joined({pair, picked, {"song=/lib/s4.mp3"}})},
        {{"playlist=Picks", "playlist=pair.m3u"}, joined({picked, pair})},
        // The first seed decides the kind, whether a song came by path or by playlist.
        {{"playlist=Picks", "artist=Artist 0"}, picked},
        {{"genre=Jazz", "playlist=Picks"}, {"genre=Jazz"}},
    };
    auto query = [](const Arguments& arguments) {
        std::string text;
        for (const std::string& argument : arguments) text += (text.empty() ? "" : "&") + argument;
        return text;
    };
    // Several seeds mix with some chance in it: each pair mixes from the same draws.
    auto mixOf = [&](Arguments arguments) {
        arguments.push_back("size=7");
        std::vector<Song*> result;
        std::srand(41);
        EXPECT_TRUE(mixAsTheCommand(&engine, arguments, result, nullptr, &files)) << query(arguments);
        return result;
    };
    for (const Case& test : cases) {
        const std::vector<Song*> byPlaylist = mixOf(test.byPlaylist);
        EXPECT_EQ(byPlaylist.size(), 7u) << query(test.byPlaylist);
        EXPECT_EQ(byPlaylist, mixOf(test.byPath)) << query(test.byPlaylist);
    }
}

TEST_F(MixTest, ADeviceAsPlaylistNeitherHangsNorBlocksOtherRequests) {
    // Not a regular file: never read, and refused rather than mixed from a random seed.
    EXPECT_EQ(get("/api/mix?playlist=/dev/zero&size=2").substr(0, 22), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(mixPaths("?song=/lib/s8.mp3&size=2"), paths({8, 7}));
}

TEST_F(MixTest, PlaylistFilesAtTheTopOfAMusicTreeOrInThePlaylistsFolderSeedTheMix) {
    // A music tree added to the library whose songs all lie in subfolders,
    // and the home's playlists folder.
    for (const char* folder : {"music/a", "music/b/c"})
        addSong(engine, {qwtest::widen(scratch.file(folder)), L"t.mp3", L"Tree", L"Treeish", L"Trees", L"Rock", 1, 0});
    Quillwater::adoptInto(engine.watchFolders, std::make_unique<Quillwater::WatchFolder>(Quillwater::WatchFolder{
                                                   qwtest::widen(scratch.file("music")), true, true}));
    apiPlaylistsFolder = qwtest::widen(scratch.file("playlists"));
    const std::string listing = "#EXTM3U\n#EXTINF:1,Eight\n/lib/s8.mp3\n";
    for (const char* file : {"music/top.m3u", "music/b/middle.m3u", "music/a/in.m3u", "music/a/below/deep.m3u",
                             "playlists/home.m3u", "elsewhere/out.m3u", "above.m3u", "above.txt"}) {
        std::filesystem::create_directories(std::filesystem::path(scratch.file(file)).parent_path());
        qwtest::writeFile(scratch.file(file), listing);
    }
    // Beside the scratch folder, in the folder above every song of the test.
    struct Beside {
        std::string path;
        ~Beside() { std::filesystem::remove(path); }
    } beside{scratch.path() + "-beside.m3u"};
    qwtest::writeFile(beside.path, listing);
    qwtest::writeFile(scratch.file("music/empty.m3u"), "#EXTM3U\n/lib/gone.mp3\n");

    for (const char* file : {"music/top.m3u", "music/b/middle.m3u", "music/a/in.m3u", "music/a/below/deep.m3u",
                             "playlists/home.m3u"})
        EXPECT_EQ(mixPaths("?size=2&playlist=" + scratch.file(file)), paths({8, 7})) << file;

    struct Refused {
        std::string playlist;
        const char* why;
    } refused[] = {
        {scratch.file("elsewhere/out.m3u"), "No such playlist"},
        // Folders above the added tree are not the library's, whatever the file is called.
        {scratch.file("above.m3u"), "No such playlist"},
        {scratch.file("above.txt"), "No such playlist"},
        {beside.path, "No such playlist"},
        {scratch.file("music/../elsewhere/out.m3u"), "No such playlist"},
        {scratch.file("music/missing.m3u"), "No such playlist"},
        {"/etc/passwd", "No such playlist"},
        {"Nobody's List", "No such playlist"},
        {scratch.file("music/empty.m3u"), "holds no song of the library"},
    };
    for (const Refused& test : refused) {
        std::string reply = get("/api/mix?size=2&playlist=" + URLEncode(test.playlist));
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 404 Not Found") << test.playlist;
        EXPECT_NE(bodyOf(reply).find(test.why), std::string::npos) << test.playlist << "\n" << reply;
    }

    // The other commands that take playlist files reach the same songs.
    EXPECT_EQ(bodyOf(get("/api/setSongField?key=k&value=v&playlist=" + scratch.file("music/top.m3u"))), "1\n");
    EXPECT_EQ(songs[8]->getMapField(Quillwater::SongCustomField::userFields, L"k"), L"v");
    EXPECT_EQ(bodyOf(get("/api/select?playlist=" + scratch.file("music/top.m3u"))), "1\n");
    EXPECT_EQ(bodyOf(get("/api/select?playlist=" + scratch.file("elsewhere/out.m3u"))), "0\n");
    EXPECT_EQ(bodyOf(get("/api/setSongField?key=k2&value=v&playlist=" + scratch.file("above.m3u"))), "0\n");
    EXPECT_EQ(songs[8]->getMapField(Quillwater::SongCustomField::userFields, L"k2"), L"");
    EXPECT_EQ(bodyOf(get("/api/select?playlist=" + scratch.file("above.m3u"))), "0\n");
    apiPlaylistsFolder.clear();
}

TEST_F(MixTest, MoodsComeOnlyFromTheClientsList) {
    qwtest::writeFile(scratch.file("calm.m3u"), "/lib/s8.mp3\n");
    qwtest::writeFile(scratch.file("empty.M3U"), "# nothing\n");
    qwtest::writeFile(scratch.file("profile.qwmood"), "binary");
    client.moods[L"Calm"] = qwtest::widen(scratch.file("calm.m3u"));
    client.moods[L"Empty"] = qwtest::widen(scratch.file("empty.M3U"));
    client.moods[L"Profiled"] = qwtest::widen(scratch.file("profile.qwmood"));
    client.moods[L"Lost"] = qwtest::widen(scratch.file("lost.m3u"));

    EXPECT_EQ(mixPaths("?mood=Calm&size=2"), paths({8, 7}));
    // A mood playlist without paths still counts: a random song seeds the mix.
    EXPECT_FALSE(mixPaths("?mood=Empty&size=2").empty());
    int lookups = client.moodLookups;
    struct Refused {
        std::string query;
        std::string reply;
    } refusals[] = {
        {"?mood=calm", refusalReply("404 Not Found", "No mood named \"calm\".")},
        {"?mood=" + scratch.file("calm.m3u"),
         refusalReply("404 Not Found", "No mood named \"" + scratch.file("calm.m3u") + "\".")},
        {"?mood=Unknown&song=/lib/s0.mp3", refusalReply("404 Not Found", "No mood named \"Unknown\".")},
        // Moods the client offers whose files give no seed: the server's own failure.
        {"?mood=Profiled", errorReply()},
        {"?mood=Lost", errorReply()},
    };
    for (const Refused& refused : refusals) EXPECT_EQ(get("/api/mix" + refused.query), refused.reply) << refused.query;
    // A request never makes the client look up a name it does not offer.
    EXPECT_EQ(client.moodLookups, lookups + 2);
}

// A binary mood of the client's list seeds the mix with its analysis values;
// a stored playlist keeps no pointer to the mood, which ends with the request.
TEST_F(MixTest, BinaryMoodsSeedTheMix) {
    BufferDataOutput out;
    out.writeUnsignedByte(2);
    out.writeInt(1);
    for (int16_t value : songs[6]->values) out.writeShort(value);
    out.writeBoolean(false);
    qwtest::writeFile(scratch.file("near6.qwmood"), qwtest::bytesOf(out));
    client.moods[L"Near six"] = qwtest::widen(scratch.file("near6.qwmood"));

    std::vector<std::string> mixed = mixPaths("?mood=Near%20six&size=2");
    ASSERT_FALSE(mixed.empty());
    EXPECT_EQ(mixed[0], "/lib/s6.mp3");
    mixed = mixPaths("?mood=Near%20six&size=2&store=1");
    ASSERT_FALSE(mixed.empty());
    ASSERT_NE(Quillwater::apiPlaylist, nullptr);
    EXPECT_TRUE(Quillwater::apiPlaylist->seeds.empty());
}

// A client that notes whether it was asked for moods by a thread holding
// the engine lock: the desktop client answers from Java, which no hold may
// wait on.
class LockNotingClient : public MixClient {
public:
    void getMoods(std::vector<std::wstring>& names) override {
        note();
        MixClient::getMoods(names);
    }
    std::wstring getMoodPlaylist(std::wstring name) override {
        note();
        return MixClient::getMoodPlaylist(std::move(name));
    }
    std::atomic<int> asked{0};
    std::atomic<int> askedHolding{0};

private:
    void note() {
        ++asked;
        if (Quillwater::innerLock.sharedByThisThread() || Quillwater::innerLock.ownedByThisThread()) ++askedHolding;
    }
};

TEST(MixMoods, TheClientIsAskedWithNoLockHeldAndItsMoodFileSeedsTheMix) {
    registerApiOnce();
    TempDir scratch;
    LockNotingClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    std::vector<Song*> songs;
    for (int k = 0; k <= 4; ++k)
        songs.push_back(addSong(engine, {L"/lib", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                                         L"Artist " + std::to_wstring(k), L"Album", L"Rock", 1, 500 * k}));
    BufferDataOutput out;
    out.writeUnsignedByte(2);
    out.writeInt(1);
    for (int16_t value : songs[3]->values) out.writeShort(value);
    out.writeBoolean(false);
    qwtest::writeFile(scratch.file("near3.qwmood"), qwtest::bytesOf(out));
    client.moods[L"Near three"] = qwtest::widen(scratch.file("near3.qwmood"));
    qwtest::writeFile(scratch.file("calm.m3u"), "/lib/s1.mp3\n");
    client.moods[L"Calm"] = qwtest::widen(scratch.file("calm.m3u"));
    RunningListener listener{&engine};

    EXPECT_EQ(httptest::get(listener.port(), "/api/mix?mood=Near%20three&size=2"),
              textHead() + "/lib/s3.mp3\n/lib/s2.mp3\n");
    EXPECT_EQ(httptest::get(listener.port(), "/api/mix?mood=Calm&size=2"), textHead() + "/lib/s1.mp3\n/lib/s0.mp3\n");
    EXPECT_EQ(httptest::get(listener.port(), "/api/moods"), textHead() + "Calm\nNear three\n");
    EXPECT_GE(client.asked.load(), 5);
    EXPECT_EQ(client.askedHolding.load(), 0);
}

TEST_F(MixTest, StoreKeepsTheMixAsTheCurrentPlaylistWhateverItsValue) {
    EXPECT_EQ(Quillwater::apiPlaylist, nullptr);
    mixPaths("?song=/lib/s0.mp3&size=3");
    EXPECT_EQ(Quillwater::apiPlaylist, nullptr);
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&size=3&store=0"), paths({0, 1, 2}));
    ASSERT_NE(Quillwater::apiPlaylist, nullptr);
    Quillwater::EmptyListFilter all;
    std::vector<Song*> stored;
    Quillwater::apiPlaylist->getSongs(all, stored);
    EXPECT_EQ(stored, (std::vector<Song*>{songs[0], songs[1], songs[2]}));
}

TEST_F(MixTest, PostedArgumentsWorkLikeTheQuery) {
    std::string body = "song=/lib/s8.mp3&size=2";
    std::string reply = httptest::roundTrip(listener.port(), "POST /api/mix HTTP/1.0\r\nContent-Length: " +
                                                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply, textHead() + "/lib/s8.mp3\n/lib/s7.mp3\n");
}

TEST_F(MixTest, ConcurrentMixesAndFieldChangesAgree) {
    constexpr int threads = 8;
    constexpr int rounds = 15;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                if (t % 2 == 0) {
                    if (mixPaths("?song=/lib/s0.mp3&size=3&store") != paths({0, 1, 2})) ++wrong;
                } else {
                    std::string value = std::to_string(t * 100 + r);
                    if (get("/api/setSongField?key=k&value=" + value + "&song=/lib/s1.mp3") != textHead() + "1\n")
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_NE(Quillwater::apiPlaylist, nullptr);
}

TEST_F(MixTest, RecipesAreFoundByTheirExactNameInTheClientsBook) {
    ASSERT_TRUE(useRecipes("<recipes>\n"
                           "  <recipe name=\"Only rock\"><constraint>genre is rock</constraint></recipe>\n"
                           "  <recipe name=\"Jazz first\"><modifiers><modifier weight=\"1000000\">genre is jazz</modifier>"
                           "</modifiers></recipe>\n"
                           "</recipes>\n"));

    // The recipes command lists the book's names in its order.
    EXPECT_EQ(get("/api/recipes"), textHead() + "Jazz first\nOnly rock\n");
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&recipe=Only%20rock"), paths({0, 2, 4, 6}));
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3&size=3&recipe=Jazz+first"), paths({0, 1, 3}));
    EXPECT_EQ(mixPaths("?artist=Artist%208&size=3&recipe=Only%20rock"), paths({8, 6, 4}));
    // The same request without a recipe mixes by style and variety.
    EXPECT_EQ(mixPaths("?song=/lib/s0.mp3"), paths({0, 1, 2, 3}));
    for (const char* recipe : {"only rock", "", "Missing", "No such recipe"})
        EXPECT_EQ(get("/api/mix?song=/lib/s0.mp3&recipe=" + URLEncode(recipe)),
                  refusalReply("404 Not Found", std::string("No recipe named \"") + recipe + "\"."))
            << recipe;
}

// One recording twice (an album's copy and a compilation's): seeded from
// either copy, the mix starts with that copy and leaves the other out,
// with a recipe or without, whether the copies are told apart by their
// fingerprints or by their artist and title.
TEST_F(MixTest, TheSeedLeadsItsMixAndItsTwinIsLeftOut) {
    ASSERT_TRUE(useRecipes("<recipes><recipe name=\"Only rock\"><constraint>genre is rock</constraint></recipe>"
                           "</recipes>\n"));
    struct Twins {
        const char* how;
        const wchar_t* folder;
        const wchar_t* artist;
        const wchar_t* secondTitle;
        bool printed;
        int level;  // between two songs of the library, so only the copies are that near
    };
    const Twins kinds[] = {{"same print, other titles", L"/twins/printed", L"Echo Band", L"Echo (Best of)", true, 1750},
                           {"same artist and title, no print", L"/twins/named", L"Echo Duo", L"Echo", false, 3250}};
    for (const Twins& kind : kinds) {
        const std::wstring album = std::wstring(kind.folder) + L"/album";
        const std::wstring compilation = std::wstring(kind.folder) + L"/compilation";
        Song* first = addSong(engine, {album, L"echo.mp3", L"Echo", kind.artist, L"Echoes", L"Rock", 2, kind.level});
        Song* second =
            addSong(engine, {compilation, L"echo.mp3", kind.secondTitle, kind.artist, L"Hits", L"Rock", 7, kind.level});
        if (kind.printed)
            for (Song* copy : {first, second}) copy->fingerprint = new Quillwater::Fingerprint(familyPrint(7, 0));
        engine.resetFilter();
        const std::string copies[] = {toUTF8(first->getFull().c_str()), toUTF8(second->getFull().c_str())};
        for (int seed = 0; seed < 2; ++seed)
            for (const char* recipe : {"", "&recipe=Only%20rock"}) {
                SCOPED_TRACE(std::string(kind.how) + ", seed " + copies[seed] + recipe);
                const std::vector<std::string> mixed = mixPaths("?song=" + URLEncode(copies[seed]) + recipe);
                ASSERT_FALSE(mixed.empty());
                EXPECT_EQ(mixed.front(), copies[seed]);
                EXPECT_EQ(std::count(mixed.begin(), mixed.end(), copies[1 - seed]), 0);
                EXPECT_EQ(mixed.size(), 4u);
            }
    }
}

// A mix with fewer songs than asked says why in a header: too few songs
// analysed, too few near enough within its filter, or its rules turned the
// others away. A mix of the size asked carries no such header.
TEST_F(MixTest, AShortMixSaysWhy) {
    ASSERT_TRUE(useRecipes("<recipes><recipe name=\"Only rock\"><constraint>genre is rock</constraint></recipe>"
                           "</recipes>\n"));
    struct Case {
        const char* query;
        size_t songs;
        std::string why;  // empty: no header
    };
    const Case cases[] = {
        {"?song=/lib/s0.mp3&size=9", 9, ""},
        {"?song=/lib/s0.mp3&size=12", 9,
         "9 of 12 songs: the library holds 9 analysed songs; \"Start Validation\" on the /server page analyses the "
         "others."},
        {"?song=/lib/s1.mp3&size=6&filter=Jazz", 4,
         "4 of 6 songs: no other analysed song is near enough to the seeds and passes the mix's filter."},
        {"?song=/lib/s0.mp3&size=7&recipe=Only%20rock", 5,
         "5 of 7 songs: 4 more near enough were turned away by the mix's rules (a song once only, the artist "
         "spacing, the variety, the recipe)."},
        // Only a mix in tracks counts its songs.
        {"?song=/lib/s0.mp3&size=20&sizetype=min", 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = get(std::string("/api/mix") + c.query);
        ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
        EXPECT_EQ(linesOf(bodyOf(reply)).size(), c.songs) << reply;
        const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
        if (c.why.empty())
            EXPECT_EQ(head.find("X-Mix-Short"), std::string::npos) << head;
        else
            EXPECT_NE(head.find("\r\nX-Mix-Short: " + c.why + "\r\n"), std::string::npos) << head;
    }
}

// A mix by a recipe with no seed starts from a random song the recipe's
// rules keep as a first song: only rock for a rule every song must pass,
// no jazz for one that shuts jazz out, any song for a share that leaves
// the first song free. Each draw comes from a stream of its own.
TEST_F(MixTest, ARandomSeedIsASongTheRecipeKeeps) {
    ASSERT_TRUE(useRecipes("<recipes>\n"
                           "  <recipe name=\"Only rock\"><constraint>genre is rock</constraint></recipe>\n"
                           "  <recipe name=\"No jazz\"><constraint max=\"0\">genre is jazz</constraint></recipe>\n"
                           "  <recipe name=\"Some jazz\"><constraint max=\"50\" scale=\"100\">genre is jazz</constraint>"
                           "</recipe>\n"
                           "  <recipe name=\"Only polka\"><constraint>genre is polka</constraint></recipe>\n"
                           "</recipes>\n"));
    const std::set<std::string> rock = {path(0), path(2), path(4), path(6), path(8), "/lib/u.mp3"};
    struct Case {
        const wchar_t* recipe;
        bool jazzMayStart;
    } cases[] = {{L"Only rock", false}, {L"No jazz", false}, {L"Some jazz", true}};
    for (const Case& c : cases) {
        std::set<std::string> firsts;
        for (uint64_t draw = 1; draw <= 60; ++draw) {
            Quillwater::RandomStream stream(draw);
            Quillwater::Song* seed = pickRandomSong(&engine, nullptr, recipes.getRecipe(c.recipe));
            ASSERT_NE(seed, nullptr);
            firsts.insert(toUTF8(seed->getFull().c_str()));
        }
        size_t rockFirsts = 0;
        for (const std::string& first : firsts) rockFirsts += rock.count(first);
        EXPECT_GT(rockFirsts, 2u) << toUTF8(c.recipe);
        EXPECT_EQ(rockFirsts < firsts.size(), c.jazzMayStart) << toUTF8(c.recipe);
    }
    EXPECT_EQ(pickRandomSong(&engine, nullptr, recipes.getRecipe(L"Only polka")), nullptr);

    // Through the command: the whole mix is rock, the seed first.
    int mixed = 0;
    for (uint64_t draw = 1; draw <= 30; ++draw) {
        Quillwater::RandomStream stream(draw);
        std::vector<std::string> arguments = {"recipe=Only rock", "size=3"};
        std::vector<Song*> result;
        // A draw of the unanalysed song mixes nothing; any other mixes rock.
        if (!mixAsTheCommand(&engine, arguments, result, nullptr)) continue;
        ++mixed;
        for (Song* song : result) EXPECT_EQ(rock.count(toUTF8(song->getFull().c_str())), 1u) << draw << " " << toUTF8(song->getFull().c_str());
    }
    EXPECT_GT(mixed, 20);
    EXPECT_EQ(get("/api/mix?recipe=Only%20polka"),
              refusalReply("409 Conflict", "The mix is empty: no analysed song of the library passed it (its "
                                           "filter, the seeds' genres, the songs analysed so far)."));
}

// Asked for its moods or its mix filter by a mix, which holds the engine lock
// shared then, this client starts a writer that removes a song, and keeps the
// mix until the mix must pause: the writer, waiting by then, gets in at the
// mix's next pause.
class RemovingClient : public MixClient {
public:
    enum class Point { moods, mixFilter };

    void getMoods(std::vector<std::wstring>& names) override {
        MixClient::getMoods(names);
        if (at == Point::moods) startRemoval();
    }
    Quillwater::SongFilter* getMixFilter() override {
        if (at == Point::mixFilter) startRemoval();
        return MixClient::getMixFilter();
    }

    Engine* engine = nullptr;
    Point at = Point::moods;
    Song* doomed = nullptr;
    // Added by the writer once the doomed song is gone, when given: the
    // allocator hands a new song the block just freed first.
    std::optional<SongSpec> successor;
    Song* added = nullptr;
    bool addedAtFreedAddress = false;
    std::thread writer;
    // Set by the mixing thread under its hold once the mix is over: the
    // writer tells whether it came in before.
    std::atomic<bool> mixOver{false};
    std::atomic<bool> removedDuringMix{false};

private:
    void startRemoval() {
        Song* song = std::exchange(doomed, nullptr);
        if (song == nullptr) return;
        std::promise<void> asking;
        std::future<void> asked = asking.get_future();
        writer = std::thread([this, song, asking = std::move(asking)]() mutable {
            asking.set_value();
            LockOn alone(Quillwater::innerLock, 0, 0);
            removedDuringMix = !mixOver;
            const auto freedAddress = reinterpret_cast<uintptr_t>(song);
            engine->remove(song, nullptr);
            if (!successor) return;
            added = addSong(*engine, *successor);
            addedAtFreedAddress = reinterpret_cast<uintptr_t>(added) == freedAddress;
        });
        asked.wait();
        std::this_thread::sleep_for(2 * Quillwater::ScoringGap::longestHold);
    }
};

class MixPauseTest : public ::testing::Test {
protected:
    MixPauseTest() {
        for (int k = 0; k <= 8; ++k) {
            std::wstring number = std::to_wstring(k);
            songs.push_back(addSong(engine, {L"/lib", L"s" + number + L".mp3", L"Song " + number,
                                             L"Artist " + number, L"Album " + number, L"Rock", 1, 500 * k}));
        }
        qwtest::writeFile(scratch.file("quiet.m3u"), "# nothing\n");
        client.moods[L"Quiet"] = qwtest::widen(scratch.file("quiet.m3u"));
        client.engine = &engine;
    }
    ~MixPauseTest() override {
        if (client.writer.joinable()) client.writer.join();
    }

    void addPlaylist(const wchar_t* name, std::initializer_list<int> numbers) {
        auto* playlist = new Quillwater::UserPlaylist();
        playlist->setName(name);
        playlist->loaded = true;
        for (int k : numbers) playlist->add(songs[static_cast<size_t>(k)]);
        engine.playlists.push_back(playlist);
    }

    TempDir scratch;
    RemovingClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    std::vector<Song*> songs;
};

// A song removed at a pause and a new one added in the same change: the
// new one, looked up by its path after the pause, seeds the mix and leads
// it, wherever the allocator put it (most often where the removed song
// was). Told apart by address, it was taken for the removed song and left
// out of its own mix.
TEST_F(MixPauseTest, ASongAddedAtAPauseSeedsTheMixWhereverItLies) {
    client.doomed = songs[8];
    client.successor = SongSpec{L"/lib", L"new.mp3", L"New", L"Newcomer", L"Fresh", L"Rock", 1, 3200};
    client.at = RemovingClient::Point::moods;
    std::vector<std::string> arguments{"mood=Quiet", "song=/lib/new.mp3", "size=3"};
    std::vector<Song*> result;
    PlaylistOptions options;
    {
        SharedLockOn hold(Quillwater::innerLock, 0);
        EXPECT_TRUE(mixAsTheCommand(&engine, arguments, result, &options, nullptr));
        client.mixOver = true;
        ASSERT_TRUE(client.writer.joinable());
        client.writer.join();
        ASSERT_TRUE(client.removedDuringMix);
        ASSERT_EQ(result.size(), 3u);
        EXPECT_EQ(result.front(), client.added) << "at the freed song's address: " << client.addedAtFreedAddress;
        std::vector<std::wstring> titles;
        for (const Song* song : result) titles.push_back(song->title);
        EXPECT_EQ(titles, (std::vector<std::wstring>{L"New", L"Song 6", L"Song 7"}));
    }
}

// Songs of a playlist seed the mix as the songs found, not looked up again:
// one that a change let through by a pause removes is left out, wherever the
// pause comes after it was found. Kept in, it would be read after it was
// freed, which the address sanitizer reports.
TEST_F(MixPauseTest, APlaylistSongRemovedAtAPauseOfTheMixIsLeftOut) {
    addPlaylist(L"Eight", {8});
    addPlaylist(L"Zero", {0});
    addPlaylist(L"Zero seven", {0, 7});
    addPlaylist(L"Zero six", {0, 6});
    const PlaylistFileSongs files{{"five.m3u", {L"/lib/s5.mp3", L"/lib/gone.mp3"}}};
    struct Case {
        const char* where;
        std::vector<std::string> arguments;
        RemovingClient::Point at;
        int removed;
    };
    const Case cases[] = {
        {"at a later playlist", {"playlist=Eight", "mood=Quiet", "playlist=Zero"}, RemovingClient::Point::moods, 8},
        {"at a later playlist, after a file", {"playlist=five.m3u", "mood=Quiet", "playlist=Zero"},
         RemovingClient::Point::moods, 5},
        {"within its playlist", {"mood=Quiet", "playlist=Zero seven"}, RemovingClient::Point::moods, 7},
        {"while the mix looks its seeds up", {"playlist=Zero six"}, RemovingClient::Point::mixFilter, 6},
    };
    for (const Case& test : cases) {
        client.doomed = songs[static_cast<size_t>(test.removed)];
        const auto doomedAddress = reinterpret_cast<uintptr_t>(client.doomed);
        client.at = test.at;
        client.mixOver = false;
        std::vector<std::string> arguments = test.arguments;
        arguments.push_back("size=3");
        std::vector<Song*> result;
        PlaylistOptions options;
        ApiRefusalScope refusal;
        {
            // The mix's pauses let this hold go too; the writer, holding the
            // lock alone, sees whether the mix was over when it came in.
            SharedLockOn hold(Quillwater::innerLock, 0);
            EXPECT_TRUE(mixAsTheCommand(&engine, arguments, result, &options, &files)) << test.where;
            client.mixOver = true;
        }
        ASSERT_TRUE(client.writer.joinable()) << test.where;
        client.writer.join();
        EXPECT_FALSE(refusal.refused()) << test.where;
        EXPECT_EQ(result.size(), 3u) << test.where;
        // Removed only after the mix, the song could be in it; addresses are
        // only compared.
        if (!client.removedDuringMix) continue;
        for (const Song* song : result) {
            EXPECT_NE(reinterpret_cast<uintptr_t>(song), doomedAddress) << test.where;
            EXPECT_NE(std::find(engine.songs.begin(), engine.songs.end(), song), engine.songs.end()) << test.where;
        }
    }
}

// Asked for its mix filter by a mix, which holds the engine lock shared
// then, this client has a reload put another library in service, once; the
// reload, waiting for the lock, gets in while the mix scores.
class ReloadingClient : public MixClient {
public:
    Quillwater::SongFilter* getMixFilter() override {
        if (reload) {
            std::promise<void> asking;
            std::future<void> asked = asking.get_future();
            writer = std::thread([reloading = std::exchange(reload, nullptr), asking = std::move(asking)]() mutable {
                asking.set_value();
                reloading();
            });
            asked.wait();
            std::this_thread::sleep_for(2 * Quillwater::ScoringGap::longestHold);
        }
        return MixClient::getMixFilter();
    }

    std::function<void()> reload;
    std::thread writer;
};

// A mix to be kept as the current playlist, whose library a reload replaces
// while it mixes, is refused as every change racing a reload is: the
// current playlist holds songs of the library in service only.
TEST(MixAndStore, ARefusalWhenAReloadReplacedTheLibraryMeanwhile) {
    registerApiOnce();
    ReloadingClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    Engine reloaded{&engineListener, false, false};
    for (Engine* library : {&engine, &reloaded})
        for (int k = 0; k <= 4; ++k)
            addSong(*library, {L"/lib", L"s" + std::to_wstring(k) + L".mp3", L"Song", L"Artist " + std::to_wstring(k),
                               L"Album", L"Rock", 1, 500 * k});
    Quillwater::storeAPIPlaylist(nullptr);
    RunningListener listener{&engine};
    client.reload = [&] { listener.server.setEngine(&reloaded); };

    const std::string reply = httptest::get(listener.port(), "/api/mix?song=/lib/s0.mp3&size=3&store");
    client.writer.join();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 503 Service Unavailable") << reply;
    EXPECT_NE(reply.find("reloaded"), std::string::npos) << reply;
    EXPECT_EQ(Quillwater::apiPlaylist, nullptr);
    // The same request on the library in service is kept.
    EXPECT_EQ(linesOf(bodyOf(httptest::get(listener.port(), "/api/mix?song=/lib/s0.mp3&size=3&store"))),
              (std::vector<std::string>{"/lib/s0.mp3", "/lib/s1.mp3", "/lib/s2.mp3"}));
    EXPECT_NE(Quillwater::apiPlaylist, nullptr);
    listener.server.setEngine(&engine);
    Quillwater::storeAPIPlaylist(nullptr);
}

}  // namespace
