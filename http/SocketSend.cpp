/*
 * Routes a service's reply through the ReplyOnConnection of the current thread: sendBytes hands it
 * the bytes for its own socket until take has seen the whole head, possibly over several sends.
 * take then settles the Connection header and sends the head with any body bytes already held;
 * later bytes go straight to sendAll. The object must therefore exist before the first send and
 * end on the same thread.
 */
#include "http/SocketSend.h"

#include <algorithm>
#include <cstring>

#include "foundation/Socket.h"
#include "http/RequestReader.h"

namespace {

// Null while no reply is tracked. Objects nest by saving the previous one in outer, so they must
// end in reverse order.
thread_local ReplyOnConnection* currentReply = nullptr;

// A reply head: its status line starts so. Anything else goes out untouched.
constexpr const char* statusStart = "HTTP/";
constexpr size_t statusStartLength = 5;

// The request's own version, from the end of its request line.
bool keepsConnectionsByDefault(const std::string& request) {
    size_t lineEnd = request.find_first_of("\r\n");
    std::string line = request.substr(0, lineEnd);
    // For "GET /a HTTP/1.1" the text after the last space is "HTTP/1.1", which keeps connections;
    // a line without a space does not.
    size_t version = line.rfind(' ');
    if (version == std::string::npos) return false;
    // HTTP/1.0 (and older) clients close unless they asked otherwise.
    std::string text = line.substr(version + 1);
    return text.compare(0, statusStartLength, statusStart) == 0 && text != "HTTP/1.0" && text != "HTTP/0.9";
}

bool namesClose(const std::string& connection) {
    return strcasestr(connection.c_str(), "close") != nullptr;
}

}  // namespace

bool sendBytes(int socket, const void* bytes, size_t length) noexcept {
    if (currentReply != nullptr && currentReply->connection == socket) {
        if (!currentReply->headDone) return currentReply->take(static_cast<const char*>(bytes), length);
        if (currentReply->bodyOmitted) return false;
    }
    return sendAll(socket, bytes, length);
}

bool sendText(int socket, const std::string& text) noexcept {
    return sendBytes(socket, text.data(), text.size());
}

bool sayConnectionCloses(std::string& head) {
    std::string value;
    if (findHeader(head, "Connection", value)) return namesClose(value);
    // In "HTTP/1.1 200 OK\r\n" the newline is at 16, so the header goes in at 17.
    size_t lineEnd = head.find('\n');
    head.insert(lineEnd == std::string::npos ? head.size() : lineEnd + 1, "Connection: close\r\n");
    return true;
}

ReplyOnConnection::ReplyOnConnection(int socket, const std::string& request)
    : connection(socket), keepsByDefault(keepsConnectionsByDefault(request)), outer(currentReply) {
    currentReply = this;
}

ReplyOnConnection::~ReplyOnConnection() {
    currentReply = outer;
    if (!held.empty()) sendAll(connection, held.data(), held.size());
}

bool ReplyOnConnection::take(const char* bytes, size_t length) noexcept {
    try {
        held.append(bytes, length);
        // Compares only what has arrived: "HT" may still become a head and waits, "HTM" cannot and
        // goes out at once.
        const size_t seen = std::min(held.size(), statusStartLength);
        if (held.compare(0, seen, statusStart, seen) != 0) {
            headDone = true;  // no HTTP reply head: not ours to change
        } else {
            size_t end = findHeadEnd(held, 0);
            if (end == std::string::npos) return true;  // held back until the head is whole
            headDone = true;
            const bool httpOneOne = held.compare(0, 9, "HTTP/1.1 ") == 0;
            std::string head = held.substr(0, end);
            std::string value;
            if (keepsByDefault || httpOneOne)
                saidClose = sayConnectionCloses(head);
            else
                saidClose = !findHeader(head, "Connection", value) || namesClose(value);
            held.replace(0, end, head);
            // Drops body bytes that arrived together with the end of the head.
            if (bodyOmitted) held.resize(head.size());
        }
        // Empties held before sending, so the destructor does not send these bytes again.
        std::string out;
        out.swap(held);
        return sendAll(connection, out.data(), out.size());
    } catch (...) {
        // Out of memory: the reply cannot go out whole.
        headDone = true;
        held.clear();
        return false;
    }
}
