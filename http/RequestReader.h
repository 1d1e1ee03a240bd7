// Reading one HTTP request from a connection: the head up to the blank line
// that ends it, however the bytes arrive, and for a POST the body its
// Content-Length announces. Both are capped so a client cannot make a
// connection thread buffer without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t maxRequestHeadBytes = 64 * 1024;
inline constexpr int64_t maxRequestBodyBytes = 4 * 1024 * 1024;

enum class RequestRead {
    Complete,  // request holds one request (cut short when the peer closed early)
    Closed,    // the peer closed before sending anything
    Failed,    // receive error or time-out
    NoLength,  // a POST whose body has no length: no Content-Length, and not chunked
    Refused,   // head over the cap or holding a NUL byte, a negative, malformed or oversized Content-Length,
               // a POST framed other than by one Content-Length or one Transfer-Encoding of chunked alone,
               // or a chunked body that is malformed, cut short or oversized
};

struct HttpRequest {
    std::string raw;        // head and body as read
    size_t headLength = 0;  // bytes up to and including the blank line
    bool post = false;      // the request starts with "POST"
};

// pending holds bytes already read from the connection; whatever follows
// this request is left in it for the next one on a kept connection. A POST
// body sent in chunks is read whole and handed on as if it had come with its
// length: request.raw then carries a Content-Length header instead of the
// Transfer-Encoding one, and the body without its chunk framing. A
// positive headDeadlineMillis bounds the time the whole head may take to
// arrive, however the client spreads its bytes (Failed once it is past).
RequestRead readRequest(int socket, std::string& pending, HttpRequest& request, int headDeadlineMillis = 0);

// The position just after the first blank line ("\n\n" or "\n\r\n") found by a
// scan starting at from; npos when there is none yet.
size_t findHeadEnd(const std::string& text, size_t from);

// The value of the first header `name` (any letter case) of a request head,
// blanks trimmed; false when there is none.
bool findHeader(const std::string& head, const char* name, std::string& value);
// True when the head holds a header whose name begins with prefix (any
// letter case).
bool hasHeaderStartingWith(const std::string& head, const char* prefix);

enum class ContentLength { Missing, Invalid, Valid };
// The first Content-Length header of a head (name in any letter case). A
// value that is negative, not all digits or beyond int64 is Invalid.
ContentLength getContentLength(const std::string& head, int64_t& length);
