/*
 * Runs the caller's work while three client threads send requests to a loopback server at fixed
 * paces, and records how long the replies took. The threads share one flag that tells them to stop
 * and, for two of them, a failure count; their other results are kept apart by thread and put
 * together after the joins. The control goes through the same function with a sleep as its work,
 * so the printed ratios compare like with like.
 */
#include "ClientWaits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/Encoders.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives -1 when the system has no figure, so a negative load in the printed line means unknown.
double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

ClientWaits clientWaitsBeside(LoopbackServer& server, const std::string& ratedPath, const std::function<void()>& work) {
    ClientWaits waits;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<double> answers;
    std::thread reader([&] {
        while (!done.load()) {
            const auto asked = Clock::now();
            // A failed request is counted, yet its time is kept below and weighs on the slowest
            // and p99 as well.
            if (!LoopbackServer::answered(server.get("/api/getSongCount"))) ++failures;
            answers.push_back(millisecondsSince(asked));
            // Paced from the moment of asking: an answer after 5 ms is followed by a 15 ms sleep,
            // one after 50 ms by none.
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(20));
        }
    });
    std::thread mixer([&] {
        const std::string target = "/api/mix?size=10&song=" + URLEncode(ratedPath);
        while (!done.load()) {
            const auto asked = Clock::now();
            server.get(target);
            // No lock is needed on waits: the mixer alone touches these two members, the writer
            // its own count, and the calling thread took.
            waits.slowestMix = std::max(waits.slowestMix, millisecondsSince(asked));
            ++waits.mixes;
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(100));
        }
    });
    std::thread writer([&] {
        const std::string target = "/api/setRating?song=" + URLEncode(ratedPath) + "&rating=";
        // Ratings run 1 to 5 and start again at 1 (5 % 5 + 1), so each request asks for another
        // value than the last.
        for (int rating = 1; !done.load(); rating = rating % 5 + 1) {
            const auto asked = Clock::now();
            if (!LoopbackServer::answered(server.get(target + std::to_string(rating)))) ++failures;
            ++waits.writes;
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(200));
        }
    });
    const auto start = Clock::now();
    work();
    waits.took = millisecondsSince(start);
    // A thread sees the flag only after its current request and pause, so took is measured before
    // the joins to leave that time out.
    done = true;
    reader.join();
    writer.join();
    mixer.join();
    waits.failures = failures.load();
    waits.reads = static_cast<int>(answers.size());
    if (!answers.empty()) {
        std::sort(answers.begin(), answers.end());
        waits.slowest = answers.back();
        // The index rounds down: 250 answers give 247, the third slowest, while up to 100 answers
        // give the slowest itself.
        waits.p99 = answers[std::min(answers.size() - 1, answers.size() * 99 / 100)];
    }
    return waits;
}

ClientWaits controlWaits(LoopbackServer& server, const std::string& ratedPath, double milliseconds) {
    return clientWaitsBeside(server, ratedPath, [milliseconds] {
        // At least 200 ms, so that even a very short task gets a control with time for about ten
        // reads.
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::max(milliseconds, 200.0)));
    });
}

void printWaits(const char* task, const ClientWaits& waits, const ClientWaits& control) {
    for (const auto& [name, run] : {std::pair{task, &waits}, std::pair{"control (no task)", &control}})
        std::printf("  %-28s %9.1f ms: %5d reads, slowest %7.1f ms, p99 %7.1f ms; %4d writes; %d failed; "
                    "%d mixes, slowest %7.1f ms\n",
                    name, run->took, run->reads, run->slowest, run->p99, run->writes, run->failures, run->mixes,
                    run->slowestMix);
    // The floor of 0.001 keeps the division defined when the control has no reads and its times
    // are 0.
    std::printf("  slowest read / control %.2f, p99 / control %.2f; load %.2f\n",
                waits.slowest / std::max(control.slowest, 0.001), waits.p99 / std::max(control.p99, 0.001),
                loadAverage());
}

}  // namespace bench
