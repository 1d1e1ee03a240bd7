// The listener as it ships against nginx on the same machine: a constant
// command (/api/getSongCount, over 1,000 songs and over 100,000) and nginx
// serving a file of the same reply from its own configuration on another
// loopback port, both closing every connection, at 16 and 256 connections.
// The connections come from eight loopback addresses (127.0.0.2 to .9), as
// clients on several machines would, so the listener's cap of connections
// per address stays what it ships with; a reply other than 2xx, a refused
// connection or a time-out counts as a failure. The client is this program
// in a process of its own (--client). Both servers run on the same two
// cores, nginx with a worker for each, and the client on the other cores, so
// each server has what a user's machine would give it. Runs go by turns
// (nginx, then the listener) so a machine that is busier for a while slows
// both alike; each round gives two ratios to nginx, requests per second and
// nginx's server CPU time per request over the listener's, and the medians
// of the rounds are held against the target (0.5 of nginx or better in both).
//
//   listener_bench [seconds per run] [rounds]
//
// Needs nginx (Debian's nginx-light). When it does not start, its log is
// printed.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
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
// The client's source addresses: 127.0.0.2 and on.
constexpr int clientAddresses = 8;
constexpr double target = 0.5;
const char* const command = "/api/getSongCount";
// The cores the two servers share.
constexpr size_t serverCores = 2;

// The cores this process may use, split into those of the servers and
// those of the client; the servers' are empty when there are too few to split.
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

using Clock = std::chrono::steady_clock;

struct Run {
    double perSecond = 0;      // 2xx replies
    double cpuPerRequest = 0;  // microseconds
    bool clean = false;        // every request answered with a 2xx
};

// The client on its own cores, when the servers have cores of their own.
std::string clientCores;
// This program, which is also the client.
std::string selfPath;

// ---- the client ----

struct ClientCounts {
    long answered = 0;  // 2xx replies
    long failed = 0;    // other replies, refused connections, time-outs
};

// One connection after another from one source address until the end:
// each sends the request, reads the reply to the server's close and counts it.
void clientConnections(int port, in_addr source, Clock::time_point end, ClientCounts& counts) {
    const std::string request = std::string("GET ") + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const sockaddr_in server = loopback(port);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = source;
    char buffer[16384];
    while (Clock::now() < end) {
        SystemSocket socket = SystemSocket::open(SOCK_STREAM);
        bool ok = socket.valid() && socket.bind(from) &&
                  socket.connect(reinterpret_cast<const sockaddr*>(&server), sizeof server) &&
                  socket.sendAll(request.data(), request.size());
        std::string head;
        for (ssize_t count; ok && (count = socket.receive(buffer, sizeof buffer, 10000)) != 0;) {
            if (count < 0) ok = false;
            else if (head.size() < 12) head.append(buffer, static_cast<size_t>(count));
        }
        ok = ok && head.size() >= 12 && head.compare(0, 5, "HTTP/") == 0 && head[9] == '2';
        ++(ok ? counts.answered : counts.failed);
    }
}

// The client's process: the connections spread over the addresses, each on
// a thread; prints "answered N failed N seconds S".
int runClient(int port, int connections, int seconds) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<ClientCounts> counts(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        in_addr source{};
        source.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i % clientAddresses));
        threads.emplace_back(clientConnections, port, source, end, std::ref(counts[static_cast<size_t>(i)]));
    }
    for (std::thread& thread : threads) thread.join();
    ClientCounts total;
    for (const ClientCounts& each : counts) {
        total.answered += each.answered;
        total.failed += each.failed;
    }
    std::printf("answered %ld failed %ld seconds %.3f\n", total.answered, total.failed,
                std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}

// ---- a run ----

Run measure(const char* name, int port, pid_t server, bool withChildren, int connections, int seconds) {
    std::string line = "timeout " + std::to_string(seconds + 60) + clientCores + " '" + selfPath + "' --client " +
                       std::to_string(port) + " " + std::to_string(connections) + " " + std::to_string(seconds) +
                       " 2>&1";
    const double before = cpuSeconds(server, withChildren);
    std::string report = bench::commandOutput(line);
    const double after = cpuSeconds(server, withChildren);
    Run run;
    const double answered = std::atof(bench::reportField(report, "answered").c_str());
    const long failed = std::atol(bench::reportField(report, "failed").c_str());
    const double elapsed = std::atof(bench::reportField(report, "seconds").c_str());
    run.perSecond = elapsed > 0 ? answered / elapsed : 0;
    run.cpuPerRequest = answered > 0 ? (after - before) * 1e6 / answered : 0;
    run.clean = answered > 0 && failed == 0 && report.find("answered") != std::string::npos;
    std::printf("  %-8s %3d conn %9.0f req/s  %7.1f us CPU/request%s\n", name, connections, run.perSecond,
                run.cpuPerRequest, run.clean ? "" : "  (failures)");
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
        // Printed now: the folder goes with the yardstick.
        std::fprintf(stderr, "nginx did not start; its log:\n");
        std::ifstream log(yardstick.folder + "/error.log");
        std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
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
    if (argc == 5 && std::strcmp(argv[1], "--client") == 0)
        return runClient(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    const char* usage = "[seconds per run] [rounds]";
    const int seconds = bench::positiveArgument(argc, argv, 1, 5, usage);
    const int rounds = bench::positiveArgument(argc, argv, 2, 3, usage);
    const std::string nginx = nginxProgram();
    if (nginx.empty()) {
        std::fprintf(stderr, "nginx is not installed (apt-get install nginx-light)\n");
        return 1;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    selfPath.assign(self, static_cast<size_t>(length));

    // Before any thread or child starts, so that all of them stay there.
    const CoreSplit cores = splitCores();
    const bool pinned = !cores.servers.empty() && pinTo(cores.servers);
    if (pinned) {
        clientCores = " taskset -c " + coreList(cores.clients);
        std::printf("both servers on cores %s, the client on cores %s\n", coreList(cores.servers).c_str(),
                    coreList(cores.clients).c_str());
    } else {
        std::printf("too few cores to keep the servers apart from the client: nothing pinned\n");
    }
    std::printf("the listener as shipped: at most %d connections per client address, %d in all; the client "
                "connects from %d addresses\n",
                maxConnectionsPerClient.load(), maxServedConnections.load(), clientAddresses);
    for (size_t songs : librarySizes)
        if (!measureLibrary(songs, nginx, cores, pinned, seconds, rounds)) return 1;
    return 0;
}
