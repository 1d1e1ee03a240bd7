// Small helpers shared by the tests: scratch folders, file bytes, hex dumps
// and running outside programs.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <chrono>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

class BufferDataOutput;

namespace qwtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder under /tmp (or the given folder: /dev/shm is tmpfs, another
// file system), removed with everything in it when destroyed.
class TempDir {
public:
    explicit TempDir(const std::string& under = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::wstring wfile(const std::string& name) const;

private:
    std::string path_;
};

Bytes readFile(const std::string& path);
// The file's bytes as text.
std::string readText(const std::string& path);
// The names in a folder, without "." and "..".
std::set<std::string> namesIn(const std::string& folder);
void writeFile(const std::string& path, const Bytes& bytes);
void writeFile(const std::string& path, const std::string& text);
Bytes bytesOf(const std::string& text);
// What a record writer wrote.
Bytes bytesOf(const BufferDataOutput& out);

// Sets a file's access and modification times; a failure fails the test.
void setModificationTime(const std::string& path, time_t when);
// The same to the nanosecond.
void setModificationTime(const std::string& path, time_t when, long nanoseconds);
// The file's status; a failure fails the test (and gives zeros).
struct stat statOf(const std::string& path);

// How many file descriptors the process holds open.
int openDescriptors();

// A process id that no process has now: a child's that has ended and been
// reaped. Its files of the program's leftover patterns are leftovers.
pid_t endedProcess();

// Runs the work in a child that has become nobody (uid and gid 65534, no
// other groups), as a server usually runs, and answers what it answered;
// "" when the child could not become nobody (only root can).
std::string answerAsNobody(const std::function<std::string()>& work);

// True once every named file of the folder an inotify descriptor watches
// (for IN_CLOSE_NOWRITE) was closed after reading; false when one was not
// within the patience given.
bool closedAfterReading(int watch, std::set<std::string> names, std::chrono::seconds patience);

// "00 01 41" style dump, for readable failures.
std::string hex(const Bytes& bytes);
std::string hex(std::string_view bytes);
Bytes fromHex(const std::string& text);

// "000141" style, lower case, as digests and the API's hex fields print.
std::string hexOf(const uint8_t* bytes, size_t length);
std::string hexOf(const Bytes& bytes);
std::string hexOf(const std::string& bytes);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
// Runs a shell command line and collects its output.
CommandResult run(const std::string& commandLine);
// Runs it and fails the test (with the output) when it exits non-zero.
void mustRun(const std::string& commandLine);
// One shell word, whatever the text holds.
std::string shellQuoted(const std::string& text);

// A sine tone written by sox; the defaults make a short stereo CD-rate WAV.
struct Tone {
    double seconds = 1.5;
    int rate = 44100;
    int channels = 2;
    int frequency = 440;
    bool pinkNoise = false;  // mixed in so VBR encodes vary
    double volume = 0;       // 0 keeps sox's default
    bool repeatable = false;  // the same noise on every run (sox -R)
};
void makeTone(const std::string& path, const Tone& tone = {});

// Debian's interpreter, where python3-mutagen and friends are installed.
inline constexpr const char* systemPython = "/usr/bin/python3";
// Runs a Python program with the name of a file holding `input` as
// sys.argv[1]; its output and exit status.
CommandResult runPython(const std::string& program, const std::string& input);

std::wstring widen(const std::string& utf8);

// Sets a process-wide setting for the life of the object, then puts the
// old value back.
template <typename T>
class Setting {
public:
    Setting(T& variable, T value) : variable(variable), saved(variable) { variable = value; }
    ~Setting() { variable = saved; }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    T& variable;
    T saved;
};

}  // namespace qwtest
