// A stop while the server is busy: while a mix of many seeds scores over a
// large library, the stop cancels the mix, its client is told why it got
// no mix, and the program ends within the stop's own grace instead of
// cutting the connection; while a client of this machine holds its whole
// share of connections, the stop word still reaches the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

#include "foundation/Encoders.h"
#include "library/distance/Calibration.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/server/ServerProcess.h"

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

std::string manySeedMix() {
    std::string form = "size=10000";
    for (int k = 0; k < mixSeeds; ++k) form += "&song=" + URLEncode("/far/" + songName(k * 19));
    return "POST /api/mix HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form;
}

int localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The bytes the server has received on its end of the connection from
// clientPort and not yet read, as the system's socket table shows them;
// -1 while the table shows no such connection.
long unreadByServer(int serverPort, int clientPort) {
    char local[16], remote[16];
    std::snprintf(local, sizeof local, ":%04X", serverPort);
    std::snprintf(remote, sizeof remote, ":%04X", clientPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        if (from.size() < 5 || to.size() < 5 || from.substr(from.size() - 5) != local ||
            to.substr(to.size() - 5) != remote)
            continue;
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

}  // namespace

TEST(ServerStopWhileBusy, DuringAManySeedMixItsClientIsAnsweredAndTheProgramEndsWithinTheGrace) {
    ServerFolders folders;
    writeLibrary(folders.cache());
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();

    const int client = httptest::connectLoopback(server.port);
    ASSERT_GE(client, 0);
    httptest::sendAll(client, manySeedMix());
    auto reply = std::async(std::launch::async, [client] { return httptest::readAll(client); });
    // The mix is under way once the server has taken every byte of it.
    ASSERT_TRUE(waitUntil(
        [&] {
            int unsent = -1;
            return ioctl(client, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
                   unreadByServer(server.port, localPort(client)) == 0;
        },
        60));

    server.run->signal(SIGTERM);
    const Exit ended = server.run->finish();
    const Reply answered = split(reply.get());
    close(client);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(answered.status(), "HTTP/1.0 503 Service Unavailable") << answered.head << answered.body;
    EXPECT_NE(answered.body.find("stopping"), std::string::npos) << answered.body;
    const std::string log = readText(folders.home() + "/log.txt");
    EXPECT_EQ(log.find("still open after the stop's grace"), std::string::npos) << log;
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
