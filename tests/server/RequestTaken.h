// Whether the server has taken a whole request, told from the system's own
// tables rather than guessed from time: the client's send queue is empty
// and the server's end of the connection holds no byte it has not read.
#pragma once

#include <cstdio>
#include <fstream>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace servertest {

inline int localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The bytes the server has received on its end of the connection from
// clientPort and not yet read, as the system's socket table shows them;
// -1 while the table shows no such connection.
inline long unreadByServer(int serverPort, int clientPort) {
    char local[16], remote[16];
    std::snprintf(local, sizeof local, ":%04X", serverPort);
    std::snprintf(remote, sizeof remote, ":%04X", clientPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        if (from.size() < 5 || to.size() < 5 || from.substr(from.size() - 5) != local ||
            to.substr(to.size() - 5) != remote)
            continue;
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

// True once every byte sent on the client socket has been read by the
// server listening on serverPort.
inline bool requestTaken(int serverPort, int client) {
    int unsent = -1;
    return ioctl(client, SIOCOUTQ, &unsent) == 0 && unsent == 0 && unreadByServer(serverPort, localPort(client)) == 0;
}

}  // namespace servertest
