/*
 * Sends HTTP requests over TCP or TLS, takes the replies apart and keeps the proxy settings.
 * sendHttpMessage and fetchURL go through streamHttpMessage, which chooses proxy or destination,
 * to streamOverTcp, which feeds received pieces to an HttpReplyReader; the reader strips head and
 * framing and passes body bytes to a sink. exchangeOverTcp and sendSecureHttpMessage collect the
 * whole reply first and leave parseHttpReply to split it. The outermost ExchangeDeadline on a
 * thread bounds the waits of the exchanges inside it, and proxyMutex keeps the proxy host, port
 * and credentials consistent.
 */
#include "services/NetHttp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "foundation/ExchangeCancel.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/WholeNumber.h"
#include "foundation/Socket.h"
#include "foundation/WideText.h"
#include "foundation/HomeDir.h"
#include "services/FailureLog.h"
#include "services/NetService.h"
#include "services/NetSocket.h"
#include "services/TlsClient.h"

std::atomic<bool> useProxy{false};
std::wstring proxyHost;
std::atomic<int> proxyPort{80};
std::atomic<bool> realProxy{false};
std::atomic<bool> authorizeProxy{false};
std::wstring proxyUser;
std::wstring proxyPass;
std::atomic<bool> logConnection{false};
// 536870912 bytes. Compared with collected replies, with an announced Content-Length and with the
// running sum of chunk sizes.
std::atomic<int64_t> maxHttpReplyBytes{int64_t{512} * 1024 * 1024};
std::atomic<int> exchangeDeadlineMillis{defaultExchangeDeadlineMillis};
std::atomic<int> downloadDeadlineMillis{defaultDownloadDeadlineMillis};

