// Running outside programs from a benchmark and reading their reports.
#pragma once

#include <functional>
#include <string>

namespace bench {

// Everything the shell command line wrote to its standard output.
std::string commandOutput(const std::string& line);

// The word after `label` in a report such as wrk's, searched from `from`;
// empty when the label is missing.
std::string reportField(const std::string& report, const std::string& label, size_t from = 0);

// A line of /proc/self/status in kB, such as "VmRSS:".
long statusKilobytes(const char* label);

// How far the process's resident memory rose above where it was while work
// ran, in MB. Freed memory goes back first, and the peak mark is reset.
double peakGrowthMegabytes(const std::function<void()>& work);

}  // namespace bench
