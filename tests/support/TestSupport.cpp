/*
 * Gives tests their scratch files, child processes and text conversions, on plain POSIX calls and
 * the shell. Commands go through run, which puts exit status and output into one result; mustRun
 * turns a failed one into a test failure, and makeTone and runPython build their command lines on
 * top of these. Trouble is told in two ways: scratch folders and the reading and writing of files
 * throw, while helpers that use GoogleTest checks record a failure and return to a caller that
 * goes on.
 */
#include "TestSupport.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "foundation/Digest.h"

namespace qwtest {

TempDir::TempDir(const std::string& under) {
    std::string pattern = under + "/qwtest-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern holds the real name only afterwards. The
    // folder gets mode 0700, so work run by answerAsNobody cannot enter it until a test loosens
    // the mode.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + under);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, which in a destructor would
    // end the program.
    std::filesystem::remove_all(path_, ignored);
}

std::wstring TempDir::wfile(const std::string& name) const { return widen(file(name)); }

namespace {

// The file's bytes in blocks: a byte at a time took most of the sweeps'
// time under the sanitizers. Kernel files that give no size read the same.
template <typename Buffer>
Buffer readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    Buffer bytes;
    char block[65536];
    // The last, short read sets the fail bit but still leaves its bytes in the block, so gcount
    // decides: 65546 bytes come as 65536, then 10, and a third read of 0 ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.insert(bytes.end(), block, block + in.gcount());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

}  // namespace

Bytes readFile(const std::string& path) {
    return readWhole<Bytes>(path);
}

std::string readText(const std::string& path) {
    return readWhole<std::string>(path);
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& text) { writeFile(path, bytesOf(text)); }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes bytesOf(const BufferDataOutput& out) { return Bytes(out.getBytes().begin(), out.getBytes().end()); }

// The count includes the descriptor that opendir itself holds, so compare two counts rather than
// one with a fixed number.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

pid_t endedProcess() {
    const pid_t child = fork();
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // whose text would otherwise come out twice.
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

std::string answerAsNobody(const std::function<std::string()>& work) {
    int channel[2];
    if (pipe(channel) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::string answer;
        // The user id goes last, since giving it up also gives up the right to change the groups.
        if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0)
            answer = work();
        (void)!write(channel[1], answer.data(), answer.size());
        _exit(0);
    }
    // While the parent held a writing end, the loop below would never see the end of the answer.
    // waitpid comes after the loop because a child with more to write than the pipe holds blocks
    // until it is read.
    close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return answer;
}

// The events' masks are not looked at, so the watch must ask for nothing but closes after reading.
// An empty set is answered true at once.
bool closedAfterReading(int watch, std::set<std::string> names, std::chrono::seconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    alignas(inotify_event) char buffer[4096];
    while (!names.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; got > 0 && at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) names.erase(event->name);
            // Events differ in length: a 16-byte header plus len bytes of zero-padded name. With
            // len 16 the next one starts 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return true;
}

void setModificationTime(const std::string& path, time_t when) {
    setModificationTime(path, when, 0);
}

void setModificationTime(const std::string& path, time_t when, long nanoseconds) {
    const struct timespec times[2] = {{when, nanoseconds}, {when, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat statOf(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string hex(std::string_view bytes) { return hex(Bytes(bytes.begin(), bytes.end())); }

std::string hexOf(const uint8_t* bytes, size_t length) { return Quillwater::toHex(bytes, length); }

std::string hexOf(const Bytes& bytes) { return hexOf(bytes.data(), bytes.size()); }

std::string hexOf(const std::string& bytes) {
    return hexOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Characters that are no hex digit are skipped, so what hex prints reads back. "4F" keeps 4 in
// high, then stores 4 << 4 | 15 = 79; an odd last digit is dropped.
Bytes fromHex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) high = v;
        else { out.push_back(static_cast<uint8_t>(high << 4 | v)); high = -1; }
    }
    return out;
}

CommandResult run(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    // -1 marks a shell ended by a signal; it cannot be mistaken for an exit status, which is 0 to
    // 255.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CommandResult runPython(const std::string& program, const std::string& input) {
    TempDir dir;
    writeFile(dir.file("program.py"), program);
    writeFile(dir.file("input"), input);
    return run(std::string(systemPython) + " " + dir.file("program.py") + " " + dir.file("input"));
}

void mustRun(const std::string& commandLine) {
    CommandResult result = run(commandLine);
    ASSERT_EQ(result.exitCode, 0) << commandLine << "\n" << result.output;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one
        // and opens them again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {
std::string number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}
}  // namespace

void makeTone(const std::string& path, const Tone& tone) {
    std::string length = number(tone.seconds);
    std::string command = std::string(tone.repeatable ? "sox -R" : "sox") + " -q -n -r " + std::to_string(tone.rate) +
                          " -c " + std::to_string(tone.channels) + " -b 16 " + shellQuoted(path) + " synth " + length +
                          " sine " + std::to_string(tone.frequency);
    if (tone.pinkNoise) command += " synth " + length + " pinknoise mix";
    if (tone.volume > 0) command += " vol " + number(tone.volume);
    mustRun(command);
}

std::wstring widen(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many bytes follow. C3 A9 has one, giving 3 << 6 | 0x29 = 0xE9.
        // The text must be valid UTF-8, as nothing here checks it.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += static_cast<wchar_t>(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

}  // namespace qwtest
