// Each piece of work owns its cancel, through the real program: a task's
// Cancel ends that task and nothing else (every mix still mixes after it),
// a task it cut says so with what it did, a mix refused is never kept as the
// current playlist, and a long mix whose client hangs up ends there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/Encoders.h"
#include "library/distance/Calibration.h"
#include "library/playlists/UserPlaylist.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/server/RequestTaken.h"
#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"

using namespace servertest;

namespace ownedcancel {

// Analysed songs in a folder that need not exist: a mix reads the library
// alone. Songs of `unanalysed` names carry no analysis, and the genre Polka.
struct CacheSpec {
    std::wstring folder = L"/far";
    int songs = 40;
    int seeds = 0;  // a playlist "Seeds" of that many songs
    std::vector<std::wstring> unanalysed;
};

std::wstring cachedSongName(int k) {
    return L"s" + std::to_wstring(k) + L".mp3";
}

void writeCache(const std::string& cache, const CacheSpec& spec) {
    apitest::Engine engine(nullptr, false, false);
    for (int k = 0; k < spec.songs; ++k)
        apitest::addSong(engine, {spec.folder, cachedSongName(k), L"Song " + std::to_wstring(k),
                                  L"Artist " + std::to_wstring(k % 300), L"Album " + std::to_wstring(k % 900), L"Rock",
                                  1, (k * 97) % 20000});
    for (const std::wstring& name : spec.unanalysed)
        apitest::addSong(engine, {spec.folder, name, L"Raw " + name, L"Someone", L"Untold", L"Polka", 1, -1});
    Quillwater::calibrate(engine);
    if (spec.seeds > 0) {
        auto* seeds = new Quillwater::UserPlaylist();
        seeds->setName(L"Seeds");
        seeds->loaded = true;
        for (int k = 0; k < spec.seeds; ++k)
            seeds->add((spec.folder + L"/" + cachedSongName(k * 7 % spec.songs)).c_str());
        engine.playlists.push_back(seeds);
    }
    engine.setFile(qwtest::widen(cache).c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
}

std::string seedArgument(int k) {
    return URLEncode("/far/" + toUTF8(cachedSongName(k).c_str()));
}

// Mixes from a few seeds; "" when every one gave songs, else what went wrong.
std::string everySeedMixes(const TestServer& server) {
    for (int k : {0, 13, 27}) {
        const Reply mixed = server.get("/api/mix?size=10&song=" + seedArgument(k));
        if (mixed.status() != "HTTP/1.0 200 OK" || mixed.body.empty())
            return "seed " + std::to_string(k) + ": " + mixed.status() + " " + mixed.body;
    }
    return "";
}

// The task line of the status page, as the cancel left it.
bool shows(const TestServer& server, const std::string& text) {
    return server.get("/server").body.find(text) != std::string::npos;
}

// Starts the task and cancels it while the page shows it running; the page
// once the task ended. A task over before the cancel came (a busy machine
// may answer the page late) is started once more, a few times at most.
std::string cancelWhileRunning(const TestServer& server, const std::string& start, const std::string& running,
                               const std::string& cutText) {
    std::string page;
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(server.get(start).status(), "HTTP/1.0 302 Found");
        if (shows(server, running)) {
            EXPECT_EQ(server.get("/server/cancel").status(), "HTTP/1.0 302 Found");
        }
        page = settledPage(server);
        if (page.find(cutText) != std::string::npos) break;
    }
    return page;
}

// The server's processor time so far, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

}  // namespace ownedcancel

using namespace ownedcancel;

