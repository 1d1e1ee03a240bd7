#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "FakeLookupService.h"
#include "foundation/DataStream.h"
#include "foundation/Encoders.h"
#include "library/model/EngineListener.h"
#include "foundation/HomeDir.h"
#include "services/NetFeedbackQueue.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "support/LoopbackHttp.h"
#include "support/ShortDeadline.h"
#include "support/RecordingListener.h"
#include "support/TestSupport.h"
#include "foundation/ExchangeCancel.h"

using qwtest::FakeLookupService;
using qwtest::FakeMode;
using qwtest::FakeReply;
using qwtest::FakeRequest;
using qwtest::MessageBytes;
using qwtest::closedPort;
using qwtest::framed;

namespace {

const char* const testRequest = "music.cpp.server.TestRequest";
const char* const testResponse = "music.cpp.server.TestResponse";

// A request whose payload is an int count and that many bytes.
MessageBytes testMessage(const std::string& payload) {
    return FakeLookupService::message(testRequest, 1, [&](DataOutput& out) {
        out.writeInt(static_cast<int32_t>(payload.size()));
        for (char c : payload) out.writeUnsignedByte(static_cast<unsigned char>(c));
    });
}

MessageBytes testReply(const std::string& payload) {
    return FakeLookupService::message(testResponse, 1, [&](DataOutput& out) { out.writeUTF(payload.c_str()); });
}

// The payload of a test request, or of a test reply.
std::string payloadOf(const MessageBytes& message) {
    BufferDataInput in(message.data(), static_cast<int>(message.size()));
    delete[] in.readUTF();
    in.readUnsignedByte();
    int32_t count = in.readInt();
    std::string payload;
    for (int32_t i = 0; i < count && !in.failed; ++i) payload += static_cast<char>(in.readUnsignedByte());
    return payload;
}

std::string replyTextOf(const MessageBytes& message) {
    BufferDataInput in(message.data(), static_cast<int>(message.size()));
    delete[] in.readUTF();
    in.readUnsignedByte();
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return std::string(text.get(), text.get() + wcslen(text.get()));
}

std::string base64Of(const MessageBytes& bytes) {
    return base64encode(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

class RecordingListener : public qwtest::QuietListener {
public:
    void proxyChanged() override { ++proxyChanges; }

    std::atomic<int> proxyChanges{0};
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        fake.pointTransportHere();
        fake.setPayloadReader(testRequest, [](DataInput& in) {
            int32_t count = in.readInt();
            for (int32_t i = 0; i < count && !in.failed; ++i) in.readUnsignedByte();
        });
        setFeedbackSender(nullptr);
        clearFeedback();
        logConnection = false;
        serviceWaitMillis = 60000;
        initializeCore(&listener);
    }
    void TearDown() override {
        initializeCore(nullptr);
        setFeedbackSender(nullptr);
        clearFeedback();
        fake.pointTransportHere();  // drops the open connection while the fake still runs
    }

    struct Reply {
        bool ok = false;
        MessageBytes bytes;
    };
    static Reply send(const MessageBytes& message) {
        int length = -1;
        unsigned char* bytes = sendData(message.data(), static_cast<int>(message.size()), length);
        Reply reply;
        reply.ok = bytes != nullptr;
        if (bytes != nullptr) {
            reply.bytes.assign(bytes, bytes + length);
        } else {
            EXPECT_EQ(length, 0);
        }
        delete[] bytes;
        return reply;
    }

    FakeLookupService fake;
    RecordingListener listener;
};

TEST_F(Transport, DirectExchangesShareOneConnection) {
    fake.reply(FakeReply::message(testReply("first")));
    fake.reply(FakeReply::message(testReply("second")));

    Reply one = send(testMessage("abc"));
    Reply two = send(testMessage(std::string("\0\x01\x02", 3)));
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(replyTextOf(one.bytes), "first");
    EXPECT_EQ(replyTextOf(two.bytes), "second");

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].mode, FakeMode::direct);
    EXPECT_EQ(requests[0].message, testMessage("abc"));  // unchanged: no prefix, no terminator
    EXPECT_EQ(requests[0].className, testRequest);
    EXPECT_EQ(payloadOf(requests[1].message), std::string("\0\x01\x02", 3));
    EXPECT_EQ(fake.connections(FakeMode::direct), 1);
    EXPECT_EQ(fake.connections(FakeMode::gateway), 0);
    EXPECT_FALSE(useProxy);
}

