// /server/reload replaces the library again and again while clients of the
// API, the web remote, the UPnP server and the TiVo service keep using what
// they were given before: the stored mix and the playlists saved from it,
// the menus, the tree and the TiVo mix. Run under the thread and address
// checkers, a race on any of them or a song read after its library was
// freed fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/HomeDir.h"
#include "foundation/WideText.h"
#include "library/cache/LibraryCache.h"
#include "library/distance/Calibration.h"
#include "library/model/LibraryRelease.h"
#include "library/playlists/UserPlaylist.h"
#include "media/PlayerImplementation.h"
#include "media/Rendezvous.h"
#include "media/Ssdp.h"
#include "media/TiVoConnectImplementation.h"
#include "media/UPnPImplementation.h"
#include "server/HeadlessClient.h"
#include "server/ServerProgram.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/support/PrivateNetwork.h"

using namespace apitest;

namespace {

// Enough songs that freeing a library takes a while, long enough for the
// other clients to be served meanwhile.
constexpr int librarySongs = 1500;
constexpr int reloads = 12;

std::string songPath(int k) {
    return "/lib/s" + std::to_string(k) + ".mp3";
}

std::vector<std::string> lines(const std::string& reply) {
    std::vector<std::string> result;
    for (const std::string& line : linesOf(bodyOf(reply)))
        if (!line.empty()) result.push_back(line);
    return result;
}

std::string browse(int port, long objectId) {
    std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
        std::to_string(objectId) +
        "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><RequestedCount>5</RequestedCount></u:Browse>"
        "</s:Body></s:Envelope>";
    return httptest::roundTrip(port, "POST /upnp/upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
                                     "Content-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The identities of the folders and songs a Browse reply lists. (No
// std::regex in the client threads: compiling one writes a cache of the
// standard library that the thread checker takes for a race.)
std::vector<long> idsIn(const std::string& reply) {
    std::vector<long> ids;
    const std::string didl = XMLDecode(reply);
    for (const std::string tag : {"<container id=\"", "<item id=\""})
        for (size_t at = didl.find(tag); at != std::string::npos; at = didl.find(tag, at + 1))
            ids.push_back(std::strtol(didl.c_str() + at + tag.size(), nullptr, 10));
    return ids;
}

// The title of the folder a Browse reply lists with this identity, or "".
std::string folderTitle(const std::string& reply, long id) {
    const std::string didl = XMLDecode(reply);
    const size_t at = didl.find("<container id=\"" + std::to_string(id) + "\"");
    if (at == std::string::npos) return "";
    const std::string open = "<dc:title>";
    const size_t title = didl.find(open, at);
    const size_t end = title == std::string::npos ? title : didl.find("</dc:title>", title);
    if (end == std::string::npos) return "";
    return didl.substr(title + open.size(), end - title - open.size());
}

// A line naming one of the library's songs.
bool isLibrarySong(const std::string& line) {
    const std::string prefix = "/lib/s";
    const std::string suffix = ".mp3";
    if (line.size() <= prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    return number.find_first_not_of("0123456789") == std::string::npos && std::stoi(number) < librarySongs;
}

// The first song URL of a TiVo document, decoded; empty when it lists none.
std::string firstSongUrl(const std::string& document) {
    for (size_t at = document.find("<Url>"); at != std::string::npos; at = document.find("<Url>", at + 1)) {
        size_t end = document.find("</Url>", at);
        std::string url = document.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
        if (url.find("Song") != std::string::npos) return XMLDecode(url);
    }
    return std::string();
}

// How a reply ended: answered whole, refused as busy (503), or cut (no
// reply, a head cut short, or fewer bytes than its Content-Length says).
enum class Ending { answered, busy, cut };

Ending endingOf(const std::string& reply) {
    const size_t head = reply.find("\r\n\r\n");
    if (reply.empty() || reply == "no connection" || head == std::string::npos) return Ending::cut;
    if (reply.compare(0, 13, "HTTP/1.0 503 ") == 0 || reply.compare(0, 13, "HTTP/1.1 503 ") == 0) return Ending::busy;
    const std::string lower = [&] {
        std::string text = reply.substr(0, head);
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }();
    const size_t length = lower.find("\r\ncontent-length:");
    if (length != std::string::npos &&
        std::strtoull(lower.c_str() + length + 17, nullptr, 10) > reply.size() - head - 4)
        return Ending::cut;
    return Ending::answered;
}

class ReloadUnderLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(qwtest::enterPrivateNetwork(), "");
        rendezvousInterface = "lo";
        ssdpInterface.set("127.0.0.1");
        ssdpPort = 0;
        folder = new qwtest::TempDir;
        // The home is set before the first listener starts, as the program
        // does: every UPnP ID handed out in this suite is kept in its file.
        setHomeDir(qwtest::widen(folder->path()).c_str());
        std::filesystem::create_directories(folder->path() + "/skins/blue");
        qwtest::writeFile(folder->file("skins/blue/config.txt"), std::string("title=yes\n"));
        registerApiOnce();
        initializeTiVoConnect(nullptr);
        initializeUPnP(nullptr, qwtest::widen(QW_SOURCE_DIR) + L"/media/upnp", "");
        initializeWebUI(nullptr, folder->file("skins").c_str(), nullptr);
        initializeServerUI(nullptr, &headlessClient);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    // The cache the server reads: the songs, analysed, and a playlist that
    // knows five of them by path only (as every playlist read back does).
    void writeLibrary() {
        Engine engine(nullptr, false, false);
        for (int k = 0; k < librarySongs; ++k) {
            std::wstring number = std::to_wstring(k);
            addSong(engine, {L"/lib", L"s" + number + L".mp3", L"Song " + number, L"Artist " + std::to_wstring(k % 5),
                             L"Album " + std::to_wstring(k % 8), k % 2 ? L"Jazz" : L"Rock", k / 8 + 1,
                             (k * 97) % 20000});
        }
        Quillwater::calibrate(engine);
        auto* seeds = new Quillwater::UserPlaylist();
        seeds->setName(L"Seeds");
        seeds->loaded = true;
        for (int k : {1, 9, 17, 25, 33}) seeds->add(qwtest::widen(songPath(k)).c_str());
        engine.playlists.push_back(seeds);
        engine.setFile(qwtest::widen(cache).c_str());
        engine.setDirty(false);
        ASSERT_TRUE(engine.flush(true, nullptr));
    }

    void SetUp() override {
        writeLibrary();
        savedCache = headlessClient.getCacheFile();
        headlessClient.setCacheFileForRun(qwtest::widen(cache));
        std::shared_ptr<Engine> library(
            Quillwater::loadEngine(qwtest::widen(cache).c_str(), false, false, &headlessClient, nullptr));
        ASSERT_NE(library, nullptr);
        listener.server.setEngine(library);
        activeServer = &listener.server;
    }

    void TearDown() override {
        // A refresh started by a test ends, letting go of its library, before the next test or the end.
        EXPECT_TRUE(joinServerTasks(std::chrono::minutes(2)));
        activeServer = nullptr;
        // The lists outside the library let go of the last one too, and the
        // libraries the reloads replaced are freed by their owner, whose
        // thread is joined.
        listener.server.setEngine(std::shared_ptr<Engine>());
        EXPECT_TRUE(Quillwater::joinLibraryRelease(std::chrono::minutes(2)));
        headlessClient.setCacheFileForRun(savedCache);
    }

    static qwtest::TempDir* folder;
    const std::string cache = folder->file("library.qwlib");
    std::wstring savedCache;
    httptest::RunningListener listener;
};

qwtest::TempDir* ReloadUnderLoad::folder = nullptr;

TEST_F(ReloadUnderLoad, EveryClientKeepsWorkingWhileTheLibraryIsReloaded) {
    const int port = listener.port();
    const std::weak_ptr<Engine> first = listener.server.shareEngine();
    const std::string tivoMix = "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FInstantMix";
    auto api = [port](const std::string& command) { return httptest::get(port, "/api/" + command); };

    std::atomic<bool> replacing{true};
    std::atomic<int> strayLines{0};
    std::atomic<int> requests{0};
    // A list answered lists songs of the library; a request that met a
    // replaced library may be refused.
    auto check = [&](const std::string& reply) {
        ++requests;
        if (reply.compare(0, 15, "HTTP/1.0 200 OK") != 0) return;
        for (const std::string& line : lines(reply))
            if (!isLibrarySong(line)) ++strayLines;
    };

    std::vector<std::thread> clients;
    // The API: mixes stored, refined, saved and selected; mixes of a playlist
    // whose songs are found by path as they are first needed.
    for (int t = 0; t < 2; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; replacing || i < 4; ++i) {
                const int k = (t * 7 + i * 3) % librarySongs;
                check(api("mix?song=" + URLEncode(songPath(k)) + "&size=6&store"));
                check(api("lessLike?song=" + URLEncode(songPath((k + 1) % librarySongs))));
                check(api("lessLike?song=" + URLEncode(songPath((k + 1) % librarySongs))));
                check(api("replace?song=" + URLEncode(songPath((k + 2) % librarySongs))));
                check(api("moreLike?song=" + URLEncode(songPath((k + 3) % librarySongs))));
                check(api("getPlaylist?stored"));
                api("getPlaylist?stored&content=xspf");
                api("save?playlist=Kept");
                api("select?playlist=Kept");
                check(api("getPlaylist?name=Kept"));
                check(api("mix?playlist=Seeds&size=4"));
            }
        });
    // The web remote: a program list, moved through and mixed from.
    clients.emplace_back([&] {
        for (int i = 0; replacing || i < 4; ++i) {
            httptest::get(port, "/webui/program?song=" + URLEncode(songPath(i % librarySongs)) + "&size=5&ui=blue");
            for (const char* command : {"down", "mix", "down", "left", "select", "right", "top", "down", "right"})
                httptest::get(port, std::string("/webui/") + command + "?ui=blue");
            ++requests;
        }
    });
    // UPnP: the tree browsed down to songs, and the top folders again and
    // again, so that many a Browse meets a library replaced after its
    // connection was accepted. Every one is answered with a listing.
    // The API clients above save a new mix as "Kept" again and again, so a
    // song listed in it may have left it by the time it is browsed: "No
    // such object" is the answer then, there and only there.
    std::atomic<int> unanswered{0};
    auto browsed = [&](long objectId, bool mayHaveGone = false) {
        const std::string reply = browse(port, objectId);
        const bool gone = reply.find("<errorCode>701</errorCode>") != std::string::npos;
        if (reply.compare(0, 12, "HTTP/1.1 200") != 0 && !(mayHaveGone && gone)) ++unanswered;
        return idsIn(reply);
    };
    clients.emplace_back([&] {
        for (int i = 0; replacing || i < 4; ++i) {
            std::vector<long> folders = browsed(0);
            for (long folder : folders) {
                const std::string listing = browse(port, folder);
                if (listing.compare(0, 12, "HTTP/1.1 200") != 0) ++unanswered;
                for (long child : idsIn(listing)) {
                    const bool rewritten = folderTitle(listing, child) == "Kept";
                    for (long inner : browsed(child)) browsed(inner, rewritten);
                }
            }
            ++requests;
        }
    });
    clients.emplace_back([&] {
        for (int i = 0; replacing || i < 4; ++i) {
            for (long folder : browsed(0)) browsed(folder);
            ++requests;
        }
    });
    // TiVo: a mix built, then paged on.
    clients.emplace_back([&] {
        for (int i = 0; replacing || i < 4; ++i) {
            const std::string url = firstSongUrl(httptest::get(port, tivoMix + "&ItemCount=1"));
            if (!url.empty()) httptest::get(port, tivoMix + "&ItemCount=10&AnchorItem=" + URLEncode(url));
            ++requests;
        }
    });

    for (int r = 0; r < reloads; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(httptest::get(port, "/server/reload").compare(0, 20, "HTTP/1.0 302 Found\r\n"), 0);
    }
    replacing = false;
    for (std::thread& thread : clients) thread.join();

    EXPECT_TRUE(first.expired()) << "the library was read again and the first one freed";
    EXPECT_EQ(strayLines.load(), 0);
    EXPECT_EQ(unanswered.load(), 0) << "Browse requests left without a reply";
    EXPECT_GT(requests.load(), 0);
    // What the clients were left holding belongs to the library in service.
    std::vector<std::string> stored = lines(api("getPlaylist?stored"));
    EXPECT_FALSE(stored.empty());
    for (const std::string& line : stored) EXPECT_TRUE(isLibrarySong(line)) << line;
    EXPECT_FALSE(lines(api("getPlaylist?name=Kept")).empty());
}

// 64 clients of the media services at once from one address, the most the
// listener serves one address, while the library is replaced now and then
// and the UPnP IDs handed out are kept in their file: UPnP control points
// browse down the tree (new IDs, written before each reply) and ask held
// IDs again, TiVo receivers page mixes and albums, web remotes move through
// the menus. No request is refused as busy and no connection is cut.
TEST_F(ReloadUnderLoad, SixtyFourMediaClientsAreNeverTurnedAwayOrCut) {
    const int port = listener.port();
    constexpr int clientCount = 63;  // and the one that reloads
    // Under the sanitizers, beside other tests, a reply queued behind a
    // reload can take longer than a client's usual patience: that wait is
    // no cut by the server.
    const httptest::LongPatience patience(300);
    constexpr int rounds = 6;
    std::atomic<int> answered{0}, busy{0}, cut{0};
    auto count = [&](const std::string& reply) {
        const Ending ending = endingOf(reply);
        ++(ending == Ending::answered ? answered : ending == Ending::busy ? busy : cut);
        return reply;
    };
    std::mutex givenLock;
    std::set<long> given;
    // The IDs a Browse reply hands out; the tests before this one handed
    // out many of them already.
    auto browsing = [&](long objectId) {
        std::vector<long> ids = idsIn(count(browse(port, objectId)));
        std::lock_guard<std::mutex> hold(givenLock);
        given.insert(ids.begin(), ids.end());
        return ids;
    };
    const std::string tivo = "/TiVoConnect?Command=QueryContainer&Container=";
    std::atomic<bool> replacing{true};
    std::vector<std::thread> clients;
    for (int t = 0; t < clientCount; ++t)
        clients.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                switch (t % 3) {
                    case 0: {
                        // Down to the songs of one folder of each top folder, a
                        // different one each round, then the first IDs again.
                        const std::vector<long> tops = browsing(0);
                        for (long top : tops) {
                            const std::vector<long> below = browsing(top);
                            if (!below.empty()) browsing(below[static_cast<size_t>(t + round) % below.size()]);
                        }
                        for (long top : tops) browsing(top);
                        break;
                    }
                    case 1: {
                        const std::string mix = tivo + "%2FTivoMusic%2FInstantMix";
                        const std::string url = firstSongUrl(count(httptest::get(port, mix + "&ItemCount=1")));
                        if (!url.empty()) count(httptest::get(port, mix + "&ItemCount=10&AnchorItem=" + URLEncode(url)));
                        count(httptest::get(port, tivo + "%2FTivoMusic%2FAlbums&ItemCount=8"));
                        count(httptest::get(port, tivo + "%2FTivoMusic%2FAlbums&Recurse=Yes&ItemCount=8"));
                        break;
                    }
                    default:
                        for (const char* command : {"top", "down", "down", "right", "down", "right", "left", "select"})
                            count(httptest::get(port, std::string("/webui/") + command + "?ui=blue"));
                }
            }
        });
    std::thread churn([&] {
        for (int r = 0; r < 4 && replacing; ++r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            httptest::get(port, "/server/reload");
        }
    });
    for (std::thread& thread : clients) thread.join();
    replacing = false;
    churn.join();
    std::printf("%d media clients: %d answered, %d refused as busy (503), %d cut\n", clientCount + 1,
                answered.load(), busy.load(), cut.load());
    EXPECT_GT(answered.load(), clientCount * rounds);
    EXPECT_EQ(busy.load(), 0);
    EXPECT_EQ(cut.load(), 0);
    // Every ID handed out was kept: each reply's own before it was sent,
    // and all of them once every reply is in.
    std::set<long> kept;
    for (const std::string& line : linesOf(qwtest::readText(folder->file("upnpids.txt"))))
        if (!line.empty()) kept.insert(std::strtol(line.c_str(), nullptr, 10));
    EXPECT_GT(given.size(), 10u);
    std::vector<long> lost;
    for (long id : given)
        if (!kept.contains(id)) lost.push_back(id);
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << given.size() << " IDs handed out are not kept, first "
                              << lost.front();
}

