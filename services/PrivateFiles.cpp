/*
 * Reads and writes small files whole through the shared file helpers, reporting the outcome as a
 * bool.
 */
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
#include "foundation/ReadFile.h"
#include "foundation/ReplacementFile.h"

bool readSmallFile(const std::wstring& path, size_t limit, std::vector<unsigned char>& bytes) {
    // Emptied before the read, so a failed call leaves the caller no bytes of an earlier file.
    bytes.clear();
    const WholeFile file = readWholeFile(path, limit);
    if (!file.ok()) return false;
    bytes.assign(file.bytes.begin(), file.bytes.end());
    return true;
}

bool replaceFile(const std::wstring& path, const unsigned char* bytes, size_t length, std::string* why) {
    return replaceFileContents(path, 0600, bytes, length, why);
}
