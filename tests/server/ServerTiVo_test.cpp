// The server program with its tivo setting on: it answers TiVo receivers and
// announces itself over DNS-SD while it runs. This test process and the
// server it starts share a network namespace holding only a loopback
// interface, so the announcement reaches nothing beyond it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "tests/server/ServerProcess.h"
#include "tests/support/MdnsQuery.h"
#include "tests/support/PrivateNetwork.h"

using namespace servertest;

namespace {

class ServerTiVo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(qwtest::enterPrivateNetwork(), ""); }
};

std::string instanceName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string("Quillwater Mixer on ") + host;
}

// The responder probes for about a second before it answers for the service.
qwtest::MdnsAnswer waitForAnnouncement() {
    qwtest::MdnsAnswer answer;
    for (int i = 0; i < 100; ++i) {
        answer = qwtest::askLoopbackResponder(qwtest::browseQuery("_tivo_servemedia._tcp."));
        if (answer.reply.find(instanceName()) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return answer;
}

TEST_F(ServerTiVo, ServesReceiversAndIsAnnouncedUntilItStops) {
    ServerFolders folders;
    TestServer server(folders, "tivo=1\n");
    ASSERT_TRUE(server.listening) << server.run->errors();

    Reply root = server.get("/TiVoConnect?Command=QueryContainer&Container=%2F");
    EXPECT_EQ(root.status(), "HTTP/1.0 200 OK");
    EXPECT_NE(root.body.find("<Title>Quillwater Mixer</Title>"), std::string::npos) << root.body;

    EXPECT_NE(waitForAnnouncement().reply.find(instanceName()), std::string::npos);

    Exit exit = server.shutdown();
    EXPECT_EQ(exit.status, 0) << exit.err;
    // The program has ended and its responder with it.
    EXPECT_EQ(qwtest::askLoopbackResponder(qwtest::browseQuery("_tivo_servemedia._tcp.")).error, ECONNREFUSED);
}

TEST_F(ServerTiVo, OffByItsSetting) {
    ServerFolders folders;
    TestServer server(folders, "tivo=0\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(server.get("/TiVoConnect?Command=QueryContainer&Container=%2F").status(), "HTTP/1.0 404 Not Found");
    server.shutdown();
}

}  // namespace
