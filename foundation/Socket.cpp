/*
 * Wraps IPv4 sockets and local socket pairs in two layers: free functions that work on a plain
 * descriptor number, and SystemSocket, which holds one descriptor and passes most of its work to
 * them. Failures come back as false, a negative count or an invalid socket, with errno left to
 * tell why where the system set it. Blocking calls interrupted by a signal are tried again rather
 * than reported. Before SystemSocket gives up a descriptor it calls releaseExchangeSocket with its
 * number, while that number still belongs to this socket.
 */
#include "foundation/Socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/ExchangeCancel.h"

namespace {

// Splits milliseconds into the two fields the kernel takes: 1500 becomes 1 second and 500000
// microseconds. Zero gives an all-zero value, which the socket timeout options read as no limit at
// all.
timeval timeOf(int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return limit;
}

}  // namespace

SystemSocket SystemSocket::open(int type) {
    return SystemSocket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
}

// Both ends are assigned only after the pair exists, so a failure leaves the caller's two sockets
// as they were.
bool SystemSocket::pair(SystemSocket& one, SystemSocket& other) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    one = SystemSocket(ends[0]);
    other = SystemSocket(ends[1]);
    return true;
}

SystemSocket SystemSocket::listenOn(const sockaddr_in& address, int backlog) {
    SystemSocket listener = open(SOCK_STREAM);
    if (!listener.valid()) return listener;
    const int on = 1;
    // Lets a restarted server bind its port while connections of the earlier run still linger in
    // TIME_WAIT. A refusal of the option is not fatal: bind then decides.
    listener.setOption(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!listener.bind(address) || !listenOnSocket(listener.get(), backlog)) {
        // Closing makes system calls of its own that may overwrite errno, so the cause of the
        // failed bind or listen is carried across it.
        const int error = errno;
        listener.close();
        errno = error;
    }
    return listener;
}

