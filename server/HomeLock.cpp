#include "server/HomeLock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

#include "foundation/LockFile.h"
#include "foundation/ReadFile.h"
#include "foundation/Socket.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "http/QWServer.h"
#include "http/SocketSend.h"
#include "server/HeadlessClient.h"

StopRequest stopRequest;

namespace {

// Messages begin with the program's name, as the program's own do.
const char* const messagePrefix = "TervolaServer";
const char* const lockName = "/server.lock";
const char* const stopPath = "shutdown?";
constexpr size_t stopPathLength = 9;
const char* const tokenParameter = "token=";
constexpr size_t tokenParameterLength = 6;
constexpr size_t tokenBytes = 16;
// A server may take long to load its library before it listens, and long
// to finish its tasks and save before it ends (each wait of its own end is
// a minute at most); the stop word waits for either this long.
constexpr auto startPatience = std::chrono::minutes(5);
constexpr auto endPatience = std::chrono::minutes(5);
constexpr auto lookPause = std::chrono::milliseconds(50);
// How long the stop word waits for the answer to its request.
constexpr int answerMillis = 30000;
constexpr size_t longestAnswer = 4096;
// The listener's answer when it has no place for a connection, and the
// pause it asks for before the next try.
const char* const busyAnswer = "\r\n\r\nServer busy.\r\n";
constexpr auto busyPause = std::chrono::seconds(1);

// Never closed by the program: the system lets go of the lock only as the
// process ends, after everything the exit runs, so a stop that sees it free
// knows the server is gone.
HeldLockFile& homeLock = *new HeldLockFile;
// Set before the listener starts, only read afterwards.
std::string ownToken;

std::string lockPathOf(const std::wstring& home) {
    return utf8Of(home) + lockName;
}

std::string wordsText(long long pid, int port, const std::string& token) {
    std::string text = "pid=" + std::to_string(pid) + "\n";
    if (port > 0) text += "port=" + std::to_string(port) + "\n";
    return text + "token=" + token + "\n";
}

bool sameToken(const std::string& given, const std::string& own) {
    if (own.empty() || given.size() != own.size()) return false;
    // Every byte compared, so the time taken tells nothing of where they differ.
    unsigned char difference = 0;
    for (size_t i = 0; i < own.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ own[i]);
    return difference == 0;
}

std::string ownAnswer(long long pid) {
    return "Tervola Server pid " + std::to_string(pid) + " is stopping.\n";
}

std::string plainReply(const char* status, const std::string& text) {
    return std::string("HTTP/1.0 ") + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nServer: Tervola Mixer\r\n\r\n" + text;
}

void tell(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", messagePrefix, message.c_str());
    std::fflush(stderr);
}

// The whole answer to the stop request, or why none came (`refused` when
// nothing listens on the port).
bool askToStop(int port, const std::string& token, std::string& answer, std::string& failure, bool& refused) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SystemSocket socket = SystemSocket::connectTo(address);
    if (!socket.valid()) {
        refused = errno == ECONNREFUSED;
        failure = std::strerror(errno);
        return false;
    }
    // The token travels in the body, so no request line that a log may keep holds it.
    const std::string body = tokenParameter + token;
    const std::string request = "POST /shutdown HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!socket.sendAll(request.data(), request.size())) {
        failure = std::strerror(errno);
        return false;
    }
    char buffer[1024];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMillis);
    while (answer.size() < longestAnswer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure = "no answer within " + std::to_string(answerMillis / 1000) + " s";
            return false;
        }
        const ssize_t got = socket.receive(buffer, sizeof buffer, static_cast<int>(left.count()));
        if (got == 0) return true;
        if (got < 0) {
            failure = std::strerror(errno);
            return false;
        }
        answer.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// The first line of an answer, as a message shows it.
std::string statusLineOf(const std::string& answer) {
    std::string line = answer.substr(0, answer.find("\r\n"));
    if (line.size() > 80) line = line.substr(0, 80) + "...";
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return line.empty() ? "nothing" : "\"" + line + "\"";
}

