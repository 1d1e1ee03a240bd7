// A stop while the server is busy: while a long mix scores over a large
// library, through /api, the web remote or a TiVo receiver, the stop
// cancels the mix, its client is told why it got no mix, and the program
// ends within the stop's own grace instead of cutting the connection;
// while a client of this machine holds its whole share of connections, the
// stop word still reaches the server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <poll.h>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "library/distance/Calibration.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/server/RequestTaken.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PrivateNetwork.h"

using namespace servertest;

namespace {

constexpr int librarySongs = 20000;
constexpr int mixSeeds = 1000;

std::string songName(int k) {
    return "s" + std::to_string(k) + ".mp3";
}

void writeLibrary(const std::string& cache) {
    apitest::Engine engine(nullptr, false, false);
    for (int k = 0; k < librarySongs; ++k)
        apitest::addSong(engine, {L"/far", qwtest::widen(songName(k)), L"Song " + std::to_wstring(k),
                                  L"Artist " + std::to_wstring(k % 300), L"Album " + std::to_wstring(k % 900), L"Rock",
                                  1, (k * 97) % 20000});
    Quillwater::calibrate(engine);
    engine.setFile(qwtest::widen(cache).c_str());
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
}

std::string postForm(const std::string& path, const std::string& form) {
    return "POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

}  // namespace

// A long mix through each door that mixes, its request taken whole when the
// stop comes: the mix is cancelled and its client told why it got none.
struct MixDoor {
    const char* name;
    std::string settings;
    std::string request;
    std::string answer;  // the status line the stop leaves the client
    // A one-seed mix may end before the stop reaches it on a fast machine:
    // then its whole reply, carrying this text, is as right as the refusal.
    std::string whole;
};

TEST(ServerStopWhileBusy, DuringALongMixThroughEachDoorItsClientIsAnsweredAndTheProgramEndsWithinTheGrace) {
    ASSERT_EQ(qwtest::enterPrivateNetwork(), "");
    std::string seeds;
    for (int k = 0; k < mixSeeds; ++k) seeds += "&song=" + URLEncode("/far/" + songName(k * 19));
    const MixDoor doors[] = {
        {"/api", "", postForm("/api/mix", "size=10000" + seeds), "HTTP/1.0 503 Service Unavailable", ""},
        {"web remote", "", postForm("/webui/program", "player=blue&size=10000" + seeds),
         "HTTP/1.0 503 Service Unavailable", ""},
        // A receiver's instant mix has one seed: long by its size alone on a
        // loaded machine, it may end before the stop on a quiet one.
        {"TiVo", "tivo=1\n[mix]\nmixsize=" + std::to_string(librarySongs) + " tracks\n",
         "GET /TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FInstantMix&ItemCount=8 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 503 Service Unavailable", "<TotalItems>" + std::to_string(librarySongs) + "</TotalItems>"},
    };
    for (const MixDoor& door : doors) {
        SCOPED_TRACE(door.name);
        ServerFolders folders;
        fs::copy(std::string(QW_BINARY_DIR) + "/skins", folders.install() + "/skins", fs::copy_options::recursive);
        writeLibrary(folders.cache());
        TestServer server(folders, door.settings);
        ASSERT_TRUE(server.listening) << server.run->errors();

        const int client = httptest::connectLoopback(server.port);
        ASSERT_GE(client, 0);
        httptest::sendAll(client, door.request);
        auto reply = std::async(std::launch::async, [client] { return httptest::readAll(client); });
        // The mix is under way once the server has taken every byte of its request.
        ASSERT_TRUE(waitUntil([&] { return requestTaken(server.port, client); }, 60));

        const auto stopped = std::chrono::steady_clock::now();
        server.run->signal(SIGTERM);
        const Exit ended = server.run->finish();
        // Kept in the test's report (--gtest_output), not judged: a loaded machine decides it.
        RecordProperty(std::string("stopMilliseconds ") + door.name,
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - stopped)
                                            .count()));
        const Reply answered = split(reply.get());
        close(client);
        EXPECT_EQ(ended.status, 0) << ended.err;
        if (!door.whole.empty() && answered.status() == "HTTP/1.0 200 OK") {
            // Never a mix the stop cut short, answered as if whole.
            EXPECT_NE(answered.body.find(door.whole), std::string::npos) << answered.body.substr(0, 400);
        } else {
            EXPECT_EQ(answered.status(), door.answer) << answered.head << answered.body.substr(0, 400);
            EXPECT_NE(answered.body.find("stopping"), std::string::npos) << answered.body.substr(0, 400);
        }
        const std::string log = readText(folders.home() + "/log.txt");
        EXPECT_EQ(log.find("still open after the stop's grace"), std::string::npos) << log;
    }
}

TEST(ServerStopWhileBusy, TheStopWordReachesTheServerBesideAClientHoldingItsWholeShare) {
    ServerFolders folders;
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    // Idle connections from this machine: its whole share, the place kept
    // for the stop, and one more, which alone is answered at once (busy).
    std::vector<int> held;
    std::vector<pollfd> watched;
    for (int i = 0; i < 66; ++i) {
        held.push_back(httptest::connectLoopback(server.port));
        ASSERT_GE(held.back(), 0) << i;
        watched.push_back({held.back(), POLLIN, 0});
    }
    ASSERT_GE(poll(watched.data(), watched.size(), 60000), 1);
    const Exit stopped = runToEnd(folders, {"-home", folders.install(), "stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("Stopped server of this home"), std::string::npos) << stopped.out << stopped.err;
    const Exit ended = server.run->finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    for (int fd : held) close(fd);
}
