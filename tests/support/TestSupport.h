// Small helpers shared by the tests: scratch folders, file bytes, hex dumps
// and running outside programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qwtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder under /tmp, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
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
void writeFile(const std::string& path, const Bytes& bytes);
void writeFile(const std::string& path, const std::string& text);
Bytes bytesOf(const std::string& text);

// "00 01 41" style dump, for readable failures.
std::string hex(const Bytes& bytes);
Bytes fromHex(const std::string& text);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
// Runs a shell command line and collects its output.
CommandResult run(const std::string& commandLine);

// Debian's interpreter, where python3-mutagen and friends are installed.
inline constexpr const char* systemPython = "/usr/bin/python3";

std::wstring widen(const std::string& utf8);

}  // namespace qwtest
