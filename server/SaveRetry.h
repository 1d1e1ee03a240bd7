// A changed library whose cache cannot be written (a full disk, a folder
// gone read-only) stays in memory with its changes, and the save is tried
// again until it succeeds; meanwhile the /server page and the log say so.
#pragma once

#include <atomic>
#include <string>

namespace Quillwater {
class Engine;
}

// Milliseconds before the first try again after a failed save; each further
// failure doubles the wait, up to the longest.
extern std::atomic<int> firstSaveRetryMillis;
extern std::atomic<int> longestSaveRetryMillis;

// Watches the saves of the server's library from now on.
void watchLibrarySaves();

// Why the last save of the server's library failed, in words; empty when
// the last save reached the disk (or none failed).
std::string saveFailure();
