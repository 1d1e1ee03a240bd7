// Running the real server program: a scratch home and installation folder,
// the program started on a free loopback port, HTTP requests to it, and its
// exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "tests/http/HttpTestSupport.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace servertest {

namespace fs = std::filesystem;

inline std::string serverBinary() {
#ifdef QW_SERVER_BINARY
    return QW_SERVER_BINARY;
#else
    return std::string(QW_BINARY_DIR) + "/TervolaServer";
#endif
}

inline std::string pageTemplate() {
    return std::string(QW_SOURCE_DIR) + "/server/web/index.html";
}

// The stand-in analysis program, when the build made one.
inline std::string analysisProgram() {
    for (const std::string& candidate : {std::string(QW_BINARY_DIR) + "/tvlcore",
                                         std::string(QW_BINARY_DIR) + "/services/tvlcore",
                                         std::string(QW_BINARY_DIR) + "/tests/tvlcore"})
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    return "";
}

// A loopback port nothing listens on at the moment, for a server started
// next. Drawn below the kernel's ephemeral range: a port the kernel handed
// out and took back is soon handed to another test's connection or
// listener, which then takes it before the server does.
inline int freePort() {
    static std::mt19937 draw(static_cast<unsigned>(getpid()) * 2654435761u ^
                             static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> below(10000, 32000);
    for (;;) {
        const int candidate = below(draw);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(candidate));
        const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
        close(fd);
        if (!taken) return candidate;
    }
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// $HOME with its ".Quillwater" folder, and an installation folder holding
// the page template and, when built, the analysis program.
class ServerFolders {
public:
    ServerFolders() {
        fs::create_directories(home());
        fs::create_directories(install() + "/server");
        fs::copy_file(pageTemplate(), install() + "/server/index.html");
        std::string program = analysisProgram();
        if (!program.empty()) fs::create_symlink(program, install() + "/tvlcore");
    }

    std::string root() const { return scratch.path(); }
    std::string homeVariable() const { return scratch.file("user"); }
    std::string home() const { return scratch.file("user/.Quillwater"); }
    std::string install() const { return scratch.file("install"); }
    std::string settings() const { return home() + "/qwx.ini"; }
    std::string cache() const { return home() + "/default.qwlib"; }
    std::string file(const std::string& name) const { return scratch.file(name); }

    void writeSettings(const std::string& text) const { qwtest::writeFile(settings(), text); }

    // The UPnP service descriptions and the web remote's skins, which the
    // media services read from the installation folder.
    void installMediaServices() const {
        for (const char* description : {"ContentDirectory1.xml", "ConnectionManager1.xml"})
            fs::copy_file(std::string(QW_SOURCE_DIR) + "/media/upnp/" + description, install() + "/" + description);
        fs::copy(std::string(QW_BINARY_DIR) + "/skins", install() + "/skins", fs::copy_options::recursive);
    }

private:
    qwtest::TempDir scratch;
};

struct Exit {
    int status = -1;  // exit status, or -1 after a signal
    std::string out;
    std::string err;
};

// One run of the program: started at construction, ended by stop(),
// shutdown() or finish(); a run still going at destruction is killed.
class ServerRun {
public:
    // `env` entries replace or add variables; "NAME" alone removes one.
    ServerRun(const ServerFolders& folders, std::vector<std::string> arguments,
              std::vector<std::string> env = {}, std::string workingFolder = "", std::string program = "")
        : outPath(folders.file("out-" + std::to_string(counter()) + ".txt")),
          errPath(outPath.substr(0, outPath.size() - 4) + ".err"),
          lockPath(homeOf(folders, arguments, env, workingFolder) + "/server.lock") {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) variables.push_back(*entry);
        env.insert(env.begin(), "HOME=" + folders.homeVariable());
        for (const std::string& change : env) {
            std::string name = change.substr(0, change.find('='));
            std::erase_if(variables, [&name](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
            if (change.find('=') != std::string::npos) variables.push_back(change);
        }
        std::string path = program.empty() ? serverBinary() : program;
        std::vector<std::string> words{path};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // A program named without a slash is found through the PATH given
        // to it, as a shell would: env looks it up in its own environment.
        if (path.find('/') == std::string::npos) {
            words.insert(words.begin(), "env");
            path = "/usr/bin/env";
        }

        std::vector<char*> argv, envp;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) pid = -1;
    }

    ~ServerRun() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }
    // Sends a signal to the running program.
    void signal(int number) const {
        if (pid > 0 && !ended) kill(pid, number);
    }

    // Waits until the program itself says it listens on the port: its lock
    // file names its pid and the port (written once the port is bound).
    // Any other program answering there is not taken for it. False when
    // the program ended first or did not come up within a minute.
    bool waitUntilListening(int port) {
        const std::string words = "pid=" + std::to_string(pid) + "\nport=" + std::to_string(port) + "\n";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (hasEnded()) return false;
            if (readText(lockPath).rfind(words, 0) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits for the program to end (at most two minutes, then it is killed).
    Exit finish() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!hasEnded()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Exit result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readText(outPath);
        result.err = readText(errPath);
        return result;
    }

    // Output so far.
    std::string output() const { return readText(outPath); }
    std::string errors() const { return readText(errPath); }

private:
    static int counter() {
        static int next = 0;
        return ++next;
    }

    bool hasEnded() {
        if (ended) return true;
        if (pid <= 0) return ended = true;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) ended = true;
        return ended;
    }

    // The home the program takes: -root's (or -data's) folder, else
    // $HOME/.Quillwater with the HOME the run is given.
    static std::string homeOf(const ServerFolders& folders, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& env, const std::string& workingFolder) {
        std::string home = folders.home();
        for (const std::string& change : env)
            if (change.rfind("HOME=", 0) == 0) home = change.substr(5) + "/.Quillwater";
        // Options are read in any letter case.
        for (size_t i = 0; i + 1 < arguments.size(); ++i)
            if (strcasecmp(arguments[i].c_str(), "-root") == 0 || strcasecmp(arguments[i].c_str(), "-data") == 0)
                home = arguments[i + 1];
        if (!home.empty() && home[0] != '/')
            home = (workingFolder.empty() ? fs::current_path().string() : workingFolder) + "/" + home;
        return home;
    }

    std::string outPath;
    std::string errPath;
    std::string lockPath;
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// Runs the program to its end (for usage, stop and failures).
inline Exit runToEnd(const ServerFolders& folders, std::vector<std::string> arguments,
                     std::vector<std::string> env = {}) {
    ServerRun run(folders, std::move(arguments), std::move(env));
    return run.finish();
}

// The settings a test server starts from: its port, no services beyond the
// API, and online lookups sent to a loopback port where nothing answers.
// Polls done() every tenth of a second; false when it is still not true
// after `seconds`.
template <class Done>
bool waitUntil(Done done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

inline std::string testSettings(int port, int deadPort, const std::string& extra = "") {
    return "[server]\nproxy=1\nhost=127.0.0.1\nproxyport=" + std::to_string(deadPort) +
           "\n[services]\nport=" + std::to_string(port) + "\ntivo=0\nupnp=0\n" + extra;
}

struct Reply {
    std::string head;
    std::string body;
    std::string status() const { return head.substr(0, head.find("\r\n")); }
};

inline Reply split(const std::string& raw) {
    Reply reply;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        reply.head = raw;
        return reply;
    }
    reply.head = raw.substr(0, end + 2);
    reply.body = raw.substr(end + 4);
    return reply;
}

inline Reply get(int port, const std::string& target) {
    return split(httptest::get(port, target));
}

inline Reply post(int port, const std::string& target, const std::string& form) {
    return split(httptest::roundTrip(port, "POST " + target + " HTTP/1.0\r\nContent-Type: "
                                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                                               std::to_string(form.size()) + "\r\n\r\n" + form));
}

// The lines of a reply body that are not empty, without their CR.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

// The number shown in a counter of the status page ("" when not found).
inline std::string counter(const std::string& page, const std::string& label) {
    std::smatch match;
    std::regex pattern("<dt>" + label + "</dt><dd>([0-9,]*)</dd>");
    if (std::regex_search(page, match, pattern)) return match[1];
    return "";
}

// A started server on its own port, ended by the shutdown request.
class TestServer {
public:
    // Later keys of extraSettings win over the test settings.
    explicit TestServer(ServerFolders& folders, const std::string& extraSettings = "",
                        std::vector<std::string> arguments = {"start"}, std::vector<std::string> env = {},
                        std::string workingFolder = "")
        : folders(folders), port(freePort()), deadPort(freePort()) {
        while (deadPort == port) deadPort = freePort();
        folders.writeSettings(testSettings(port, deadPort, extraSettings));
        arguments.insert(arguments.begin(), {"-home", folders.install()});
        run = std::make_unique<ServerRun>(folders, std::move(arguments), std::move(env), std::move(workingFolder));
        listening = run->waitUntilListening(port);
    }

    Reply get(const std::string& target) const { return servertest::get(port, target); }

    // Asks the server to stop and waits for the program to end.
    Exit shutdown() {
        httptest::get(port, "/shutdown");
        return run->finish();
    }

    ServerFolders& folders;
    int port;
    int deadPort;
    std::unique_ptr<ServerRun> run;
    bool listening = false;
};

// A server as an ordinary user runs it, on `port` with the folders'
// settings. Root reads and writes every file, so as root the folders become
// nobody's (but those in `rootKeeps`, which stay root's) and the server
// runs as nobody; otherwise it runs as the test's own user. Null, with the
// failure reported, when the folders cannot be handed over.
inline std::unique_ptr<ServerRun> startAsAUser(const ServerFolders& folders,
                                               const std::vector<std::string>& rootKeeps = {}) {
    std::vector<std::string> arguments;
    if (geteuid() == 0) {
        constexpr int nobody = 65534;
        for (const auto& entry : fs::recursive_directory_iterator(folders.root()))
            if (lchown(entry.path().c_str(), nobody, nobody) != 0) {
                ADD_FAILURE() << "cannot hand " << entry.path() << " to nobody";
                return nullptr;
            }
        if (chown(folders.root().c_str(), nobody, nobody) != 0) return nullptr;
        for (const std::string& kept : rootKeeps)
            if (chown(kept.c_str(), 0, 0) != 0) return nullptr;
        arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", serverBinary()};
    }
    const bool asNobody = !arguments.empty();
    for (const std::string& word : {std::string("-home"), folders.install(), std::string("start")})
        arguments.push_back(word);
    return std::make_unique<ServerRun>(folders, arguments, std::vector<std::string>{}, "",
                                       asNobody ? "/usr/bin/setpriv" : "");
}

}  // namespace servertest
