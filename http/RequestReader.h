// Reading one HTTP request from a connection: the head up to the blank line
// that ends it, however the bytes arrive, and the body its method takes, as
// its Content-Length or chunks frame it. Both are capped and must arrive
// within deadlines, so a client cannot make a connection thread buffer or
// wait without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t maxRequestHeadBytes = 64 * 1024;
inline constexpr int64_t maxRequestBodyBytes = 4 * 1024 * 1024;

enum class RequestRead {
    Complete,  // request holds one request, whole; a head without its blank line when the peer closed early
    Closed,    // the peer closed before sending anything
    Failed,    // receive error, time-out or deadline passed
    NoLength,  // a POST whose body has no length: no Content-Length, and not chunked
    Refused,   // the request cannot be taken; request.refusal and request.reason say why
};

struct HttpRequest {
    std::string raw;        // head and body as read
    size_t headLength = 0;  // bytes up to and including the blank line
    bool post = false;      // the method is POST, the one method whose body is read
    // Refused: the status to answer with ("413 Content Too Large") and why,
    // as one line for the client.
    const char* refusal = nullptr;
    std::string reason;
};

// pending holds bytes already read from the connection; whatever follows
// this request is left in it for the next one on a kept connection. Only a
// POST carries a body; any other method announcing one is refused, so its
// body is never read as a further request. A POST body sent in chunks is
// read whole and handed on as if it had come with its length: request.raw
// then carries a Content-Length header instead of the Transfer-Encoding
// one, and the body without its chunk framing. A positive
// headDeadlineMillis bounds the time the whole head may take to arrive, a
// positive bodyDeadlineMillis the time the body may take after it, however
// the client spreads its bytes (Failed once one is past). A body that ends
// before its length, or a POST whose head ends before its blank line, is
// Refused: part of a request is never handed on as the request.
RequestRead readRequest(int socket, std::string& pending, HttpRequest& request, int headDeadlineMillis = 0,
                        int bodyDeadlineMillis = 0);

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