// A cancelled add, then a cancelled validation: the Cancel of each reached
// that task alone, so every seed mixes after it as before, with no task
// started in between to clear anything.
TEST(WorkOwnsItsCancel, CancelledAddAndValidationLeaveEveryMixWorking) {
    if (analysisProgram().empty()) GTEST_SKIP() << "the analysis program tvlcore is not built";
    ServerFolders folders;
    writeCache(folders.cache(), {});
    // Files the add reads and leaves out, enough to be cancelled midway.
    const std::string junk = folders.file("junk");
    std::filesystem::create_directories(junk);
    for (int k = 0; k < 20000; ++k) std::ofstream(junk + "/empty" + std::to_string(k) + ".mp3");
    const std::string fresh = folders.file("fresh");
    ASSERT_EQ(makeSongs(fresh, {{"01 New.mp3", "New", "Nova", "Firsts", "sine 600"}}, 2), "");
    TestServer server(folders, "", {"start"}, {"TVLCORE_FAIL=hang"});
    ASSERT_TRUE(server.listening) << server.run->errors();
    ASSERT_EQ(everySeedMixes(server), "");

    const std::string added = cancelWhileRunning(server, "/server/add?root=" + URLEncode(junk), "Adding tracks...",
                                                 "The add was cut short by Cancel");
    // Cut while it added the folder, or before it began on it: nothing was added.
    EXPECT_NE(added.find("The add was cut short by Cancel"), std::string::npos) << added;
    EXPECT_EQ(counter(added, "Songs"), "40");
    EXPECT_EQ(everySeedMixes(server), "") << "after the add's Cancel";

    // One song to analyse, whose analysis never ends until it is stopped.
    server.get("/server/add?root=" + URLEncode(fresh));
    ASSERT_FALSE(settledPage(server).empty());
    ASSERT_EQ(server.get("/server/validate?action=Start+Validation").status(), "HTTP/1.0 302 Found");
    ASSERT_TRUE(shows(server, "Validating tracks..."));
    EXPECT_EQ(server.get("/server/cancel").status(), "HTTP/1.0 302 Found");
    ASSERT_FALSE(settledPage(server).empty()) << "the Cancel did not end the validation";
    EXPECT_EQ(everySeedMixes(server), "") << "after the validation's Cancel";
    server.run->signal(SIGKILL);
    server.run->finish();
}

// A validation cut by its Cancel, then one cut by the stop: each says so on
// the page and in the log, with how many songs it analysed of how many and
// how many are left. One song's analysis never ends until it is stopped.
TEST(WorkOwnsItsCancel, ACutValidationSaysHowFarItCame) {
    if (analysisProgram().empty()) GTEST_SKIP() << "the analysis program tvlcore is not built";
    ServerFolders folders;
    const std::string fresh = folders.file("fresh");
    ASSERT_EQ(makeSongs(fresh,
                        {{"01 Stuck.mp3", "Stuck", "Nova", "Firsts", "sine 300"},
                         {"02 Easy.mp3", "Easy", "Nova", "Firsts", "sine 600"},
                         {"03 Light.mp3", "Light", "Nova", "Firsts", "sine 900"}},
                        2),
              "");
    TestServer server(folders, "", {"start"},
                      {"TVLCORE_FAIL=hang", "TVLCORE_FAIL_MATCH=Stuck", "TVLCORE_FAIL_MODE=analyze"});
    ASSERT_TRUE(server.listening) << server.run->errors();
    server.get("/server/add?root=" + URLEncode(fresh));
    ASSERT_EQ(counter(settledPage(server), "Still to process"), "3");

    ASSERT_EQ(server.get("/server/validate?action=Start+Validation").status(), "HTTP/1.0 302 Found");
    // The two other songs analysed, the stuck one's analysis running.
    ASSERT_TRUE(waitUntil([&] { return counter(server.get("/server").body, "Still to process") == "1"; }, 120));
    ASSERT_TRUE(shows(server, "Validating tracks..."));
    EXPECT_EQ(server.get("/server/cancel").status(), "HTTP/1.0 302 Found");
    const std::string page = settledPage(server);
    const std::string byCancel =
        "The validation was cut short by Cancel: it analysed 2 of the 3 songs not analysed when it started; 1 song is "
        "left for the next validation to analyse.";
    // The calibration that ends the run asks the same cancel: it gave up too.
    const std::string calibrationByCancel =
        "The calibration that ends a run of the analysis was cut short by Cancel: mixes use the calibration made "
        "before it until the next validation makes it again.";
    for (const std::string& told : {byCancel, calibrationByCancel}) {
        EXPECT_NE(page.find(told), std::string::npos) << page.substr(0, 3000);
        EXPECT_NE(readText(folders.home() + "/log.txt").find(told), std::string::npos);
    }

    ASSERT_EQ(server.get("/server/validate?action=Start+Validation").status(), "HTTP/1.0 302 Found");
    ASSERT_TRUE(shows(server, "Validating tracks..."));
    server.run->signal(SIGTERM);
    const Exit ended = server.run->finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    const std::string log = readText(folders.home() + "/log.txt");
    for (const char* told :
         {"The validation was cut short by the server's stop: it analysed 0 of the 1 song not analysed when it "
          "started; 1 song is left for the next validation to analyse.",
          "The calibration that ends a run of the analysis was cut short by the server's stop"})
        EXPECT_NE(log.find(told), std::string::npos) << told << "\n" << log;
}

