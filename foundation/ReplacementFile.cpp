#include "foundation/ReplacementFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/ReadFile.h"
#include "foundation/TemporaryFiles.h"
#include "foundation/WideText.h"

namespace {

constexpr int64_t copyPiece = 1 << 20;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The rename is only lasting once the folder's entry is on the disk too. A
// file system that cannot sync a folder (EINVAL) promises nothing more.
bool syncFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return synced;
}

// The file a path names, through any links, whether or not it is there
// yet: a link stays a link, and a save goes to the file it names.
std::string followedPath(const char* path) {
    std::string followed = path;
    struct stat info;
    for (int hops = 0; hops < 40 && lstat(followed.c_str(), &info) == 0 && S_ISLNK(info.st_mode); ++hops) {
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(followed.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) break;
        const std::string next(target.data(), static_cast<size_t>(length));
        const size_t slash = followed.rfind('/');
        followed = next[0] == '/' || slash == std::string::npos ? next : followed.substr(0, slash + 1) + next;
    }
    return followed;
}

// Through the kernel when it can (no copy through user space, or a shared
// extent on file systems that have them), else by reads and writes.
bool copyRange(int from, int64_t start, int64_t end, int to, int64_t at) {
    loff_t in = start, out = at;
    while (in < end) {
        ssize_t done = copy_file_range(from, &in, to, &out, static_cast<size_t>(std::min(end - in, copyPiece)), 0);
        if (done < 0 && errno == EINTR) continue;
        if (done > 0) continue;
        if (done == 0) return false;
        break;  // not supported here: copy the rest by hand
    }
    std::vector<unsigned char> buffer;
    while (in < end) {
        buffer.resize(static_cast<size_t>(std::min(end - in, copyPiece)));
        const ssize_t got = readAllAt(from, buffer.data(), buffer.size(), in);
        if (got <= 0 || !writeAllAt(to, buffer.data(), static_cast<size_t>(got), out)) return false;
        in += got;
        out += got;
    }
    return true;
}

// A name for an owner or group, its number when it has none.
std::string ownerName(uid_t user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(user);
}

std::string groupName(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(group);
}

// Whether a file of this process may be given the group without the right
// to change owners: its own group or one it belongs to.
bool memberOf(gid_t group) {
    if (group == getegid()) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

std::string ownerRefusal(const struct stat& old) {
    return "may not give the new file the owner and group of the file (" + ownerName(old.st_uid) + ":" +
           groupName(old.st_gid) + "), which a save keeps";
}

// A file marked immutable or append-only (chattr +i, +a) can be neither
// written nor renamed over, by root neither: said so, which the bare
// "Operation not permitted" does not.
std::string markedUnchangeable(const std::string& path, const char* what, bool folder) {
    // The flags are asked of an open file; a file is opened as every read is,
    // so a pipe put in its place cannot hold the save up.
    FileDescriptor opened = folder ? FileDescriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                                   : ReadFile::open(path.c_str()).release();
    if (!opened.valid()) return std::string();
    int flags = 0;
    if (ioctl(opened.get(), FS_IOC_GETFLAGS, &flags) != 0) return std::string();
    if (flags & FS_IMMUTABLE_FL) return std::string("may not change ") + what + ": it is marked immutable (chattr +i)";
    if (flags & FS_APPEND_FL) return std::string("may not replace ") + what + ": it is marked append-only (chattr +a)";
    return std::string();
}

// The rule for replacing the file that is there (old is its status). Root
// is taken to change owners; where it may not, the change itself refuses.
std::string refusalFor(const std::string& path, const struct stat& old) {
    if (S_ISREG(old.st_mode))
        if (std::string marked = markedUnchangeable(path, "the file", false); !marked.empty()) return marked;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return std::string("may not write the file: ") + std::strerror(errno != 0 ? errno : EACCES);
    const bool privileged = geteuid() == 0;
    if (!privileged && (old.st_uid != geteuid() || !memberOf(old.st_gid))) return ownerRefusal(old);
    // A new file under one name would part it from the others, which would
    // keep the old bytes.
    if (S_ISREG(old.st_mode) && old.st_nlink > 1)
        return "may not replace a file that has " + std::to_string(old.st_nlink) +
               " names (hard links): its other names would keep the old file";
    return std::string();
}

// The names of a file's extended attributes (path, following links) or of
// an open file's (fd); false when they cannot be listed.
bool attributeNames(const std::string& path, int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        const ssize_t size = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // a file system without them has none
        std::vector<char> list(static_cast<size_t>(size));
        const ssize_t got = size == 0 ? 0
                            : fd >= 0 ? flistxattr(fd, list.data(), list.size())
                                      : listxattr(path.c_str(), list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) return false;
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const std::string name(list.data() + at);
            at += name.size() + 1;
            if (!name.empty()) names.push_back(name);
        }
        return true;
    }
}

