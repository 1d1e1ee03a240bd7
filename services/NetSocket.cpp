/*
 * Turns host names into IPv4 addresses and wraps a socket descriptor in a movable object. InetAddr
 * leaves the lookup to resolveIPv4 and keeps the result ready for the system calls. Socket works
 * through descriptor, while owner decides who closes it, so the two have to change together. A
 * client calls Create first, then sets its time-outs and connects.
 */
#include "services/NetSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <utility>

bool resolveIPv4(const char* host, in_addr& result, std::string* why) {
    result.s_addr = 0;
    if (host == nullptr || *host == '\0') {
        if (why != nullptr) *why = "no host name";
        return false;
    }
    // A dotted address needs no lookup, so the resolver is not asked.
    if (inet_pton(AF_INET, host, &result) == 1) return true;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host, nullptr, &hints, &found); failed != 0 || found == nullptr) {
        // EAI_SYSTEM means that the real reason is in errno; the other codes have their own texts.
        // Success with an empty list has neither.
        if (why != nullptr) *why = failed == EAI_SYSTEM ? std::strerror(errno) : failed != 0 ? gai_strerror(failed) : "no address";
        return false;
    }
    bool ok = false;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            // Copied out by value, because freeaddrinfo releases the entry.
            result = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    if (!ok && why != nullptr) *why = "no IPv4 address";
    return ok;
}

InetAddr::InetAddr(int port) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // Ports go in as 0 to 65535; the cast keeps only the low 16 bits.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
}

// The outcome of the lookup is dropped and a failed name leaves 0.0.0.0. Use Resolve where the
// difference matters.
InetAddr::InetAddr(const char* host, int port) : InetAddr(port) {
    Resolve(host, port);
}

// The port is stored even when the name fails.
bool InetAddr::Resolve(const char* host, int port, std::string* why) {
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    return resolveIPv4(host, address.sin_addr, why);
}

InetAddr& InetAddr::operator=(const char* host) {
    Resolve(host, 0);
    return *this;
}

Socket::Socket(Socket&& other) noexcept : owner(std::move(other.owner)), descriptor(other.descriptor) {
    // A plain int is not emptied by a move; left as it was, the source would still act on a
    // descriptor that now belongs to this socket.
    other.descriptor = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Moving a socket onto itself would otherwise end with descriptor -1.
    if (this != &other) {
        owner = std::move(other.owner);
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

bool Socket::Create() {
    owner = SystemSocket::open(SOCK_STREAM);
    descriptor = owner.get();
    return owner.valid();
}

void Socket::Close() {
    // A descriptor it does not own is closed all the same when asked.
    if (!owner.valid() && descriptor >= 0) owner = SystemSocket(descriptor);
    owner.close();
    descriptor = -1;
}

bool Socket::Bind(const InetAddr& address) { return bindSocket(descriptor, address.get(), address.size()); }

bool Socket::Listen() { return listenOnSocket(descriptor, 5); }

Socket Socket::Accept(InetAddr& address) {
    sockaddr_in peer{};
    Socket accepted(acceptOn(descriptor, &peer));
    std::memcpy(address.get(), &peer, sizeof peer);
    return accepted;
}

// All or nothing in the result: if 40 of 100 bytes went out, it returns -1 and moved gets 40. A
// length of 0 or less sends nothing and is returned as given.
int Socket::Send(const void* bytes, int length, int* moved) {
    size_t done = 0;
    const bool whole = length <= 0 || sendAll(descriptor, bytes, static_cast<size_t>(length), &done);
    if (moved != nullptr) *moved = static_cast<int>(done);
    return whole ? length : -1;
}

// Hands on receiveAll's own result, so a caller must compare it with length rather than test for
// -1 alone.
int Socket::Receive(void* buffer, int length, int* moved) {
    size_t done = 0;
    const ssize_t result = length <= 0 ? length : receiveAll(descriptor, buffer, static_cast<size_t>(length), &done);
    if (moved != nullptr) *moved = static_cast<int>(done);
    return static_cast<int>(result);
}

bool Socket::SetOpt(int option, const void* value, socklen_t length) {
    return setSocketOption(descriptor, SOL_SOCKET, option, value, length);
}

bool Socket::GetOpt(int option, void* value, socklen_t* length) {
    return getSocketOption(descriptor, SOL_SOCKET, option, value, length);
}

bool Socket::SetTimeouts(int milliseconds) {
    return setSocketTimeouts(descriptor, milliseconds);
}

bool Socket::Connect(const InetAddr& address) {
    return connectWithTimeout(descriptor, address.get(), static_cast<int>(address.size()), 0) == 0;
}

int connectWithTimeout(int descriptor, const sockaddr* address, int length, long timeout) {
    (void)timeout;
    return connectSocket(descriptor, address, static_cast<socklen_t>(length)) ? 0 : -1;
}
