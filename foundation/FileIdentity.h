// What tells one file from another at a path. A file is the same file only
// while its size, its modification time to the nanosecond and its place on
// the disk (device and inode) all agree: a rename keeps every one of them,
// a rewrite in place changes the time or the size (within the same second
// too), and a file written beside and renamed over another, or two files
// that swap names, change the inode.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace Quillwater {

struct FileIdentity {
    int64_t size = 0;
    int64_t seconds = 0;  // the modification time
    int32_t nanoseconds = 0;
    uint64_t device = 0;
    // 0 while only the size and the whole second are known: a record that
    // keeps no more (a library cache) tells nothing of the rest.
    uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
    bool placeKnown() const { return inode != 0; }
    // The same place on the disk, both known: the same file, perhaps written since.
    bool samePlace(const FileIdentity& other) const {
        return placeKnown() && other.placeKnown() && device == other.device && inode == other.inode;
    }
};

FileIdentity fileIdentityOf(const struct stat& status);
// The identity of what the path leads to; false when it cannot be read.
bool readFileIdentity(const wchar_t* path, FileIdentity& identity);
// Whether `now` is the file `kept` was taken from, unchanged. When `kept`
// knows only the size and the second, those alone are compared.
bool isSameFile(const FileIdentity& kept, const FileIdentity& now);

}  // namespace Quillwater