namespace {

// Guards the proxy texts against a settings change during an exchange.
std::mutex proxyMutex;
// Keeps the entries of concurrent exchanges apart in the connection log.
std::mutex connectionLogMutex;

// Replaces a timeout of 0 from the caller. It limits a single wait, while the exchange deadline
// limits the sum of them.
constexpr int defaultTimeoutMillis = 30000;
constexpr size_t receivePiece = 16384;
// A reply head longer than this is no HTTP reply we can use.
constexpr size_t maxReplyHead = 65536;
// Bounds the text gathered for one chunk-size line, extensions included, when its line end does
// not come.
constexpr size_t maxChunkLine = 1024;
constexpr size_t loggedBodyBytes = 1024 * 1024;

// This thread's exchange deadline, when one runs.
thread_local bool deadlineRunning = false;
// Meaningful only while deadlineRunning is true.
thread_local std::chrono::steady_clock::time_point deadlineAt;
constexpr const char* userAgentLine = "User-Agent: Tervola Mixer\r\n";

bool startsWithIgnoringCase(const std::string& text, size_t at, const char* prefix) {
    size_t length = std::strlen(prefix);
    // The first test keeps the unsigned subtraction from wrapping when at lies past the end.
    if (at > text.size() || text.size() - at < length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The value of a header line in head ("Name:" matched without regard to
// case at the start of a line), or false when there is none.
bool findHeader(const std::string& head, const char* name, std::string& value) {
    size_t lineStart = 0;
    // The status line is skipped: headers start after the first line end.
    size_t firstEnd = head.find("\r\n");
    if (firstEnd == std::string::npos) return false;
    // Callers pass the name with its colon, so "Content-Length:" cannot match a longer header name
    // that merely begins alike.
    lineStart = firstEnd + 2;
    while (lineStart < head.size()) {
        size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        if (startsWithIgnoringCase(head, lineStart, name)) {
            size_t valueStart = lineStart + std::strlen(name);
            while (valueStart < lineEnd && (head[valueStart] == ' ' || head[valueStart] == '\t'))
                ++valueStart;
            size_t valueEnd = lineEnd;
            while (valueEnd > valueStart && (head[valueEnd - 1] == ' ' || head[valueEnd - 1] == '\t'))
                --valueEnd;
            // The first matching line wins, its value trimmed of blanks and tabs at both ends.
            value = head.substr(valueStart, valueEnd - valueStart);
            return true;
        }
        lineStart = lineEnd + 2;
    }
    return false;
}

// A substring search, so a list such as "gzip, chunked" counts as chunked.
bool containsIgnoringCase(const std::string& text, const char* word) {
    for (size_t at = 0; at < text.size(); ++at)
        if (startsWithIgnoringCase(text, at, word)) return true;
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Removes the chunk framing; false when the body ends before its last chunk
// or a chunk size is malformed or runs past the data.
bool dechunk(const std::string& framed, std::string& body) {
    body.clear();
    size_t at = 0;
    for (;;) {
        size_t lineEnd = framed.find("\r\n", at);
        if (lineEnd == std::string::npos) return false;
        uint64_t size = 0;
        size_t digits = 0;
        // Digits are read up to the first character that is no hex digit, which skips chunk
        // extensions: "1a;name=x" gives 1 * 16 + 10 = 26.
        for (size_t i = at; i < lineEnd; ++i) {
            int value = hexValue(framed[i]);
            if (value < 0) break;
            // Fifteen hex digits stay below 2^60, so size cannot overflow here and also fits a
            // signed 64-bit number.
            if (++digits > 15) return false;  // more than any reply we would hold
            size = size * 16 + static_cast<uint64_t>(value);
        }
        if (digits == 0) return false;
        size_t dataStart = lineEnd + 2;
        if (size == 0) return true;  // the last chunk; a trailer may follow
        // Compared with what is left rather than by adding to dataStart, so a huge size cannot
        // wrap round and pass.
        if (size > framed.size() - dataStart) return false;
        body.append(framed, dataStart, static_cast<size_t>(size));
        at = dataStart + static_cast<size_t>(size);
        // Chunk data must be followed by its own line end. When the text stops at this point,
        // compare sees fewer than two characters and the body is refused.
        if (framed.compare(at, 2, "\r\n") != 0) return false;
        at += 2;
    }
}

// The number filling text from `at` to the next blank or line end (a
// reply's status, a length), read whole; -1 when it is no such number.
long readDecimal(const char* text, size_t length, size_t at) {
    // The scan is bounded by length because the text need not end in a zero byte.
    size_t end = at;
    while (end < length && text[end] != ' ' && text[end] != '\r' && text[end] != '\n') ++end;
    const WholeNumber read =
        readWholeNumber(std::string_view(text + at, end - at), 0, std::numeric_limits<long>::max());
    return read ? static_cast<long>(read.value) : -1;
}

std::string portText(int port) {
    return std::to_string(port);
}

}  // namespace

// Only the outermost deadline of a thread counts. One made inside another changes nothing, even
// when its time is shorter, so a caller can set the budget for the exchanges it starts.
ExchangeDeadline::ExchangeDeadline(int millis) : outermost(!deadlineRunning) {
    if (!outermost) return;
    deadlineRunning = true;
    // A negative value takes the current exchangeDeadlineMillis; 0 gives a deadline that has
    // already passed.
    deadlineAt = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(millis >= 0 ? millis : exchangeDeadlineMillis.load());
}

ExchangeDeadline::~ExchangeDeadline() {
    // A nested object must leave the flag alone, or the outer deadline would stop counting halfway
    // through.
    if (outermost) deadlineRunning = false;
}

int ExchangeDeadline::remainingMillis() {
    // With no deadline running, the full default is reported, not "unlimited".
    if (!deadlineRunning) return exchangeDeadlineMillis;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlineAt - std::chrono::steady_clock::now());
    // The cast to milliseconds drops fractions, so 0.6 ms left already counts as 0, which
    // streamOverTcp treats as passed.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
}

// A negative millis means no limit of its own. With 12000 ms left, within(30000) gives 12000 and
// within(5000) gives 5000.
int ExchangeDeadline::within(int millis) {
    const int left = remainingMillis();
    return millis < 0 ? left : std::min(millis, left);
}

void setProxy(const wchar_t* host, int port) {
    std::lock_guard<std::mutex> guard(proxyMutex);
    if (host != nullptr) {
        proxyHost = host;
        useProxy = true;
        proxyPort = port;
        // Naming the built-in service host as proxy leaves realProxy false, and streamHttpMessage
        // then connects straight to the destination.
        realProxy = toUTF8(host) != builtInServiceHost;
    } else {
        // Only the switches are cleared; host and port keep their last values.
        useProxy = false;
        realProxy = false;
    }
}

void setProxyAuth(const wchar_t* user, const wchar_t* password) {
    std::lock_guard<std::mutex> guard(proxyMutex);
    if (user != nullptr) {
        proxyUser = user;
        proxyPass = password != nullptr ? password : L"";
        authorizeProxy = true;
    } else {
        // The stored user and password stay; currentProxySettings still copies them, but authorize
        // is false.
        authorizeProxy = false;
    }
}

// Takes host, port and credentials under one lock, so a setProxy on another thread cannot pair the
// old host with the new port. An exchange works from this copy from start to finish.
ProxySettings currentProxySettings() {
    std::lock_guard<std::mutex> guard(proxyMutex);
    ProxySettings settings;
    settings.useProxy = useProxy;
    settings.realProxy = realProxy;
    settings.host = toUTF8(proxyHost.c_str());
    settings.port = proxyPort;
    settings.authorize = authorizeProxy;
    settings.user = toUTF8(proxyUser.c_str());
    settings.password = toUTF8(proxyPass.c_str());
    return settings;
}

SavedProxy saveProxy() {
    std::lock_guard<std::mutex> guard(proxyMutex);
    // Credentials and authorizeProxy are not part of the saved state, so restoreProxy leaves them
    // as they are at that moment.
    return SavedProxy{useProxy, realProxy, proxyHost, proxyPort};
}

void restoreProxy(const SavedProxy& saved) {
    std::lock_guard<std::mutex> guard(proxyMutex);
    useProxy = saved.useProxy;
    realProxy = saved.realProxy;
    proxyHost = saved.host;
    proxyPort = saved.port;
}

std::string proxyAuthorizationLine(const ProxySettings& proxy) {
    // Base64 can be read back by anyone who sees it, which is why maskCredentials blanks this line
    // in the connection log.
    std::string credentials = proxy.user + ":" + proxy.password;
    return "Proxy-Authorization: Basic " +
           base64encode(credentials.data(), static_cast<int>(credentials.size())) + "\r\n";
}

std::wstring connectionLogPath() {
    const wchar_t* home = getHomeDir();
    // Without a home directory the path is empty, and connectionLog then writes nothing.
    if (home == nullptr || *home == L'\0') return {};
    std::wstring path = home;
    if (path.back() != L'/') path += L'/';
    return path + L"connection.txt";
}

// Works line by line and replaces the whole value with a fixed run of stars, so not even its
// length shows: "Authorization: Basic abc" becomes "Authorization: ********". Other lines are
// copied unchanged, and body lines that begin with these names are masked as well.
std::string maskCredentials(const std::string& text) {
    std::string masked;
    masked.reserve(text.size());
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        size_t nameEnd = lineStart;
        if (startsWithIgnoringCase(text, lineStart, "Proxy-Authorization:"))
            nameEnd = lineStart + std::strlen("Proxy-Authorization:");
        else if (startsWithIgnoringCase(text, lineStart, "Authorization:"))
            nameEnd = lineStart + std::strlen("Authorization:");
        if (nameEnd != lineStart) {
            masked.append(text, lineStart, nameEnd - lineStart);
            masked += " ********";
            // The carriage return belongs to the line end, not to the value, so it is put back and
            // the logged text keeps its form.
            if (lineEnd > lineStart && text[lineEnd - 1] == '\r') masked += '\r';
        } else {
            masked.append(text, lineStart, lineEnd - lineStart);
        }
        if (lineEnd < text.size()) masked += '\n';
        // For a last line without a line end this gives size + 1, which ends the loop.
        lineStart = lineEnd + 1;
    }
    return masked;
}

void connectionLog(const std::string& text) {
    std::wstring path = connectionLogPath();
    if (path.empty()) return;
    // Masking happens here, at the one place that writes the log, so callers can pass raw
    // requests.
    std::string entry = maskCredentials(text);
    entry += '\n';

    std::lock_guard<std::mutex> guard(connectionLogMutex);
    // O_NOFOLLOW makes the open fail on a symbolic link instead of appending to the file it points
    // to. The mode 0600 applies only when the file is created, hence the fchmod below.
    const FileDescriptor file(_wopen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return;
    // A log left by an older build may be readable by others.
    fchmod(file.get(), 0600);
    (void)writeAll(file.get(), entry.data(), entry.size());
}

HttpReply parseHttpReply(const char* reply, size_t length, bool textVariant) {
    HttpReply result;
    if (length >= 7 && std::memcmp(reply, "HTTP/1.", 7) == 0) {
        // In "HTTP/1.1 200 OK" the first blank is at 8, so the status is read from 9 and gives
        // 200. Without a readable number the status keeps its default.
        const void* blank = std::memchr(reply, ' ', length);
        if (blank != nullptr) {
            size_t at = static_cast<size_t>(static_cast<const char*>(blank) - reply) + 1;
            long status = readDecimal(reply, length, at);
            if (status >= 0) result.status = static_cast<int>(status);
        }
    }

    std::string whole(reply, length);
    size_t headEnd = whole.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        // The text variant treats a reply without a head as all body; otherwise the body stays
        // empty.
        if (textVariant) result.body = std::move(whole);
        return result;
    }
    // The "+ 2" keeps the line end of the last header, while the body starts after the blank line
    // at "+ 4".
    std::string head = whole.substr(0, headEnd + 2);
    std::string body = whole.substr(headEnd + 4);

    std::string value;
    // Chunked framing is tested first because it overrides a Content-Length sent along with it.
    if (findHeader(head, "Transfer-Encoding:", value) && containsIgnoringCase(value, "chunked")) {
        std::string plain;
        // When the framing is broken, body holds the chunks read so far and complete is false, so
        // callers must look at complete before using it.
        result.complete = dechunk(body, plain);
        body = std::move(plain);
    } else if (findHeader(head, "Content-Length:", value)) {
        // A length that is no number ("3x") frames nothing: not whole.
        long announced = readDecimal(value.data(), value.size(), 0);
        if (announced < 0 || static_cast<size_t>(announced) > body.size()) result.complete = false;
    }

    if (textVariant) {
        // The text variant also drops leading white space, line ends included.
        size_t first = 0;
        while (first < body.size() && std::isspace(static_cast<unsigned char>(body[first]))) ++first;
        body.erase(0, first);
    }
    result.body = std::move(body);
    return result;
}

bool streamOverTcp(const std::string& host, int port, const std::string& request, int timeoutMillis,
                   const std::function<ReplyProgress(const char* bytes, size_t length)>& take) {
    // Does nothing when the caller already runs a deadline; otherwise it starts one here. Time
    // spent resolving the name therefore counts against the same budget as connecting, sending and
    // receiving.
    ExchangeDeadline deadline;
    if (exchangesRefused()) return false;
    // What each failure names: the host it reached for, and for whom.
    const std::string target = exchangeTarget(host, port, requestDestination(request));
    InetAddr address;
    std::string unresolved;
    if (!address.Resolve(host.c_str(), port, &unresolved)) {
        logFailure(target, "gethostbyname failed: " + (host.empty() ? std::string("null") : host) + " (" +
                               unresolved + ") for " + target);
        return false;
    }

    lockState = 34;
    Socket socket;
    bool created = socket.Create();
    lockState = 35;
    if (!created) {
        logFailure(target, "Error (2): no socket for " + target + ": " + systemReason(errno));
        return false;
    }
    // Connecting and sending wait at most what is left of the deadline.
    socket.SetTimeouts(std::max(1, ExchangeDeadline::within(timeoutMillis)));
    // Made before connecting, so the cancelled() tests below cover connecting and receiving alike.
    ExchangeInFlight inFlight(socket.getDescriptor());

    lockState = 36;
    // Asked before connecting, to skip a connection nobody wants any more, and again afterwards,
    // for a cancel that came while Connect was waiting.
    if (inFlight.cancelled() || !socket.Connect(address) || inFlight.cancelled()) {
        lockState = 37;
        const std::string why = inFlight.cancelled() ? "cancelled, the program is stopping" : systemReason(errno);
        logFailure(target, "Error (3): cannot connect to " + target + ": " + why);
        return false;
    }

    lockState = 38;
    if (logConnection) {
        connectionLog("*** REQUEST ***");
        connectionLog(request);
    }

    // A failed send is not fatal: what comes back decides.
    lockState = 39;
    socket.Send(request.data(), static_cast<int>(request.size()));

    lockState = 40;
    bool whole = false;
    const char* failure = nullptr;
    int cutBy = 0;
    char piece[receivePiece];
    for (;;) {
        // Computed anew for each piece: a reply that trickles in keeps each wait short, yet still
        // ends at the deadline. With a timeout of 30000 and 5000 ms left, the wait is 5000. A
        // timeoutMillis of 0 would fail at once, which is why callers replace 0 with the default.
        const int wait = ExchangeDeadline::within(timeoutMillis);
        if (wait == 0) {
            failure = "Exchange deadline passed";
            break;
        }
        const ssize_t got = receiveWithin(socket.getDescriptor(), piece, sizeof piece, wait);
        // Saved at once, because the calls that follow may change errno before the message is
        // built.
        const int receiveError = errno;
        // Tested before the result of the read: a connection ended by a cancel may read as 0
        // bytes, and would otherwise pass for a normal close.
        if (inFlight.cancelled()) {
            failure = "Exchange cancelled";
            break;
        }
        if (got == 0) {
            // The peer closed the connection. Whether the body was complete is not known here;
            // streamHttpMessage asks wholeAtClose, and the whole-text callers ask parseHttpReply.
            whole = true;
            break;
        }
        if (got < 0) {
            failure = "Reply cut short";
            cutBy = receiveError;
            break;
        }
        const ReplyProgress progress = take(piece, static_cast<size_t>(got));
        // The taker has seen the end of the reply, so there is no wait for the peer to close.
        if (progress == ReplyProgress::whole) {
            whole = true;
            break;
        }
        // Leaves whole false and failure null: nothing is logged below, and giving the reason is
        // left to the taker.
        if (progress == ReplyProgress::refused) break;
    }

    lockState = 42;
    lockState = 43;
    socket.Close();
    if (failure != nullptr)
        logFailure(target, std::string(failure) + ": " + target + (cutBy != 0 ? " (" + systemReason(cutBy) + ")" : ""));
    else if (whole)
        endFailureRuns(target);
    return whole;
}

bool exchangeOverTcp(const std::string& host, int port, const std::string& request,
                     int timeoutMillis, std::string& reply) {
    reply.clear();
    // Read once, so that the test and the message name the same limit even if the setting changes
    // meanwhile.
    const int64_t limit = maxHttpReplyBytes;
    bool tooLarge = false;
    // This taker never answers whole, so the exchange succeeds only when the server closes the
    // connection.
    bool ok = streamOverTcp(host, port, request, timeoutMillis, [&](const char* bytes, size_t length) {
        // Tested before appending, so reply does not grow past the limit.
        if (static_cast<int64_t>(reply.size() + length) > limit) {
            tooLarge = true;
            return ReplyProgress::refused;
        }
        reply.append(bytes, length);
        return ReplyProgress::more;
    });
    // Logged before the clearing below, so the log also shows what arrived of a reply that failed.
    if (logConnection) {
        connectionLog("*** RESPONSE ***");
        connectionLog(reply);
    }
    if (tooLarge)
        logFailure(exchangeTarget(host, port, requestDestination(request)),
                   "Reply too large: more than " + std::to_string(limit) + " bytes from " +
                       exchangeTarget(host, port, requestDestination(request)));
    // Callers get either a reply read to its close or empty text, not a part.
    if (!ok) reply.clear();
    return ok;
}

// ---- HttpReplyReader ----

ReplyProgress HttpReplyReader::take(const char* bytes, size_t length) {
    // Once broken, the reader refuses whatever follows. A piece may end anywhere, so the head
    // text, chunk line and counters are kept between calls.
    if (broken) return ReplyProgress::refused;
    return headDone ? takeBody(bytes, length) : takeHead(bytes, length);
}

ReplyProgress HttpReplyReader::takeHead(const char* bytes, size_t length) {
    // The blank line may be split between pieces, so the search goes back 3 characters: with 100
    // held it starts at 97, and finds "\r\n\r" from the last piece joined to "\n" from this one.
    const size_t searchFrom = headText.size() >= 3 ? headText.size() - 3 : 0;
    headText.append(bytes, length);
    const size_t end = headText.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos) {
        // The limit is tested only while the end of the head is missing, since body bytes may
        // arrive in the same piece.
        if (headText.size() > maxReplyHead) {
            broken = true;
            return ReplyProgress::refused;
        }
        return ReplyProgress::more;
    }
    // Bytes after the blank line already belong to the body; they are copied out before headText
    // is cut.
    std::string rest = headText.substr(end + 4);
    headText.erase(end + 2);
    headDone = true;
    // headText no longer holds the blank line, so parseHttpReply finds no end of head and reads
    // just the status line.
    statusCode = parseHttpReply(headText.data(), headText.size(), false).status;

    std::string value;
    if (findHeader(headText, "Transfer-Encoding:", value) && containsIgnoringCase(value, "chunked")) {
        framing = Framing::chunked;
    } else if (findHeader(headText, "Content-Length:", value)) {
        const long announced = readDecimal(value.data(), value.size(), 0);
        if (announced < 0) {
            log(0, "Reply with a length that is no number");
            broken = true;
            return ReplyProgress::refused;
        }
        framing = Framing::length;
        expected = announced;
        // An announced length over the limit is refused before the sink gets a single byte.
        if (expected > maxHttpReplyBytes) {
            log(0, "Reply too large");
            broken = true;
            return ReplyProgress::refused;
        }
    }
    // An announced empty body is complete now. Answering more would wait for bytes that need not
    // come until the peer closes.
    if (framing == Framing::length && expected == 0) return ReplyProgress::whole;
    return rest.empty() ? ReplyProgress::more : takeBody(rest.data(), rest.size());
}

// Passes body bytes, free of framing, to the sink. A sink that answers false breaks the reader for
// good, and empty pieces do not reach the sink.
bool HttpReplyReader::deliver(const char* bytes, size_t length) {
    if (length == 0) return true;
    delivered += static_cast<int64_t>(length);
    if (sink && !sink(bytes, length)) {
        broken = true;
        return false;
    }
    return true;
}

ReplyProgress HttpReplyReader::takeBody(const char* bytes, size_t length) {
    // Without a length or chunks only the close marks the end, so the answer is never whole here
    // and wholeAtClose decides.
    if (framing == Framing::none) return deliver(bytes, length) ? ReplyProgress::more : ReplyProgress::refused;
    if (framing == Framing::length) {
        // Bytes past the announced length are dropped: with expected 10, delivered 8 and a piece
        // of 5, wanted is 2 and the reply is whole.
        const size_t wanted = static_cast<size_t>(std::min<int64_t>(expected - delivered, static_cast<int64_t>(length)));
        if (!deliver(bytes, wanted)) return ReplyProgress::refused;
        return delivered == expected ? ReplyProgress::whole : ReplyProgress::more;
    }
    // Walks the chunk framing, with step remembering the place between pieces. For
    // "5\r\nhello\r\n0\r\n" it reads the size 5, delivers 5 bytes, checks the line end, then reads
    // the size 0 and answers whole.
    size_t at = 0;
    while (at < length) {
        switch (step) {
        case ChunkStep::size: {
            const char c = bytes[at++];
            chunkLine += c;
            if (chunkLine.size() > maxChunkLine) {
                broken = true;
                return ReplyProgress::refused;
            }
            // The size line is not complete yet. This break leaves the switch, not the loop, and
            // the next byte is added on the next turn.
            if (chunkLine.size() < 2 || chunkLine.compare(chunkLine.size() - 2, 2, "\r\n") != 0) break;
            uint64_t size = 0;
            size_t digits = 0;
            for (char d : chunkLine) {
                const int value = hexValue(d);
                if (value < 0) break;
                // Stops at the sixteenth digit, before size could overflow; the test below then
                // refuses the reply.
                if (++digits > 15) break;
                size = size * 16 + static_cast<uint64_t>(value);
            }
            chunkLine.clear();
            if (digits == 0 || digits > 15) {
                broken = true;
                return ReplyProgress::refused;
            }
            if (size == 0) {
                step = ChunkStep::done;  // the last chunk; a trailer may follow
                return ReplyProgress::whole;
            }
            // Chunk by chunk, the total is held to the limit. Subtracting what was delivered
            // avoids an overflow in the sum.
            if (static_cast<int64_t>(size) > maxHttpReplyBytes - delivered) {
                log(0, "Reply too large");
                broken = true;
                return ReplyProgress::refused;
            }
            chunkLeft = size;
            step = ChunkStep::data;
            break;
        }
        case ChunkStep::data: {
            // A chunk may span several pieces and a piece several chunks, so this takes the
            // smaller of what the chunk lacks and what the piece still holds.
            const size_t part = static_cast<size_t>(std::min<uint64_t>(chunkLeft, length - at));
            if (!deliver(bytes + at, part)) return ReplyProgress::refused;
            at += part;
            chunkLeft -= part;
            if (chunkLeft == 0) step = ChunkStep::dataEnd;
            break;
        }
        case ChunkStep::dataEnd:
            // chunkLine was cleared after the size line and is used again for the two bytes that
            // close the chunk.
            chunkLine += bytes[at++];
            if (chunkLine.size() == 2) {
                if (chunkLine != "\r\n") {
                    broken = true;
                    return ReplyProgress::refused;
                }
                chunkLine.clear();
                step = ChunkStep::size;
            }
            break;
        case ChunkStep::done:
            return ReplyProgress::whole;
        }
    }
    return ReplyProgress::more;
}

int HttpReplyReader::status() const {
    // A reply without the end of its head still has its status line.
    return headDone ? statusCode : parseHttpReply(headText.data(), headText.size(), false).status;
}

bool HttpReplyReader::wholeAtClose() const {
    if (broken) return false;
    // A connection closed before the head ended counts as whole, with no body delivered.
    if (!headDone) return true;
    switch (framing) {
    case Framing::none: return true;
    // Catches a connection closed early, which streamOverTcp by itself reports as success.
    case Framing::length: return delivered == expected;
    case Framing::chunked: return step == ChunkStep::done;
    }
    return false;
}

namespace {
// The body of a complete reply; null when there is none.
HttpBody replyBody(const std::string& reply, const std::string& destination, int& outLength, int& outStatus);
}  // namespace

namespace {

// One exchange through the proxy settings, the reply body handed to sink
// as it comes. True when a whole reply came; outStatus is set then.
bool streamHttpMessage(const char* method, const char* host, int port, const char* head, int headLength,
                       const char* body, int bodyLength, int& outStatus, const BodySink& sink, int timeout,
                       bool successBodyOnly = false) {
    const std::string destination = host != nullptr ? host : "";
    const ProxySettings proxy = currentProxySettings();

    std::string target = destination;
    int targetPort = port;
    // Both flags must be set; with useProxy alone the request goes straight to the destination.
    const bool viaProxy = proxy.useProxy && proxy.realProxy;
    if (viaProxy) {
        target = proxy.host;
        targetPort = proxy.port;
    }

    std::string request = method != nullptr ? method : "GET";
    request += ' ';
    // A proxy needs the full URL in the request line, while a request meant for the proxy host
    // itself keeps the plain path. Port 8080 is written after the host as ":8080"; port 80 is left
    // out.
    if (viaProxy && !(destination == proxy.host && port == proxy.port)) {
        request += "http://" + destination;
        if (port != 80) request += ":" + portText(port);
    }
    if (head != nullptr) {
        // head carries the path, the version and its header lines, and must end with a line end,
        // because the proxy line or the closing blank line is appended directly to it. A negative
        // headLength means zero-terminated text.
        if (headLength < 0) headLength = static_cast<int>(std::strlen(head));
        request.append(head, static_cast<size_t>(headLength));
    }
    // The credentials are for the proxy alone: never for the destination.
    if (viaProxy && proxy.authorize) request += proxyAuthorizationLine(proxy);
    request += "\r\n";
    if (body != nullptr && bodyLength > 0) request.append(body, static_cast<size_t>(bodyLength));

    // successBodyOnly: the body of any reply but 200 is read and dropped.
    const HttpReplyReader* known = nullptr;
    const bool logging = logConnection;
    std::string logged;
    HttpReplyReader reader([&](const char* bytes, size_t length) {
        // The log shows a body up to the size of any reply it showed whole.
        if (logging && logged.size() < loggedBodyBytes) logged.append(bytes, std::min(length, loggedBodyBytes - logged.size()));
        // Answering true for a dropped body keeps the reading going, so the status of an error
        // reply still reaches the caller.
        return (successBodyOnly && known->status() != 200) || sink(bytes, length);
    });
    // The lambda needs the status of the reader it is built into, so it goes through this pointer,
    // which must be set before the first bytes arrive.
    known = &reader;
    const bool closedOrWhole =
        streamOverTcp(target, targetPort, request, timeout == 0 ? defaultTimeoutMillis : timeout,
                      [&reader](const char* bytes, size_t length) { return reader.take(bytes, length); });
    lockState = 41;
    if (logConnection) {
        connectionLog("*** RESPONSE ***");
        connectionLog(reader.head() + "\r\n" + logged +
                      (reader.bodyBytes() > static_cast<int64_t>(logged.size())
                           ? "\n[" + std::to_string(reader.bodyBytes()) + " bytes of body]"
                           : std::string()));
    }
    // Both tests are needed: the first fails on a cut, cancelled or refused exchange, the second
    // on a connection closed in good order but before the framing was complete.
    if (!closedOrWhole || !reader.wholeAtClose()) {
        log(0, ("Incomplete reply from " + destination).c_str());
        return false;
    }
    outStatus = reader.status();
    return true;
}

}  // namespace

unsigned char* sendHttpMessage(const char* method, const char* host, int port,
                               const char* head, int headLength,
                               const char* body, int bodyLength,
                               int& outLength, int& outStatus,
                               const CancelTest& cancel, int timeout) {
    (void)cancel;
    outLength = 0;
    const int64_t limit = maxHttpReplyBytes;
    std::string collected;
    const BodySink collect = [&collected, limit](const char* bytes, size_t length) {
        // Answering false makes the reader refuse the reply, so the exchange fails and the
        // collected part is discarded.
        if (static_cast<int64_t>(collected.size() + length) > limit) {
            log(0, "Reply too large");
            return false;
        }
        collected.append(bytes, length);
        return true;
    };
    // outStatus is written only after a whole reply, so callers must give it a value beforehand to
    // tell a failure apart.
    if (!streamHttpMessage(method, host, port, head, headLength, body, bodyLength, outStatus, collect, timeout))
        return nullptr;
    // Null also stands for a whole reply without a body; outStatus is set in that case.
    if (collected.empty()) return nullptr;
    // Callers free the body with delete[].
    auto* copy = new unsigned char[collected.size()];
    std::memcpy(copy, collected.data(), collected.size());
    // The cast relies on maxHttpReplyBytes staying at or below INT_MAX; the default of 536870912
    // does.
    outLength = static_cast<int>(collected.size());
    lockState = 45;
    return copy;
}

HttpBody sendSecureHttpMessage(const char* method, const char* host, int port, const std::string& head,
                                     const std::string& body, int& outLength, int& outStatus, int timeout) {
    outLength = 0;
    const std::string destination = host != nullptr ? host : "";
    // A proxy, when there is one, only tunnels: the request stays in origin form.
    std::string request = (method != nullptr ? method : "GET") + std::string(" ") + head + "\r\n" + body;
    std::string reply;
    // A failed exchange leaves outStatus untouched and outLength 0.
    if (!exchangeOverTls(destination, port, request, timeout == 0 ? defaultTimeoutMillis : timeout, reply))
        return nullptr;
    return replyBody(reply, destination, outLength, outStatus);
}

namespace {

HttpBody replyBody(const std::string& reply, const std::string& destination, int& outLength, int& outStatus) {
    lockState = 41;
    HttpReply parsed = parseHttpReply(reply.data(), reply.size(), false);
    if (!parsed.complete) {
        log(0, ("Incomplete reply from " + destination).c_str());
        return nullptr;
    }
    outStatus = parsed.status;
    // The status is already stored, so a null body together with a status means an empty reply.
    if (parsed.body.empty()) return nullptr;

    // The bytes are left uninitialised because memcpy fills the whole array.
    HttpBody copy = std::make_unique_for_overwrite<unsigned char[]>(parsed.body.size());
    std::memcpy(copy.get(), parsed.body.data(), parsed.body.size());
    outLength = static_cast<int>(parsed.body.size());
    lockState = 45;
    return copy;
}

}  // namespace

namespace {

// The host, port and path of an "http://host[:port]/path" URL, with the
// GET head for it; false for anything else.
bool getRequestFor(const std::wstring& url, std::string& host, int& port, std::string& head) {
    static constexpr std::wstring_view scheme = L"http://";
    // toUTF8 is given c_str() below and would stop at an embedded zero, silently requesting a
    // shorter URL.
    if (url.find(L'\0') != std::wstring::npos) return false;
    // The caller must have checked the scheme: its 7 characters are cut off unseen, and substr
    // throws on a shorter URL.
    std::wstring rest = url.substr(scheme.size());
    size_t slash = rest.find(L'/');
    if (slash == std::wstring::npos) return false;  // no path to request
    std::wstring hostPart = rest.substr(0, slash);
    port = 80;
    size_t colon = hostPart.find(L':');
    if (colon != std::wstring::npos) {
        std::wstring digits = hostPart.substr(colon + 1);
        hostPart.erase(colon);
        // "host:8080/x" gives port 8080; 0, 65536 or text that is no number fails the whole URL.
        if (!readWholeNumber(toUTF8(digits.c_str()), 1, 65535, port)) return false;
    }
    if (hostPart.empty()) return false;

    host = toUTF8(hostPart.c_str());
    const std::string path = toUTF8(rest.substr(slash).c_str());
    // A line break or other control byte would smuggle header lines into the request.
    auto hasControl = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    };
    if (host.empty() || path.empty() || hasControl(host) || hasControl(path)) return false;
    // The blank line that ends the head is left out, since streamHttpMessage may still add a proxy
    // line before it. Asking with HTTP/1.0 lets the server mark the end of the reply by closing.
    head = path + " HTTP/1.0\r\nHost: " + host + "\r\n" + userAgentLine;
    return true;
}

}  // namespace

