#include "http/RequestReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <sys/time.h>

#include "foundation/Socket.h"
#include "foundation/WholeNumber.h"
#include "http/SocketSend.h"
#include "library/playlists/PlaylistFiles.h"

namespace {

constexpr size_t receiveChunk = 4096;

// Receives into pending what the client sends, each receive waiting no
// longer than the socket's own time-out and, once one is set, a deadline.
class Receiver {
public:
    Receiver(int connection, std::string& pending) : connection(connection), pending(pending) {
        timeval timeout{};
        socklen_t size = sizeof timeout;
        if (getSocketOption(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size))
            silenceMillis = timeout.tv_sec * 1000 + timeout.tv_usec / 1000;
    }

    // A positive span from now; 0 for none.
    void setDeadline(int millis) {
        timed = millis > 0;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed ? millis : 0);
    }

    // Appends what one receive brings: its count, 0 when the peer closed,
    // -1 on an error, a time-out or the deadline passed.
    ssize_t more() {
        char buffer[receiveChunk];
        // What has come is taken at once; only then is it waited for.
        ssize_t count = receiveArrived(connection, buffer, sizeof buffer);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (timed && !readableBefore()) {
                late = true;
                return -1;
            }
            count = receiveWithin(connection, buffer, sizeof buffer);
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT)) late = true;
        }
        if (count > 0) pending.append(buffer, static_cast<size_t>(count));
        return count;
    }

    std::string& bytes() { return pending; }
    // The last receive failed because the client kept silent too long.
    bool tooLate() const { return late; }

