#include "http/RequestReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>

#include "foundation/Socket.h"

namespace {

constexpr size_t receiveChunk = 4096;

// Appends what one receive brings; its count, 0 when the peer closed, -1 on
// an error or time-out.
ssize_t receiveInto(int socket, std::string& pending) {
    char buffer[receiveChunk];
    const ssize_t count = receiveWithin(socket, buffer, sizeof buffer);
    if (count > 0) pending.append(buffer, static_cast<size_t>(count));
    return count;
}

// The same with what has already arrived; -1 with EAGAIN when nothing has.
ssize_t receiveArrivedInto(int socket, std::string& pending) {
    char buffer[receiveChunk];
    const ssize_t count = receiveArrived(socket, buffer, sizeof buffer);
    if (count > 0) pending.append(buffer, static_cast<size_t>(count));
    return count;
}

// Waits until the socket has bytes or has closed; false once the deadline
// has passed first.
bool readableBefore(int socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (waitReadable(socket, static_cast<int>(std::min<int64_t>(left.count(), 60000)))) return true;
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trimBlanks(const std::string& text, size_t begin, size_t end) {
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Longest chunk-size line (with its extensions) a client may send.
constexpr size_t maxChunkLineBytes = 1024;

// Makes sure pending holds bytes up to `end`, receiving as needed; false when
// the peer closed or failed first.
bool receiveUpTo(int socket, std::string& pending, size_t end) {
    while (pending.size() < end)
        if (receiveInto(socket, pending) <= 0) return false;
    return true;
}

// The line that starts at `at` (without its CR LF), `at` moved past it;
// false when it did not come whole within `longest` bytes.
bool takeLine(int socket, std::string& pending, size_t& at, size_t longest, std::string& line) {
    for (;;) {
        size_t end = pending.find('\n', at);
        if (end != std::string::npos) {
            line = pending.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            at = end + 1;
            return true;
        }
        if (pending.size() - at > longest || receiveInto(socket, pending) <= 0) return false;
    }
}

// The body in chunks that starts at `at`: its bytes without the framing, and
// `at` past the last chunk and the trailer lines.
bool readChunkedBody(int socket, std::string& pending, size_t& at, std::string& body) {
    std::string line;
    for (;;) {
        if (!takeLine(socket, pending, at, maxChunkLineBytes, line)) return false;
        size_t digits = line.find_first_of("; \t");
        std::string size = line.substr(0, digits);
        if (size.empty() || size.size() > 8 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        const size_t length = std::stoul(size, nullptr, 16);
        if (length == 0) break;
        if (body.size() + length > static_cast<size_t>(maxRequestBodyBytes)) return false;
        if (!receiveUpTo(socket, pending, at + length + 1)) return false;
        body.append(pending, at, length);
        at += length;
        // Each chunk's data ends with a line break of its own.
        if (!takeLine(socket, pending, at, 1, line) || !line.empty()) return false;
    }
    // Trailer lines, then the empty line that ends the request.
    size_t trailers = 0;
    do {
        if (!takeLine(socket, pending, at, maxRequestHeadBytes, line)) return false;
        trailers += line.size();
        if (trailers > maxRequestHeadBytes) return false;
    } while (!line.empty());
    return true;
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

// How a POST head frames its body. Only one reading is taken: exactly one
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
    if (value.empty()) return ContentLength::Invalid;
    int64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return ContentLength::Invalid;
        if (number > (INT64_MAX - (c - '0')) / 10) return ContentLength::Invalid;
        number = number * 10 + (c - '0');
    }
    length = number;
    return ContentLength::Valid;
}

RequestRead readRequest(int socket, std::string& pending, HttpRequest& request, int headDeadlineMillis) {
    request = HttpRequest();
    const bool timed = headDeadlineMillis > 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed ? headDeadlineMillis : 0);
    size_t scanned = 0;
    size_t headEnd;
    for (;;) {
        headEnd = findHeadEnd(pending, scanned);
        if (headEnd != std::string::npos) break;
        if (pending.size() > maxRequestHeadBytes) return RequestRead::Refused;
        // The blank line may straddle two receives.
        scanned = pending.size() >= 2 ? pending.size() - 2 : 0;
        // What has come is taken at once; only then is it waited for.
        ssize_t count = receiveArrivedInto(socket, pending);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (timed && !readableBefore(socket, deadline)) return RequestRead::Failed;
            count = receiveInto(socket, pending);
        }
        if (count < 0) return RequestRead::Failed;
        if (count == 0) {
            // The peer closed: what arrived is the whole request.
            if (pending.empty()) return RequestRead::Closed;
            if (pending.find('\0') != std::string::npos) return RequestRead::Refused;
            request.post = pending.compare(0, 4, "POST") == 0;
            request.raw.swap(pending);
            request.headLength = request.raw.size();
            return RequestRead::Complete;
        }
    }
    if (headEnd > maxRequestHeadBytes) return RequestRead::Refused;
    // No request line or header holds a NUL; one would cut the path short.
    if (pending.find('\0') < headEnd) return RequestRead::Refused;
    request.headLength = headEnd;
    request.post = pending.compare(0, 4, "POST") == 0;

    size_t wanted = headEnd;
    const BodyFraming framing = request.post ? bodyFramingOf(pending.substr(0, headEnd)) : BodyFraming::Missing;
    if (framing == BodyFraming::Unclear) return RequestRead::Refused;
    if (framing == BodyFraming::Chunked) {
        size_t at = headEnd;
        std::string body;
        if (!readChunkedBody(socket, pending, at, body)) return RequestRead::Refused;
        request.raw = withLength(pending.substr(0, headEnd), body.size());
        request.headLength = request.raw.size();
        request.raw += body;
        pending.erase(0, at);
        return RequestRead::Complete;
    }
    if (request.post) {
        int64_t length = 0;
        switch (getContentLength(pending.substr(0, headEnd), length)) {
            case ContentLength::Missing: return RequestRead::NoLength;
            case ContentLength::Invalid: return RequestRead::Refused;
            case ContentLength::Valid: break;
        }
        if (length > maxRequestBodyBytes) return RequestRead::Refused;
        wanted += static_cast<size_t>(length);
        while (pending.size() < wanted) {
            ssize_t count = receiveInto(socket, pending);
            if (count < 0) return RequestRead::Failed;
            if (count == 0) break;  // answered with the part of the body that came
        }
    }
    size_t taken = pending.size() < wanted ? pending.size() : wanted;
    request.raw = pending.substr(0, taken);
    pending.erase(0, taken);
    return RequestRead::Complete;
}
