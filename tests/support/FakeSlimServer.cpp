/*
 * Plays both server roles over two loopback acceptors, each handing its connections to a handler
 * here. The command-line handler cuts the byte stream into lines and answers them one by one until
 * either side hangs up; the HTTP handler reads a request line, sends one page and returns. Both
 * record what they got before replying, so a test that has its answer also finds the request in
 * the records. One mutex covers the records and the settings that tests change while the server
 * runs.
 */
#include "support/FakeSlimServer.h"

#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "foundation/Encoders.h"
#include "support/LoopbackHttp.h"

namespace qwtest {

const std::string FakeSlimServer::closeConnection = "<close>";

namespace {

void sendText(int fd, const std::string& text) {
    (void)sendAll(fd, text.data(), text.size());
}

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

FakeSlimServer::FakeSlimServer(std::vector<FakeSlimPlayer> players) : players(std::move(players)) {}

// Members are destroyed in reverse order of declaration, so the two acceptors, declared last, go
// before the mutex, records and responder that their handlers use. Keep them last.
FakeSlimServer::~FakeSlimServer() = default;

// Takes effect from the next line handled; an empty responder brings the standard answers back.
void FakeSlimServer::respond(Responder next) {
    std::lock_guard<std::mutex> hold(mutex);
    responder = std::move(next);
}

void FakeSlimServer::sayHttpPlayerCount(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex);
    httpCount = text;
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

// The connection count is kept; only the two lists are emptied.
void FakeSlimServer::clearRecords() {
    std::lock_guard<std::mutex> hold(mutex);
    received.clear();
    httpReceived.clear();
}

// Takes no lock, so a responder, which runs with the mutex held, can call it for the lines it does
// not want to change.
std::string FakeSlimServer::standardReply(const std::string& line) const {
    if (line == "player count ?") return "player count " + std::to_string(players.size());
    for (size_t i = 0; i < players.size(); ++i) {
        const std::string number = std::to_string(i);
        if (line == "player id " + number + " ?") return "player id " + number + " " + URLEncodeB(players[i].id);
        if (line == "player name " + number + " ?")
            return "player name " + number + " " + URLEncodeB(players[i].name);
        // The server writes IDs back with upper-case escapes.
        std::string upper = URLEncodeB(players[i].id);
        // Raises the two digits after each percent sign and leaves other letters alone: "ab%3a01"
        // becomes "ab%3A01". The bound stops at an escape cut short by the end of the text.
        for (size_t at = upper.find('%'); at != std::string::npos && at + 2 < upper.size(); at = upper.find('%', at + 1))
            for (size_t digit = at + 1; digit <= at + 2; ++digit)
                upper[digit] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[digit])));
        if (line == URLEncodeB(players[i].id) + " mode ?") return upper + " mode " + players[i].mode;
    }
    // A player number past the end of the list also lands here: with two players, "player id 5 ?"
    // comes back unchanged.
    return line;
}

void FakeSlimServer::serveCli(int connection) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        ++accepted;
    }
    std::string pending;
    bool open = true;
    while (open && cli.readable(connection)) {
        char chunk[4096];
        ssize_t got = receiveWithin(connection, chunk, sizeof chunk);
        if (got <= 0) break;
        // A read can end in the middle of a command, so the unfinished part waits here: "player
        // cou" is answered once "nt ?\n" arrives. One read can also bring several commands, which
        // the inner loop takes in order.
        pending.append(chunk, static_cast<size_t>(got));
        size_t end;
        while (open && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string answer;
            {
                std::lock_guard<std::mutex> hold(mutex);
                received.push_back(line);
                // The responder runs under the mutex, so it must not call lines(), respond() or
                // another method that locks it: the mutex is not recursive and the call would
                // deadlock.
                answer = responder ? responder(line) : standardReply(line);
            }
            // Ends both loops, so commands already waiting behind this one are neither recorded
            // nor answered.
            if (answer == closeConnection) open = false;
            else sendText(connection, answer + "\n");
        }
    }
}

std::string FakeSlimServer::httpBody(const std::string& request) const {
    std::string body;
    // A status request with a query, such as "GET /xml/status.xml?p0=x", gets the short "done"
    // page instead of the player list.
    if (startsWith(request, "GET /xml/status.xml") && request.find("?") == std::string::npos) {
        body = "<status><playercount>" + httpCount.value_or(std::to_string(players.size())) +
               "</playercount>";
        for (const FakeSlimPlayer& player : players) body += "<player><player_id>" + player.id + "</player_id></player>";
        body += "</status>";
    } else {
        body = "<status>done</status>";
    }
    if (!token.empty()) body += "<a href=\"/index.html;cauth=" + token + "\">home</a>";
    return body;
}

void FakeSlimServer::serveHttp(int connection) {
    std::string request;
    while (request.find('\n') == std::string::npos && http.readable(connection)) {
        char chunk[4096];
        ssize_t got = receiveWithin(connection, chunk, sizeof chunk);
        if (got <= 0) break;
        request.append(chunk, static_cast<size_t>(got));
    }
    // Drops the headers but keeps the line's trailing "\r" in the record. With no newline
    // received, find gives npos and the whole text is kept.
    request = request.substr(0, request.find('\n'));
    std::string body;
    {
        std::lock_guard<std::mutex> hold(mutex);
        httpReceived.push_back(request);
        body = httpBody(request);
    }
    // No length is sent, so the client knows the body's end by the connection closing.
    sendText(connection, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body);
}

}  // namespace qwtest