// A mix answered with a refusal is no mix: the current playlist stays the
// last mix answered.
TEST(WorkOwnsItsCancel, ARefusedStoredMixKeepsTheStoredList) {
    ServerFolders folders;
    writeCache(folders.cache(), {.folder = L"/far", .songs = 40, .seeds = 0, .unanalysed = {L"raw.mp3"}});
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const Reply kept = server.get("/api/mix?size=10&store&song=" + seedArgument(5));
    ASSERT_EQ(kept.status(), "HTTP/1.0 200 OK") << kept.body;
    const std::string stored = server.get("/api/getPlaylist?stored").body;
    ASSERT_FALSE(stored.empty());

    // Its filter passes no analysed song: the mix comes out empty and is refused.
    const Reply refused =
        server.get("/api/mix?size=10&store&filter=Polka&song=" + seedArgument(6) + "&song=" + seedArgument(7));
    EXPECT_EQ(refused.status(), "HTTP/1.0 409 Conflict") << refused.body;
    EXPECT_EQ(server.get("/api/getPlaylist?stored").body, stored);
    server.run->signal(SIGKILL);
    server.run->finish();
}

// A refresh its Cancel cut says so, on the page and in the log, with what it
// got to; it never tells that every file is where it was.
TEST(WorkOwnsItsCancel, ACutRefreshSaysWhatItDid) {
    ServerFolders folders;
    const std::string gone = folders.file("gone");
    std::filesystem::create_directories(gone);
    constexpr int songs = 60000;
    writeCache(folders.cache(), {.folder = qwtest::widen(gone), .songs = songs, .seeds = 0, .unanalysed = {}});
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const std::string page =
        cancelWhileRunning(server, "/server/refresh", "Refreshing tracks...", "The refresh was cut short by Cancel");
    const std::string told = "The refresh was cut short by Cancel: it looked at ";
    ASSERT_NE(page.find(told), std::string::npos) << page.substr(0, 2000);
    EXPECT_NE(page.find(" of " + std::to_string(songs) + " songs and not at the playlists"), std::string::npos)
        << page.substr(page.find(told), 400);
    const std::string log = readText(folders.home() + "/log.txt");
    EXPECT_NE(log.find(told), std::string::npos);
    EXPECT_EQ(log.find("every file is where it was"), std::string::npos);
    server.run->signal(SIGKILL);
    server.run->finish();
}

// A long mix whose client hangs up ends there: the processor time the server
// spends after the hang-up is a small share of what the whole mix takes.
// Slowed several times over by the sanitizers, a smaller mix still takes
// its client's whole patience there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int hangUpSongs = 5000;
#else
constexpr int hangUpSongs = 20000;
#endif

TEST(WorkOwnsItsCancel, AMixWhoseClientHangsUpEndsThere) {
    ServerFolders folders;
    writeCache(folders.cache(),
               {.folder = L"/far", .songs = hangUpSongs, .seeds = hangUpSongs / 20, .unanalysed = {}});
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const std::string request =
        "GET /api/mix?playlist=Seeds&size=" + std::to_string(hangUpSongs * 3 / 10) + " HTTP/1.0\r\n\r\n";
    // The whole mix, its client waiting.
    const long before = cpuTicks(server.run->processId());
    const int waiting = httptest::connectLoopback(server.port);
    ASSERT_GE(waiting, 0);
    httptest::sendAll(waiting, request);
    const Reply whole = split(httptest::readAll(waiting));
    close(waiting);
    ASSERT_EQ(whole.status(), "HTTP/1.0 200 OK") << whole.body.substr(0, 400);
    const long wholeTicks = cpuTicks(server.run->processId()) - before;

    const long start = cpuTicks(server.run->processId());
    const int leaving = httptest::connectLoopback(server.port);
    ASSERT_GE(leaving, 0);
    httptest::sendAll(leaving, request);
    ASSERT_TRUE(waitUntil([&] { return requestTaken(server.port, leaving); }, 60));
    const int clientPort = localPort(leaving);
    close(leaving);
    // The server closes its end once the mix's work is over.
    ASSERT_TRUE(waitUntil([&] { return unreadByServer(server.port, clientPort) < 0; }, 120));
    const long leftTicks = cpuTicks(server.run->processId()) - start;
    RecordProperty("wholeMixTicks", static_cast<int>(wholeTicks));
    RecordProperty("hungUpMixTicks", static_cast<int>(leftTicks));
    EXPECT_LT(leftTicks * 3, wholeTicks) << "whole mix " << wholeTicks << " ticks, hung up " << leftTicks;
    EXPECT_EQ(server.get("/api/getSongCount").status(), "HTTP/1.0 200 OK");
    server.run->signal(SIGKILL);
    server.run->finish();
}

