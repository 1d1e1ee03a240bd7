// Detached helper threads and child processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The one place threads are started. Starts function(argument) on a new
// thread, detached from its creation, and returns 1 at once
// (0 when no thread could be started). The argument is pointer-sized: a
// caller that passes a pointer hands its ownership to the function. An
// exception escaping the function is logged with logcrash and ends only
// that thread.
int runInThread(void (*function)(intptr_t), intptr_t argument);

// The cores this process may run on (its affinity), at least 1.
unsigned usableCores();

// What every thread's entry does: runs body, and an exception escaping it is
// logged with logcrash(where) instead of ending the process. A thread's
// cancellation still unwinds.
void runCatchingAll(const wchar_t* where, const std::function<void()>& body);

// Runs argv[0] with the arguments argv (the program's own name first) as a
// child process and waits for it: true when it exited normally with status 0.
bool runCommand(std::vector<std::wstring>& argv);

// Clears lines, then appends each non-empty line of the text file (trailing
// white space removed); false when the file cannot be opened.
bool readOutput(std::wstring path, std::vector<std::string>& lines);
