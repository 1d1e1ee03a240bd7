/*
 * Serves scripted replies on two loopback ports, with one thread per port that accepts and handles
 * one connection at a time. On either port a request is read, recorded and only then answered, so
 * a client holding a reply can already find its request in the record. Both threads draw on the
 * same reply queue and responder, so a queued reply goes to whichever port asks first. One mutex
 * guards the script, the record, the connection counts and the flags, and a condition variable
 * announces their changes. A pipe that becomes readable at shutdown ends the waits for incoming
 * traffic.
 */
#include "FakeLookupService.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/DataStream.h"
#include "foundation/Encoders.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "support/LoopbackHttp.h"

namespace qwtest {

namespace {

// Silence of this length ends a direct request that has no payload reader. A client that pauses
// longer inside a message has it cut there, and the rest is read as the start of another request.
constexpr int quietMillis = 100;
// Checked before each read, so a head may pass this limit by up to 4095 bytes.
constexpr size_t maxGatewayHead = 1 << 20;

// Waits until fd is readable; false when the fake is stopping, or after
// timeoutMillis (negative: no limit).
bool waitReadable(int fd, int wake, int timeoutMillis = -1) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(entries, 2, timeoutMillis);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // The wake pipe is looked at first, so stopping wins even over data that has arrived. The
        // byte in it is never read, so it stays readable for both threads and for every later
        // call.
        if (entries[1].revents != 0) return false;
        return true;
    }
}

// Returns true only with the whole count read. It waits without a time limit, so a missing byte
// blocks until the peer closes or the fake stops.
bool readExact(int fd, int wake, void* buffer, size_t count) {
    auto* next = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (!waitReadable(fd, wake)) return false;
        ssize_t got = ::recv(fd, next + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

void sendAll(int fd, const void* bytes, size_t count) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    size_t done = 0;
    while (done < count) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error return. Without it
        // SIGPIPE would end the test process.
        ssize_t sent = ::send(fd, next + done, count - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        done += static_cast<size_t>(sent);
    }
}

// Reads a direct request's payload straight from the connection, keeping
// every byte it consumed.
class ConnectionInput : public DataInput {
public:
    // kept refers to the message of the request being read, so the bytes a payload reader consumes
    // land behind the header already stored there. The descriptors are borrowed and are not closed
    // here.
    ConnectionInput(int fd, int wake, MessageBytes& kept) : fd(fd), wake(wake), kept(kept) {}
    int read(unsigned char* buffer, unsigned int count) override {
        if (count == 0) return 0;
        if (!readExact(fd, wake, buffer, count)) {
            // A short read hands out zeros, not the part that arrived, and adds nothing to kept.
            // Readers that loop on a count check failed so that they stop here.
            std::memset(buffer, 0, count);
            setFailed("Too few bytes");
            return 0;
        }
        kept.insert(kept.end(), buffer, buffer + count);
        return static_cast<int>(count);
    }

private:
    int fd;
    int wake;
    MessageBytes& kept;
};

// Class name and version at the start of a message.
void parseHeader(FakeRequest& request) {
    // The layout is a two-byte big-endian name length, the name, then one version byte. For 0, 3,
    // 'a', 'b', 'c', 5 the length is 3, six bytes are needed and the version is bytes[5], which is
    // 5. A shorter message leaves className empty and version at -1.
    const MessageBytes& bytes = request.message;
    if (bytes.size() < 3) return;
    size_t nameLength = (size_t{bytes[0]} << 8) | bytes[1];
    if (bytes.size() < 2 + nameLength + 1) return;
    request.className.assign(reinterpret_cast<const char*>(bytes.data()) + 2, nameLength);
    request.version = bytes[2 + nameLength];
}

std::string lower(std::string text) {
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 can have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool FakeRequest::hasHeader(const std::string& name) const {
    // The colon is part of the match, so asking for "Proxy" does not find "Proxy-Authorization".
    // The search starts after the first line break, which keeps the request line out of it.
    std::string wanted = lower(name) + ":";
    size_t lineStart = httpHead.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        if (lower(httpHead.substr(lineStart, wanted.size())) == wanted) return true;
        lineStart = httpHead.find("\r\n", lineStart);
    }
    return false;
}

std::string FakeRequest::header(const std::string& name) const {
    std::string wanted = lower(name) + ":";
    size_t lineStart = httpHead.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        if (lower(httpHead.substr(lineStart, wanted.size())) == wanted) {
            size_t end = httpHead.find("\r\n", lineStart);
            // The last header line has no line break after it, because httpHead is cut before the
            // blank line; its value then runs to the end. For "Host: x" the five characters of
            // "host:" are skipped and the leading blank is dropped, giving "x".
            std::string value = httpHead.substr(lineStart + wanted.size(),
                                                end == std::string::npos ? std::string::npos
                                                                         : end - lineStart - wanted.size());
            size_t first = value.find_first_not_of(' ');
            return first == std::string::npos ? std::string() : value.substr(first);
        }
        lineStart = httpHead.find("\r\n", lineStart);
    }
    return {};
}