private:
    // Waits until the socket has bytes or has closed; false once the
    // deadline, or the socket's own time-out of silence, has passed first.
    bool readableBefore() const {
        auto until = deadline;
        if (silenceMillis > 0)
            until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(silenceMillis));
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (waitReadable(connection, static_cast<int>(std::min<int64_t>(left.count(), 60000)))) return true;
        }
    }

    int connection;
    std::string& pending;
    int64_t silenceMillis = 0;  // the socket's receive time-out; 0 for none
    bool timed = false;
    bool late = false;
    std::chrono::steady_clock::time_point deadline;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trimBlanks(const std::string& text, size_t begin, size_t end) {
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Longest chunk-size line (with its extensions) a client may send.
constexpr size_t maxChunkLineBytes = 1024;
// Most bytes a body in chunks may take with its framing: tiny chunks behind
// long size lines would otherwise have a small body held in gigabytes.
constexpr size_t maxChunkedBytes = 2 * static_cast<size_t>(maxRequestBodyBytes);

enum class BodyRead { Whole, Malformed, TooLarge, FramingTooLarge, CutShort, Late, Failed };

// What a receive that brought nothing means for a body.
BodyRead endOfReceives(const Receiver& receiver, ssize_t count) {
    if (count == 0) return BodyRead::CutShort;
    return receiver.tooLate() ? BodyRead::Late : BodyRead::Failed;
}

// Makes sure the bytes reach up to `end`, receiving as needed.
BodyRead receiveUpTo(Receiver& receiver, size_t end) {
    while (receiver.bytes().size() < end)
        if (ssize_t count = receiver.more(); count <= 0) return endOfReceives(receiver, count);
    return BodyRead::Whole;
}

// The line that starts at `at` (without its CR LF), `at` moved past it;
// Malformed when it did not come whole within `longest` bytes.
BodyRead takeLine(Receiver& receiver, size_t& at, size_t longest, std::string& line) {
    std::string& pending = receiver.bytes();
    for (;;) {
        size_t end = pending.find('\n', at);
        if (end != std::string::npos) {
            line = pending.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            at = end + 1;
            return BodyRead::Whole;
        }
        if (pending.size() - at > longest) return BodyRead::Malformed;
        if (ssize_t count = receiver.more(); count <= 0) return endOfReceives(receiver, count);
    }
}

// The size a chunk-size line gives: hexadecimal digits, as many as sent
// (leading zeros are no part of the number), then nothing or, after
// optional blanks, a ";" that starts the extensions. Any other text after
// the digits makes the line one that peers may read apart.
BodyRead chunkSizeOf(const std::string& line, size_t& length) {
    const size_t digitsEnd = std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
    if (digitsEnd == 0) return BodyRead::Malformed;
    const size_t rest = std::min(line.find_first_not_of(" \t", digitsEnd), line.size());
    if (rest != line.size() ? line[rest] != ';' : rest != digitsEnd) return BodyRead::Malformed;
    length = 0;
    for (size_t at = 0; at < digitsEnd; ++at) {
        const char digit = line[at];
        length = length * 16 + static_cast<size_t>(digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
        // Past the largest body the number is too large whatever follows.
        if (length > static_cast<size_t>(maxRequestBodyBytes)) return BodyRead::TooLarge;
    }
    return BodyRead::Whole;
}

// The body in chunks that starts at `at`: its bytes without the framing, and
// `at` past the last chunk and the trailer lines.
BodyRead readChunkedBody(Receiver& receiver, size_t& at, std::string& body) {
    const size_t start = at;
    std::string line;
    for (;;) {
        if (BodyRead read = takeLine(receiver, at, maxChunkLineBytes, line); read != BodyRead::Whole) return read;
        if (at - start > maxChunkedBytes) return BodyRead::FramingTooLarge;
        size_t length = 0;
        if (BodyRead read = chunkSizeOf(line, length); read != BodyRead::Whole) return read;
        if (length == 0) break;
        if (body.size() + length > static_cast<size_t>(maxRequestBodyBytes)) return BodyRead::TooLarge;
        if (BodyRead read = receiveUpTo(receiver, at + length + 1); read != BodyRead::Whole) return read;
        body.append(receiver.bytes(), at, length);
        at += length;
        // Each chunk's data ends with a line break of its own.
        BodyRead read = takeLine(receiver, at, 1, line);
        if (read != BodyRead::Whole) return read;
        if (!line.empty()) return BodyRead::Malformed;
    }
    // Trailer lines, then the empty line that ends the request.
    size_t trailers = 0;
    do {
        if (BodyRead read = takeLine(receiver, at, maxRequestHeadBytes, line); read != BodyRead::Whole) return read;
        trailers += line.size();
        if (trailers > maxRequestHeadBytes) return BodyRead::Malformed;
    } while (!line.empty());
    return BodyRead::Whole;
}

enum class Framing { None, TransferEncoding, ContentLength, Unclear };

// What one header line (its line break left out or not) says about the
// framing of the body, and its value. A framing header whose name has blanks
// around it, before the colon or folded onto the line above, is one a peer
// in between may read otherwise or not at all.
Framing framingOf(const std::string& line, std::string& value) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return Framing::None;
    const std::string name = trimBlanks(line, 0, colon);
    Framing framing = Framing::None;
    if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) framing = Framing::TransferEncoding;
    if (strcasecmp(name.c_str(), "Content-Length") == 0) framing = Framing::ContentLength;
    if (framing != Framing::None && name.size() != colon) return Framing::Unclear;
    value = trimBlanks(line, colon + 1, line.size());
    return framing;
}

enum class BodyFraming { Chunked, Length, Missing, Unclear };

// How a head frames its body. Only one reading is taken: exactly one
// Transfer-Encoding, of chunks alone, or exactly one Content-Length. A
// coding other than chunks cannot be undone here, and a list, a repeated
// header or both headers together leave the length to whichever reader one
// believes.
BodyFraming bodyFramingOf(const std::string& head) {
    int codings = 0;
    int lengths = 0;
    bool chunked = false;
    for (size_t begin = head.find('\n'); begin != std::string::npos;) {
        ++begin;
        size_t end = head.find('\n', begin);
        std::string value;
        switch (framingOf(head.substr(begin, end == std::string::npos ? std::string::npos : end - begin), value)) {
            case Framing::Unclear: return BodyFraming::Unclear;
            case Framing::TransferEncoding:
                ++codings;
                chunked = strcasecmp(value.c_str(), "chunked") == 0;
                break;
            case Framing::ContentLength: ++lengths; break;
            case Framing::None: break;
        }
        begin = end;
    }
    if (codings > 1 || lengths > 1 || (codings > 0 && lengths > 0)) return BodyFraming::Unclear;
    if (codings > 0) return chunked ? BodyFraming::Chunked : BodyFraming::Unclear;
    return lengths > 0 ? BodyFraming::Length : BodyFraming::Missing;
}

