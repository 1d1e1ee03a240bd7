/*
 * Takes a file's identity from its stat record and later tells whether the file is unchanged.
 */
#include "foundation/FileIdentity.h"

#include "foundation/FileSystem.h"

namespace Quillwater {

FileIdentity fileIdentityOf(const struct stat& status) {
    FileIdentity identity;
    identity.size = static_cast<int64_t>(status.st_size);
    identity.seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    identity.nanoseconds = static_cast<int32_t>(status.st_mtim.tv_nsec);
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    return identity;
}

bool readFileIdentity(const wchar_t* path, FileIdentity& identity) {
    struct stat status;
    // On failure the caller's identity keeps its old value.
    if (path == nullptr || wcsstat(path, &status) != 0) return false;
    identity = fileIdentityOf(status);
    return true;
}

bool isSameFile(const FileIdentity& kept, const FileIdentity& now) {
    if (kept.size != now.size || kept.seconds != now.seconds) return false;
    // A kept inode of 0 ends the check here, so a change within the same second that keeps the
    // size goes unnoticed.
    if (!kept.placeKnown()) return true;
    return kept.nanoseconds == now.nanoseconds && kept.samePlace(now);
}

}  // namespace Quillwater