FakeReply FakeReply::message(MessageBytes bytes) {
    FakeReply reply;
    reply.kind = Kind::message;
    reply.bytes = std::move(bytes);
    return reply;
}

FakeReply FakeReply::raw(MessageBytes bytes) {
    FakeReply reply;
    reply.kind = Kind::raw;
    reply.bytes = std::move(bytes);
    return reply;
}

FakeReply FakeReply::raw(const std::string& text) {
    return raw(MessageBytes(text.begin(), text.end()));
}

FakeReply FakeReply::closeConnection() {
    FakeReply reply;
    reply.kind = Kind::closeConnection;
    return reply;
}

FakeLookupService::FakeLookupService() {
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    directListener_ = listenOnLoopback(directPort_, 16);
    gatewayListener_ = listenOnLoopback(gatewayPort_, 16);
    // The threads start last because they use the pipe and the listeners at once.
    directThread_ = std::thread([this] { serveDirect(); });
    gatewayThread_ = std::thread([this] { serveGateway(); });
}

FakeLookupService::~FakeLookupService() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex so that a thread in nextReply() cannot test the flag and then miss
        // the notification. The notification frees replies on hold, the pipe byte frees the polls,
        // and both joins come before the descriptors close, so no thread polls a closed one.
        stopping_ = true;
    }
    changed_.notify_all();
    char wake = 1;
    (void)!::write(wakePipe_[1], &wake, 1);
    directThread_.join();
    gatewayThread_.join();
    ::close(directListener_);
    ::close(gatewayListener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void FakeLookupService::pointTransportHere() {
    // These settings belong to the whole process, so they outlast this object. The connection is
    // dropped only after the new host and ports are set.
    builtInServiceHost = "127.0.0.1";
    setHost(("127.0.0.1:" + std::to_string(directPort_)).c_str());
    serviceWebPort = gatewayPort_;
    restoreProxy(SavedProxy{});
    setProxyAuth(nullptr, nullptr);
    useServer = true;
    autoProxy = true;
    disconnect();
    tryAgain();
}

MessageBytes FakeLookupService::message(const std::string& className, int version,
                                        const std::function<void(DataOutput&)>& payload) {
    BufferDataOutput out;
    out.writeUTF(className.c_str());
    // Only the low byte of version is kept, so 256 would be written as 0. The four-byte length is
    // not part of the result; framed() adds it when the reply is sent.
    out.writeUnsignedByte(static_cast<unsigned char>(version));
    if (payload) payload(out);
    return MessageBytes(out.getBytes().begin(), out.getBytes().end());
}

MessageBytes FakeLookupService::errorMessage(int code, const std::string& text, int64_t value) {
    return message("music.cpp.server.ErrorResponse", 1, [&](DataOutput& out) {
        out.writeUnsignedByte(static_cast<unsigned char>(code));
        out.writeUTF(text.c_str());
        out.writeLong(value);
    });
}

void FakeLookupService::reply(FakeReply reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Queue a reply before its request is made. A request that finds the queue empty does not wait
    // for one but goes to the responder, or has its connection closed.
    replies_.push_back(std::move(reply));
}

void FakeLookupService::replyMessage(const std::string& className, int version,
                                     const std::function<void(DataOutput&)>& payload) {
    reply(FakeReply::message(message(className, version, payload)));
}

void FakeLookupService::replyError(int code, const std::string& text, int64_t value) {
    reply(FakeReply::message(errorMessage(code, text, value)));
}

void FakeLookupService::setResponder(std::function<FakeReply(const FakeRequest&)> responder) {
    std::lock_guard<std::mutex> guard(mutex_);
    responder_ = std::move(responder);
}

void FakeLookupService::setPayloadReader(const std::string& className,
                                         std::function<void(DataInput&)> reader) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The reader starts after the version byte and must consume exactly the payload. Bytes it
    // leaves are taken as the start of the next request; asking for too many blocks the
    // connection.
    payloadReaders_[className] = std::move(reader);
}

