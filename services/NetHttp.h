// The engine's HTTP client: one HTTP/1.x exchange per connection, the proxy
// settings every outgoing exchange honours, and the connection log.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Proxy settings. Write them through setProxy and setProxyAuth, which keep
// the texts consistent for exchanges running on other threads.
extern QW_EXPORT std::atomic<bool> useProxy;        // a proxy is configured
extern QW_EXPORT std::wstring proxyHost;            // empty: none
extern QW_EXPORT std::atomic<int> proxyPort;        // 80 at start
extern QW_EXPORT std::atomic<bool> realProxy;       // the proxy is not the lookup service's own host
extern QW_EXPORT std::atomic<bool> authorizeProxy;  // send Basic proxy credentials (to the proxy only)
extern QW_EXPORT std::wstring proxyUser;
extern QW_EXPORT std::wstring proxyPass;

// Every exchange, and every lookup-service message, is written to
// "connection.txt" in the home folder (credentials masked).
extern QW_EXPORT std::atomic<bool> logConnection;

// Replies larger than this are dropped as failures rather than buffered.
extern std::atomic<int64_t> maxHttpReplyBytes;

// The longest one whole exchange may take, from connecting to the last byte
// of the reply, in milliseconds (20000). A lookup-service message counts its
// wait for the exchange under way, and its roll-over, in the same time.
extern QW_EXPORT std::atomic<int> exchangeDeadlineMillis;
inline constexpr int defaultExchangeDeadlineMillis = 20000;

// The deadline of the exchange running on this thread: the first one made
// starts the clock, ones made inside it (a roll-over, a request inside a
// message) share it.
class ExchangeDeadline {
public:
    // millis: the length of a deadline this one starts; negative for the setting.
    explicit ExchangeDeadline(int millis = -1);
    ~ExchangeDeadline();
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

    // Milliseconds left on this thread's deadline (0 once it passed); the
    // whole setting when none runs.
    static int remainingMillis();
    // The smaller of a wait and what is left.
    static int within(int millis);

private:
    bool outermost;
};

// With a host: proxy on, realProxy when the host differs from the lookup
// service's built-in host. Null: proxy off (host and port are kept).
QW_EXPORT void setProxy(const wchar_t* host, int port);
// With a user: Basic credentials for the proxy. Null: none.
QW_EXPORT void setProxyAuth(const wchar_t* user, const wchar_t* password);

// A consistent copy of the proxy settings, texts in UTF-8.
struct ProxySettings {
    bool useProxy = false;
    bool realProxy = false;
    std::string host;
    int port = 80;
    bool authorize = false;
    std::string user;
    std::string password;
};
ProxySettings currentProxySettings();

// The proxy settings exactly as they stand, to be put back after a trial.
struct SavedProxy {
    bool useProxy = false;
    bool realProxy = false;
    std::wstring host;
    int port = 80;
};
SavedProxy saveProxy();
void restoreProxy(const SavedProxy& saved);

// The "Proxy-Authorization: Basic ..." line with its CR LF, for the given settings.
std::string proxyAuthorizationLine(const ProxySettings& proxy);

// Asked now and then whether the caller gave up; may be empty.
using CancelTest = std::function<bool()>;

// One exchange: the request line is the method, a blank and head (target,
// protocol and header lines, each ending in CR LF, without the closing empty
// line); an empty line and body (bodyLength bytes, NUL bytes included)
// follow. Through a real proxy the target becomes absolute. cancel is accepted
// and not consulted. timeout: ms, 0 = 30000, negative = none. Answers the new[] body (null when there is none
// or the exchange failed) with its length in outLength; outStatus receives the
// status once a complete reply was read.
unsigned char* sendHttpMessage(const char* method, const char* host, int port,
                               const char* head, int headLength,
                               const char* body, int bodyLength,
                               int& outLength, int& outStatus,
                               const CancelTest& cancel = {}, int timeout = 0);

// A reply body; null when there is none or the exchange failed.
using HttpBody = std::unique_ptr<unsigned char[]>;

// The same exchange over TLS (TlsClient): the certificate and host name are
// verified, and a proxy only tunnels. head as above; body may hold NUL bytes.
HttpBody sendSecureHttpMessage(const char* method, const char* host, int port, const std::string& head,
                                     const std::string& body, int& outLength, int& outStatus, int timeout = 0);

// GET of an "http://host[:port]/path" URL. True only for status 200 and a
// non-empty body, which is a new[] array the caller deletes; otherwise false,
// null and 0, a URL not starting with "http://" too.
QW_EXPORT bool getBinaryURLContents(std::wstring url, unsigned char*& outBytes, int& outLength,
                          const CancelTest& cancel = {});
// The same, the body as text.
QW_EXPORT bool getURLContents(std::wstring url, std::string& outText);

