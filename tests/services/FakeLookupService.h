// A stand-in for the online lookup service, listening on 127.0.0.1 on two
// ephemeral ports: the direct port (length-framed replies over a kept-open
// connection) and the web gateway (Base64 messages inside HTTP GET; it also
// accepts the absolute-form targets a proxy receives). Requests are recorded;
// replies come from a script: a queue of replies, then a responder function.
//
//   FakeLookupService fake;
//   fake.pointTransportHere();
//   fake.replyMessage("music.cpp.server.SongResponse", 6, [](DataOutput& out) { ... });
//   unsigned char* reply = sendData(bytes, length, replyLength);
//   EXPECT_EQ(fake.requests().at(0).className, "music.cpp.server.NameLookupRequest");
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DataInput;
class DataOutput;

namespace qwtest {

using MessageBytes = std::vector<uint8_t>;

enum class FakeMode { direct, gateway };

// One request as the fake received it.
struct FakeRequest {
    FakeMode mode = FakeMode::direct;
    MessageBytes message;   // class name, version and payload
    std::string className;  // empty when the message did not parse
    int version = -1;
    // Gateway only: the request line and header lines as sent, and the target.
    std::string httpHead;
    std::string target;
    bool hasHeader(const std::string& name) const;
    std::string header(const std::string& name) const;  // value, or empty
};

// What the fake does with one request.
struct FakeReply {
    enum class Kind {
        message,          // the reply message, framed for the mode of the request
        raw,              // bytes (direct) or HTTP text (gateway) sent as they are; then closed
        closeConnection,  // nothing sent; the connection is closed
    };
    Kind kind = Kind::message;
    MessageBytes bytes;
    int httpStatus = 200;  // gateway replies of kind message

    static FakeReply message(MessageBytes bytes);
    static FakeReply raw(MessageBytes bytes);
    static FakeReply raw(const std::string& text);
    static FakeReply closeConnection();
};

class FakeLookupService {
public:
    FakeLookupService();
    ~FakeLookupService();
    FakeLookupService(const FakeLookupService&) = delete;
    FakeLookupService& operator=(const FakeLookupService&) = delete;

    int directPort() const { return directPort_; }
    int gatewayPort() const { return gatewayPort_; }

    // Sets the transport's service host (and built-in host) to 127.0.0.1,
    // its direct port and web port to this fake's, no proxy, no proxy
    // credentials, traffic on, roll-over armed, and drops any open connection.
    void pointTransportHere();

    // Builds a message: class name, version byte, then what payload writes.
    static MessageBytes message(const std::string& className, int version,
                                const std::function<void(DataOutput&)>& payload = {});
    // "music.cpp.server.ErrorResponse", version 1.
    static MessageBytes errorMessage(int code, const std::string& text, int64_t value);

    // Queues the reply for the next request (in order of queuing).
    void reply(FakeReply reply);
    void replyMessage(const std::string& className, int version,
                      const std::function<void(DataOutput&)>& payload = {});
    void replyError(int code, const std::string& text, int64_t value);
    // Answers requests once the queue is empty; without one they get
    // closeConnection.
    void setResponder(std::function<FakeReply(const FakeRequest&)> responder);

    // The payload of a direct request of this class is read by reader, so
    // the fake knows where the message ends; without a reader it takes the
    // bytes that arrive until the client waits for its reply.
    void setPayloadReader(const std::string& className, std::function<void(DataInput&)> reader);

    // Holds every reply back until release(), to keep an exchange under way.
    void hold();
    void release();
    // Waits until this many requests have arrived.
    void waitForRequests(size_t count);

    std::vector<FakeRequest> requests() const;
    // Connections accepted on each port.
    int connections(FakeMode mode) const;

private:
    void serveDirect();
    void serveGateway();
    void handleDirectConnection(int connection);
    void handleGatewayConnection(int connection);
    FakeReply nextReply(const FakeRequest& request);
    bool readDirectRequest(int connection, FakeRequest& request);
    void record(const FakeRequest& request);

    int directListener_ = -1;
    int gatewayListener_ = -1;
    int directPort_ = 0;
    int gatewayPort_ = 0;
    int wakePipe_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FakeReply> replies_;
    std::function<FakeReply(const FakeRequest&)> responder_;
    std::map<std::string, std::function<void(DataInput&)>> payloadReaders_;
    std::vector<FakeRequest> requests_;
    int directConnections_ = 0;
    int gatewayConnections_ = 0;
    bool holding_ = false;
    bool stopping_ = false;

    std::thread directThread_;
    std::thread gatewayThread_;
};

// The message behind a 4-byte big-endian length, as the direct port frames
// it; `announced` is the length written, which a test may make wrong.
MessageBytes framed(const MessageBytes& message, int32_t announced);

// A text of a message, read as the service reads it.
std::wstring readMessageText(DataInput& in);

}  // namespace qwtest
