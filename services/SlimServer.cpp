#include "services/SlimServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/Encoders.h"
#include "foundation/ExchangeCancel.h"
#include "foundation/Log.h"
#include "foundation/TagScanner.h"
#include "foundation/TextCompare.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "services/NetHttp.h"
#include "services/NetSocket.h"

std::atomic<bool> useCLI{true};
std::atomic<int> cliPort{9090};
std::atomic<int> slimServerPort{9000};
std::atomic<bool> slimServerAppend{false};
std::atomic<bool> debugCLI{false};
const char* const slimCliHost = "localhost";

namespace {

constexpr int cliTimeoutMillis = 1000;
// No SlimServer drives more players than this; a larger count is no count of
// players, and walking it would take two exchanges for each.
constexpr long long mostSlimPlayers = 256;
// A reply line longer than this is no reply of the command-line interface.
constexpr size_t maxCliReplyBytes = 64 * 1024;
constexpr const char* statusPage = "/xml/status.xml";
constexpr const char* authMarker = ";cauth";

// One connection, shared by every caller: a command and its reply line go
// over it without another command in between.
std::mutex cliLock;
// Never freed, as the state below: a thread still at work as the process
// ends reads them after the exit handlers ran.
std::unique_ptr<Socket>& cliSocket = *new std::unique_ptr<Socket>;

// The token, the players and the HTTP host.
std::mutex stateLock;
// Never freed, for the same reason.
std::string& auth = *new std::string;
std::string& httpHost = *new std::string("localhost");
std::vector<std::string>& slimPlayerIds = *new std::vector<std::string>;
std::vector<std::string>& slimPlayerNames = *new std::vector<std::string>;

bool hasControlCharacter(const std::string& text) {
    for (unsigned char ch : text)
        if (ch < 0x20 || ch == 0x7f) return true;
    return false;
}

void closeCli() {
    if (cliSocket) cliSocket->Close();
    cliSocket.reset();
}

bool connectCli() {
    InetAddr address;
    if (!address.Resolve(slimCliHost, cliPort.load())) return false;
    auto socket = std::make_unique<Socket>();
    if (!socket->Create() || !socket->SetTimeouts(cliTimeoutMillis) || !socket->Connect(address)) return false;
    cliSocket = std::move(socket);
    return true;
}

// The player ID as the command line writes it.
std::string encodedId(const std::string& id) { return URLEncodeB(id); }

std::string utf8Path(const std::wstring& path) { return toUTF8(path.c_str()); }

// The rest of the reply after the expected prefix, trimmed and decoded; false
// when the reply does not begin with the prefix.
bool answerAfter(const std::string& reply, const std::string& prefix, std::string& answer) {
    if (reply.compare(0, prefix.size(), prefix) != 0) return false;
    answer = URLDecode(trim(reply.substr(prefix.size())));
    return true;
}

void storePlayers(std::vector<std::string> ids, std::vector<std::string> names) {
    std::lock_guard<std::mutex> hold(stateLock);
    slimPlayerIds = std::move(ids);
    slimPlayerNames = std::move(names);
}

void discoverOverCli(std::vector<std::string>& ids, std::vector<std::string>& names) {
    static constexpr std::string_view countPrefix = "player count ";
    // The whole walk has one deadline, so a peer answering slowly ends it as
    // one exchange would.
    const ExchangeDeadline deadline;
    const std::string reply = sendSlimCliCommand(std::string(countPrefix) + "?\n");
    if (reply.compare(0, countPrefix.size(), countPrefix) != 0) return;
    // The digits alone, up to the line's end: a count is never encoded.
    std::string countText = reply.substr(countPrefix.size());
    if (countText.ends_with('\n')) countText.pop_back();
    if (countText.ends_with('\r')) countText.pop_back();
    const WholeNumber count = readWholeNumber(countText, 0, mostSlimPlayers);
    if (!count) {
        log(("SlimServer: the player count " + countText.substr(0, 40) + " " + count.problem + ".").c_str());
        return;
    }
    for (long long i = 0; i < count.value; ++i) {
        const std::string idPrefix = "player id " + std::to_string(i) + " ";
        const std::string namePrefix = "player name " + std::to_string(i) + " ";
        std::string id;
        if (!answerAfter(sendSlimCliCommand(idPrefix + "?\n"), idPrefix, id)) return;
        // A player whose ID could break a command line is left out.
        bool usable = isUsablePlayerId(id);
        if (usable) ids.push_back(id);
        std::string name;
        if (!answerAfter(sendSlimCliCommand(namePrefix + "?\n"), namePrefix, name)) return;
        if (usable) names.push_back(name);
    }
}

void discoverOverHttp(std::vector<std::string>& ids) {
    std::string page = getSlimHttpPage(statusPage);
    const std::string countText = getText(nullptr, page, "playercount");
    const WholeNumber count = readWholeNumber(countText, 0, mostSlimPlayers);
    if (!count) {
        log(("SlimServer: the player count " + countText.substr(0, 40) + " " + count.problem + ".").c_str());
        return;
    }
    int cursor = 0;
    for (long long i = 0; i < count.value; ++i) {
        std::string id = getText(&cursor, page, "player_id");
        if (cursor < 0) break;
        if (isUsablePlayerId(id)) ids.push_back(id);
    }
}

bool playOverCli(const std::vector<std::wstring>& songs, int player) {
    std::vector<std::string> ids = getSlimServers();
    if (ids.empty()) return false;
    const std::string& id = player >= 0 && static_cast<size_t>(player) < ids.size() ? ids[player] : ids[0];
    for (size_t i = 0; i < songs.size(); ++i) {
        const char* verb = i == 0 && !slimServerAppend.load() ? " playlist play " : " playlist add ";
        if (sendSlimCliCommand(encodedId(id) + verb + URLEncodeB(utf8Path(songs[i])) + "\n").empty()) return false;
    }
    return true;
}

bool playOverHttp(const std::vector<std::wstring>& songs, int player) {
    std::string target;
    if (player > 0) {
        std::vector<std::string> ids = getSlimServers();
        if (static_cast<size_t>(player) < ids.size()) target = "&player=" + URLEncode(ids[player]);
    }
    const std::string page = statusPage;
    bool ok = sendSlimHttpCommand(page + "?p0=display&p1=" + URLEncode("Loading Quillwater Playlist...") + "&p2=" +
                                  target);
    ok = sendSlimHttpCommand(page + "?p0=playlist&p1=clear" + target) && ok;
    for (size_t i = 0; i < songs.size(); ++i) {
        ok = sendSlimHttpCommand(page + "?p0=playlist&p1=add&p2=" + URLEncode(utf8Path(songs[i])) + target) && ok;
        if (i == 0) ok = sendSlimHttpCommand(page + "?p0=play" + target) && ok;
    }
    return ok;
}

}  // namespace

