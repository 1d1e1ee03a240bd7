#include "foundation/FileHandles.h"

#include <cstddef>
#include <unistd.h>

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() noexcept {
    const int held = fd_;
    fd_ = -1;
    return held;
}

bool readExactly(int fd, int64_t offset, uint8_t* into, int64_t count) {
    while (count > 0) {
        ssize_t got = pread(fd, into, static_cast<size_t>(count), offset);
        if (got <= 0) return false;
        into += got;
        offset += got;
        count -= got;
    }
    return true;
}