// The head without its Transfer-Encoding and Content-Length lines, and with
// the length of the body it now carries as it is.
std::string withLength(const std::string& head, size_t length) {
    std::string result;
    size_t begin = 0;
    while (begin < head.size()) {
        size_t end = head.find('\n', begin);
        end = end == std::string::npos ? head.size() : end + 1;
        std::string line = head.substr(begin, end - begin);
        const bool first = begin == 0;
        begin = end;
        if (line == "\r\n" || line == "\n") break;  // the blank line that ends the head
        std::string value;
        if (!first && framingOf(line, value) != Framing::None) continue;
        result += line;
    }
    return result + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

size_t findHeadEnd(const std::string& text, size_t from) {
    for (size_t i = text.find('\n', from); i != std::string::npos; i = text.find('\n', i + 1)) {
        if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
    }
    return std::string::npos;
}

namespace {

// The first header whose name is `name`, or begins with it when `wholeName`
// is false (any letter case).
bool findHeaderNamed(const std::string& head, const char* name, bool wholeName, std::string& value) {
    size_t nameLength = std::strlen(name);
    // Header lines start after the request line.
    size_t line = head.find('\n');
    while (line != std::string::npos) {
        size_t begin = line + 1;
        line = head.find('\n', begin);
        size_t end = line == std::string::npos ? head.size() : line;
        size_t colon = head.find(':', begin);
        if (colon == std::string::npos || colon >= end) continue;
        std::string key = trimBlanks(head, begin, colon);
        if (key.size() < nameLength || (wholeName && key.size() != nameLength) ||
            strncasecmp(key.c_str(), name, nameLength) != 0)
            continue;
        value = trimBlanks(head, colon + 1, end);
        return true;
    }
    return false;
}

}  // namespace

bool findHeader(const std::string& head, const char* name, std::string& value) {
    return findHeaderNamed(head, name, true, value);
}

bool hasHeaderStartingWith(const std::string& head, const char* prefix) {
    std::string value;
    return findHeaderNamed(head, prefix, false, value);
}

ContentLength getContentLength(const std::string& head, int64_t& length) {
    std::string value;
    if (!findHeader(head, "Content-Length", value)) return ContentLength::Missing;
    // Digits alone, within range: "5abc", "+5" and "-1" frame nothing.
    const WholeNumber number = readWholeNumber(value, 0, INT64_MAX);
    if (!number) return ContentLength::Invalid;
    length = number.value;
    return ContentLength::Valid;
}

namespace {

std::string quoteName(const std::string& name) {
    constexpr size_t longestShown = 80;
    return "\"" + name.substr(0, longestShown) + "\"";
}

RequestRead refuse(HttpRequest& request, const char* status, std::string reason) {
    request.refusal = status;
    request.reason = std::move(reason);
    return RequestRead::Refused;
}

const char* const badRequest = "400 Bad Request";
const char* const contentTooLarge = "413 Content Too Large";
const char* const requestTimeout = "408 Request Timeout";

bool isTokenCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Why the header lines of a head (after its request line, up to the blank
// line) cannot be read one way only; empty when they can. A line folded
// onto the one above, a CR inside a line, a name with a blank before its
// colon or no colon at all, and a second Host are each read otherwise by
// some peer in between, so none is taken.
std::string headFieldProblem(const std::string& head) {
    int hosts = 0;
    size_t begin = head.find('\n');
    while (begin != std::string::npos && ++begin < head.size()) {
        size_t end = head.find('\n', begin);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(begin, end - begin);
        begin = end;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;  // the blank line that ends the head
        if (line[0] == ' ' || line[0] == '\t')
            return "A header line is folded onto the line above it; send each header on a line of its own.";
        if (line.find('\r') != std::string::npos) return "A header line holds a CR that ends no line.";
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return "A header line has no colon.";
        const std::string name = line.substr(0, colon);
        if (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            return "The header name " + Quillwater::toSingleLine(quoteName(name)) + " has a blank before its colon.";
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter))
            return "The header name " + Quillwater::toSingleLine(quoteName(name)) + " is no header name.";
        if (strcasecmp(name.c_str(), "Host") == 0 && ++hosts > 1) return "The head has more than one Host header.";
    }
    return std::string();
}

// A head past the cap: the request line alone, or the headers after it.
RequestRead refuseLongHead(HttpRequest& request, const std::string& pending) {
    const std::string cap = std::to_string(maxRequestHeadBytes);
    if (pending.find('\n') >= maxRequestHeadBytes)
        return refuse(request, "414 URI Too Long", "The request line is longer than " + cap + " bytes.");
    return refuse(request, "431 Request Header Fields Too Large", "The request head is longer than " + cap + " bytes.");
}

// The method: the request line up to its first blank.
std::string methodOf(const std::string& head) {
    return head.substr(0, std::min(head.find(' '), head.find_first_of("\r\n")));
}

// A method other than POST takes no body: one it announces anyway would be
// read as the next request by some and as its body by others.
RequestRead refuseBodyOf(HttpRequest& request, const std::string& head) {
    const std::string method = Quillwater::toSingleLine(methodOf(head));
    return refuse(request, badRequest, "A " + method + " request takes no body.");
}

// The version of a request line: its text after the last blank.
std::string versionOf(const std::string& head) {
    const std::string line = head.substr(0, head.find_first_of("\r\n"));
    return line.substr(line.rfind(' ') + 1);
}

// HTTP/1.1 and later minor versions, which know 100 Continue and chunks.
bool isLaterThan10(const std::string& version) {
    return version.size() == 8 && version.compare(0, 7, "HTTP/1.") == 0 && version[7] >= '1' && version[7] <= '9';
}

// A client that asked to be told before it sends its body is told, so it
// does not wait out its own patience first.
void answerExpectation(int socket, const std::string& head) {
    std::string expectation;
    if (!isLaterThan10(versionOf(head)) || !findHeader(head, "Expect", expectation) ||
        strcasecmp(expectation.c_str(), "100-continue") != 0)
        return;
    sendText(socket, "HTTP/1.1 100 Continue\r\n\r\n");
}

RequestRead refuseBody(HttpRequest& request, BodyRead read) {
    switch (read) {
        case BodyRead::Whole: break;
        case BodyRead::Malformed: return refuse(request, badRequest, "The chunked body is malformed.");
        case BodyRead::TooLarge: break;
        case BodyRead::FramingTooLarge:
            return refuse(request, contentTooLarge,
                          "The chunked body takes more than " + std::to_string(maxChunkedBytes) +
                              " bytes with its framing.");
        case BodyRead::CutShort: return refuse(request, badRequest, "The chunked body was cut short.");
        case BodyRead::Late:
            return refuse(request, requestTimeout, "The chunked body did not arrive in time; nothing was done.");
        case BodyRead::Failed: return RequestRead::Failed;
    }
    return refuse(request, contentTooLarge,
                  "The body is longer than " + std::to_string(maxRequestBodyBytes) + " bytes.");
}

}  // namespace

RequestRead readRequest(int socket, std::string& pending, HttpRequest& request, int headDeadlineMillis,
                        int bodyDeadlineMillis) {
    request = HttpRequest();
    Receiver receiver(socket, pending);
    receiver.setDeadline(headDeadlineMillis);
    size_t scanned = 0;
    size_t headEnd;
    for (;;) {
        headEnd = findHeadEnd(pending, scanned);
        if (headEnd != std::string::npos) break;
        if (pending.size() > maxRequestHeadBytes) return refuseLongHead(request, pending);
        // The blank line may straddle two receives.
        scanned = pending.size() >= 2 ? pending.size() - 2 : 0;
        const ssize_t count = receiver.more();
        if (count < 0) return RequestRead::Failed;
        if (count == 0) {
            // The peer closed: what arrived is the whole request.
            if (pending.empty()) return RequestRead::Closed;
            if (pending.find('\0') != std::string::npos)
                return refuse(request, badRequest, "The request head holds a NUL byte.");
            if (std::string problem = headFieldProblem(pending); !problem.empty())
                return refuse(request, badRequest, problem);
            request.post = methodOf(pending) == "POST";
            // A body comes after the blank line: a POST without one never sent its body.
            if (request.post) return refuse(request, badRequest, "The request head was cut short before its body.");
            request.raw.swap(pending);
            request.headLength = request.raw.size();
            return RequestRead::Complete;
        }
    }
    if (headEnd > maxRequestHeadBytes) return refuseLongHead(request, pending);
    // No request line or header holds a NUL; one would cut the path short.
    if (pending.find('\0') < headEnd) return refuse(request, badRequest, "The request head holds a NUL byte.");
    const std::string head = pending.substr(0, headEnd);
    if (std::string problem = headFieldProblem(head); !problem.empty()) return refuse(request, badRequest, problem);
    request.headLength = headEnd;
    request.post = methodOf(head) == "POST";

    // Every method's body is framed alike, so that none is taken for a
    // further request; only a POST may have one.
    // An HTTP/1.0 peer knows no Transfer-Encoding: one in front of this
    // server may have read the body by another length.
    if (std::string coding; versionOf(head) == "HTTP/1.0" && findHeader(head, "Transfer-Encoding", coding))
        return refuse(request, badRequest, "An HTTP/1.0 request carries no Transfer-Encoding.");
    const BodyFraming framing = bodyFramingOf(head);
    if (framing == BodyFraming::Unclear)
        return refuse(request, badRequest, "The head does not tell the length of the body for sure.");
    int64_t length = 0;
    if (framing == BodyFraming::Length && getContentLength(head, length) == ContentLength::Invalid)
        return refuse(request, badRequest, "The Content-Length is no length.");
    if (!request.post) {
        if (framing == BodyFraming::Chunked || length > 0) return refuseBodyOf(request, head);
        request.raw = head;
        pending.erase(0, headEnd);
        return RequestRead::Complete;
    }
    if (framing == BodyFraming::Missing) return RequestRead::NoLength;
    if (length > maxRequestBodyBytes) return refuseBody(request, BodyRead::TooLarge);

    if (framing == BodyFraming::Chunked || length > 0) answerExpectation(socket, head);
    receiver.setDeadline(bodyDeadlineMillis);
    if (framing == BodyFraming::Chunked) {
        size_t at = headEnd;
        std::string body;
        if (BodyRead read = readChunkedBody(receiver, at, body); read != BodyRead::Whole)
            return refuseBody(request, read);
        request.raw = withLength(head, body.size());
        request.headLength = request.raw.size();
        request.raw += body;
        pending.erase(0, at);
        return RequestRead::Complete;
    }
    const size_t wanted = headEnd + static_cast<size_t>(length);
    while (pending.size() < wanted) {
        const ssize_t count = receiver.more();
        // A client that keeps the connection open without sending the rest
        // is told so, rather than left waiting for an answer.
        if (count < 0 && receiver.tooLate())
            return refuse(request, requestTimeout,
                          "The body did not arrive in time: " + std::to_string(pending.size() - headEnd) + " of the " +
                              std::to_string(length) + " bytes its Content-Length tells came. Nothing was done.");
        if (count < 0) return RequestRead::Failed;
        // A body cut short is not the request: acting on it would store half a text.
        if (count == 0)
            return refuse(request, badRequest,
                          "The body was cut short: " + std::to_string(pending.size() - headEnd) + " of the " +
                              std::to_string(length) + " bytes its Content-Length tells arrived.");
    }
    request.raw = pending.substr(0, wanted);
    pending.erase(0, wanted);
    return RequestRead::Complete;
}