TEST_F(Transport, FakeTakesAPayloadItHasNoReaderForWhole) {
    const MessageBytes message = FakeLookupService::message("music.cpp.server.OtherRequest", 3, [](DataOutput& out) {
        for (int i = 0; i < 5000; ++i) out.writeShort(static_cast<int16_t>(i));
    });
    fake.reply(FakeReply::message(testReply("ok")));
    ASSERT_TRUE(send(message).ok);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].className, "music.cpp.server.OtherRequest");
    EXPECT_EQ(requests[0].version, 3);
    EXPECT_EQ(requests[0].message, message);
}

TEST_F(Transport, EmptyDirectReplyIsASuccess) {
    fake.reply(FakeReply::message({}));
    Reply reply = send(testMessage("x"));
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.bytes.empty());
}

TEST_F(Transport, ErrorReplyReachesTheCaller) {
    fake.replyError(3, "No such artist", 42);
    Reply reply = send(testMessage("x"));
    ASSERT_TRUE(reply.ok);
    BufferDataInput in(reply.bytes.data(), static_cast<int>(reply.bytes.size()));
    std::unique_ptr<wchar_t[]> name(in.readUTF());
    EXPECT_STREQ(name.get(), L"music.cpp.server.ErrorResponse");
    EXPECT_EQ(in.readUnsignedByte(), 1);
    EXPECT_EQ(in.readUnsignedByte(), 3);
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    EXPECT_STREQ(text.get(), L"No such artist");
    EXPECT_EQ(in.readLong(), 42);
    EXPECT_FALSE(in.failed);
}

TEST_F(Transport, HostileDirectRepliesFailAndTheNextMessageReconnects) {
    disableAutoProxy();
    const MessageBytes body = testReply("complete");
    const struct {
        const char* name;
        FakeReply reply;
    } cases[] = {
        {"closed without a reply", FakeReply::closeConnection()},
        {"half a length", FakeReply::raw(MessageBytes{0, 0})},
        {"shorter than announced", FakeReply::raw(framed(MessageBytes{1, 2, 3, 4, 5}, 16))},
        {"negative length", FakeReply::raw(framed(body, -1))},
        {"length over the cap", FakeReply::raw(framed(body, 0x7ffffff0))},
    };
    int expectedConnections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reply(c.reply);
        EXPECT_FALSE(send(testMessage("x")).ok);
        fake.reply(FakeReply::message(body));
        Reply next = send(testMessage("y"));
        EXPECT_TRUE(next.ok);
        EXPECT_EQ(next.bytes, body);
        expectedConnections += 2;  // the failed one, then a fresh one
        EXPECT_EQ(fake.connections(FakeMode::direct), expectedConnections);
        fake.pointTransportHere();
        disableAutoProxy();
        expectedConnections = fake.connections(FakeMode::direct);
    }
    EXPECT_EQ(fake.connections(FakeMode::gateway), 0);
}

TEST_F(Transport, ReplyLengthIsCheckedBeforeItIsRead) {
    disableAutoProxy();
    const int64_t savedCap = maxServiceReplyBytes;
    const MessageBytes body = testReply("sixteen bytes+");
    maxServiceReplyBytes = static_cast<int64_t>(body.size()) - 1;
    fake.reply(FakeReply::message(body));
    EXPECT_FALSE(send(testMessage("x")).ok);

    maxServiceReplyBytes = static_cast<int64_t>(body.size());
    tryAgain();
    fake.reply(FakeReply::message(body));
    EXPECT_TRUE(send(testMessage("x")).ok);
    maxServiceReplyBytes = savedCap;
}

TEST_F(Transport, FailedDirectExchangeRollsOverToTheGateway) {
    servicePort = closedPort();
    fake.reply(FakeReply::message(testReply("via gateway")));
    fake.reply(FakeReply::message(testReply("still gateway")));

    Reply reply = send(testMessage("hello"));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(replyTextOf(reply.bytes), "via gateway");
    EXPECT_TRUE(useProxy);
    EXPECT_FALSE(realProxy);
    EXPECT_FALSE(autoProxy);
    EXPECT_EQ(listener.proxyChanges, 1);

    ASSERT_TRUE(send(testMessage("again")).ok);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].mode, FakeMode::gateway);
    EXPECT_EQ(requests[0].target, "/proxy/index.jsp?REQUEST=" + base64Of(testMessage("hello")));
    EXPECT_EQ(requests[0].httpHead.substr(0, requests[0].httpHead.find("\r\n")),
              "GET " + requests[0].target + " HTTP/1.0");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1");
    EXPECT_EQ(requests[0].message, testMessage("hello"));
    EXPECT_EQ(payloadOf(requests[1].message), "again");
    EXPECT_EQ(fake.connections(FakeMode::gateway), 2);
    EXPECT_EQ(listener.proxyChanges, 1);
}

