// Requests per second and latency of /api/mix and of a song count under
// wrk, at 1, 16 and 64 connections, against a listener on a loopback port
// serving the synthetic library of 100,000 songs; then the ratio of mix to
// song count requests at each connection count (the target at 16 is 0.5).
//
//   api_bench [songs] [seconds per run]
//
// Every wrk run is bounded by its duration and by a hard timeout.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "Commands.h"
#include "LoopbackServer.h"
#include "SyntheticLibrary.h"
#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "library/model/Song.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int connectionCounts[] = {1, 16, 64};
constexpr int maxWrkThreads = 4;
constexpr int wrkRequestTimeoutSeconds = 10;

// A field of wrk's report, "?" when it is missing.
std::string orUnknown(const std::string& report, const std::string& label, size_t from = 0) {
    std::string value = bench::reportField(report, label, from);
    return value.empty() ? "?" : value;
}

// Requests a previous run left behind still hold the library; the next run
// starts once a request that needs it has been answered.
void waitUntilIdle(int port) {
    bench::commandOutput("curl -s -o /dev/null --max-time 120 'http://127.0.0.1:" + std::to_string(port) +
               "/api/getSongCount'");
}

// Requests per second at each connection count.
std::map<int, double> measure(const char* name, int port, const std::string& target, int seconds) {
    std::map<int, double> rates;
    for (int connections : connectionCounts) {
        int threads = std::min(connections, maxWrkThreads);
        std::string command = "timeout " + std::to_string(seconds + 30) + " wrk --latency -t" +
                              std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                              std::to_string(seconds) + "s --timeout " + std::to_string(wrkRequestTimeoutSeconds) +
                              "s 'http://127.0.0.1:" + std::to_string(port) + target + "' 2>&1";
        waitUntilIdle(port);
        std::string report = bench::commandOutput(command);
        size_t distribution = report.find("Latency Distribution");
        if (distribution == std::string::npos) distribution = report.size();
        std::printf("%-10s %3d conn %9s req/s  latency p50 %9s  p90 %9s  p99 %9s  timeouts %s  non-2xx %s\n", name,
                    connections, orUnknown(report, "Requests/sec:").c_str(),
                    orUnknown(report, "50%", distribution).c_str(),
                    orUnknown(report, "90%", distribution).c_str(), orUnknown(report, "99%", distribution).c_str(),
                    report.find("Socket errors") != std::string::npos ? orUnknown(report, "timeout").c_str() : "0",
                    report.find("Non-2xx") != std::string::npos ? orUnknown(report, "Non-2xx or 3xx responses:").c_str()
                                                                 : "0");
        if (report.find("Requests/sec:") == std::string::npos) std::printf("%s\n", report.c_str());
        rates[connections] = std::atof(orUnknown(report, "Requests/sec:").c_str());
        std::fflush(stdout);
    }
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    bench::LibraryShape shape;
    const char* usage = "[songs] [seconds per run]";
    shape.songs = bench::positiveArgument(argc, argv, 1, shape.songs, usage);
    const int seconds = bench::positiveArgument(argc, argv, 2, 5, usage);

    if (bench::commandOutput("command -v wrk").empty()) {
        std::fprintf(stderr, "wrk is not installed (apt-get install wrk)\n");
        return 1;
    }

    auto start = Clock::now();
    auto engine = bench::makeSyntheticLibrary(shape);
    std::printf("library: %zu songs, built in %.2f s\n", engine->songs.size(),
                std::chrono::duration<double>(Clock::now() - start).count());
    if (engine->songs.empty()) return 1;

    bench::LoopbackServer server(engine.get());
    if (!server.started()) return 1;
    std::printf("listening on 127.0.0.1:%d, %d s per run\n", server.port(), seconds);
    std::fflush(stdout);

    const Quillwater::Song* seed = engine->songs[engine->songs.size() / 2];
    std::string seedPath = URLEncodeB(toUTF8(seed->getFull().c_str()));
    std::map<int, double> mixes = measure("mix", server.port(), "/api/mix?song=" + seedPath + "&size=12", seconds);
    std::map<int, double> counts = measure("songcount", server.port(), "/api/getSongCount?active", seconds);
    for (int connections : connectionCounts) {
        double ratio = counts[connections] > 0 ? mixes[connections] / counts[connections] : 0;
        std::printf("mix / songcount at %2d conn: %.3f%s\n", connections, ratio,
                    connections == 16 ? (ratio >= 0.5 ? "  (target >= 0.5: met)" : "  (target >= 0.5: MISSED)") : "");
    }

    return 0;
}
