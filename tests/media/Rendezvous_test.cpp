// The DNS-SD announcement, inside a network namespace of this test process
// that holds nothing but its own loopback interface: nothing it sends can
// leave the machine. A receiver's question goes to the responder's unicast
// port on 127.0.0.1 and gets its answer there.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <climits>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "media/Rendezvous.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MdnsQuery.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* tivoType = "_tivo_servemedia._tcp.";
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

// A host name of the longest length the system allows is read whole, in a
// child process with a host name of its own.
TEST_F(RendezvousTest, LongestHostNameIsNamedInTheAnnouncement) {
    const std::string host(HOST_NAME_MAX, 'h');
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string name = unshare(CLONE_NEWUTS) == 0 && sethostname(host.data(), host.size()) == 0
                               ? rendezvousName("Quillwater Mixer")
                               : std::string("no host name of its own");
        ssize_t written = write(pipeEnds[1], name.data(), name.size());
        _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    close(pipeEnds[1]);
    char buffer[256];
    ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GT(count, 0);
    // Cut to the 63 bytes of a DNS label, like any name that long.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), ("Quillwater Mixer on " + host).substr(0, 63));
}

TEST_F(RendezvousTest, AnnouncedWhileRunningGoneAfterStopAndBackAfterRestart) {
    const std::string name = rendezvousName("Quillwater Mixer");
    const std::string query = qwtest::browseQuery(tivoType);
    int before = qwtest::openDescriptors();

    ASSERT_EQ(doRendezvous(8123, tivoType, "Quillwater Mixer"), 0);
    ASSERT_TRUE(waitForRegistration());
    qwtest::MdnsAnswer running = qwtest::askLoopbackResponder(query);
    ASSERT_EQ(running.error, 0);
    EXPECT_NE(running.reply.find(name), std::string::npos);

    stopRendezvous();
    EXPECT_FALSE(isRendezvousRegistered());
    // The responder's sockets are closed: the question is refused.
    EXPECT_EQ(qwtest::askLoopbackResponder(query).error, ECONNREFUSED);
    EXPECT_EQ(qwtest::openDescriptors(), before);

    ASSERT_EQ(doRendezvous(8124, tivoType, "Quillwater Mixer"), 0);
    ASSERT_TRUE(waitForRegistration());
    qwtest::MdnsAnswer again = qwtest::askLoopbackResponder(query);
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
    qwtest::MdnsAnswer answer = qwtest::askLoopbackResponder(qwtest::browseQuery(tivoType));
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

// The responder cannot have the mDNS port: another program holds it alone.
TEST_F(RendezvousTest, AResponderThatCannotStartIsLogged) {
    std::vector<int> holders;
    for (int family : {AF_INET, AF_INET6}) {
        int fd = socket(family, SOCK_DGRAM, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(5353);
            length = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(5353);
            length = sizeof *v6;
        }
        int only = 1;
        if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) holders.push_back(fd);
        else if (fd >= 0) close(fd);
    }
    ASSERT_FALSE(holders.empty());
    qwtest::LogCapture log;
    ASSERT_EQ(doRendezvous(8128, tivoType, "Quillwater Mixer"), 0);
    std::string logged;
    for (int i = 0; i < 300 && (logged = log.text()).find("mDNS: cannot") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopRendezvous();
    for (int fd : holders) close(fd);
    EXPECT_NE(logged.find("mDNS: cannot start the responder"), std::string::npos) << logged;
    EXPECT_FALSE(isRendezvousRegistered());
}

TEST_F(RendezvousTest, BadPortIsRefused) {
    EXPECT_NE(doRendezvous(0, tivoType, "Quillwater Mixer"), 0);
    EXPECT_NE(doRendezvous(70000, tivoType, "Quillwater Mixer"), 0);
    EXPECT_FALSE(isRendezvousRegistered());
}

}  // namespace