// Whether the process is gone, or ended and waiting for its parent; true
// when the system does not say.
bool processEnded(long long pid) {
    FileLines stat(("/proc/" + std::to_string(pid) + "/stat").c_str());
    std::string line;
    if (!stat.next(line)) return true;
    const size_t nameEnd = line.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= line.size() || line[nameEnd + 2] == 'Z' ||
           line[nameEnd + 2] == 'X';
}

// Waits while the watch says the holder runs, then until its process has
// ended (the lock goes a moment before); true once both are so.
template <class Duration>
bool waitForEnd(const LockFileWatch& watch, long long pid, Duration patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (watch.held() || !processEnded(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(lookPause);
    }
    return true;
}

}  // namespace

bool readHomeServerWords(const std::string& contents, HomeServerWords& words) {
    HomeServerWords read;
    bool hasPid = false, hasToken = false;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) return false;  // a line still being written
        const std::string line = contents.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "pid") {
            WholeNumber pid = readWholeNumber(value, 1, INT32_MAX);
            if (!pid) return false;
            read.pid = pid.value;
            hasPid = true;
        } else if (key == "port") {
            if (!readWholeNumber(value, 1, highestPort, read.port)) return false;
        } else if (key == "token") {
            if (value.size() != tokenBytes * 2 || value.find_first_not_of("0123456789abcdef") != std::string::npos)
                return false;
            read.token = value;
            hasToken = true;
        } else {
            return false;
        }
    }
    if (!hasPid || !hasToken) return false;
    words = read;
    return true;
}

std::string describeHomeServer(const HomeServerWords& words) {
    return "pid " + std::to_string(words.pid) +
           (words.port > 0 ? ", port " + std::to_string(words.port) : std::string(", not listening yet"));
}

bool claimHome(const std::wstring& home, std::string& problem, std::string& notice) {
    const std::string path = lockPathOf(home);
    std::string earlier;
    int error = 0;
    switch (homeLock.take(path, earlier, error)) {
        case HeldLockFile::Taken::heldByOther: {
            HomeServerWords running;
            problem = readHomeServerWords(earlier, running)
                          ? "a server of this home is already running: " + describeHomeServer(running)
                          : "a server of this home is already running (its lock file " + path + " is held)";
            return false;
        }
        case HeldLockFile::Taken::failed:
            problem = "cannot take the lock file " + path + ": " +
                      (error == EINVAL ? std::string("it is no plain file") : std::strerror(error));
            return false;
        case HeldLockFile::Taken::taken:
            break;
    }
    if (HomeServerWords gone; readHomeServerWords(earlier, gone))
        notice = "a server of this home (" + describeHomeServer(gone) +
                 ") ended without stopping; its lock file is taken over";
    ownToken = randomHex(tokenBytes);
    if (ownToken.empty() || !homeLock.rewrite(wordsText(getpid(), 0, ownToken))) {
        problem = "cannot write the lock file " + path + ": " +
                  (ownToken.empty() ? std::string("the system gave no random bytes") : std::strerror(errno));
        homeLock.remove();
        return false;
    }
    return true;
}

void announceListening(int port) {
    if (!homeLock.rewrite(wordsText(getpid(), port, ownToken)))
        tell(std::string("cannot write the port into the lock file: ") + std::strerror(errno));
}

void releaseHome() {
    homeLock.remove();
}

