// The listener against nginx on the same machine: a constant command
// (/api/getSongCount, over 1,000 songs and over 100,000) and nginx serving
// a file of the same reply from its own configuration on another loopback port, both
// closing every connection, under wrk at 16 and 256 connections. Both
// servers run on the same two cores, nginx with a worker for each, and wrk
// on the other cores, so each server has what a user's machine would give
// it. Runs go by turns (nginx, then the listener) so a machine that is
// busier for a while slows both alike; each round gives two ratios to
// nginx, requests per second and nginx's server CPU time per request over
// the listener's, and the medians of the rounds are held against the target
// (0.5 of nginx or better in both).
//
//   listener_bench [seconds per run] [rounds]
//
// Needs wrk and nginx (Debian's wrk and nginx-light). Every wrk run is
// bounded by its duration and by a hard timeout.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Commands.h"
#include "LoopbackServer.h"
#include "SyntheticLibrary.h"
#include "foundation/ChildProcess.h"
#include "foundation/Socket.h"
#include "foundation/WideText.h"
#include "http/QWServer.h"

namespace {

constexpr int connectionCounts[] = {16, 256};
// A count that walked the library would fall behind as it grows.
constexpr size_t librarySizes[] = {1000, 100000};
constexpr int maxWrkThreads = 4;
constexpr double target = 0.5;
const char* const command = "/api/getSongCount";
// The cores the two servers share.
constexpr size_t serverCores = 2;

// The cores this process may use, split into those of the servers and
// those of wrk; the servers' are empty when there are too few to split.
struct CoreSplit {
    std::vector<int> servers;
    std::vector<int> clients;
};

CoreSplit splitCores() {
    CoreSplit split;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return split;
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &allowed)) cores.push_back(core);
    if (cores.size() <= serverCores) return split;
    split.servers.assign(cores.begin(), cores.begin() + serverCores);
    split.clients.assign(cores.begin() + serverCores, cores.end());
    return split;
}

// Keeps this thread, and every thread and child it starts afterwards, on
// the cores.
bool pinTo(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string coreList(const std::vector<int>& cores) {
    std::string text;
    for (int core : cores) text += (text.empty() ? "" : ",") + std::to_string(core);
    return text;
}

std::string nginxProgram() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on now.
int freePort() {
    SystemSocket probe = SystemSocket::listenOn(loopback(0), 1);
    sockaddr_in address{};
    return probe.localAddress(address) ? ntohs(address.sin_port) : 0;
}

bool accepting(int port) {
    return SystemSocket::connectTo(loopback(port)).valid();
}

// CPU time of a process and, when asked, of its children (nginx's workers),
// in seconds, from /proc.
double cpuSeconds(pid_t pid, bool withChildren) {
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    auto ofProcess = [&](const std::string& statPath, pid_t* parent) {
        std::ifstream file(statPath);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos) return 0.0;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long long ppid = 0;
        fields >> state >> ppid;
        if (parent != nullptr) *parent = static_cast<pid_t>(ppid);
        std::string skip;
        for (int field = 5; field < 14; ++field) fields >> skip;
        unsigned long long user = 0;
        unsigned long long system = 0;
        fields >> user >> system;
        return static_cast<double>(user + system) / ticks;
    };
    double total = ofProcess("/proc/" + std::to_string(pid) + "/stat", nullptr);
    if (!withChildren) return total;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return total;
    while (dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        pid_t parent = 0;
        double seconds = ofProcess(std::string("/proc/") + entry->d_name + "/stat", &parent);
        if (parent == pid) total += seconds;
    }
    closedir(processes);
    return total;
}

struct Run {
    double perSecond = 0;
    double cpuPerRequest = 0;  // microseconds
    bool clean = false;        // every request answered with a 2xx
};

// wrk on the clients' cores, when the servers have cores of their own.
std::string wrkCores;

