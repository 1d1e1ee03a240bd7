// Reading an HTTP request from a connection as a client sends it. The
// input's first byte says into how many pieces its request is cut, the next
// ones where; each piece reaches the reader only once it has taken every
// byte before it, so the reader waits for more wherever a cut falls (inside
// the request line, the blank line, a chunk's size line or its data). A
// complete request is the start of what was sent and what follows stays for
// the next request; a body sent in chunks is handed on as exactly the data
// of its chunks, and one sent with its length is complete only when every
// byte of that length came; the head's headers read without harm.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/Socket.h"
#include "foundation/Threads.h"
#include "foundation/WholeNumber.h"
#include "fuzz/FuzzSupport.h"
#include "http/RequestReader.h"

namespace {

constexpr size_t mostCuts = 7;

// The request and where its pieces end: input byte 0 holds the number of
// cuts (0 to 7), the next bytes the distance from one cut to the next (1 to
// 256); the rest is the request.
struct Pieces {
    std::string request;
    std::vector<size_t> ends;
};

Pieces piecesOf(const uint8_t* data, size_t size) {
    Pieces pieces;
    if (size == 0) return pieces;
    const size_t cuts = std::min<size_t>(data[0] % (mostCuts + 1), size - 1);
    pieces.request.assign(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);
    size_t at = 0;
    for (size_t i = 0; i < cuts; ++i) {
        at += static_cast<size_t>(data[1 + i]) + 1;
        if (at >= pieces.request.size()) break;
        pieces.ends.push_back(at);
    }
    pieces.ends.push_back(pieces.request.size());
    return pieces;
}

// The client's side: sends the pieces one at a time, each once the reader
// has taken everything sent before and waits for more, until the reader is
// done; then ends its sending side.
struct Client {
    const Pieces* pieces;
    int socket;
    int reader;
    std::string readerState;  // the reading thread's stat file
    std::atomic<bool> readerDone{false};
    size_t sent = 0;
    std::promise<void> finished;

