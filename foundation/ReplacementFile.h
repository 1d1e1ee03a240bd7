// A new version of a file, written beside it under a temporary name of this
// program (TemporaryFiles.h) and moved over it only when complete and on the
// disk: until then the old file stays whole, whatever instant the process
// dies at, and a failure leaves it untouched with no temporary file behind.
//
// A file that is there is replaced only where this process may write that
// file itself (a writable folder is not enough: the rename would also pass
// over a read-only file or another user's), where it has no other names
// (hard links, which would keep the old file), and where the new file can
// be given what the old one is: owner, group, mode, access control list and
// extended attributes. Otherwise nothing is created; replaceRefusal says why.
// A link is followed: the file it names is replaced. Whatever step fails,
// failure() says why then, in words for the user.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

class ReplacementFile {
public:
    // The mode a new file gets from open under the process's umask.
    static mode_t newFileMode();
    // The mode of a copy, as cp gives it: the source's permission bits less
    // the umask.
    static mode_t copyMode(mode_t sourceMode);

    // Creates the temporary file exclusively in the destination's folder,
    // with the given permission bits where no file is there to keep its own.
    ReplacementFile(const std::wstring& destination, mode_t mode);
    // The same with a temporary name of the caller's, for a save whose
    // unfinished file a later start looks for: an older file of that name
    // goes first. A destination that is a link is replaced as above.
    ReplacementFile(const std::wstring& destination, mode_t mode, const std::wstring& temporaryName);
    // Removes the temporary file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Until finish: whether the temporary file is there and open.
    bool created() const { return stream_ != nullptr; }
    // Open for writing (and reading) from its start.
    FILE* stream() { return stream_; }
    // Appends bytes [start, end) of another file at the stream's position;
    // false when a read ends early or a write fails.
    bool copyFrom(int fd, int64_t start, int64_t end);
    // Flushes the data to the disk and closes the stream; false when
    // anything written did not reach the disk.
    bool finish();
    // Finishes when that was not done, renames the file over the destination
    // and makes the rename lasting; false when any step fails.
    bool commit();
    // The same for a destination that must not exist: a file that has the
    // name meanwhile stays, and the answer is false.
    bool commitWithoutReplacing();
    // Why the file was not created, written or put in place, said when that
    // failed ("the server's user (nobody) may not replace a file that has 2
    // names ...", "the new file could not be written beside it: No space
    // left on device"); empty while nothing failed.
    const std::string& failure() const { return failure_; }

private:
    static mode_t umaskValue();
    bool place(bool replace);
    // Takes the newly created temporary file's descriptor.
    void adopt(int fd, mode_t mode);
    // Notes why a step failed, with the errno it left; the first one counts.
    void failed(const std::string& why);
    void failedWith(const char* step, int error);

    std::string destination_;
    std::string temporary_;
    FILE* stream_ = nullptr;
    bool finished_ = false;
    bool committed_ = false;
    bool namedByCaller_ = false;
    bool kept_ = false;  // a file was there, whose identity the new one takes
    std::string failure_;
};

// Why this process may not replace the file at path with a new one, in
// words that follow its user ("may not write the file: ..."); empty when it
// may, or when nothing is there to replace.
std::string replaceRefusal(const std::wstring& path);

// Why a file could not be written, for a reply and the log: the server's
// user may not replace the file (replaceRefusal), or may not write its
// folder, where a save writes the new file first; `otherwise` when neither.
std::string whyNotWritten(const std::wstring& path, const std::string& otherwise);

// The whole of a file replaced by bytes: written beside it, then renamed
// over it. When it fails, why (ReplacementFile::failure) goes to `why`.
bool replaceFileContents(const std::wstring& destination, mode_t mode, const void* bytes, size_t length,
                         std::string* why = nullptr);

// Renames from over to and makes the rename lasting (the folder synced): for
// finishing a save that an earlier process left under its temporary name.
bool renameLasting(const std::wstring& from, const std::wstring& to);

// Syncs the folder that holds the path (a system path), so that a rename,
// link or removal of that name outlasts a crash; false when it could not.
bool syncFolderOf(const std::string& path);
