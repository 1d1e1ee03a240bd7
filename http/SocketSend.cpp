#include "http/SocketSend.h"

#include <cerrno>
#include <sys/socket.h>

bool sendBytes(int socket, const void* bytes, size_t length) noexcept {
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t sent = send(socket, next, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendText(int socket, const std::string& text) noexcept {
    return sendBytes(socket, text.data(), text.size());
}
