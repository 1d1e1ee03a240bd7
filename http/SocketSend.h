// Writing replies to a connection. A peer that has hung up must never end the
// process, so every send goes out with MSG_NOSIGNAL; failures are reported to
// the caller, which normally ignores them.
#pragma once

#include <cstddef>
#include <string>

// Sends all bytes, retrying short and interrupted sends; false once a send fails.
bool sendBytes(int socket, const void* bytes, size_t length) noexcept;
bool sendText(int socket, const std::string& text) noexcept;

// The reply to one request, while the listener serves it on this thread.
// Every service writes its replies itself, so their heads are seen here, on
// their way out: a client that keeps connections open by default (HTTP/1.1)
// would send its next request on a connection the server closes, so a head
// that does not say what becomes of the connection says "Connection: close",
// and the listener then closes it. Heads that say so already, and replies to
// HTTP/1.0 requests, go out as they are.
class ReplyOnConnection {
public:
    ReplyOnConnection(int socket, const std::string& request);
    // Sends what is still held back: a head that never ended.
    ~ReplyOnConnection();
    ReplyOnConnection(const ReplyOnConnection&) = delete;
    ReplyOnConnection& operator=(const ReplyOnConnection&) = delete;

    // The reply said the connection closes after it.
    bool closes() const { return saidClose; }
    // Answers a HEAD request: the head goes out, the body does not, and
    // sends of it fail so that whoever writes it stops.
    void omitBody() { bodyOmitted = true; }

private:
    friend bool sendBytes(int socket, const void* bytes, size_t length) noexcept;
    // Takes bytes of the reply; false once a send failed.
    bool take(const char* bytes, size_t length) noexcept;

    int connection;
    bool keepsByDefault;
    bool headDone = false;
    bool saidClose = false;
    bool bodyOmitted = false;
    std::string held;  // the head so far
    ReplyOnConnection* outer;
};

// The head with "Connection: close" after its status line when it names no
// Connection; whether the head (as it goes out) says the connection closes.
bool sayConnectionCloses(std::string& head);
