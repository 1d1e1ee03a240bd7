// The file streams of DataStream.h.
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/DataStream.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"

// ---- FileDataInput ----

FileDataInput::~FileDataInput() { close(); }

bool FileDataInput::open(const wchar_t* path) {
    close();
    refusal_.clear();
    ReadFile opened = ReadFile::open(std::wstring(path != nullptr ? path : L""));
    if (!opened) {
        refusal_ = opened.refusal(std::wstring(path != nullptr ? path : L""));
        return false;
    }
    // The bare descriptor leaves its owner here, so nothing but this stream's own close() closes
    // it later.
    descriptor = opened.release().release();
    // The result is ignored: an empty file still opens, and the shortage shows only when read()
    // asks for bytes.
    loadBuffer();
    return true;
}

bool FileDataInput::loadBuffer() {
    // Emptying the buffer first means a failed or empty refill leaves nothing old to read again.
    next = limit = buffer.get();
    if (descriptor < 0) return false;
    const ssize_t got = readAll(descriptor, buffer.get(), bufferSize);
    if (got > 0) limit += got;
    return got > 0;
}

// Drains the buffer and refills it as needed. Asked for 10 bytes with 4 buffered and 3 left in the
// file, it copies 4, then 3, and returns 7. The failed check keeps a stream already marked from
// being marked and logged again.
int FileDataInput::read(unsigned char* target, unsigned int count) {
    if (count == 0) return 0;
    unsigned int copied = 0;
    while (copied < count) {
        if (next >= limit && !loadBuffer()) break;
        unsigned int available = static_cast<unsigned int>(limit - next);
        unsigned int chunk = count - copied < available ? count - copied : available;
        std::memcpy(target + copied, next, chunk);
        next += chunk;
        copied += chunk;
    }
    if (copied < count && !failed) {
        setFailed("Too few bytes");
        log(0, "Read failed: too few bytes");
    }
    return static_cast<int>(copied);
}

int64_t FileDataInput::remaining() const {
    if (descriptor < 0) return 0;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    off_t offset = lseek(descriptor, 0, SEEK_CUR);
    if (offset < 0) return -1;
    // The descriptor stands past the buffered bytes, so those are added back: size 1000, offset
    // 600 and 100 unread give 500. A file cut shorter than the offset counts as 0 here.
    int64_t left = static_cast<int64_t>(info.st_size) - offset;
    if (left < 0) left = 0;
    return left + (limit - next);
}

void FileDataInput::close() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    next = limit = buffer.get();
}

// ---- FileDataOutput ----

FileDataOutput::~FileDataOutput() {
    if (descriptor >= 0) ::close(descriptor);
}

bool FileDataOutput::open(const wchar_t* path) {
    close();
    descriptor = _wopen(path, O_RDWR | O_CREAT, 0600);
    if (descriptor < 0) descriptor = -1;
    fill = buffer;
    return descriptor >= 0;
}

void FileDataOutput::put(unsigned char byte) {
    *fill++ = byte;
    // The buffer is emptied as soon as it is full, so fill has room for the next byte even after a
    // failed write.
    if (fill == end) {
        fill = buffer;
        write(buffer, bufferSize);
    }
}

// Goes straight to the descriptor, not through the buffer put() fills. After one failure later
// calls do nothing.
void FileDataOutput::write(const unsigned char* bytes, unsigned int count) {
    if (writeFailed) return;
    size_t written = 0;
    errno = 0;
    if (!writeAll(descriptor, bytes, count, &written)) {
        // errno stays 0 when a write took nothing without failing.
        const int error = errno;
        wchar_t message[1024];
        // The second number is -1 for a system error, otherwise the bytes taken before the write
        // stalled.
        swprintf(message, 1024, L"Write failed (%d vs. %d) %d %d", static_cast<int>(count),
                 error != 0 ? -1 : static_cast<int>(written), descriptor, error);
        log(0, message);
        writeFailed = true;
        return;
    }
}

void FileDataOutput::close() {
    if (descriptor < 0) return;
    // Bytes from put() that never filled the buffer reach the file here.
    if (fill > buffer) write(buffer, static_cast<unsigned int>(fill - buffer));
    fill = buffer;
    ::close(descriptor);
    descriptor = -1;
}
