#include "services/NetSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

bool resolveIPv4(const char* host, in_addr& result) {
    result.s_addr = 0;
    if (host == nullptr || *host == '\0') return false;
    if (inet_pton(AF_INET, host, &result) == 1) return true;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool ok = false;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            result = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

InetAddr::InetAddr(int port) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
}

InetAddr::InetAddr(const char* host, int port) : InetAddr(port) {
    Resolve(host, port);
}

bool InetAddr::Resolve(const char* host, int port) {
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    return resolveIPv4(host, address.sin_addr);
}

InetAddr& InetAddr::operator=(const char* host) {
    Resolve(host, 0);
    return *this;
}

Socket::~Socket() {
    if (owned && descriptor >= 0) Close();
}

bool Socket::Create() {
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    owned = descriptor >= 0;
    return owned;
}

void Socket::Close() {
    if (descriptor >= 0) {
        ::shutdown(descriptor, SHUT_RDWR);
        ::close(descriptor);
    }
    descriptor = -1;
}

bool Socket::Bind(const InetAddr& address) {
    return ::bind(descriptor, address.get(), address.size()) == 0;
}

bool Socket::Listen() {
    return ::listen(descriptor, 5) == 0;
}

Socket Socket::Accept(InetAddr& address) {
    socklen_t length = address.size();
    int accepted;
    do {
        accepted = ::accept(descriptor, address.get(), &length);
    } while (accepted < 0 && errno == EINTR);
    return Socket(accepted);
}

int Socket::Send(const void* bytes, int length, int* moved) {
    const char* next = static_cast<const char*>(bytes);
    int done = 0;
    int result = length;
    while (done < length) {
        // A peer that went away must fail the call, not raise SIGPIPE.
        ssize_t sent = ::send(descriptor, next + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            result = static_cast<int>(sent);
            break;
        }
        done += static_cast<int>(sent);
    }
    if (moved != nullptr) *moved = done;
    return result;
}

int Socket::Receive(void* buffer, int length, int* moved) {
    char* next = static_cast<char*>(buffer);
    int done = 0;
    int result = length;
    while (done < length) {
        ssize_t got = ::recv(descriptor, next + done, static_cast<size_t>(length - done), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            result = static_cast<int>(got);
            break;
        }
        done += static_cast<int>(got);
    }
    if (moved != nullptr) *moved = done;
    return result;
}

bool Socket::SetOpt(int option, const void* value, socklen_t length) {
    return ::setsockopt(descriptor, SOL_SOCKET, option, value, length) == 0;
}

bool Socket::GetOpt(int option, void* value, socklen_t* length) {
    return ::getsockopt(descriptor, SOL_SOCKET, option, value, length) == 0;
}

bool Socket::SetTimeouts(int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    bool receive = SetOpt(SO_RCVTIMEO, &limit, sizeof limit);
    bool send = SetOpt(SO_SNDTIMEO, &limit, sizeof limit);
    return receive && send;
}

bool Socket::Connect(const InetAddr& address) {
    return connectWithTimeout(descriptor, address.get(), static_cast<int>(address.size()), 0) == 0;
}

int connectWithTimeout(int descriptor, const sockaddr* address, int length, long timeout) {
    (void)timeout;
    int result = ::connect(descriptor, address, static_cast<socklen_t>(length));
    if (result == 0 || errno != EINTR) return result;

    // An interrupted connect goes on in the background; wait for its outcome.
    pollfd entry{descriptor, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}
