// Sending songs to the network players of a SlimServer and controlling them,
// through its command-line interface (a line protocol over TCP) or its HTTP
// status page. Every call blocks its caller until the SlimServer answered.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "library/model/PlayerController.h"

// Settings. The command-line interface is always reached on this machine.
extern QW_EXPORT std::atomic<bool> useCLI;            // true: command line; false: HTTP
extern QW_EXPORT std::atomic<int> cliPort;            // 9090
extern QW_EXPORT std::atomic<int> slimServerPort;     // 9000, the HTTP interface
extern QW_EXPORT std::atomic<bool> slimServerAppend;  // true: playing adds the first song instead of replacing
extern QW_EXPORT std::atomic<bool> debugCLI;          // true: every command and reply is logged
extern const char* const slimCliHost;       // "localhost"
// The host of the HTTP interface, "localhost" at load.
QW_EXPORT std::string slimServerHost();
QW_EXPORT void setSlimServerHost(std::string host);

// Player identifiers go into command lines and HTTP paths; one holding a
// control character could end a line early, so it is never sent.
bool isUsablePlayerId(const std::string& id);

// One command line over the shared connection; the reply line with its "\n",
// or empty on failure.
std::string sendSlimCliCommand(std::string command);
// One GET of a path of the HTTP interface; the body, or empty.
std::string getSlimHttpPage(std::string path);
bool sendSlimHttpCommand(std::string path);

// Discovers the players and answers their IDs.
std::vector<std::string> getSlimServers();
// The names found by the last discovery (command-line interface only).
std::vector<std::string> getSlimServerNames();
bool slimServerIsPresent();
// The request token of the HTTP interface, empty until a reply carries one.
std::string slimServerAuth();
// Forgets the token, the players and the connection, as at load.
void resetSlimServerState();

// A controller for the player named by its name or ID; never null, owned by
// the caller.
Quillwater::PlayerController* getSlimController(std::string name);
// Plays the songs of these full paths on the player at that position of the
// discovered list.
bool slimServerPlaySongs(const std::vector<std::wstring>& paths, int player);

// Drives one player over the command-line interface.
class QW_EXPORT SlimController : public Quillwater::PlayerController {
public:
    explicit SlimController(std::string playerId = {}) : playerId(std::move(playerId)) {}

    int play() override;
    int pause() override;
    int stop() override;
    int resume() override;
    int next() override;
    int previous() override;
    int setVolume(int volume) override;
    int clear() override;
    int add(std::vector<std::wstring>& paths) override;
    int getNowPlaying(std::vector<std::wstring>& queue) override;
    int getNowPlaying(std::wstring& path, int& number) override;
    int getIndex(int& index) override;
    int setIndex(int index) override;
    int isPaused() override;
    int isPlaying() override;
    int isScanning() override;
    int isEnabled() override;

    std::string playerId;

private:
    // The reply to playerId followed by the rest of the line; empty, without
    // sending, for an unusable player ID.
    std::string command(const std::string& rest);
    bool modeIs(const char* mode);
};
