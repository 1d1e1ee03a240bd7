/*
 * Runs shell commands, picks single words out of their reports, and measures this process's memory
 * through Linux's /proc.
 */
#include "Commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>

namespace bench {

// The exit status is dropped, so an empty result can mean a failed command, a silent one or no
// pipe.
std::string commandOutput(const std::string& line) {
    std::string output;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    return output;
}

std::string reportField(const std::string& report, const std::string& label, size_t from) {
    size_t at = report.find(label, from);
    if (at == std::string::npos) return "";
    at += label.size();
    while (at < report.size() && (report[at] == ' ' || report[at] == '\t')) ++at;
    size_t end = report.find_first_of(" \t\n", at);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The label must begin the line; atol then skips the blanks and stops before the unit. A missing
// label gives -1.
long statusKilobytes(const char* label) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(label, 0) == 0) return std::atol(line.c_str() + std::strlen(label));
    return -1;
}

double peakGrowthMegabytes(const std::function<void()>& work) {
    malloc_trim(0);
    // Resets VmHWM to the present size; without it an earlier, higher peak would count as growth.
    // The unnamed stream closes here, which flushes the write before work starts.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS:");
    work();
    return static_cast<double>(statusKilobytes("VmHWM:") - before) / 1024.0;
}

}  // namespace bench
