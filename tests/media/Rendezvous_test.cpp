// The DNS-SD announcement, inside a network namespace of this test process
// that holds nothing but its own loopback interface: nothing it sends can
// leave the machine. A receiver's question goes to the responder's unicast
// port on 127.0.0.1 and gets its answer there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "media/Rendezvous.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* tivoType = "_tivo_servemedia._tcp.";
constexpr int mdnsPort = 5353;

// A one-question query for the PTR records of a service type.
std::string browseQuery(const std::string& type) {
    std::string packet("\x12\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::string name = type + "local";
    size_t begin = 0;
    while (begin < name.size()) {
        size_t dot = name.find('.', begin);
        if (dot == std::string::npos) dot = name.size();
        packet += static_cast<char>(dot - begin);
        packet += name.substr(begin, dot - begin);
        begin = dot + 1;
    }
    packet += std::string("\x00\x00\x0c\x00\x01", 5);
    return packet;
}

struct Answer {
    int error = 0;       // errno of a failed receive, 0 when a reply came
    std::string reply;
};

// Asks the responder on 127.0.0.1 and waits at most a few seconds.
Answer ask(const std::string& query) {
    Answer answer;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(mdnsPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    send(fd, query.data(), query.size(), 0);
    char buffer[9000];
    ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0)
        answer.error = errno;
    else
        answer.reply.assign(buffer, static_cast<size_t>(count));
    close(fd);
    return answer;
}

// The registration probes the network for about a second first.
bool waitForRegistration() {
    for (int i = 0; i < 300; ++i) {
        if (isRendezvousRegistered()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class RendezvousTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Before any thread exists, so every later thread shares it.
        ASSERT_EQ(qwtest::enterPrivateNetwork(), "");
        rendezvousInterface = "lo";
    }
    ~RendezvousTest() override { stopRendezvous(); }
};

}  // namespace

TEST_F(RendezvousTest, InstanceNameIsPrefixOnHostCutToOneLabel) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(rendezvousName("Quillwater Mixer"), std::string("Quillwater Mixer on ") + host);
    std::string longPrefix(80, 'x');
    EXPECT_EQ(rendezvousName(longPrefix), std::string(63, 'x'));
    // A character of several bytes is never split.
    std::string accented = std::string(62, 'y') + "\xc3\xa9";
    EXPECT_EQ(rendezvousName(accented), std::string(62, 'y'));
}

TEST_F(RendezvousTest, AnnouncedWhileRunningGoneAfterStopAndBackAfterRestart) {
    const std::string name = rendezvousName("Quillwater Mixer");
    const std::string query = browseQuery(tivoType);
    int before = qwtest::openDescriptors();

    ASSERT_EQ(doRendezvous(8123, tivoType, "Quillwater Mixer"), 0);
    ASSERT_TRUE(waitForRegistration());
    Answer running = ask(query);
    ASSERT_EQ(running.error, 0);
    EXPECT_NE(running.reply.find(name), std::string::npos);

    stopRendezvous();
    EXPECT_FALSE(isRendezvousRegistered());
    // The responder's sockets are closed: the question is refused.
    EXPECT_EQ(ask(query).error, ECONNREFUSED);
    EXPECT_EQ(qwtest::openDescriptors(), before);

    ASSERT_EQ(doRendezvous(8124, tivoType, "Quillwater Mixer"), 0);
    ASSERT_TRUE(waitForRegistration());
    Answer again = ask(query);
    ASSERT_EQ(again.error, 0);
    EXPECT_NE(again.reply.find(name), std::string::npos);
    // The SRV record carries the new port, 8124 = 0x1fbc.
    EXPECT_NE(again.reply.find("\x1f\xbc"), std::string::npos);
    stopRendezvous();
    EXPECT_EQ(qwtest::openDescriptors(), before);
}

TEST_F(RendezvousTest, StartWhileRunningReplacesTheAnnouncementAndStopTwiceIsHarmless) {
    ASSERT_EQ(doRendezvous(8125, tivoType, "First"), 0);
    ASSERT_EQ(doRendezvous(8126, tivoType, "Second"), 0);
    ASSERT_TRUE(waitForRegistration());
    Answer answer = ask(browseQuery(tivoType));
    ASSERT_EQ(answer.error, 0);
    EXPECT_NE(answer.reply.find(rendezvousName("Second")), std::string::npos);
    EXPECT_EQ(answer.reply.find(rendezvousName("First")), std::string::npos);
    stopRendezvous();
    stopRendezvous();
    EXPECT_FALSE(isRendezvousRegistered());
}

TEST_F(RendezvousTest, TermSignalKeepsItsDefaultAction) {
    ASSERT_EQ(doRendezvous(8127, tivoType, "Quillwater Mixer"), 0);
    ASSERT_TRUE(waitForRegistration());
    struct sigaction action {};
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    sigaction(SIGINT, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST_F(RendezvousTest, BadPortIsRefused) {
    EXPECT_NE(doRendezvous(0, tivoType, "Quillwater Mixer"), 0);
    EXPECT_NE(doRendezvous(70000, tivoType, "Quillwater Mixer"), 0);
    EXPECT_FALSE(isRendezvousRegistered());
}
