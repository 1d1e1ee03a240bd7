// Owning an open file (a POSIX descriptor or a stdio stream), and reading an
// exact byte range through a descriptor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// Closes the descriptor it holds, when there is one, as it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // Negative when the open failed.
    int get() const noexcept { return fd_; }
    // Hands the descriptor over without closing it.
    int release() noexcept;

private:
    int fd_;
};

struct FileCloser {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};
// A stdio stream, closed as it goes; null when the open failed.
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Reads count bytes at offset, going on after short reads; false when the
// file ends first or a read fails.
bool readExactly(int fd, int64_t offset, uint8_t* into, int64_t count);
