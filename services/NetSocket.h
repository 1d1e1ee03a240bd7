// The engine's client side of TCP: an IPv4 address and a thin socket wrapper.
// Everything here blocks on the caller's thread.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "foundation/Socket.h"

// An IPv4 socket address: family AF_INET, port in network byte order.
class InetAddr {
public:
    // 0.0.0.0 at the port.
    explicit InetAddr(int port = 0);
    // See Resolve.
    InetAddr(const char* host, int port);

    // A dotted IPv4 address is taken as it stands; any other name goes to the
    // system resolver and its first IPv4 address is taken. False (address 0)
    // when the name does not resolve, with the resolver's reason in `why`
    // when given.
    bool Resolve(const char* host, int port, std::string* why = nullptr);
    // Resolves the name with port 0.
    InetAddr& operator=(const char* host);

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&address); }
    socklen_t size() const { return sizeof address; }
    uint32_t hostOrderAddress() const { return ntohl(address.sin_addr.s_addr); }
    int port() const { return ntohs(address.sin_port); }

private:
    sockaddr_in address;
};

// The first IPv4 address of a host (dotted or resolved through getaddrinfo),
// in network byte order; false when there is none, with the reason in `why`
// when given.
bool resolveIPv4(const char* host, in_addr& result, std::string* why = nullptr);

// A TCP socket. Only a socket made by Create owns (and so closes) its
// descriptor; one built around a descriptor does not. Moving hands the
// descriptor and its ownership on; copies are not made, so two holders
// never close one descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int descriptor) : descriptor(descriptor) {}
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() = default;

    bool Create();
    // Shuts both directions down and closes; the descriptor becomes -1.
    void Close();

    bool Bind(const InetAddr& address);
    bool Listen();  // backlog 5
    // The accepted connection, not owned: its holder closes it.
    Socket Accept(InetAddr& address);

    // Repeat until the whole length has moved (interrupted calls are
    // retried). The length on success, otherwise the failing call's result
    // (0 or -1); moved, when given, receives the bytes moved before that.
    int Send(const void* bytes, int length, int* moved = nullptr);
    int Receive(void* buffer, int length, int* moved = nullptr);

    bool SetOpt(int option, const void* value, socklen_t length);
    bool GetOpt(int option, void* value, socklen_t* length);
    // Receive and send time-outs in milliseconds.
    bool SetTimeouts(int milliseconds);

    bool Connect(const InetAddr& address);

    int getDescriptor() const { return descriptor; }
    bool isOwned() const { return owner.valid(); }
    bool isValid() const { return descriptor >= 0; }

private:
    // Holds the descriptor when Create made it.
    SystemSocket owner;
    int descriptor = -1;
};

// A plain blocking connect; the time-out is accepted and not applied (every
// caller passes 0). The connect result.
int connectWithTimeout(int descriptor, const sockaddr* address, int length, long timeout);