TEST_F(Transport, FailedRollOverRestoresTheProxySettingsAndIsNotRepeated) {
    setProxy(L"proxy.invalid", 3128);
    setProxy(nullptr, 0);
    servicePort = closedPort();
    fake.reply(FakeReply::raw("HTTP/1.0 200 OK\r\n\r\n<html>not a message</html>"));

    EXPECT_FALSE(send(testMessage("x")).ok);
    EXPECT_FALSE(useProxy);
    EXPECT_FALSE(realProxy);
    EXPECT_EQ(proxyHost, L"proxy.invalid");
    EXPECT_EQ(proxyPort, 3128);
    EXPECT_FALSE(autoProxy);
    EXPECT_EQ(listener.proxyChanges, 0);
    EXPECT_EQ(fake.connections(FakeMode::gateway), 1);

    tryAgain();
    EXPECT_FALSE(send(testMessage("y")).ok);
    EXPECT_EQ(fake.connections(FakeMode::gateway), 1);  // no second roll-over
}

TEST_F(Transport, ConnectionAttemptsWaitUnlessTriedAgain) {
    disableAutoProxy();
    servicePort = closedPort();
    EXPECT_FALSE(send(testMessage("x")).ok);

    // The service is back, but the last attempt was too recent.
    servicePort = fake.directPort();
    EXPECT_FALSE(send(testMessage("x")).ok);
    EXPECT_EQ(fake.connections(FakeMode::direct), 0);

    tryAgain();
    fake.reply(FakeReply::message(testReply("ok")));
    EXPECT_TRUE(send(testMessage("x")).ok);
    EXPECT_EQ(fake.connections(FakeMode::direct), 1);
}

TEST_F(Transport, ServiceTrafficOffSendsNothingAndUsesUpTheRollOver) {
    useServer = false;
    EXPECT_FALSE(send(testMessage("x")).ok);
    EXPECT_FALSE(autoProxy);
    EXPECT_FALSE(useProxy);

    setProxy(L"127.0.0.1", fake.gatewayPort());
    EXPECT_FALSE(send(testMessage("x")).ok);
    EXPECT_EQ(fake.connections(FakeMode::direct), 0);
    EXPECT_EQ(fake.connections(FakeMode::gateway), 0);
}

