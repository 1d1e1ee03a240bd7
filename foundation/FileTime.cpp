/*
 * Notes a file's modification time when constructed and has reset put it back after a rewrite.
 */
#include "foundation/FileTime.h"

#include <memory>
#include <sys/stat.h>
#include <sys/time.h>

#include "foundation/FileSystem.h"

FileTime::FileTime(std::wstring path) : path(std::move(path)), modificationTime(0) {
    struct stat info;
    if (wcsstat(this->path.c_str(), &info) == 0) modificationTime = info.st_mtime;
}

bool FileTime::reset() {
    if (modificationTime == 0) return false;
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[1].tv_sec = modificationTime;
    // The time was kept in whole seconds, so a fraction is not restored.
    times[1].tv_usec = 0;
    std::unique_ptr<char[]> name(createFileString(path.c_str()));
    return utimes(name.get(), times) == 0;
}
