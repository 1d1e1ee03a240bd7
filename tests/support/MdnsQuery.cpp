/*
 * Builds a one-question DNS packet by hand and exchanges it with a responder over UDP on loopback.
 * The reply comes back as raw bytes, left for the caller to parse.
 */
#include "support/MdnsQuery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qwtest {

namespace {

constexpr int mdnsPort = 5353;
constexpr int patienceSeconds = 5;

}  // namespace

std::string browseQuery(const std::string& type) {
    // Header: id 0x1234, a standard query, one question.
    std::string packet("\x12\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::string name = type + "local";
    size_t begin = 0;
    while (begin < name.size()) {
        size_t dot = name.find('.', begin);
        if (dot == std::string::npos) dot = name.size();
        // A DNS name is a run of labels, each preceded by its length: "_tivo_servemedia._tcp."
        // plus "local" gives 16, 4 and 5 before the three labels.
        packet += static_cast<char>(dot - begin);
        packet += name.substr(begin, dot - begin);
        begin = dot + 1;
    }
    // The root label, type PTR, class IN.
    packet += std::string("\x00\x00\x0c\x00\x01", 5);
    return packet;
}

MdnsAnswer askLoopbackResponder(const std::string& query) {
    MdnsAnswer answer;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval patience{patienceSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(mdnsPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a UDP socket sends nothing, but it lets the kernel report a closed port to recv
    // as ECONNREFUSED instead of leaving it to time out.
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    send(fd, query.data(), query.size(), 0);
    char buffer[9000];
    ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0)
        answer.error = errno;
    else
        answer.reply.assign(buffer, static_cast<size_t>(count));
    close(fd);
    return answer;
}

}  // namespace qwtest