void FakeLookupService::hold() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Requests are still read and recorded while replies are held. A test can therefore call
    // hold(), start an exchange, use waitForRequests(1) to know it is under way, and then
    // release().
    holding_ = true;
}

void FakeLookupService::release() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        holding_ = false;
    }
    changed_.notify_all();
}

void FakeLookupService::waitForRequests(size_t count) {
    std::unique_lock<std::mutex> guard(mutex_);
    // The count covers all requests since construction, not since this call, and there is no time
    // limit.
    changed_.wait(guard, [&] { return stopping_ || requests_.size() >= count; });
}

std::vector<FakeRequest> FakeLookupService::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy, so the caller can go through it while the threads keep recording.
    return requests_;
}

int FakeLookupService::connections(FakeMode mode) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mode == FakeMode::direct ? directConnections_ : gatewayConnections_;
}

void FakeLookupService::record(const FakeRequest& request) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();
}

FakeReply FakeLookupService::nextReply(const FakeRequest& request) {
    std::function<FakeReply(const FakeRequest&)> responder;
    {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return stopping_ || !holding_; });
        if (stopping_) return FakeReply::closeConnection();
        if (!replies_.empty()) {
            FakeReply reply = std::move(replies_.front());
            replies_.pop_front();
            return reply;
        }
        // Copied so that it runs without the mutex. A responder may then call requests() or
        // reply(), which would deadlock if the lock were still held.
        responder = responder_;
    }
    return responder ? responder(request) : FakeReply::closeConnection();
}

void FakeLookupService::serveDirect() {
    // A second client waits in the listen backlog until the first connection ends, since the same
    // thread accepts and serves.
    while (waitReadable(directListener_, wakePipe_[0])) {
        int connection = ::accept4(directListener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++directConnections_;
        }
        handleDirectConnection(connection);
        ::close(connection);
    }
}

