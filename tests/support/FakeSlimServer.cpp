#include "support/FakeSlimServer.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "support/LoopbackHttp.h"

namespace qwtest {

const std::string FakeSlimServer::closeConnection = "<close>";

namespace {

void sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return;
        done += static_cast<size_t>(sent);
    }
}

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

FakeSlimServer::FakeSlimServer(std::vector<FakeSlimPlayer> players) : players(std::move(players)) {
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    cliListener = listenOnLoopback(cliPort_, 8);
    httpListener = listenOnLoopback(httpPort_, 8);
    cliThread = std::thread([this] { serveCli(); });
    httpThread = std::thread([this] { serveHttp(); });
}

FakeSlimServer::~FakeSlimServer() {
    char byte = 1;
    (void)!::write(wake[1], &byte, 1);
    cliThread.join();
    httpThread.join();
    ::close(cliListener);
    ::close(httpListener);
    ::close(wake[0]);
    ::close(wake[1]);
}

void FakeSlimServer::respond(Responder next) {
    std::lock_guard<std::mutex> hold(mutex);
    responder = std::move(next);
}

void FakeSlimServer::requireToken(const std::string& value) {
    std::lock_guard<std::mutex> hold(mutex);
    token = value;
}

std::vector<std::string> FakeSlimServer::lines() const {
    std::lock_guard<std::mutex> hold(mutex);
    return received;
}

std::vector<std::string> FakeSlimServer::httpRequests() const {
    std::lock_guard<std::mutex> hold(mutex);
    return httpReceived;
}

int FakeSlimServer::connections() const {
    std::lock_guard<std::mutex> hold(mutex);
    return accepted;
}

void FakeSlimServer::clearRecords() {
    std::lock_guard<std::mutex> hold(mutex);
    received.clear();
    httpReceived.clear();
}

std::string FakeSlimServer::standardReply(const std::string& line) const {
    if (line == "player count ?") return "player count " + std::to_string(players.size());
    for (size_t i = 0; i < players.size(); ++i) {
        const std::string number = std::to_string(i);
        if (line == "player id " + number + " ?") return "player id " + number + " " + URLEncodeB(players[i].id);
        if (line == "player name " + number + " ?")
            return "player name " + number + " " + URLEncodeB(players[i].name);
        // The server writes IDs back with upper-case escapes.
        std::string upper = URLEncodeB(players[i].id);
        for (size_t at = upper.find('%'); at != std::string::npos && at + 2 < upper.size(); at = upper.find('%', at + 1))
            for (size_t digit = at + 1; digit <= at + 2; ++digit)
                upper[digit] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[digit])));
        if (line == URLEncodeB(players[i].id) + " mode ?") return upper + " mode " + players[i].mode;
    }
    return line;
}

bool FakeSlimServer::waitReadable(int fd) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (::poll(entries, 2, -1) < 0 && errno == EINTR) {}
    return entries[1].revents == 0;
}

void FakeSlimServer::serveCli() {
    while (waitReadable(cliListener)) {
        int connection = ::accept4(cliListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> hold(mutex);
            ++accepted;
        }
        std::string pending;
        bool open = true;
        while (open && waitReadable(connection)) {
            char chunk[4096];
            ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            pending.append(chunk, static_cast<size_t>(got));
            size_t end;
            while (open && (end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::string answer;
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    received.push_back(line);
                    answer = responder ? responder(line) : standardReply(line);
                }
                if (answer == closeConnection) open = false;
                else sendAll(connection, answer + "\n");
            }
        }
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

std::string FakeSlimServer::httpBody(const std::string& request) const {
    std::string body;
    if (startsWith(request, "GET /xml/status.xml") && request.find("?") == std::string::npos) {
        body = "<status><playercount>" + std::to_string(players.size()) + "</playercount>";
        for (const FakeSlimPlayer& player : players) body += "<player><player_id>" + player.id + "</player_id></player>";
        body += "</status>";
    } else {
        body = "<status>done</status>";
    }
    if (!token.empty()) body += "<a href=\"/index.html;cauth=" + token + "\">home</a>";
    return body;
}

void FakeSlimServer::serveHttp() {
    while (waitReadable(httpListener)) {
        int connection = ::accept4(httpListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string request;
        while (request.find('\n') == std::string::npos && waitReadable(connection)) {
            char chunk[4096];
            ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            request.append(chunk, static_cast<size_t>(got));
        }
        request = request.substr(0, request.find('\n'));
        std::string body;
        {
            std::lock_guard<std::mutex> hold(mutex);
            httpReceived.push_back(request);
            body = httpBody(request);
        }
        sendAll(connection, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

}  // namespace qwtest
