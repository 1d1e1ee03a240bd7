#include "services/PrivateFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/ReplacementFile.h"

bool readSmallFile(const std::wstring& path, size_t limit, std::vector<unsigned char>& bytes) {
    bytes.clear();
    FileDescriptor file(_wopen(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat info;
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > limit) return false;
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t got = readAll(file.get(), chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) return true;
        if (bytes.size() + static_cast<size_t>(got) > limit) return false;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

bool replaceFile(const std::wstring& path, const unsigned char* bytes, size_t length) {
    return replaceFileContents(path, 0600, bytes, length);
}
