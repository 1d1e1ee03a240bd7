#include "foundation/Log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/FileSystem.h"
#include "foundation/WideText.h"

bool logging = true;
wchar_t* logFile = nullptr;
bool noPopups = false;
bool logLocks = false;
std::atomic<int> lockState{0};

namespace {

// The file is opened and closed for every entry, so it may be moved or
// deleted while the program runs, and no lock is needed between threads.
void writeEntry(long when, const char* text, bool endLine) noexcept {
    if (!logging || logFile == nullptr) return;
    FILE* file = openLogForAppending(logFile);
    if (file == nullptr) return;
    const char* end = endLine ? "\n" : "";
    if (when == 0) {
        fprintf(file, "%s%s", text, end);
    } else {
        time_t stamp = when < 0 ? time(nullptr) : static_cast<time_t>(when);
        char date[64];  // ctime_r needs 26; it ends in a line feed
        if (ctime_r(&stamp, date) != nullptr)
            fprintf(file, "%s %s%s", date, text, end);
        else
            fprintf(file, "%ld\n %s%s", static_cast<long>(stamp), text, end);
    }
    fclose(file);
}

}  // namespace

void log(long when, const wchar_t* text) noexcept
try {
    if (!logging || logFile == nullptr) return;
    std::string utf8 = squash(text);
    writeEntry(when, utf8.c_str(), true);
} catch (...) {
    // Logging never fails toward the caller.
}

void log(long when, const char* text) noexcept {
    if (text == nullptr) text = "";
    writeEntry(when, text, strchr(text, '\n') == nullptr);
}

void log(const wchar_t* text) noexcept {
    log(0, text);
}

void log(const char* text) noexcept {
    log(0, text);
}

void logcrash(const wchar_t* where) noexcept
try {
    std::wstring line = L"Trapped exception in ";
    if (where != nullptr) line += where;
    log(0, line.c_str());
} catch (...) {
}