std::string slimServerHost() {
    std::lock_guard<std::mutex> hold(stateLock);
    return httpHost;
}

void setSlimServerHost(std::string host) {
    std::lock_guard<std::mutex> hold(stateLock);
    httpHost = std::move(host);
}

bool isUsablePlayerId(const std::string& id) { return !hasControlCharacter(id); }

std::string sendSlimCliCommand(std::string command) {
    std::lock_guard<std::mutex> hold(cliLock);
    // A deadline that passed (the caller's walk took its time) sends nothing.
    if (ExchangeDeadline::remainingMillis() <= 0) return std::string();
    if (!cliSocket && !connectCli()) return std::string();
    // Known to a stop while it runs, which shuts the connection.
    const ExchangeInFlight inFlight(cliSocket->getDescriptor());
    if (inFlight.cancelled() || !cliSocket->SetTimeouts(ExchangeDeadline::within(cliTimeoutMillis))) {
        closeCli();
        return std::string();
    }
    if (debugCLI) log(command.c_str());
    const int length = static_cast<int>(command.size());
    if (cliSocket->Send(command.data(), length) != length) {
        if (debugCLI) log(L"Error sending data to SlimServer.");
        closeCli();
        return std::string();
    }
    std::string reply;
    // One byte at a time, so nothing of a following line is taken with it.
    char byte = 0;
    while (true) {
        // A peer trickling its line byte by byte still ends at the deadline.
        if (inFlight.cancelled() || ExchangeDeadline::remainingMillis() <= 0 ||
            cliSocket->Receive(&byte, 1) != 1) {
            // The stream ended or stalled: a reply arriving later would be
            // read as the answer to the next command.
            closeCli();
            reply.clear();
            break;
        }
        reply += byte;
        if (byte == '\n') break;
        if (reply.size() >= maxCliReplyBytes) {
            closeCli();
            reply.clear();
            break;
        }
    }
    if (debugCLI) {
        if (reply.empty())
            log(L"Error waiting for response from SlimServer.");
        else
            log(reply.c_str());
    }
    return reply;
}