// Changes sent while the library is replaced again and again: each one
// answered as done is in the library in service afterwards; the others are
// refused as sent to a library being replaced.
TEST_F(ReloadUnderLoad, EveryChangeAnsweredDoneOutlivesTheReloads) {
    const int port = listener.port();
    std::atomic<bool> replacing{true};
    constexpr int clientCount = 3;
    struct Answered {
        int plays = 0;        // play counts answered as done
        std::string mood;     // the field as last answered set
        int refused = 0;
        int other = 0;        // neither done nor refused
    };
    std::vector<Answered> answered(clientCount);
    std::vector<std::thread> clients;
    for (int t = 0; t < clientCount; ++t)
        clients.emplace_back([&, t] {
            const std::string song = URLEncode(songPath(100 + t));
            Answered& mine = answered[static_cast<size_t>(t)];
            auto note = [&mine](const std::string& reply) {
                if (reply.compare(0, 15, "HTTP/1.0 200 OK") == 0 && bodyOf(reply) == "1\n") return true;
                if (reply.compare(0, 32, "HTTP/1.0 503 Service Unavailable") == 0)
                    ++mine.refused;
                else
                    ++mine.other;
                return false;
            };
            for (int i = 0; replacing || i < 4; ++i) {
                if (note(httptest::get(port, "/api/incrementPlayCount?song=" + song))) ++mine.plays;
                const std::string mood = "mood " + std::to_string(i);
                if (note(httptest::get(port, "/api/setSongField?key=mood&value=" + URLEncode(mood) + "&song=" + song)))
                    mine.mood = mood;
            }
        });
    for (int r = 0; r < reloads; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(httptest::get(port, "/server/reload").compare(0, 20, "HTTP/1.0 302 Found\r\n"), 0);
    }
    replacing = false;
    for (std::thread& thread : clients) thread.join();

    for (int t = 0; t < clientCount; ++t) {
        const Answered& mine = answered[static_cast<size_t>(t)];
        const std::string song = URLEncode(songPath(100 + t));
        EXPECT_EQ(bodyOf(httptest::get(port, "/api/getPlayCount?song=" + song)), std::to_string(mine.plays) + "\n");
        EXPECT_EQ(bodyOf(httptest::get(port, "/api/getSongField?key=mood&song=" + song)), mine.mood);
        EXPECT_EQ(mine.other, 0);
    }
}

