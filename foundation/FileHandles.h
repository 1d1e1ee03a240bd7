// Owning an open file (a POSIX descriptor or a stdio stream), and whole
// transfers through a descriptor.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/types.h>

// Closes the descriptor it holds, when there is one, as it goes. Moving
// hands the descriptor on; the source is left empty.
class QW_EXPORT FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    // Negative when the open failed.
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over without closing it.
    int release() noexcept;
    // Closes the held descriptor and holds fd instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};
// A stdio stream, closed as it goes; null when the open failed.
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Both go on after short transfers and interrupted calls. readAll answers
// the bytes read, fewer than count when the file ended or a read failed after
// some bytes came, -1 when the first read failed; writeAll answers whether every byte was written (written,
// when given, gets the bytes written, also on failure).
ssize_t readAll(int fd, void* into, size_t count);
bool writeAll(int fd, const void* bytes, size_t count, size_t* written = nullptr);
// The same at an offset, leaving the file position alone.
ssize_t readAllAt(int fd, void* into, size_t count, int64_t offset);
bool writeAllAt(int fd, const void* bytes, size_t count, int64_t offset);

// Reads count bytes at offset, going on after short reads; false when the
// file ends first or a read fails.
bool readExactly(int fd, int64_t offset, uint8_t* into, int64_t count);