namespace ownedcancel {

// A library whose save lasts long enough for a stop to come during it,
// written once for the tests below.
class LongSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        made = new qwtest::TempDir;
        writeCache(made->file("big.qwlib"), {.folder = L"/far", .songs = 120000, .seeds = 0, .unanalysed = {}});
    }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }

    void SetUp() override {
        std::filesystem::copy_file(made->file("big.qwlib"), folders.cache());
        server = std::make_unique<TestServer>(folders);
        ASSERT_TRUE(server->listening) << server->run->errors();
        // A change, so that every save writes the library.
        ASSERT_EQ(server->get("/api/setSongField?key=mood&value=bright&song=" + seedArgument(3)).body, "1\n");
    }

    bool saving() const { return std::filesystem::exists(folders.cache() + "-saving"); }

    // The next start of this home: it neither finds a partial save nor a
    // server that ended without stopping, and reads the change.
    void expectACleanEnd(const std::string& mood) {
        EXPECT_FALSE(saving()) << "a partial save was left";
        EXPECT_FALSE(std::filesystem::exists(folders.home() + "/server.lock")) << "the home was not let go";
        TestServer again(folders);
        ASSERT_TRUE(again.listening) << again.run->errors();
        EXPECT_EQ(again.get("/api/getSongCount").body, "120000\n");
        EXPECT_EQ(again.get("/api/getSongField?key=mood&song=" + seedArgument(3)).body, mood);
        const Exit ended = again.shutdown();
        EXPECT_EQ(ended.err.find("ended without stopping"), std::string::npos) << ended.err;
    }

    static qwtest::TempDir* made;
    ServerFolders folders;
    std::unique_ptr<TestServer> server;
};

qwtest::TempDir* LongSave::made = nullptr;

}  // namespace ownedcancel

// A stop while /api/flush saves: the save gives up at once, its client is
// told the stop cut it, and the end saves the library once, cleanly.
TEST_F(LongSave, AStopDuringASaveAnswersItsClientAndTheEndSaves) {
    const int client = httptest::connectLoopback(server->port);
    ASSERT_GE(client, 0);
    httptest::sendAll(client, "GET /api/flush HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return saving(); }, 60)) << "no save began";
    server->run->signal(SIGTERM);
    const Reply answer = split(httptest::readAll(client));
    close(client);
    EXPECT_EQ(answer.status(), "HTTP/1.0 503 Service Unavailable") << answer.body;
    EXPECT_NE(answer.body.find("The server is stopping"), std::string::npos) << answer.body;
    const Exit ended = server->run->finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    expectACleanEnd("bright");
}

// A second stop signal cuts the end's own save: its partial file goes, the
// cache saved last stays, the loss is told, and the home is let go.
TEST_F(LongSave, ASecondStopCutsTheFinalSaveAndSaysSo) {
    const std::string before = readText(folders.cache());
    server->run->signal(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return saving(); }, 60)) << "the end did not save";
    server->run->signal(SIGTERM);
    const Exit ended = server->run->finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.err.find("a second stop cut the final save short: the changes made since the last save are lost"),
              std::string::npos)
        << ended.err;
    EXPECT_EQ(readText(folders.cache()), before);
    expectACleanEnd("");
}
