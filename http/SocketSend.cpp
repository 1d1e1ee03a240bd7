#include "http/SocketSend.h"

#include "foundation/Socket.h"

bool sendBytes(int socket, const void* bytes, size_t length) noexcept {
    return sendAll(socket, bytes, length);
}

bool sendText(int socket, const std::string& text) noexcept {
    return sendBytes(socket, text.data(), text.size());
}
