// A stand-in SlimServer on 127.0.0.1: its command-line interface (one line
// per command, answered by one line) and its HTTP status page. It knows a
// list of players and answers the lines the engine sends; everything it
// receives is recorded.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/LoopbackHttp.h"

namespace qwtest {

struct FakeSlimPlayer {
    std::string id;    // as the SlimServer knows it, e.g. "00:04:20:aa:bb:01"
    std::string name;
    std::string mode = "stop";  // answered to "<id> mode ?"
};

class FakeSlimServer {
public:
    // The reply line for a command line (both without "\n"); the text
    // closeConnection makes the server hang up without answering.
    using Responder = std::function<std::string(const std::string& line)>;
    static const std::string closeConnection;

    explicit FakeSlimServer(std::vector<FakeSlimPlayer> players = {});
    ~FakeSlimServer();
    FakeSlimServer(const FakeSlimServer&) = delete;
    FakeSlimServer& operator=(const FakeSlimServer&) = delete;

    int cliPort() const { return cli.port(); }
    int httpPort() const { return http.port(); }

    // Replaces the standard answers (player count, id, name, mode, and an
    // echo of every other command).
    void respond(Responder responder);
    // The standard answer to a line.
    std::string standardReply(const std::string& line) const;
    // The status page's <playercount> says this instead of the number of players.
    void sayHttpPlayerCount(const std::string& text);
    // Every HTTP page mentions ";cauth=<token>\"" once a token is set.
    void requireToken(const std::string& token);

    // Command lines received (without "\n"), in order.
    std::vector<std::string> lines() const;
    // HTTP request lines received, in order.
    std::vector<std::string> httpRequests() const;
    // How many command-line connections were accepted.
    int connections() const;
    void clearRecords();

private:
    void serveCli(int connection);
    void serveHttp(int connection);
    std::string httpBody(const std::string& request) const;

    std::vector<FakeSlimPlayer> players;
    mutable std::mutex mutex;
    Responder responder;
    std::string token;
    std::optional<std::string> httpCount;  // none: the number of players
    std::vector<std::string> received;
    std::vector<std::string> httpReceived;
    int accepted = 0;
    LoopbackAcceptor cli{8, [this](int connection) { serveCli(connection); }};
    LoopbackAcceptor http{8, [this](int connection) { serveHttp(connection); }};
};

}  // namespace qwtest
