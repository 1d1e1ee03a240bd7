#include "foundation/Socket.h"

#include <gtest/gtest.h>

#include "foundation/ExchangeCancel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A listener on a free loopback port, a client connected to it and the
// accepted end.
struct Connection {
    Connection() {
        listener = SystemSocket::listenOn(loopback(0), 4);
        sockaddr_in bound{};
        if (!listener.valid() || !listener.localAddress(bound)) throw std::runtime_error("listen");
        port = ntohs(bound.sin_port);
        client = SystemSocket::connectTo(loopback(port));
        server = listener.accept(&peer);
        if (!client.valid() || !server.valid()) throw std::runtime_error("connect");
    }

    SystemSocket listener, client, server;
    sockaddr_in peer{};
    int port = 0;
};

TEST(SystemSocket, ConnectsAcceptsAndCarriesEveryByteInOrder) {
    Connection link;
    EXPECT_NE(link.port, 0);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &link.peer.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
    // Children never inherit the engine's connections.
    EXPECT_TRUE(fcntl(link.server.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(link.client.get(), F_GETFD) & FD_CLOEXEC);

    // Far more than the socket buffers hold, so sends and receives come short.
    std::vector<char> sent(8 << 20);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i % 253);
    bool whole = false;
    std::thread sender([&] { whole = link.client.sendAll(sent.data(), sent.size()); });
    std::vector<char> got(sent.size());
    size_t received = 0;
    EXPECT_EQ(receiveAll(link.server.get(), got.data(), got.size(), &received), static_cast<ssize_t>(sent.size()));
    sender.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(received, sent.size());
    EXPECT_TRUE(got == sent);
}

TEST(SystemSocket, AReceiveTellsTimeOutCloseAndBytesApart) {
    Connection link;
    char buffer[16];
    // Nothing sent: the wait ends with a time-out, not a hang.
    EXPECT_EQ(link.server.receive(buffer, sizeof buffer, 20), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    ASSERT_TRUE(link.client.sendAll("hello", 5));
    EXPECT_EQ(link.server.receive(buffer, sizeof buffer, 10000), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    ASSERT_TRUE(link.client.sendAll("ab", 2));
    link.client.close();
    EXPECT_FALSE(link.client.valid());
    // The bytes before the close arrive, then the close itself.
    size_t received = 0;
    EXPECT_EQ(receiveAll(link.server.get(), buffer, 4, &received), 0);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(link.server.receive(buffer, sizeof buffer, 10000), 0);
}

TEST(SystemSocket, SendingToAClosedPeerFailsWithoutSigpipe) {
    Connection link;
    link.server.close();
    // The first sends may still be taken by the kernel; the reset then fails one.
    std::vector<char> block(64 << 10, 'x');
    bool failed = false;
    size_t sent = 0;
    for (int i = 0; i < 1000 && !failed; ++i) failed = !sendAll(link.client.get(), block.data(), block.size(), &sent);
    EXPECT_TRUE(failed);
    EXPECT_LT(sent, block.size());
}

TEST(SystemSocket, FailuresLeaveNoSocketAndTheSystemsReason) {
    Connection link;
    // The port is taken.
    SystemSocket second = SystemSocket::listenOn(loopback(link.port), 4);
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(errno, EADDRINUSE);

    const int closedPort = link.port;
    link.listener.close();
    SystemSocket refused = SystemSocket::connectTo(loopback(closedPort));
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(errno, ECONNREFUSED);

    // A closed listener accepts nothing.
    EXPECT_FALSE(link.listener.accept().valid());
    EXPECT_EQ(acceptOn(-1, nullptr), -1);
    EXPECT_FALSE(sendAll(-1, "x", 1));
}

TEST(SystemSocket, MovingHandsTheConnectionOn) {
    Connection link;
    const int fd = link.client.get();
    SystemSocket moved(std::move(link.client));
    EXPECT_FALSE(link.client.valid());
    EXPECT_EQ(moved.get(), fd);
    ASSERT_TRUE(moved.sendAll("z", 1));
    char byte = 0;
    EXPECT_EQ(link.server.receive(&byte, 1, 10000), 1);
    EXPECT_EQ(byte, 'z');

    SystemSocket other = SystemSocket::open(SOCK_DGRAM);
    ASSERT_TRUE(other.valid());
    const int datagram = other.get();
    other = std::move(moved);
    // The datagram socket was closed by the assignment.
    EXPECT_EQ(fcntl(datagram, F_GETFD), -1);
    EXPECT_EQ(other.get(), fd);
}

// Two datagram sockets on loopback; the receiver learns the address each
// datagram was sent to.
TEST(SystemSocket, DatagramsCarryTheirSenderAndTheAddressTheyCameTo) {
    SystemSocket receiver = SystemSocket::open(SOCK_DGRAM);
    ASSERT_TRUE(receiver.valid());
    ASSERT_TRUE(receiver.setOption(SOL_SOCKET, SO_REUSEADDR, 1));
    ASSERT_TRUE(receiver.setOption(IPPROTO_IP, IP_PKTINFO, 1));
    sockaddr_in bound = loopback(0);
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_TRUE(receiver.bind(bound));
    ASSERT_TRUE(receiver.localAddress(bound));
    SystemSocket sender = SystemSocket::open(SOCK_DGRAM);
    ASSERT_TRUE(sender.valid());
    sockaddr_in senderAddress = loopback(0);
    ASSERT_TRUE(sender.bind(senderAddress));
    ASSERT_TRUE(sender.localAddress(senderAddress));

    struct Case {
        const char* to;
        std::string text;
    };
    for (const Case& test : {Case{"127.0.0.1", "M-SEARCH * HTTP/1.1"}, Case{"127.0.0.7", std::string(1400, 'x')},
                             Case{"127.0.0.1", ""}}) {
        sockaddr_in to = bound;
        inet_pton(AF_INET, test.to, &to.sin_addr);
        ASSERT_TRUE(sender.sendTo(test.text.data(), test.text.size(), to)) << test.to;
        std::vector<char> buffer(2048);
        sockaddr_in from{};
        in_addr local{};
        ASSERT_TRUE(waitReadable(receiver.get(), 10000));
        const ssize_t got = receiver.receiveFrom(buffer.data(), buffer.size(), from, &local);
        ASSERT_EQ(got, static_cast<ssize_t>(test.text.size())) << test.to;
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), test.text);
        EXPECT_EQ(from.sin_port, senderAddress.sin_port);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &local, text, sizeof text);
        EXPECT_STREQ(text, test.to);
    }
    // A datagram larger than the system takes is refused whole.
    std::vector<char> huge(70000, 'x');
    EXPECT_FALSE(sender.sendTo(huge.data(), huge.size(), bound));
}