bool attributeValue(const std::string& path, int fd, const std::string& name, std::vector<char>& value) {
    for (;;) {
        const ssize_t size = fd >= 0 ? fgetxattr(fd, name.c_str(), nullptr, 0)
                                     : getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<size_t>(size));
        const ssize_t got = size == 0 ? 0
                            : fd >= 0 ? fgetxattr(fd, name.c_str(), value.data(), value.size())
                                      : getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value.resize(static_cast<size_t>(got));
        return true;
    }
}

// The access control list is stored as this attribute; copying it copies the list.
constexpr const char* accessList = "system.posix_acl_access";

std::string attributeWords(const std::string& name) {
    return name == accessList ? std::string("the access control list") : "the extended attribute " + name;
}

std::string notKept(const std::string& what, int error) {
    return "may not give the new file " + what + " of the file, which a save keeps: " + std::strerror(error);
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Gives the new file (fd) what the old one (path, status old) is besides its
// bytes: owner and group, mode, access control list and extended
// attributes, and none of its own that the old file lacks (a folder's
// default list gives it one). Empty when all is kept, else what was not.
std::string keepIdentity(const std::string& path, const struct stat& old, int fd) {
    std::vector<std::string> oldNames, newNames;
    if (!attributeNames(path, -1, oldNames))
        return "may not list the extended attributes of the file, which a save keeps: " + std::string(std::strerror(errno));
    if (!attributeNames(path, fd, newNames)) return notKept("the extended attributes", errno);
    for (const std::string& name : newNames)
        if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() && fremovexattr(fd, name.c_str()) != 0 &&
            errno != ENODATA)
            return "may not leave the new file without " + attributeWords(name) +
                   ", which the file does not have: " + std::strerror(errno);
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return ownerRefusal(old);
    // After the owner: a change of owner clears the set-id bits. Before the
    // list: the list's mask is the mode's group bits.
    if (fchmod(fd, old.st_mode & 07777) != 0) return notKept("the mode " + modeText(old.st_mode), errno);
    std::vector<char> value, given;
    for (const std::string& name : oldNames) {
        if (!attributeValue(path, -1, name, value)) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return "may not read " + attributeWords(name) + " of the file, which a save keeps: " + std::strerror(errno);
        }
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
        const int error = errno;
        // One the system gives every new file alike (a security label) may
        // be there already though this user may not set it.
        if (!attributeValue(path, fd, name, given) || given != value) return notKept(attributeWords(name), error);
    }
    struct stat made;
    if (fstat(fd, &made) != 0 || (made.st_mode & 07777) != (old.st_mode & 07777))
        return notKept("the mode " + modeText(old.st_mode), EPERM);
    return std::string();
}

constexpr const char* writeFailure = "the new file could not be written beside it";

// The subject of a refusal: who may not.
std::string userWords() { return "the server's user (" + processUserName() + ")"; }

// Why no new file could be made in the folder (errno error): the folder's
// permission, its marks, or the error as it is.
std::string newFileRefusal(std::string folder, int error) {
    if (folder.empty()) folder = ".";
    if (error == EACCES || error == EPERM || error == EROFS) {
        if (std::string marked = markedUnchangeable(folder, ("its folder " + folder).c_str(), true); !marked.empty())
            return userWords() + " " + marked;
        return userWords() + " may not write its folder " + folder + ", where a save writes the new file: " +
               std::strerror(error);
    }
    return "the new file could not be made in its folder " + folder + ": " + std::strerror(error != 0 ? error : EIO);
}

}  // namespace

