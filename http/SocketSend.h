// Writing replies to a connection. A peer that has hung up must never end the
// process, so every send goes out with MSG_NOSIGNAL; failures are reported to
// the caller, which normally ignores them.
#pragma once

#include <cstddef>
#include <string>

// Sends all bytes, retrying short and interrupted sends; false once a send fails.
bool sendBytes(int socket, const void* bytes, size_t length) noexcept;
bool sendText(int socket, const std::string& text) noexcept;