void FakeLookupService::serveGateway() {
    while (waitReadable(gatewayListener_, wakePipe_[0])) {
        int connection = ::accept4(gatewayListener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++gatewayConnections_;
        }
        handleGatewayConnection(connection);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

// Direct requests carry no overall length, so the name and version are read first and the class
// name then decides how the payload's end is found. False means the peer closed early, the payload
// was short or the fake is stopping; such a request is not recorded.
bool FakeLookupService::readDirectRequest(int connection, FakeRequest& request) {
    request.mode = FakeMode::direct;
    MessageBytes& bytes = request.message;
    unsigned char lengthBytes[2];
    if (!readExact(connection, wakePipe_[0], lengthBytes, 2)) return false;
    size_t nameLength = (size_t{lengthBytes[0]} << 8) | lengthBytes[1];
    std::string name(nameLength + 1, '\0');  // the name and the version byte
    if (!readExact(connection, wakePipe_[0], name.data(), name.size())) return false;
    bytes.assign(lengthBytes, lengthBytes + 2);
    bytes.insert(bytes.end(), name.begin(), name.end());
    parseHeader(request);

    std::function<void(DataInput&)> reader;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = payloadReaders_.find(request.className);
        if (found != payloadReaders_.end()) reader = found->second;
    }
    if (reader) {
        ConnectionInput input(connection, wakePipe_[0], bytes);
        reader(input);
        return !input.failed;
    }
    // The client sends a whole message and then waits: take what arrives
    // until the line goes quiet.
    unsigned char piece[4096];
    while (waitReadable(connection, wakePipe_[0], quietMillis)) {
        ssize_t got = ::recv(connection, piece, sizeof piece, 0);
        if (got < 0 && errno == EINTR) continue;
        // A peer that closes after sending still has its request recorded and answered.
        if (got <= 0) break;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    return true;
}

void FakeLookupService::handleDirectConnection(int connection) {
    for (;;) {
        FakeRequest request;
        if (!readDirectRequest(connection, request)) return;
        record(request);
        FakeReply reply = nextReply(request);
        switch (reply.kind) {
        case FakeReply::Kind::message: {
            // The announced length is the true one here. A test that wants a wrong length can
            // queue FakeReply::raw(framed(bytes, wrongLength)), after which the connection closes.
            MessageBytes out = framed(reply.bytes, static_cast<int32_t>(reply.bytes.size()));
            sendAll(connection, out.data(), out.size());
            break;
        }
        case FakeReply::Kind::raw:
            sendAll(connection, reply.bytes.data(), reply.bytes.size());
            return;
        case FakeReply::Kind::closeConnection:
            return;
        }
    }
}

void FakeLookupService::handleGatewayConnection(int connection) {
    std::string head;
    char piece[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < maxGatewayHead) {
        if (!waitReadable(connection, wakePipe_[0])) return;
        ssize_t got = ::recv(connection, piece, sizeof piece, 0);
        if (got < 0 && errno == EINTR) continue;
        // A client that closes early is still parsed and recorded with what it sent, unlike one
        // interrupted by the fake's shutdown.
        if (got <= 0) break;
        head.append(piece, static_cast<size_t>(got));
    }

    FakeRequest request;
    request.mode = FakeMode::gateway;
    request.httpHead = head.substr(0, head.find("\r\n\r\n"));
    size_t firstBlank = head.find(' ');
    size_t secondBlank = firstBlank == std::string::npos ? std::string::npos : head.find(' ', firstBlank + 1);
    // In "GET /p?a=1 HTTP/1.0" the blanks are at 3 and 10, so the target is the six characters
    // from 4, "/p?a=1".
    if (secondBlank != std::string::npos) request.target = head.substr(firstBlank + 1, secondBlank - firstBlank - 1);

    size_t query = request.target.find('?');
    if (query != std::string::npos) {
        std::string parameters = request.target.substr(query + 1);
        size_t at = 0;
        // For "a=1&REQUEST=QQ", at goes from 0 to 4 and then to 15, past the length of 14, which
        // ends the loop.
        while (at <= parameters.size()) {
            size_t end = parameters.find('&', at);
            if (end == std::string::npos) end = parameters.size();
            std::string parameter = parameters.substr(at, end - at);
            if (parameter.rfind("REQUEST=", 0) == 0) {
                std::string text = parameter.substr(8);
                MessageBytes scratch(text.begin(), text.end());
                int size = 0;
                unsigned char* decoded =
                    base64decode(scratch.data(), static_cast<int>(scratch.size()), size);
                // The decoded array is owned here and freed below. When decoding gives null the
                // message stays empty, and the request is recorded with no class name and version
                // -1.
                if (decoded != nullptr) request.message.assign(decoded, decoded + size);
                delete[] decoded;
            }
            at = end + 1;
        }
    }
    parseHeader(request);
    record(request);

    FakeReply reply = nextReply(request);
    switch (reply.kind) {
    case FakeReply::Kind::message: {
        MessageBytes body = framed(reply.bytes, static_cast<int32_t>(reply.bytes.size()));
        // No Content-Length is sent; the close in serveGateway() marks the end of the body, as
        // HTTP/1.0 allows.
        std::string text = "HTTP/1.0 " + std::to_string(reply.httpStatus) +
                           " OK\r\nContent-Type: text/plain\r\n\r\n" +
                           base64encode(reinterpret_cast<const char*>(body.data()),
                                        static_cast<int>(body.size())) +
                           "\r\n";
        sendAll(connection, text.data(), text.size());
        break;
    }
    case FakeReply::Kind::raw:
        sendAll(connection, reply.bytes.data(), reply.bytes.size());
        break;
    case FakeReply::Kind::closeConnection:
        break;
    }
}

MessageBytes framed(const MessageBytes& message, int32_t announced) {
    MessageBytes out(4 + message.size());
    // The unsigned copy keeps the shifts well defined for negative lengths: 14 is written as 0, 0,
    // 0, 14 and -1 as four 0xff bytes. The buffer's size follows the message, whatever is
    // announced.
    const uint32_t length = static_cast<uint32_t>(announced);
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    std::copy(message.begin(), message.end(), out.begin() + 4);
    return out;
}

std::wstring readMessageText(DataInput& in) {
    // readUTF() returns an array the caller must delete, which the unique_ptr does once the text
    // is copied.
    std::unique_ptr<wchar_t[]> text(in.readUTF());
    return text.get();
}

}  // namespace qwtest
