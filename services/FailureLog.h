// Failures of the exchanges with other hosts, as the log tells them. The
// same failure told again and again (every lookup while the service cannot
// be reached) is written once; its repeats are counted, and the count is
// written when the run of them ends: at the next success with the same
// target, every ten minutes while the failures go on, and at the end of the
// program.
#pragma once

#include <string>

// `run` names the failure without what changes from one time to the next;
// `line` is what the first time writes (run itself when empty). Failures
// of one target and run count together.
void logFailure(const std::string& target, const std::string& run, const std::string& line = std::string());
// An exchange with the target went through: its runs of failures end.
void endFailureRuns(const std::string& target);
// Writes the count of every run still going (the end of the program).
void flushFailureRuns();

// "HOST:PORT", and what it was for when that is another host (a proxy):
// "127.0.0.1:9 (the proxy for lookup.quillwater.net)".
std::string exchangeTarget(const std::string& host, int port, const std::string& destination = std::string());
// The host a request sent to a proxy is for, from its request line
// ("GET http://host[:port]/..."); empty for a request in origin form.
std::string requestDestination(const std::string& request);
// The reason of a failed system call, from errno.
std::string systemReason(int error);
