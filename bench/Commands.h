// Running outside programs from a benchmark and reading their reports.
#pragma once

#include <string>

namespace bench {

// Everything the shell command line wrote to its standard output.
std::string commandOutput(const std::string& line);

// The word after `label` in a report such as wrk's, searched from `from`;
// empty when the label is missing.
std::string reportField(const std::string& report, const std::string& label, size_t from = 0);

}  // namespace bench
