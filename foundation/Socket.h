// The engine's sockets: an owned descriptor that closes as it goes, and the
// transfers that every side of the network needs (whole sends that never
// raise SIGPIPE, receives that wait at most a given time).
#pragma once

#include <cstddef>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "foundation/FileHandles.h"

// An IPv4 socket, move-only. A failed operation leaves errno as the system
// set it.
class SystemSocket {
public:
    SystemSocket() noexcept = default;
    // Takes ownership of an open socket descriptor.
    explicit SystemSocket(int fd) noexcept : fd_(fd) {}
    // Every way a socket is closed lets the exchanges in flight know first
    // (releaseExchangeSocket), before the number can be given out again.
    ~SystemSocket();
    SystemSocket(SystemSocket&&) noexcept = default;
    SystemSocket& operator=(SystemSocket&& other) noexcept;

    // A new IPv4 socket of the type (SOCK_STREAM, SOCK_DGRAM), closed on exec;
    // invalid when none could be made.
    static SystemSocket open(int type);
    // A TCP socket bound to the address (address reuse on, so a restart does
    // not wait out TIME_WAIT) and listening; invalid on failure.
    static SystemSocket listenOn(const sockaddr_in& address, int backlog);
    // A TCP socket connected to the address; invalid on failure.
    static SystemSocket connectTo(const sockaddr_in& address);
    // Two local stream sockets connected to each other; false, both
    // invalid, when none could be made.
    static bool pair(SystemSocket& one, SystemSocket& other);

    bool bind(const sockaddr_in& address) const;
    // Connects; an interrupted connect is waited out.
    bool connect(const sockaddr* address, socklen_t length) const;
    // The next connection, retried when interrupted; invalid on failure.
    SystemSocket accept(sockaddr_in* peer = nullptr) const;
    // The address the socket is bound to.
    bool localAddress(sockaddr_in& address) const;
    bool setOption(int level, int option, const void* value, socklen_t length) const;
    bool setOption(int level, int option, int value) const;
    // Receive and send time-outs; 0 for none.
    bool setTimeouts(int milliseconds) const;
    // Joins a multicast group on the interface with that address.
    bool joinGroup(in_addr group, in_addr interfaceAddress) const;

    bool sendAll(const void* bytes, size_t length) const;
    // See receiveWithin.
    ssize_t receive(void* into, size_t length, int timeoutMillis = -1) const;
    // One datagram, whole or not at all; a failure is not retried.
    bool sendTo(const void* bytes, size_t length, const sockaddr_in& to) const;
    // One datagram, retried when interrupted: its size or -1. from gets the
    // sender; local, when given, the address it was sent to (this host's
    // address on the interface it came in on; 0 unless IP_PKTINFO is on).
    ssize_t receiveFrom(void* into, size_t length, sockaddr_in& from, in_addr* local = nullptr) const;
    // See refuseWith.
    void refuseWith(const void* reply, size_t length) const;

    int get() const noexcept { return fd_.get(); }
    bool valid() const noexcept { return fd_.valid(); }
    int release() noexcept { return fd_.release(); }
    // Shuts both directions down and closes.
    void close() noexcept;

private:
    FileDescriptor fd_;
};

// For descriptors that are handed between threads as numbers, or held by
// callers that keep them as numbers.
// Connects; an interrupted connect is waited out.
bool connectSocket(int socket, const sockaddr* address, socklen_t length);
// The next connection's descriptor (closed on exec), retried when
// interrupted; -1 on failure.
int acceptOn(int listener, sockaddr_in* peer);
bool bindSocket(int socket, const sockaddr* address, socklen_t length);
bool listenOnSocket(int socket, int backlog);
// The address and port this side of a connection has; false when it cannot be told.
bool socketLocalAddress(int socket, sockaddr_in& address);
bool setSocketOption(int socket, int level, int option, const void* value, socklen_t length);
bool getSocketOption(int socket, int level, int option, void* value, socklen_t* length);
// Receive and send time-outs; 0 for none.
bool setSocketTimeouts(int socket, int milliseconds);
// Ends one or both directions (SHUT_RD, SHUT_WR, SHUT_RDWR) without closing:
// a thread blocked on the socket returns at once.
bool shutdownSocket(int socket, int how);
// Whether the peer has closed its side (or reset the connection), seen
// without reading or waiting.
bool peerHasClosed(int socket);
// The receive time-out alone; 0 for none.
bool setSocketReceiveTimeout(int socket, int milliseconds);
// A last answer that never waits: reads what the peer already sent (bytes
// left unread would turn the close into a reset that may discard the
// reply), sends what fits of the reply and shuts the sending side. The
// caller closes.
void refuseWith(int socket, const void* reply, size_t length);
// A last answer that lets the peer read it: shuts the sending side, then
// reads and drops what the peer still sends (the rest of a request too
// large to take) until it closes, stays silent for quietMillis or
// mostMillis have passed. Closing with bytes unread would reset the
// connection, and the peer could lose the answer. The caller sends the
// answer first and closes afterwards.
void drainBeforeClose(int socket, int quietMillis, int mostMillis);
// Sends every byte, going on after short and interrupted sends; a peer that
// went away fails the call instead of raising SIGPIPE. sent, when given,
// receives the bytes sent, also on failure.
bool sendAll(int socket, const void* bytes, size_t length, size_t* sent = nullptr);
// Receives exactly length bytes: length, 0 when the peer closed first, -1 on
// an error or time-out; received, when given, gets the bytes that came.
ssize_t receiveAll(int socket, void* into, size_t length, size_t* received = nullptr);
// One receive of at most length bytes: the count, 0 when the peer closed, -1
// on an error or when nothing came within timeoutMillis (errno ETIMEDOUT; a
// negative time-out waits as long as the socket's own time-out allows).
ssize_t receiveWithin(int socket, void* into, size_t length, int timeoutMillis = -1);
// How many connections wait to be accepted on a listening TCP socket; 0 when
// it cannot be told.
size_t acceptQueueLength(int listener);
// Bytes that have arrived on a stream socket and are not read yet; 0 when
// it cannot be told.
size_t unreadBytes(int socket);
// One receive of what has already arrived, never waiting: the count, 0 when
// the peer closed, -1 on an error (errno EAGAIN when nothing has come yet).
ssize_t receiveArrived(int socket, void* into, size_t length);
// Waits until the socket can be read (bytes, a close or an error) for at most
// timeoutMillis; false when the time ran out first.
bool waitReadable(int socket, int timeoutMillis);
