// How long clients of the API over loopback wait while other work runs: a
// reader asking for the song count every 20 ms, each answer timed, a
// writer setting a song's rating every 200 ms, so a change comes often, and
// a mixer asking for a one-seed mix from that song every 100 ms, so the
// packed analysis copy is wanted after each change of the library.
#pragma once

#include <functional>
#include <string>

#include "LoopbackServer.h"

namespace bench {

struct ClientWaits {
    double took = 0;     // how long the work ran, ms
    double slowest = 0;  // the slowest answer to the reader, ms
    double p99 = 0;      // its 99th percentile, ms
    int reads = 0;
    int writes = 0;
    int mixes = 0;
    double slowestMix = 0;  // ms; a mix refused (its seed not analysed) counts too
    int failures = 0;  // replies of either client that were no success
};

// The clients' waits while `work` runs; the writer rates the song at `ratedPath`.
ClientWaits clientWaitsBeside(LoopbackServer& server, const std::string& ratedPath, const std::function<void()>& work);

// The same clients for as long as the task ran, beside no work: the control.
ClientWaits controlWaits(LoopbackServer& server, const std::string& ratedPath, double milliseconds);

// One line each for the task and its control, and their ratios.
void printWaits(const char* task, const ClientWaits& waits, const ClientWaits& control);

}  // namespace bench
