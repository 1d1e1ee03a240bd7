// The server program: its folders, command line, start-up and stop word.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QWServer;

namespace Quillwater {
class Engine;
}

// Installation folder: the analysis program, the "server" page folder.
extern std::wstring installDir;
// Home folder: settings, library cache, log, moods, power words.
extern std::wstring homeDir;
// homeDir + "/default.qwlib".
extern std::wstring defaultLibrary;
extern bool verbose;
// The running listener, for reloading the library; null outside the accept loop.
extern std::atomic<QWServer*> activeServer;

// Exit statuses.
inline constexpr int exitUsageError = 2;
inline constexpr int exitFailure = 1;

// Prints the usage text to standard output and ends the process.
[[noreturn]] void usage(int status = 0);

// The words of the command line, from argv[1] on, read once: each option
// (by the table's rows, which store its value) at most once, with its value;
// "start" or "stop" ("stop" wins); a library (".qwlib"). A command or an
// option's name is never an option's value. An option given twice, without
// its value or with one it cannot use, or two libraries end the process with
// the usage (exitUsageError).
struct CommandLine {
    enum class Command { none, start, stop };
    Command command = Command::none;
    std::string library;  // the library word, empty when none
    std::string unknown;  // the first word the program does not know, empty when none
};
CommandLine readCommandLine(int argc, char** argv);

struct OptionName {
    std::string name;
    bool takesValue;
};
// Every option of the command line, aliases included.
std::vector<OptionName> optionNames();
// The installation folder of a program started as argv0 from the folder cwd.
std::wstring installFolderOf(const std::string& argv0, const std::string& cwd);
// The stop, or the library and the services, then the accept loop until a
// shutdown request; the exit status.
int runServer(const CommandLine& line);
// The first step of every stop (the stop word, the API's, a signal), taken
// before anything is waited for: whatever a request, a task or a worker is
// doing (a mix, an add, an exchange) is told to end, and no task starts.
void beginStopping();
// After the accept loop: ends the /server tasks, the workers and the
// put-off saves and joins their threads, saves a changed library (when
// `save`) and releases it. True when nothing runs any more, so the process
// may tear down its static objects; false when something did not end in
// time, and the library is then kept, never freed.
bool quietAfterClosingLibrary(std::shared_ptr<Quillwater::Engine> engine, bool save);
// The whole program.
int serverMain(int argc, char** argv);