TEST_F(Transport, RealProxyGetsTheAbsoluteTargetCredentialsAndLogFlag) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    builtInServiceHost = "lookup.invalid";  // named, never resolved: the proxy is asked
    setHost("lookup.invalid");
    setProxy(L"127.0.0.1", fake.gatewayPort());
    setProxyAuth(L"proxyuser", L"secret");
    logConnection = true;
    fake.reply(FakeReply::message(testReply("proxied")));

    Reply reply = send(testMessage("q"));
    logConnection = false;
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(replyTextOf(reply.bytes), "proxied");
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://lookup.invalid:" + std::to_string(fake.gatewayPort()) +
                                      "/proxy/index.jsp?LOG=1&REQUEST=" + base64Of(testMessage("q")));
    EXPECT_EQ(requests[0].header("Host"), "lookup.invalid");
    EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic cHJveHl1c2VyOnNlY3JldA==");

    auto bytes = qwtest::readFile(home.file("connection.txt"));
    std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find(std::string(23, '*') + "\nSEND DATA - USING PROXY\n"), std::string::npos);
    EXPECT_EQ(log.find("cHJveHl1c2VyOnNlY3JldA=="), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(home.file("connection.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Transport, CredentialsNeverReachTheServiceHost) {
    setProxyAuth(L"proxyuser", L"secret");

    // A proxy that is the service's own web port: relative target, no credentials.
    setProxy(L"127.0.0.1", fake.gatewayPort());
    fake.reply(FakeReply::message(testReply("one")));
    ASSERT_TRUE(send(testMessage("a")).ok);

    // The roll-over goes to the service host itself: no credentials either.
    fake.pointTransportHere();
    setProxyAuth(L"proxyuser", L"secret");
    servicePort = closedPort();
    fake.reply(FakeReply::message(testReply("two")));
    ASSERT_TRUE(send(testMessage("b")).ok);

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const FakeRequest& request : requests) {
        EXPECT_EQ(request.target.rfind("/proxy/index.jsp?REQUEST=", 0), 0u) << request.target;
        EXPECT_FALSE(request.hasHeader("Proxy-Authorization")) << request.httpHead;
    }
}

TEST_F(Transport, HostileGatewayRepliesFail) {
    const MessageBytes body = testReply("fine");
    const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
    const struct {
        const char* name;
        std::string reply;
        bool succeeds;
    } cases[] = {
        {"good", ok + base64Of(framed(body, static_cast<int32_t>(body.size()))) + "\r\n", true},
        {"status not examined", "HTTP/1.0 500 Oops\r\n\r\n" + base64Of(framed(body, static_cast<int32_t>(body.size()))),
         true},
        {"not Base64", ok + "<html>Service unavailable</html>", false},
        {"only a length", ok + base64Of(framed({}, 0)), false},
        {"fewer bytes than announced", ok + base64Of(framed(body, 1000)), false},
        {"more bytes than announced", ok + base64Of(framed(body, 2)), false},
        {"negative length", ok + base64Of(framed(body, -5)), false},
        {"data after padding", ok + "AAAA=AAA", false},
        {"no empty line", "garbage without a head", false},
        {"cut chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + base64Of(framed(body, 17)), false},
        {"nothing at all", "", false},
    };
    setProxy(L"127.0.0.1", fake.gatewayPort());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reply(FakeReply::raw(c.reply));
        Reply reply = send(testMessage("x"));
        EXPECT_EQ(reply.ok, c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(reply.bytes, body);
        }
    }
    EXPECT_EQ(fake.connections(FakeMode::gateway), static_cast<int>(std::size(cases)));
}

TEST_F(Transport, ConcurrentMessagesTakeTurns) {
    fake.setResponder([](const FakeRequest& request) {
        return FakeReply::message(testReply("echo " + payloadOf(request.message)));
    });
    fake.hold();
    Reply first;
    std::thread a([&] { first = send(testMessage("from a")); });
    fake.waitForRequests(1);
    Reply second;
    std::thread b([&] { second = send(testMessage("from b")); });
    fake.release();
    a.join();
    b.join();

    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(replyTextOf(first.bytes), "echo from a");
    EXPECT_EQ(replyTextOf(second.bytes), "echo from b");
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.connections(FakeMode::direct), 1);
}

TEST_F(Transport, WaitForTheExchangeUnderWayIsBounded) {
    serviceWaitMillis = 20;
    fake.reply(FakeReply::message(testReply("slow")));
    fake.hold();
    Reply first;
    std::thread a([&] { first = send(testMessage("a")); });
    fake.waitForRequests(1);

    // The first exchange holds the transport until released.
    EXPECT_FALSE(send(testMessage("b")).ok);
    fake.release();
    a.join();
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(fake.requests().size(), 1u);
}

using qwtest::secondsSince;
using qwtest::ShortDeadline;

TEST_F(Transport, ASilentServiceFailsByTheDeadline) {
    disableAutoProxy();
    const ShortDeadline deadline(1500);
    fake.reply(FakeReply::message(testReply("late")));
    fake.hold();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send(testMessage("a")).ok);
    EXPECT_GE(secondsSince(start), 1.4);
    EXPECT_LT(secondsSince(start), 10.0) << "the wait went on past the exchange's deadline";
    fake.release();
}

TEST_F(Transport, AStopEndsTheExchangeUnderWayAndRefusesNewOnes) {
    disableAutoProxy();
    const ShortDeadline deadline(60000);
    fake.reply(FakeReply::message(testReply("late")));
    fake.hold();
    const auto start = std::chrono::steady_clock::now();
    Reply cut;
    std::thread waiting([&] { cut = send(testMessage("b")); });
    fake.waitForRequests(1);
    refuseExchanges(true);
    waiting.join();
    EXPECT_FALSE(cut.ok);
    EXPECT_FALSE(send(testMessage("c")).ok);
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_EQ(fake.requests().size(), 1u);
    refuseExchanges(false);
    fake.release();
}

// Feedback is sent the way the feedback requests will: one message per record.
std::atomic<int> feedbackSends{0};
bool sendFeedbackForTest(const LogData& record) {
    ++feedbackSends;
    MessageBytes message = FakeLookupService::message("music.cpp.server.FeedbackRequest", 1, [&](DataOutput& out) {
        out.writeInt(record.length);
        for (int i = 0; i < record.length; ++i) out.writeUnsignedByte(record.data[i]);
    });
    int length = 0;
    unsigned char* reply = sendData(message.data(), static_cast<int>(message.size()), length);
    delete[] reply;
    return reply != nullptr;
}