std::string getSlimHttpPage(std::string path) {
    const std::string sent = slimServerAuth();
    const std::string host = slimServerHost();
    const int port = slimServerPort.load();
    std::string reply = sendToServer(host, port, "GET " + path + sent + "\n");
    size_t start = reply.find(authMarker);
    if (start == std::string::npos) return reply;
    size_t quote = reply.find('"', start);
    if (quote == std::string::npos) return reply;
    std::string token = reply.substr(start, quote - start);
    // Sending again with the token it already carried would repeat the command.
    if (token == sent || hasControlCharacter(token) || token.find(' ') != std::string::npos) return reply;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        auth = token;
    }
    return sendToServer(host, port, "GET " + path + token + "\n");
}

bool sendSlimHttpCommand(std::string path) { return !getSlimHttpPage(std::move(path)).empty(); }

std::vector<std::string> getSlimServers() {
    storePlayers({}, {});
    std::vector<std::string> ids;
    std::vector<std::string> names;
    if (useCLI)
        discoverOverCli(ids, names);
    else
        discoverOverHttp(ids);
    storePlayers(ids, names);
    return ids;
}

std::vector<std::string> getSlimServerNames() {
    std::lock_guard<std::mutex> hold(stateLock);
    return slimPlayerNames;
}

bool slimServerIsPresent() { return !getSlimServers().empty(); }

std::string slimServerAuth() {
    std::lock_guard<std::mutex> hold(stateLock);
    return auth;
}

void resetSlimServerState() {
    {
        std::lock_guard<std::mutex> hold(cliLock);
        closeCli();
    }
    std::lock_guard<std::mutex> hold(stateLock);
    auth.clear();
    slimPlayerIds.clear();
    slimPlayerNames.clear();
}

Quillwater::PlayerController* getSlimController(std::string name) {
    auto controller = std::make_unique<SlimController>();
    bool known;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        known = !slimPlayerIds.empty();
    }
    if (!known) getSlimServers();
    std::lock_guard<std::mutex> hold(stateLock);
    if (!slimPlayerIds.empty()) controller->playerId = slimPlayerIds.front();
    if (!name.empty()) {
        controller->playerId = name;
        for (size_t k = 0; k < slimPlayerNames.size(); ++k) {
            if (slimPlayerNames[k] != name) continue;
            if (k < slimPlayerIds.size()) controller->playerId = slimPlayerIds[k];
            break;
        }
    }
    return controller.release();
}

bool slimServerPlaySongs(const std::vector<std::wstring>& paths, int player) {
    return useCLI ? playOverCli(paths, player) : playOverHttp(paths, player);
}

std::string SlimController::command(const std::string& rest) {
    if (!isUsablePlayerId(playerId)) return std::string();
    return sendSlimCliCommand(encodedId(playerId) + rest);
}

bool SlimController::modeIs(const char* mode) {
    std::string reply = command(" mode ?\n");
    // The player ID comes back in the server's own encoding.
    size_t blank = reply.find(' ');
    if (blank == std::string::npos || URLDecode(reply.substr(0, blank)) != playerId) return false;
    static constexpr std::string_view word = " mode ";
    if (reply.compare(blank, word.size(), word) != 0) return false;
    return reply.compare(blank + word.size(), std::strlen(mode), mode) == 0;
}

int SlimController::play() { return !command(" play\n").empty(); }
int SlimController::pause() { return !command(" pause 1\n").empty(); }
int SlimController::stop() { return !command(" stop\n").empty(); }
int SlimController::resume() { return !command(" pause 0\n").empty(); }
int SlimController::next() { return !command(" index " + URLEncodeB("+1") + "\n").empty(); }
int SlimController::previous() { return !command(" index -1\n").empty(); }

int SlimController::setVolume(int volume) {
    if (volume < 0 || volume > 100) return 0;
    return !command(" mixer volume " + std::to_string(volume) + "\n").empty();
}

int SlimController::clear() { return !command(" playlist clear\n").empty(); }

int SlimController::add(std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths)
        if (command(" playlist add " + URLEncodeB(utf8Path(path)) + "\n").empty()) return 0;
    return 1;
}

int SlimController::getNowPlaying(std::vector<std::wstring>&) { return 0; }
int SlimController::getNowPlaying(std::wstring&, int&) { return 0; }
int SlimController::getIndex(int&) { return 0; }
int SlimController::setIndex(int) { return 0; }
int SlimController::isPaused() { return modeIs("pause"); }
int SlimController::isPlaying() { return modeIs("play"); }
int SlimController::isScanning() { return 0; }
int SlimController::isEnabled() { return 1; }