    // A receive that took one piece goes on with the next one sent
    // meanwhile: the reader must be asleep again, waiting.
    bool readerWaits() const {
        if (unreadBytes(reader) > 0) return false;
        std::ifstream stat(readerState);
        std::string line;
        std::getline(stat, line);
        const size_t name = line.rfind(") ");
        return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
    }
};

void sendPieces(intptr_t argument) {
    Client& client = *reinterpret_cast<Client*>(argument);
    for (size_t end : client.pieces->ends) {
        while (client.sent > 0 && !client.readerWaits() && !client.readerDone) std::this_thread::yield();
        if (client.readerDone) break;
        if (!sendAll(client.socket, client.pieces->request.data() + client.sent, end - client.sent)) break;
        client.sent = end;
    }
    shutdownSocket(client.socket, SHUT_WR);
    client.finished.set_value();
}

// The data of a body sent in chunks, read the plain way, and where the
// chunks and their trailers end; false when the bytes are no such body.
bool chunkData(const std::string& bytes, std::string& data, size_t& end) {
    size_t at = 0;
    auto line = [&](std::string& text) {
        const size_t lineEnd = bytes.find('\n', at);
        if (lineEnd == std::string::npos) return false;
        text = bytes.substr(at, lineEnd - at);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        at = lineEnd + 1;
        return true;
    };
    std::string text;
    for (;;) {
        if (!line(text)) return false;
        const std::string digits = text.substr(0, text.find_first_of("; \t"));
        unsigned long long read = 0;
        if (digits.size() > 8 || !readHexNumber(digits, read)) return false;
        const size_t size = static_cast<size_t>(read);
        if (size == 0) break;
        if (bytes.size() - at < size) return false;
        data.append(bytes, at, size);
        at += size;
        if (!line(text) || !text.empty()) return false;
    }
    do {
        if (!line(text)) return false;
    } while (!text.empty());
    end = at;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Pieces pieces = piecesOf(data, size);
    SystemSocket serverEnd, clientEnd;
    FUZZ_CHECK(SystemSocket::pair(serverEnd, clientEnd), "no socket pair");
    Client client;
    client.pieces = &pieces;
    client.socket = clientEnd.get();
    client.reader = serverEnd.get();
    client.readerState = "/proc/self/task/" + std::to_string(gettid()) + "/stat";
    std::future<void> finished = client.finished.get_future();
    FUZZ_CHECK(runInThread(sendPieces, reinterpret_cast<intptr_t>(&client)) == 1, "no client thread");

    std::string pending;
    HttpRequest request;
    const RequestRead result = readRequest(serverEnd.get(), pending, request);
    client.readerDone = true;
    // What the reader left in the connection belongs to the next request;
    // the client may still be sending a piece too large for the socket.
    for (char buffer[4096];;) {
        const bool done = finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        for (ssize_t count; (count = receiveArrived(serverEnd.get(), buffer, sizeof buffer)) > 0;)
            pending.append(buffer, static_cast<size_t>(count));
        if (done) break;
        waitReadable(serverEnd.get(), 10);
    }
    const std::string sent = pieces.request.substr(0, client.sent);

    FUZZ_CHECK(result != RequestRead::Failed, "a request over a sound connection failed");
    if (result == RequestRead::Closed) FUZZ_CHECK(sent.empty(), "a request with bytes was taken for a closed connection");
    if (result == RequestRead::Refused)
        FUZZ_CHECK(request.refusal != nullptr && !request.reason.empty() && request.reason.find_first_of("\r\n") ==
                                                                                 std::string::npos,
                   "a refusal does not say why in one line");
    if (result != RequestRead::Complete) return 0;
    FUZZ_CHECK(request.headLength <= request.raw.size(), "the head is longer than the request");
    const std::string head = request.raw.substr(0, request.headLength);
    std::string value;
    // Where the head ends, told from all the bytes at once.
    const size_t sentHeadEnd = findHeadEnd(sent, 0);
    if (request.raw + pending == sent) {
        if (sentHeadEnd != std::string::npos)
            FUZZ_CHECK(request.headLength == sentHeadEnd, "the head was not taken up to the first blank line sent");
    } else {
        // A body in chunks is handed on unframed, under a head that tells its
        // length instead; what follows it is left untouched.
        FUZZ_CHECK(sentHeadEnd != std::string::npos, "reading a request lost or added bytes");
        const std::string sentHead = sent.substr(0, sentHeadEnd);
        FUZZ_CHECK(request.post && findHeader(sentHead, "Transfer-Encoding", value),
                   "reading a request lost or added bytes");
        FUZZ_CHECK(sent.size() >= pending.size() && sent.compare(sent.size() - pending.size(), std::string::npos,
                                                                 pending) == 0,
                   "reading a chunked request changed the bytes after it");
        int64_t told = -1;
        FUZZ_CHECK(!findHeader(head, "Transfer-Encoding", value) &&
                       getContentLength(head, told) == ContentLength::Valid &&
                       static_cast<size_t>(told) == request.raw.size() - request.headLength,
                   "an unframed chunked body is not told by its head alone");
        // The body is what the client sent in its chunks, no more, no less.
        const std::string framed = sent.substr(sentHeadEnd, sent.size() - pending.size() - sentHeadEnd);
        std::string chunks;
        size_t end = 0;
        FUZZ_CHECK(chunkData(framed, chunks, end) && end == framed.size(),
                   "a body taken as chunks is not chunks ending where the reader stopped");
        FUZZ_CHECK(request.raw.compare(request.headLength, std::string::npos, chunks) == 0,
                   "the body handed on is not the data of the chunks sent");
    }
    FUZZ_CHECK(request.raw.size() <= maxRequestHeadBytes + static_cast<size_t>(maxRequestBodyBytes),
               "a request grew past its caps");
    // Only a POST carries a body.
    if (!request.post)
        FUZZ_CHECK(request.raw.size() == request.headLength, "a body was taken with a method other than POST");
    for (const char* name : {"Host", "Origin", "Content-Length", "Range", "SOAPACTION", "Connection"})
        findHeader(head, name, value);
    int64_t length = 0;
    if (getContentLength(head, length) == ContentLength::Valid) {
        FUZZ_CHECK(length >= 0, "a negative Content-Length was taken");
        // A body cut short is never handed on as the request.
        if (request.post)
            FUZZ_CHECK(request.raw.size() - request.headLength == static_cast<size_t>(length),
                       "a body shorter or longer than its Content-Length was taken as complete");
    }
    // A POST's body starts after the blank line: a head without one carries none.
    if (request.post) FUZZ_CHECK(findHeadEnd(head, 0) == head.size(), "a POST whose head was cut short was taken");
    return 0;
}
