/*
 * Writes to a temporary file and renames it over the destination in commit. The constructor
 * reports failure only by leaving stream_ null, so created() has to be checked before the stream
 * is used.
 */
#include "tags/ReplacementFile.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileSystem.h"

ReplacementFile::ReplacementFile(const std::wstring& destination, mode_t mode) {
    std::unique_ptr<char[]> name(createFileString(destination.c_str()));
    if (name == nullptr || name[0] == '\0') return;
    destination_ = name.get();
    std::string pattern = destination_ + ".XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return;
    // Recorded before the steps that can still fail, so that the destructor removes the file after
    // any of them.
    temporary_ = pattern;
    if (fchmod(fd, mode & 07777) != 0) {
        close(fd);
        return;
    }
    stream_ = fdopen(fd, "w+b");
    if (stream_ == nullptr) close(fd);
}

ReplacementFile::~ReplacementFile() {
    if (stream_ != nullptr) fclose(stream_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

bool ReplacementFile::commit() {
    if (stream_ == nullptr) return false;
    // The data must reach the disk before the rename, or a crash could leave the destination's
    // name on incomplete contents.
    bool flushed = fflush(stream_) == 0 && !ferror(stream_) && fsync(fileno(stream_)) == 0;
    bool closed = fclose(stream_) == 0;
    // Even a failed fclose ends the stream, so the destructor must not close it again.
    stream_ = nullptr;
    if (!flushed || !closed) return false;
    if (rename(temporary_.c_str(), destination_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}