mode_t ReplacementFile::umaskValue() {
    // Read, not set and put back: umask is process-wide and other threads create files.
    mode_t mask = 022;
    FileLines lines("/proc/self/status");
    unsigned int value = 0;
    for (std::string line; lines.next(line);)
        if (std::sscanf(line.c_str(), "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value);
    return mask;
}

mode_t ReplacementFile::newFileMode() { return 0666 & ~umaskValue(); }

mode_t ReplacementFile::copyMode(mode_t sourceMode) { return sourceMode & 0777 & ~umaskValue(); }

ReplacementFile::ReplacementFile(const std::wstring& destination, mode_t mode) {
    std::unique_ptr<char[]> name(createFileString(destination.c_str()));
    if (name == nullptr || name[0] == '\0') {
        failed("the file has no name a file system takes");
        return;
    }
    destination_ = followedPath(name.get());
    adopt(createTemporaryFile(folderOf(destination_), temporary_), mode);
}

void ReplacementFile::failed(const std::string& why) {
    if (failure_.empty()) failure_ = why;
}

void ReplacementFile::failedWith(const char* step, int error) {
    failed(std::string(step) + ": " + std::strerror(error != 0 ? error : EIO));
}

ReplacementFile::ReplacementFile(const std::wstring& destination, mode_t mode, const std::wstring& temporaryName)
    : namedByCaller_(true) {
    std::unique_ptr<char[]> name(createFileString(destination.c_str()));
    std::unique_ptr<char[]> temporary(createFileString(temporaryName.c_str()));
    if (name == nullptr || name[0] == '\0' || temporary == nullptr || temporary[0] == '\0') {
        failed("the file has no name a file system takes");
        return;
    }
    destination_ = followedPath(name.get());
    if (destination_ != name.get()) {
        // The file a link names is replaced, beside it, under a name of this
        // program's: the caller's is beside the link, perhaps on another disk.
        namedByCaller_ = false;
        adopt(createTemporaryFile(folderOf(destination_), temporary_), mode);
        return;
    }
    unlink(temporary.get());
    const int fd = open(temporary.get(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Another file of the name came meanwhile: it is not ours to remove.
    if (fd >= 0) temporary_ = temporary.get();
    if (fd < 0) failed(newFileRefusal(folderOf(temporary.get()), errno));
    adopt(fd, mode);
}

void ReplacementFile::adopt(int fd, mode_t mode) {
    if (fd < 0) {
        failed(newFileRefusal(folderOf(destination_), errno));
        return;
    }
    struct stat old;
    if (stat(destination_.c_str(), &old) == 0) {
        kept_ = true;
        std::string refusal = refusalFor(destination_, old);
        if (refusal.empty()) refusal = keepIdentity(destination_, old, fd);
        if (!refusal.empty()) {
            failed(userWords() + " " + refusal);
            close(fd);  // the temporary file goes with this object
            return;
        }
    } else if (fchmod(fd, mode & 07777) != 0) {
        failedWith("the new file could not be given its mode", errno);
        close(fd);
        return;
    }
    if ((stream_ = fdopen(fd, "w+b")) == nullptr) {
        failedWith("the new file could not be opened for writing", errno);
        close(fd);
    }
}

ReplacementFile::~ReplacementFile() {
    if (stream_ != nullptr) fclose(stream_);
    if (temporary_.empty()) return;
    if (!committed_) unlink(temporary_.c_str());
    if (!namedByCaller_) releaseTemporaryFile(temporary_);
}

bool ReplacementFile::copyFrom(int fd, int64_t start, int64_t end) {
    if (stream_ == nullptr) return false;
    if (fflush(stream_) != 0) {
        failedWith(writeFailure, errno);
        return false;
    }
    errno = 0;
    const off_t at = ftello(stream_);
    if (at < 0 || !copyRange(fd, start, end, fileno(stream_), at)) {
        failedWith("the file's bytes could not be copied into the new file beside it", errno);
        return false;
    }
    return fseeko(stream_, at + (end - start), SEEK_SET) == 0;
}

bool ReplacementFile::finish() {
    if (stream_ == nullptr) return false;
    // Writes clear the set-id bits and capabilities of a file not root's,
    // so what the old file is is given again once the bytes are in.
    struct stat old;
    errno = 0;
    const bool written = fflush(stream_) == 0 && !ferror(stream_);
    if (!written) failedWith(writeFailure, errno);
    bool same = true;
    if (written && kept_) {
        if (stat(destination_.c_str(), &old) != 0) {
            failedWith("the file could not be looked at again", errno);
            same = false;
        } else if (std::string identity = keepIdentity(destination_, old, fileno(stream_)); !identity.empty()) {
            failed(userWords() + " " + identity);
            same = false;
        }
    }
    const bool flushed = written && same && fsync(fileno(stream_)) == 0;
    if (written && same && !flushed) failedWith("the new file could not be put on the disk", errno);
    const bool closed = fclose(stream_) == 0;
    if (!closed) failedWith(writeFailure, errno);
    stream_ = nullptr;
    finished_ = flushed && closed;
    return finished_;
}

bool ReplacementFile::commit() { return place(true); }

bool ReplacementFile::commitWithoutReplacing() { return place(false); }

bool ReplacementFile::place(bool replace) {
    if (!finished_ && !finish()) return false;
    if (replace) {
        if (rename(temporary_.c_str(), destination_.c_str()) != 0) {
            failedWith("the new file could not be renamed over the file", errno);
            return false;
        }
    } else if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_NOREPLACE) != 0) {
        // Without that kind of rename a hard link does the same: it never replaces.
        if ((errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) ||
            link(temporary_.c_str(), destination_.c_str()) != 0) {
            failedWith("the new file could not be given the file's name", errno);
            return false;
        }
        unlink(temporary_.c_str());
    }
    committed_ = true;
    syncFolder(folderOf(destination_));
    return true;
}

bool replaceFileContents(const std::wstring& destination, mode_t mode, const void* bytes, size_t length,
                         std::string* why) {
    ReplacementFile output(destination, mode);
    errno = 0;
    const bool done = output.created() && (length == 0 || fwrite(bytes, 1, length, output.stream()) == length) &&
                      output.commit();
    if (!done && why != nullptr)
        *why = !output.failure().empty() ? output.failure()
                                         : std::string(writeFailure) + ": " + std::strerror(errno != 0 ? errno : EIO);
    return done;
}

std::string replaceRefusal(const std::wstring& path) {
    std::unique_ptr<char[]> name(createFileString(path.c_str()));
    struct stat old;
    if (name == nullptr || name[0] == '\0' || stat(name.get(), &old) != 0) return std::string();
    const std::string destination = followedPath(name.get());
    if (std::string refusal = refusalFor(destination, old); !refusal.empty()) return refusal;
    // Whether what the file is can be given to a new file is only known by
    // trying: on a file made for that and removed.
    std::string trial;
    const int fd = createTemporaryFile(folderOf(destination), trial);
    if (fd < 0) return std::string();
    std::string refusal = keepIdentity(destination, old, fd);
    close(fd);
    unlink(trial.c_str());
    releaseTemporaryFile(trial);
    return refusal;
}

std::string whyNotWritten(const std::wstring& path, const std::string& otherwise) {
    const std::string user = userWords();
    if (std::string refusal = replaceRefusal(path); !refusal.empty()) return user + " " + refusal;
    std::unique_ptr<char[]> name(createFileString(path.c_str()));
    if (name == nullptr || name[0] == '\0') return otherwise;
    // The folder of the file a link names: the new file is made there.
    std::string folder = folderOf(followedPath(name.get()));
    if (folder.empty()) folder = ".";
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
        return newFileRefusal(folder, errno != 0 ? errno : EACCES);
    return otherwise;
}

bool syncFolderOf(const std::string& path) { return syncFolder(folderOf(path)); }

bool renameLasting(const std::wstring& from, const std::wstring& to) {
    if (wcsrename(from.c_str(), to.c_str()) != 0) return false;
    std::unique_ptr<char[]> name(createFileString(to.c_str()));
    if (name != nullptr) syncFolder(folderOf(name.get()));
    return true;
}