TEST_F(Transport, FeedbackIsSentOnceAtDisconnect) {
    disableAutoProxy();
    fake.setPayloadReader("music.cpp.server.FeedbackRequest", [](DataInput& in) {
        int32_t count = in.readInt();
        for (int32_t i = 0; i < count && !in.failed; ++i) in.readUnsignedByte();
    });
    feedbackSends = 0;
    setFeedbackSender(&sendFeedbackForTest);
    const unsigned char one[] = {1, 0, 0, 0, 0, 1};
    const unsigned char two[] = {1, 1, 0, 0, 0, 2};
    queueFeedback(std::make_unique<LogData>(one, sizeof one));
    queueFeedback(std::make_unique<LogData>(two, sizeof two));

    // A failed exchange closes the connection without touching the queue.
    fake.reply(FakeReply::closeConnection());
    EXPECT_FALSE(send(testMessage("x")).ok);
    EXPECT_EQ(feedbackSends, 0);
    EXPECT_EQ(queuedFeedbackCount(), 2u);

    // At disconnect every record is tried once, in order, and freed even
    // when its send failed; nothing is left for a later flush.
    fake.reply(FakeReply::closeConnection());
    tryAgain();
    fake.setResponder([](const FakeRequest&) { return FakeReply::message(testReply("ok")); });
    disconnect();
    EXPECT_EQ(feedbackSends, 2);
    EXPECT_EQ(queuedFeedbackCount(), 0u);
    disconnect();
    EXPECT_EQ(feedbackSends, 2);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].className, "music.cpp.server.FeedbackRequest");
    EXPECT_EQ(payloadOf(requests[1].message), std::string(one, one + sizeof one));
    EXPECT_EQ(payloadOf(requests[2].message), std::string(two, two + sizeof two));
}

TEST_F(Transport, DisconnectClosesTheDirectConnection) {
    fake.setResponder([](const FakeRequest&) { return FakeReply::message(testReply("ok")); });
    ASSERT_TRUE(send(testMessage("a")).ok);
    disconnect();
    ASSERT_TRUE(send(testMessage("b")).ok);  // at once: disconnect forgot the attempt time
    EXPECT_EQ(fake.connections(FakeMode::direct), 2);
}

TEST_F(Transport, DirectModeIsLogged) {
    qwtest::TempDir home;
    setHomeDir(qwtest::widen(home.path()).c_str());
    logConnection = true;
    fake.reply(FakeReply::message(testReply("r")));
    ASSERT_TRUE(send(testMessage("m")).ok);
    logConnection = false;

    auto bytes = qwtest::readFile(home.file("connection.txt"));
    std::string log(bytes.begin(), bytes.end());
    EXPECT_EQ(log, std::string(28, '*') + "\nSEND DATA - DIRECT CONNECTION\n*** REQUEST ***\n" +
                       base64Of(testMessage("m")) + "\n*** RESPONSE ***\n" + base64Of(testReply("r")) + "\n");
}

TEST(TransportSettings, SetHostTakesAnOptionalPort) {
    const std::string savedHost = currentServiceHost();
    const int savedPort = servicePort;
    setHost("lookup.invalid:4321");
    EXPECT_EQ(currentServiceHost(), "lookup.invalid");
    EXPECT_EQ(servicePort, 4321);
    setHost("other.invalid");
    EXPECT_EQ(currentServiceHost(), "other.invalid");
    EXPECT_EQ(servicePort, 4321);
    // A port with text after it, or none, or out of range: nothing changes.
    for (const char* refused : {"third.invalid:80abc", "third.invalid:", "third.invalid:65536", "third.invalid:-1"}) {
        SCOPED_TRACE(refused);
        setHost(refused);
        EXPECT_EQ(currentServiceHost(), "other.invalid");
        EXPECT_EQ(servicePort, 4321);
    }
    setHost(savedHost.c_str());
    servicePort = savedPort;
}

TEST(TransportSettings, ProxyModeWithoutAProxyHostFails) {
    const SavedProxy saved = saveProxy();
    useServer = true;
    restoreProxy(SavedProxy{true, true, L"", 80});
    const MessageBytes message = testMessage("x");
    int length = -1;
    EXPECT_EQ(sendData(message.data(), static_cast<int>(message.size()), length), nullptr);
    EXPECT_EQ(length, 0);
    restoreProxy(saved);
}

}  // namespace