// The web remote while the library is replaced again and again and songs
// leave it: every command is answered with a page, whether the entry at the
// cursor, the folder it was opened from or the library itself went away
// meanwhile.
TEST_F(ReloadUnderLoad, TheWebRemoteAnswersEveryCommandWhileTheLibraryChanges) {
    const int port = listener.port();
    std::atomic<bool> replacing{true};
    std::atomic<int> commands{0};
    std::mutex noted;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t)
        clients.emplace_back([&, t] {
            const char* const walks[][8] = {{"top", "down", "down", "right", "right", "right", "left", "select"},
                                            {"top", "down", "down", "down", "down", "right", "right", "mix"},
                                            {"top", "down", "right", "down", "right", "select", "left", "left"}};
            for (int i = 0; replacing || i < 3; ++i) {
                for (const char* command : walks[(t + i) % 3]) {
                    const std::string reply = httptest::get(port, std::string("/webui/") + command + "?ui=blue");
                    ++commands;
                    if (reply.compare(0, 15, "HTTP/1.0 200 OK") != 0) {
                        std::lock_guard<std::mutex> hold(noted);
                        failures.push_back(std::string(command) + ": " + reply.substr(0, reply.find("\r\n")));
                    }
                }
            }
        });
    for (int r = 0; r < reloads; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string reloaded = httptest::get(port, "/server/reload");
        // The songs' files are not there: halfway, a refresh starts taking
        // them out of the library in service, while the commands go on; a
        // reload waits for no task, so one while it runs may be turned away.
        if (r < reloads / 2) {
            EXPECT_EQ(reloaded.compare(0, 20, "HTTP/1.0 302 Found\r\n"), 0) << reloaded;
        }
        if (r == reloads / 2) httptest::get(port, "/server/refresh");
    }
    replacing = false;
    for (std::thread& thread : clients) thread.join();
    EXPECT_GT(commands.load(), 0);
    EXPECT_TRUE(failures.empty()) << failures.size() << " commands unanswered, first " << failures.front();
}

}  // namespace
