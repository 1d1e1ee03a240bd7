/*
 * Owns descriptors and runs whole transfers through them. The four transfer functions each hand a
 * single system call to one shared loop, which retries interrupted calls and goes on after short
 * ones. The loop passes the bytes done so far, from which each step works out its memory address,
 * what is left and, for the calls at an offset, the place in the file.
 */
#include "foundation/FileHandles.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // The source is emptied before the old descriptor is closed, so two objects never hold the
    // same one.
    if (this != &other) reset(other.release());
    return *this;
}

int FileDescriptor::release() noexcept {
    const int held = fd_;
    fd_ = -1;
    return held;
}

void FileDescriptor::reset(int fd) noexcept {
    // Resetting to the number already held must not close it, or the object would keep a dead
    // descriptor.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

namespace {

// One loop for the four transfers; step moves bytes at an offset from the start.
template <typename Step>
ssize_t transferAll(size_t count, Step step) {
    size_t done = 0;
    while (done < count) {
        // With count 10, a step of 4, an interruption and a step of 6 give offsets 0, 4, 4 and the
        // answer 10.
        const ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (moved == 0) break;
        done += static_cast<size_t>(moved);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t readAll(int fd, void* into, size_t count) {
    auto* bytes = static_cast<char*>(into);
    return transferAll(count, [&](size_t done) { return ::read(fd, bytes + done, count - done); });
}

bool writeAll(int fd, const void* bytes, size_t count, size_t* written) {
    const auto* next = static_cast<const char*>(bytes);
    size_t done = 0;
    const ssize_t moved = transferAll(count, [&](size_t at) {
        const ssize_t step = ::write(fd, next + at, count - at);
        // Kept apart from the loop's answer, which is -1 when the first write fails; written then
        // gets 0.
        if (step > 0) done = at + static_cast<size_t>(step);
        return step;
    });
    if (written != nullptr) *written = done;
    return moved == static_cast<ssize_t>(count);
}

ssize_t readAllAt(int fd, void* into, size_t count, int64_t offset) {
    auto* bytes = static_cast<char*>(into);
    return transferAll(count, [&](size_t done) {
        return ::pread(fd, bytes + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

bool writeAllAt(int fd, const void* bytes, size_t count, int64_t offset) {
    const auto* next = static_cast<const char*>(bytes);
    return transferAll(count, [&](size_t done) {
               return ::pwrite(fd, next + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
           }) == static_cast<ssize_t>(count);
}

bool readExactly(int fd, int64_t offset, uint8_t* into, int64_t count) {
    // Checked before the cast, which would turn a negative count into a huge size.
    if (count < 0) return false;
    return readAllAt(fd, into, static_cast<size_t>(count), offset) == count;
}