// Takes each piece of a reply body as it arrives; false refuses the rest
// (the exchange then fails).
using BodySink = std::function<bool(const char* bytes, size_t length)>;

// GET of an "http://" URL with the body handed to sink piece by piece, so
// nothing of it is held here whatever its size. True only for status 200, a
// body that came whole (by its length, chunks or the peer's close) and is
// not empty; bytes, when given, receives the body's length. deadlineMillis:
// the whole fetch's time, negative for exchangeDeadlineMillis.
bool fetchURL(const std::wstring& url, const BodySink& sink, int64_t* bytes = nullptr, int deadlineMillis = -1);
// Downloads stream for as long as this (ms, 1800000): a large file on a slow
// line takes longer than one exchange may. A stop still ends them at once.
extern QW_EXPORT std::atomic<int> downloadDeadlineMillis;
inline constexpr int defaultDownloadDeadlineMillis = 1800000;

// Sends text unchanged over a new connection; the reply's body as text
// (leading white space dropped), or empty on any failure.
std::string sendToServer(std::string host, int port, std::string text);

// The text before the first empty line, or all of it.
std::string getHttpHeader(const std::string& reply);
// The number after the first blank; 0 when the reply has fewer than two blanks.
int getResponseCode(const std::string& reply);

// Appends the text and a line feed to the connection log; credentials in
// Authorization headers are masked. Skipped when it cannot be written.
void connectionLog(const std::string& text);
// The full path of the connection log, empty while no home folder is set.
std::wstring connectionLogPath();
// The text with the values of Authorization and Proxy-Authorization headers
// replaced by asterisks.
std::string maskCredentials(const std::string& text);

// A reply split into status and body.
struct HttpReply {
    int status = 500;
    bool complete = true;  // false: the body ended before its framing said
    std::string body;
};
// Status: 500 unless the reply starts with "HTTP/1." and a digit follows the
// first blank. Body: after the first empty line, de-chunked under
// "Transfer-Encoding: chunked"; a body shorter than its Content-Length, or a
// chunked body without its last chunk, is not complete. Without an empty
// line the body is the whole reply (textVariant) or empty. textVariant also
// drops white space at the start of a found body.
HttpReply parseHttpReply(const char* reply, size_t length, bool textVariant);

// One connected TCP exchange shared by the HTTP client and the lookup-service
// gateway: resolves, connects with time-outs (ms per wait; negative = none),
// sends all of request and reads until the peer closes, at most
// maxHttpReplyBytes. The whole exchange ends by this thread's deadline
// (ExchangeDeadline), and a stop may cancel it. Logs the request and reply
// when logConnection is set. False with the reason logged ("gethostbyname
// failed: ...", "Error (2): ...", "Error (3): ...", each naming the host, the
// port, the destination a proxy was asked for and why) when no connection
// was made, and false when the reply was too large or did not end by the
// peer's close (a time-out, the deadline, a cancel or an error cut it
// short). Repeats of one failure are counted in the log (FailureLog.h).
bool exchangeOverTcp(const std::string& host, int port, const std::string& request,
                     int timeoutMillis, std::string& reply);

// What a streaming receiver does after a piece: read on, stop because the
// reply is whole, or give up.
enum class ReplyProgress { more, whole, refused };
// The same exchange with every received piece handed to take as it comes.
// True when take said whole or the peer closed after the request.
bool streamOverTcp(const std::string& host, int port, const std::string& request, int timeoutMillis,
                   const std::function<ReplyProgress(const char* bytes, size_t length)>& take);

// An HTTP reply read as it arrives: the head is kept, the body goes to the
// sink, de-chunked; the framing (Content-Length, chunks) says when it is whole.
class HttpReplyReader {
public:
    explicit HttpReplyReader(BodySink sink) : sink(std::move(sink)) {}
    ReplyProgress take(const char* bytes, size_t length);
    // After the peer closed: the reply came whole (a body without framing
    // ends at the close; a head without its end gives no body).
    bool wholeAtClose() const;
    bool headRead() const { return headDone; }
    // As parseHttpReply reads it; 500 until a usable status line came.
    int status() const;
    const std::string& head() const { return headText; }
    int64_t bodyBytes() const { return delivered; }

private:
    enum class Framing { none, length, chunked };
    enum class ChunkStep { size, data, dataEnd, done };
    ReplyProgress takeHead(const char* bytes, size_t length);
    ReplyProgress takeBody(const char* bytes, size_t length);
    bool deliver(const char* bytes, size_t length);

    BodySink sink;
    std::string headText;
    bool headDone = false;
    int statusCode = 500;
    Framing framing = Framing::none;
    int64_t expected = 0;      // Framing::length
    int64_t delivered = 0;
    ChunkStep step = ChunkStep::size;
    std::string chunkLine;     // the size line, or the CR LF after a chunk
    uint64_t chunkLeft = 0;
    bool broken = false;
};