int stopServerOfHome(const std::wstring& home) {
    const std::string path = lockPathOf(home);
    LockFileLook look = lookAtLockFile(path, true);
    HomeServerWords words;
    switch (look.state) {
        case LockFileLook::State::absent:
            tell("no server of this home is running (" + path + " does not exist)");
            return 1;
        case LockFileLook::State::unreadable:
            tell("the lock file " + path + " cannot be read: " +
                 (look.error == EINVAL ? std::string("it is no plain file") : std::strerror(look.error)));
            return 1;
        case LockFileLook::State::free:
            if (readHomeServerWords(look.contents, words))
                tell("the server of this home (" + describeHomeServer(words) +
                     ") ended without stopping; its lock file " + path + " was removed");
            else
                tell("the lock file " + path + " was left by a server that ended; it was removed");
            tell("no server of this home is running");
            return 1;
        case LockFileLook::State::held:
            break;
    }
    LockFileWatch watch;
    if (!watch.open(path)) {
        tell("the lock file " + path + " cannot be read: " + std::strerror(errno));
        return 1;
    }
    // The server writes its port once it listens; until then it is starting.
    bool toldStarting = false;
    const auto startDeadline = std::chrono::steady_clock::now() + startPatience;
    for (;;) {
        look = lookAtLockFile(path, false);
        const bool readable = readHomeServerWords(look.contents, words);
        if (!watch.held()) {
            tell("the server of this home ended before it was asked to stop");
            return 0;
        }
        if (readable && words.port > 0) break;
        if (std::chrono::steady_clock::now() >= startDeadline) {
            tell(readable ? "the server of this home (" + describeHomeServer(words) + ") did not begin to listen"
                          : "the lock file " + path + " does not hold what this program writes");
            return 1;
        }
        if (readable && !toldStarting) {
            tell("the server of this home (" + describeHomeServer(words) + ") is starting; waiting until it listens");
            toldStarting = true;
        }
        std::this_thread::sleep_for(lookPause);
    }

    const std::string server = "the server of this home (" + describeHomeServer(words) + ")";
    std::string answer, failure;
    bool refused = false;
    bool asked = askToStop(words.port, words.token, answer, failure, refused);
    // The server keeps one place for its stop beyond what clients may hold;
    // another stop, or a client of this machine, may have it a moment.
    const auto busyDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMillis);
    while (asked && answer.compare(0, 13, "HTTP/1.0 503 ") == 0 && answer.find(busyAnswer) != std::string::npos &&
           std::chrono::steady_clock::now() < busyDeadline) {
        std::this_thread::sleep_for(busyPause);
        answer.clear();
        asked = askToStop(words.port, words.token, answer, failure, refused);
    }
    if (!asked) {
        // A server that is already ending has closed its port.
        if (waitForEnd(watch, words.pid, refused ? endPatience : decltype(endPatience)::zero())) {
            tell(server + " has ended");
            return 0;
        }
        tell(server + " did not take the stop request: " + failure);
        return 1;
    }
    const size_t headEnd = answer.find("\r\n\r\n");
    const bool ours = answer.compare(0, 13, "HTTP/1.0 200 ") == 0 && headEnd != std::string::npos &&
                      answer.substr(headEnd + 4) == ownAnswer(words.pid);
    if (!ours) {
        tell("the program on port " + std::to_string(words.port) + " is not " + server + ": it answered " +
             statusLineOf(answer) + "; nothing was stopped");
        return 1;
    }
    if (!waitForEnd(watch, words.pid, endPatience)) {
        tell(server + " was asked to stop but is still running after " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(endPatience).count()) + " s");
        return 1;
    }
    std::printf("Stopped %s\n", server.substr(4).c_str());
    std::fflush(stdout);
    return 0;
}

bool StopRequest::process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                          bool* stop) {
    const int fd = static_cast<int>(socket);
    // Without a token it is the listener's own stop, from this machine only.
    if (request.size() <= stopPathLength && connection != nullptr) {
        answerShutdown(*connection);
        return true;
    }
    auto reply = [fd](const char* status, const std::string& text) {
        sendText(fd, plainReply(status, text));
        return true;
    };
    if (connection == nullptr || !isLoopbackClient(connection->clientAddress))
        return reply("403 Forbidden", "Only a client on the server's own machine may stop it.\n");
    const std::string parameters = request.substr(stopPathLength);
    if (parameters.compare(0, tokenParameterLength, tokenParameter) != 0 ||
        parameters.find('&') != std::string::npos)
        return reply("400 Bad Request", "A stop request carries one parameter: token.\n");
    if (!sameToken(parameters.substr(tokenParameterLength), ownToken))
        return reply("403 Forbidden", "The token is not this server's: nothing was stopped.\n");
    requestStop(stop);
    return reply("200 OK", ownAnswer(getpid()));
}
