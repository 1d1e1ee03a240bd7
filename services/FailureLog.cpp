/*
 * Keeps a table of failure runs under one mutex, so that a failure that keeps coming back costs
 * the log one line and now and then a count. logFailure opens a run or adds to it; endFailureRuns
 * and flushFailureRuns take runs out and write the counts still owed. Lines are gathered under the
 * lock and logged after its release, so a slow log does not hold up other threads here. The text
 * helpers at the end do not use the table.
 */
#include "services/FailureLog.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

// A run still going gets its count written this often.
constexpr auto countEvery = std::chrono::minutes(10);
// More runs than this at once are each written in full.
constexpr size_t mostRuns = 64;

struct Run {
    std::string target;
    std::string name;
    // Repeats not yet written: each count line sets it back to 0, so none is told twice.
    size_t repeats = 0;
    Clock::time_point counted;  // when the last line of the run was written
    std::string since;          // its local time, for the count's line
};

std::mutex runsLock;
// Never destroyed: a lookup whose worker outlived the stop's wait may still
// fail while the process exits.
std::map<std::string, Run>& runs = *new std::map<std::string, Run>;

std::string localTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    // strftime answers 0 when the text does not fit and leaves the buffer undefined, so the time
    // is then empty.
    return std::strftime(text, sizeof text, "%b %d %H:%M:%S", &parts) > 0 ? text : "";
}

std::string countLine(const Run& run) {
    return run.name + " (" + std::to_string(run.repeats) + (run.repeats == 1 ? " more time" : " more times") +
           " since " + run.since + ")";
}

void write(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) log(-1, line.c_str());
}

template <class Ends>
void endRuns(Ends ends) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(runsLock);
        for (auto it = runs.begin(); it != runs.end();) {
            if (!ends(it->second)) {
                ++it;
                continue;
            }
            // A failure that came once was written in full by logFailure and owes no count.
            if (it->second.repeats > 0) lines.push_back(countLine(it->second));
            it = runs.erase(it);
        }
    }
    write(lines);
}

}  // namespace

void logFailure(const std::string& target, const std::string& run, const std::string& line) {
    const std::string first = line.empty() ? run : line;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(runsLock);
        // The line break keeps the parts apart: without it, target "a" with run "bc" would count
        // together with "ab" and "c".
        const std::string key = target + '\n' + run;
        auto found = runs.find(key);
        const Clock::time_point now = Clock::now();
        if (found == runs.end()) {
            if (runs.size() < mostRuns) runs.emplace(key, Run{target, run, 0, now, localTime()});
            lines.push_back(first);
        } else if (Run& same = found->second; ++same.repeats > 0 && now - same.counted >= countEvery) {
            // The condition has already counted this repeat. After a first failure at 12:00 and
            // one each minute since, the repeat at 12:10 writes "10 more times" and counting
            // starts again from 12:10.
            lines.push_back(countLine(same));
            same.repeats = 0;
            same.counted = now;
            same.since = localTime();
        }
    }
    write(lines);
}

void endFailureRuns(const std::string& target) {
    endRuns([&target](const Run& run) { return run.target == target; });
}

void flushFailureRuns() {
    endRuns([](const Run&) { return true; });
}

std::string exchangeTarget(const std::string& host, int port, const std::string& destination) {
    std::string target = (host.empty() ? std::string("null") : host) + ":" + std::to_string(port);
    if (!destination.empty() && destination != host) target += " (the proxy for " + destination + ")";
    return target;
}

std::string requestDestination(const std::string& request) {
    const size_t blank = request.find(' ');
    if (blank == std::string::npos || request.compare(blank + 1, 7, "http://") != 0) return "";
    const size_t start = blank + 8;
    const size_t end = request.find_first_of("/ ?\r\n", start);
    return request.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string systemReason(int error) {
    return error != 0 ? std::strerror(error) : "no reason given";
}