bool getBinaryURLContents(std::wstring url, unsigned char*& outBytes, int& outLength,
                          const CancelTest& cancel) {
    static constexpr std::wstring_view scheme = L"http://";
    // Every false leaves nothing behind for the caller to read or free.
    outBytes = nullptr;
    outLength = 0;
    // Must come before getRequestFor, which cuts the scheme off without looking at it.
    if (url.compare(0, scheme.size(), scheme) != 0) return false;

    std::string host;
    std::string head;
    int port = 80;
    if (!getRequestFor(url, host, port, head)) return false;
    int length = 0;
    int status = 0;
    // Held here so that the body of any status but 200 is freed on return; release() below hands a
    // good one to the caller, who frees it with delete[].
    std::unique_ptr<unsigned char[]> body(sendHttpMessage("GET", host.c_str(), port, head.data(),
                                                          static_cast<int>(head.size()), nullptr, 0, length,
                                                          status, cancel, 0));
    if (status == 200 && body != nullptr && length > 0) {
        outBytes = body.release();
        outLength = length;
        return true;
    }
    return false;
}

bool fetchURL(const std::wstring& url, const BodySink& sink, int64_t* bytes, int deadlineMillis) {
    if (bytes != nullptr) *bytes = 0;
    if (url.compare(0, 7, L"http://") != 0) return false;
    std::string host;
    std::string head;
    int port = 80;
    if (!getRequestFor(url, host, port, head)) return false;
    // Started here, it is the outer one for streamOverTcp, so deadlineMillis governs the transfer
    // unless the caller already runs a deadline.
    ExchangeDeadline deadline(deadlineMillis);
    int status = 0;
    int64_t length = 0;
    // Counts the bytes on their way to the sink, since nothing is collected here.
    const BodySink count = [&](const char* piece, size_t size) {
        length += static_cast<int64_t>(size);
        return sink(piece, size);
    };
    // The sink may already have received part of the body when this fails, so the caller must
    // discard what it took; *bytes stays 0 then.
    if (!streamHttpMessage("GET", host.c_str(), port, head.data(), static_cast<int>(head.size()), nullptr, 0, status,
                           count, 0, true))
        return false;
    if (bytes != nullptr) *bytes = length;
    // An empty body counts as failure even with status 200.
    return status == 200 && length > 0;
}

