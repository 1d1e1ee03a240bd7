// The engine's log file: one entry appended per call, from any thread.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cmath>  // so the text overloads below sit beside log(double)

// Settings read by every log call; set at start-up or by options at any time.
extern QW_EXPORT bool logging;       // true at start; nothing is written while it is clear
extern QW_EXPORT wchar_t* logFile;   // new[] path, null at start; nothing is written while null
extern QW_EXPORT bool noPopups;      // false at start; while set, worker status lines and added files are logged
extern QW_EXPORT bool logLocks;      // while set, every LockOn writes its lock lines
// Step number that long-running code sets before it waits, shown in the
// "[Lock .. - try]" line; every acquisition through LockOn resets it to 0.
extern QW_EXPORT std::atomic<int> lockState;

// when = 0: the text alone; when < 0: stamped with the current time;
// when > 0: stamped with that time. A stamp is the ctime line followed by
// the text indented by one space.
void log(long when, const wchar_t* text) noexcept;
void log(long when, const char* text) noexcept;

// Unstamped entries, the same as log(0, text).
void log(const wchar_t* text) noexcept;
void log(const char* text) noexcept;

// "Trapped exception in <where>", written by catch-all handlers.
void logcrash(const wchar_t* where) noexcept;