SystemSocket SystemSocket::connectTo(const sockaddr_in& address) {
    SystemSocket socket = open(SOCK_STREAM);
    if (socket.valid() && !socket.connect(reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
        const int error = errno;
        socket.close();
        errno = error;
    }
    return socket;
}

bool SystemSocket::bind(const sockaddr_in& address) const {
    return bindSocket(get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool SystemSocket::connect(const sockaddr* address, socklen_t length) const {
    return connectSocket(get(), address, length);
}

SystemSocket SystemSocket::accept(sockaddr_in* peer) const {
    return SystemSocket(acceptOn(get(), peer));
}

bool SystemSocket::localAddress(sockaddr_in& address) const {
    return socketLocalAddress(get(), address);
}

// False also for a socket of another family, such as an end made by pair, since the bytes would
// then not be an IPv4 address.
bool socketLocalAddress(int socket, sockaddr_in& address) {
    socklen_t length = sizeof address;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.sin_family == AF_INET;
}

bool SystemSocket::setOption(int level, int option, const void* value, socklen_t length) const {
    return setSocketOption(get(), level, option, value, length);
}

bool SystemSocket::setOption(int level, int option, int value) const {
    return setOption(level, option, &value, sizeof value);
}

bool SystemSocket::setTimeouts(int milliseconds) const {
    return setSocketTimeouts(get(), milliseconds);
}

bool SystemSocket::joinGroup(in_addr group, in_addr interfaceAddress) const {
    ip_mreq request{};
    request.imr_multiaddr = group;
    request.imr_interface = interfaceAddress;
    return setOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
}

bool SystemSocket::sendAll(const void* bytes, size_t length) const {
    return ::sendAll(get(), bytes, length);
}

ssize_t SystemSocket::receive(void* into, size_t length, int timeoutMillis) const {
    return receiveWithin(get(), into, length, timeoutMillis);
}

bool SystemSocket::sendTo(const void* bytes, size_t length, const sockaddr_in& to) const {
    const ssize_t sent =
        ::sendto(get(), bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent >= 0 && static_cast<size_t>(sent) == length;
}

// Receives one datagram, its sender and, when local is given, the address it was sent to. That
// address comes from an IP_PKTINFO control message, which the kernel attaches only where the
// option is on; without it local stays 0.0.0.0. A datagram longer than length is cut to fit.
ssize_t SystemSocket::receiveFrom(void* into, size_t length, sockaddr_in& from, in_addr* local) const {
    iovec part{into, length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    ssize_t received;
    do {
        // Set up afresh on each try, because recvmsg writes the actual name and control lengths
        // back into the same structure.
        from = sockaddr_in{};
        message = msghdr{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        received = ::recvmsg(get(), &message, 0);
    } while (received < 0 && errno == EINTR);
    if (local != nullptr) {
        *local = in_addr{};
        if (received >= 0)
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                 header = CMSG_NXTHDR(&message, header))
                if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO)
                    *local = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(header))->ipi_spec_dst;
    }
    return received;
}

void SystemSocket::refuseWith(const void* reply, size_t length) const {
    ::refuseWith(get(), reply, length);
}

// The body runs before fd_ is destroyed, so the release still sees the number this object holds.
SystemSocket::~SystemSocket() { releaseExchangeSocket(get()); }

SystemSocket& SystemSocket::operator=(SystemSocket&& other) noexcept {
    if (this != &other) {
        // The old descriptor is released before fd_ is overwritten; afterwards its number would be
        // lost. The self-assignment test keeps a socket from releasing itself.
        releaseExchangeSocket(get());
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void SystemSocket::close() noexcept {
    if (!valid()) return;
    releaseExchangeSocket(get());
    // Shutdown acts on the connection itself, so it ends even if a duplicate of the descriptor is
    // open elsewhere, which closing alone would not do.
    shutdownSocket(get(), SHUT_RDWR);
    fd_.reset();
}

bool connectSocket(int socket, const sockaddr* address, socklen_t length) {
    if (::connect(socket, address, length) == 0) return true;
    if (errno != EINTR) return false;
    // An interrupted connect goes on in the background; wait for its outcome.
    pollfd entry{socket, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    // Writable only means that the attempt is over. SO_ERROR holds its result, which is moved into
    // errno so the caller sees it as if connect had returned it.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

bool bindSocket(int socket, const sockaddr* address, socklen_t length) {
    return ::bind(socket, address, length) == 0;
}

bool listenOnSocket(int socket, int backlog) { return ::listen(socket, backlog) == 0; }

int acceptOn(int listener, sockaddr_in* peer) {
    sockaddr_in ignored{};
    sockaddr_in* into = peer != nullptr ? peer : &ignored;
    for (;;) {
        // accept4 overwrites the length with the size of the address, so each try starts from the
        // full size.
        socklen_t length = sizeof *into;
        const int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(into), &length, SOCK_CLOEXEC);
        if (accepted >= 0 || errno != EINTR) return accepted;
    }
}

bool setSocketOption(int socket, int level, int option, const void* value, socklen_t length) {
    return ::setsockopt(socket, level, option, value, length) == 0;
}

bool getSocketOption(int socket, int level, int option, void* value, socklen_t* length) {
    return ::getsockopt(socket, level, option, value, length) == 0;
}

bool setSocketTimeouts(int socket, int milliseconds) {
    const timeval limit = timeOf(milliseconds);
    // Both limits are attempted before the results are joined, so a failure of the first does not
    // skip the second.
    const bool receive = setSocketReceiveTimeout(socket, milliseconds);
    const bool send = ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
    return receive && send;
}

bool setSocketReceiveTimeout(int socket, int milliseconds) {
    const timeval limit = timeOf(milliseconds);
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool shutdownSocket(int socket, int how) {
    return ::shutdown(socket, how) == 0;
}

// Asks without waiting. A peer that has only shut its sending side counts as closed too, and bytes
// it sent earlier may still be unread.
bool peerHasClosed(int socket) {
    pollfd watched{socket, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Discards what has arrived before replying: closing a TCP socket with unread input sends a reset,
// which can destroy the reply before the peer reads it. Neither the reads nor the send wait, so
// the reply is a best effort.
void refuseWith(int socket, const void* reply, size_t length) {
    char ignored[1024];
    for (;;) {
        const ssize_t got = ::recv(socket, ignored, sizeof ignored, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;
    }
    (void)::send(socket, reply, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    shutdownSocket(socket, SHUT_WR);
}

// Ends sending, then drops input until the peer closes, stays silent for quietMillis, or
// mostMillis have passed. With 200 and 1000, a peer sending every 150 ms is cut off after about a
// second; with 80 ms left, the wait is 80, not 200.
void drainBeforeClose(int socket, int quietMillis, int mostMillis) {
    shutdownSocket(socket, SHUT_WR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(mostMillis);
    char dropped[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(socket, static_cast<int>(std::min<int64_t>(left.count(), quietMillis))))
            return;
        const ssize_t got = ::recv(socket, dropped, sizeof dropped, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    }
}

// One send may take only part, so the rest is offered again. If 6 of 10 bytes go and the next send
// fails, the answer is false and sent is 6. MSG_NOSIGNAL turns a vanished peer into an error
// instead of a SIGPIPE.
bool sendAll(int socket, const void* bytes, size_t length, size_t* sent) {
    const char* next = static_cast<const char*>(bytes);
    size_t done = 0;
    bool whole = true;
    while (done < length) {
        const ssize_t moved = ::send(socket, next + done, length - done, MSG_NOSIGNAL);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) {
            whole = false;
            break;
        }
        done += static_cast<size_t>(moved);
    }
    if (sent != nullptr) *sent = done;
    return whole;
}

// Returns length when everything came, 0 when the peer ended first and a negative value on error;
// received tells how much arrived. Asked for 8 bytes with 5 sent before the close, it returns 0
// and sets received to 5.
ssize_t receiveAll(int socket, void* into, size_t length, size_t* received) {
    char* next = static_cast<char*>(into);
    size_t done = 0;
    ssize_t result = static_cast<ssize_t>(length);
    while (done < length) {
        const ssize_t got = receiveWithin(socket, next + done, length - done);
        if (got <= 0) {
            result = got;
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (received != nullptr) *received = done;
    return result;
}

ssize_t receiveWithin(int socket, void* into, size_t length, int timeoutMillis) {
    // A negative timeout skips this wait. ETIMEDOUT is set by hand because a poll that runs out
    // leaves errno alone.
    if (timeoutMillis >= 0 && !waitReadable(socket, timeoutMillis)) {
        errno = ETIMEDOUT;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::recv(socket, into, length, 0);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// A failed query also gives 0, so the answer cannot tell an empty queue from an unknown one.
size_t acceptQueueLength(int listener) {
    // For a listening socket the kernel reports its accept queue here.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_unacked;
}

size_t unreadBytes(int socket) {
    int count = 0;
    return ::ioctl(socket, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

// Takes only what is already here: with nothing waiting it returns -1 with EAGAIN, while 0 means
// the peer has ended its sending.
ssize_t receiveArrived(int socket, void* into, size_t length) {
    for (;;) {
        const ssize_t got = ::recv(socket, into, length, MSG_DONTWAIT);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool waitReadable(int socket, int timeoutMillis) {
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMillis);
        if (ready > 0) return true;
        if (ready == 0) return false;
        // The receive that follows reports the error.
        if (errno != EINTR) return true;
    }
}