// The refusal reads what the client sent, so the close is orderly and the
// reply arrives in full before the end of the stream.
TEST(SystemSocket, ARefusalAnswersWithoutWaitingAndEndsCleanly) {
    Connection link;
    std::string request = "GET / HTTP/1.0\r\n" + std::string(20000, 'h') + "\r\n\r\n";
    ASSERT_TRUE(link.client.sendAll(request.data(), request.size()));
    // Until the request is all on the server's side, a drain could miss its tail.
    int waiting = 0;
    for (int tries = 0; tries < 10000; ++tries) {
        ASSERT_EQ(ioctl(link.server.get(), FIONREAD, &waiting), 0);
        if (waiting == static_cast<int>(request.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(waiting, static_cast<int>(request.size()));
    const std::string reply = "HTTP/1.0 503 Service Unavailable\r\n\r\nServer busy.\r\n";
    link.server.refuseWith(reply.data(), reply.size());
    link.server = SystemSocket();

    std::string got;
    char buffer[256];
    for (ssize_t n; (n = link.client.receive(buffer, sizeof buffer, 10000)) > 0;) got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got, reply);
    EXPECT_EQ(link.client.receive(buffer, sizeof buffer, 10000), 0) << "an end, not a reset";

    // A peer that sent nothing gets the reply all the same.
    Connection quiet;
    quiet.server.refuseWith(reply.data(), reply.size());
    EXPECT_EQ(quiet.client.receive(buffer, sizeof buffer, 10000), static_cast<ssize_t>(reply.size()));
    // The sending side is shut: the server can still read, the client sees an end.
    EXPECT_EQ(quiet.client.receive(buffer, sizeof buffer, 10000), 0);
}

// An exchange's socket closed while the exchange is still registered (its
// failure paths close first): a stop landing then must not shut down the
// socket that is given the same number next, whichever way the first was
// closed.
TEST(ExchangeInFlight, AStopNeverReachesTheNextSocketGivenAClosedExchangesNumber) {
    enum class Closing { close, destroy, replace };
    for (Closing closing : {Closing::close, Closing::destroy, Closing::replace}) {
        for (bool stopping : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(closing)) + (stopping ? " refused" : " cancelled"));
            Connection exchange;
            const int number = exchange.client.get();
            ExchangeInFlight inFlight(number);
            if (closing == Closing::close) exchange.client.close();
            if (closing == Closing::destroy) {
                SystemSocket gone(std::move(exchange.client));
            }
            if (closing == Closing::replace) exchange.client = SystemSocket();
            // The lowest free number: the one just closed.
            SystemSocket next = SystemSocket::connectTo(loopback(exchange.port));
            SystemSocket nextServer = exchange.listener.accept();
            ASSERT_EQ(next.get(), number);
            if (stopping) {
                refuseExchanges(true);
                refuseExchanges(false);
            } else {
                cancelExchanges(ExchangeGroup::general);
            }
            EXPECT_TRUE(inFlight.cancelled());
            char reply[4] = {};
            ASSERT_TRUE(nextServer.sendAll("ping", 4));
            EXPECT_EQ(next.receive(reply, sizeof reply, 5000), 4);
            EXPECT_TRUE(next.sendAll("pong", 4));
            EXPECT_EQ(nextServer.receive(reply, sizeof reply, 5000), 4);
            EXPECT_EQ(std::string(reply, 4), "pong");
        }
    }
}

// While registered and open, the exchange's own socket is what a stop shuts.
TEST(ExchangeInFlight, AStopShutsTheSocketOfAnExchangeInFlight) {
    Connection exchange;
    ExchangeInFlight inFlight(exchange.client.get());
    EXPECT_FALSE(inFlight.cancelled());
    cancelExchanges(ExchangeGroup::general);
    EXPECT_TRUE(inFlight.cancelled());
    char byte = 0;
    EXPECT_EQ(exchange.client.receive(&byte, 1, 5000), 0) << "shut down: the wait ends at once";
}

}  // namespace