bool getURLContents(std::wstring url, std::string& outText) {
    unsigned char* bytes = nullptr;
    int length = 0;
    if (!getBinaryURLContents(std::move(url), bytes, length)) return false;
    // Takes ownership before the copy, so the bytes are freed even if assign throws.
    std::unique_ptr<unsigned char[]> body(bytes);
    outText.assign(reinterpret_cast<const char*>(body.get()), static_cast<size_t>(length));
    return true;
}

std::string sendToServer(std::string host, int port, std::string text) {
    std::string reply;
    // The text goes out as given, straight to the host: proxy settings are not consulted. The body
    // comes back whatever the status is, and empty text covers both a failure and an empty body.
    if (!exchangeOverTcp(host, port, text, defaultTimeoutMillis, reply)) return {};
    HttpReply parsed = parseHttpReply(reply.data(), reply.size(), true);
    if (!parsed.complete) return {};
    return parsed.body;
}

std::string getHttpHeader(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    // Leaves out the line end of the last header as well; a reply without a blank line is returned
    // whole.
    return end == std::string::npos ? reply : reply.substr(0, end);
}

int getResponseCode(const std::string& reply) {
    size_t first = reply.find(' ');
    // A second blank must follow the code: "HTTP/1.1 200 OK" gives 200, while a bare "HTTP/1.1
    // 200" gives 0.
    if (first == std::string::npos || reply.find(' ', first + 1) == std::string::npos) return 0;
    long code = readDecimal(reply.data(), reply.size(), first + 1);
    return code < 0 ? 0 : static_cast<int>(code);
}