Run measure(const char* name, int port, pid_t server, bool withChildren, int connections, int seconds) {
    int threads = std::min(connections, maxWrkThreads);
    std::string line = "timeout " + std::to_string(seconds + 30) + wrkCores + " wrk -H 'Connection: close' -t" +
                       std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                       std::to_string(seconds) + "s --timeout 10s 'http://127.0.0.1:" + std::to_string(port) +
                       command + "' 2>&1";
    const double before = cpuSeconds(server, withChildren);
    std::string report = bench::commandOutput(line);
    const double after = cpuSeconds(server, withChildren);
    Run run;
    // "N requests in Xs, ..."
    size_t at = report.find(" requests in ");
    double requests = 0;
    if (at != std::string::npos) {
        size_t start = report.rfind('\n', at);
        requests = std::atof(report.substr(start == std::string::npos ? 0 : start + 1, at).c_str());
    }
    run.perSecond = std::atof(bench::reportField(report, "Requests/sec:").c_str());
    run.cpuPerRequest = requests > 0 ? (after - before) * 1e6 / requests : 0;
    // A reply that ends with its connection (no Content-Length, as the
    // API's) counts as a read error in wrk; refused or lost ones do not.
    const size_t errors = report.find("Socket errors:");
    auto socketErrors = [&](const char* kind) {
        return std::atoi(bench::reportField(report, kind, errors).c_str());
    };
    run.clean = requests > 0 && report.find("Non-2xx") == std::string::npos &&
                (errors == std::string::npos ||
                 socketErrors(" connect") + socketErrors(" write") + socketErrors(" timeout") == 0);
    std::printf("  %-8s %3d conn %9.0f req/s  %7.1f us CPU/request%s\n", name, connections, run.perSecond,
                run.cpuPerRequest, run.clean ? "" : "  (errors or non-2xx replies)");
    if (!run.clean) std::printf("%s\n", report.c_str());
    std::fflush(stdout);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// nginx from a configuration of its own in a fresh folder, serving `body`
// as the file behind `command`, closing every connection.
class Nginx {
public:
    Nginx(const std::string& program, const std::string& body, const std::string& workers) {
        char folderTemplate[] = "/tmp/listener_bench.XXXXXX";
        if (mkdtemp(folderTemplate) == nullptr) return;
        folder = folderTemplate;
        port = freePort();
        // nginx's workers run as another user: they must reach the file.
        chmod(folder.c_str(), 0755);
        const std::string root = folder + "/www";
        bench::commandOutput("mkdir -p '" + root + "/api'");
        std::ofstream(root + command, std::ios::binary) << body;
        std::ofstream config(folder + "/nginx.conf");
        config << "daemon off;\nmaster_process on;\nworker_processes " << workers << ";\n"
               << "pid " << folder << "/nginx.pid;\nerror_log " << folder << "/error.log warn;\n"
               << "events { worker_connections 4096; }\n"
               << "http {\n  access_log off;\n  keepalive_timeout 0;\n"
               << "  client_body_temp_path " << folder << "/body;\n"
               << "  proxy_temp_path " << folder << "/proxy;\n"
               << "  fastcgi_temp_path " << folder << "/fastcgi;\n"
               << "  default_type text/plain;\n"
               << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n  }\n}\n";
        config.close();
        // The master runs in the foreground until it is told to quit.
        master = std::async(std::launch::async, [this, program] {
            return runChild(nginxCommand(program, {}), masterTimeLimitSeconds, &masterPid, {});
        });
        for (int wait = 0; wait < 500 && !accepting(port); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Nginx() {
        if (master.valid()) {
            // Quitting lets the workers finish and end with the master.
            runChild(nginxCommand(nginxProgram(), {"-s", "quit"}), 30, nullptr, {});
            master.wait();
        }
        if (!folder.empty()) bench::commandOutput("rm -rf '" + folder + "'");
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool running() const { return pid() > 0 && accepting(port); }
    pid_t pid() const { return masterPid.load(); }

    std::string folder;
    int port = 0;

private:
    // Outlives any run of the benchmark; then the master is killed.
    static constexpr int masterTimeLimitSeconds = 6 * 3600;

    std::vector<std::wstring> nginxCommand(const std::string& program, std::vector<std::string> more) const {
        std::vector<std::string> words{program, "-p", folder, "-c", folder + "/nginx.conf",
                                       "-e", folder + "/error.log"};
        words.insert(words.end(), more.begin(), more.end());
        std::vector<std::wstring> argv;
        for (const std::string& word : words) argv.push_back(expand(word.c_str()));
        return argv;
    }

    std::atomic<int> masterPid{0};
    std::future<ChildRun> master;
};

// Both servers answering the count of a library of that many songs; false
// when a server did not start.
bool measureLibrary(size_t songs, const std::string& nginx, const CoreSplit& cores, bool pinned, int seconds,
                    int rounds) {
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    bench::LoopbackServer server(engine.get());
    if (!server.started()) return false;
    // nginx serves the listener's own reply as a file, headers aside.
    std::string reply =
        bench::commandOutput("curl -s --max-time 10 'http://127.0.0.1:" + std::to_string(server.port()) + command + "'");
    // As many workers as the cores it has.
    Nginx yardstick(nginx, reply, pinned ? std::to_string(cores.servers.size()) : "auto");
    if (!yardstick.running()) {
        std::fprintf(stderr, "nginx did not start; see %s/error.log\n", yardstick.folder.c_str());
        return false;
    }
    std::printf("%s (%zu songs, reply %zu bytes) on port %d; nginx on port %d; %d s per run, %d rounds\n", command,
                engine->songs.size(), reply.size(), server.port(), yardstick.port, seconds, rounds);
    std::fflush(stdout);

    const pid_t self = getpid();
    for (int connections : connectionCounts) {
        std::vector<double> rateRatios;
        std::vector<double> cpuRatios;
        bool clean = true;
        for (int round = 0; round < rounds; ++round) {
            Run theirs = measure("nginx", yardstick.port, yardstick.pid(), true, connections, seconds);
            Run ours = measure("listener", server.port(), self, false, connections, seconds);
            clean = clean && theirs.clean && ours.clean;
            rateRatios.push_back(theirs.perSecond > 0 ? ours.perSecond / theirs.perSecond : 0);
            cpuRatios.push_back(ours.cpuPerRequest > 0 ? theirs.cpuPerRequest / ours.cpuPerRequest : 0);
        }
        const double rate = median(rateRatios);
        const double cpu = median(cpuRatios);
        const bool met = clean && rate >= target && cpu >= target;
        std::printf("%zu songs, %3d conn: requests/s %.2f of nginx, CPU time per request: nginx's %.2f of ours  "
                    "(target >= %.1f: %s)\n",
                    songs, connections, rate, cpu, target, met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "[seconds per run] [rounds]";
    const int seconds = bench::positiveArgument(argc, argv, 1, 5, usage);
    const int rounds = bench::positiveArgument(argc, argv, 2, 3, usage);
    if (bench::commandOutput("command -v wrk").empty()) {
        std::fprintf(stderr, "wrk is not installed (apt-get install wrk)\n");
        return 1;
    }
    const std::string nginx = nginxProgram();
    if (nginx.empty()) {
        std::fprintf(stderr, "nginx is not installed (apt-get install nginx-light)\n");
        return 1;
    }

    // Before any thread or child starts, so that all of them stay there.
    const CoreSplit cores = splitCores();
    const bool pinned = !cores.servers.empty() && pinTo(cores.servers);
    if (pinned) {
        wrkCores = " taskset -c " + coreList(cores.clients);
        std::printf("both servers on cores %s, wrk on cores %s\n", coreList(cores.servers).c_str(),
                    coreList(cores.clients).c_str());
    } else {
        std::printf("too few cores to keep the servers apart from wrk: nothing pinned\n");
    }

    // wrk opens every connection from 127.0.0.1: one client may have all of them here.
    std::printf("per-client connection cap %d lifted to %d: wrk connects from one address\n",
                maxConnectionsPerClient.load(), maxServedConnections.load());
    maxConnectionsPerClient = maxServedConnections.load();
    for (size_t songs : librarySizes)
        if (!measureLibrary(songs, nginx, cores, pinned, seconds, rounds)) return 1;
    return 0;
}
