// The one way the program opens a file to read it. Every reader of a file
// (a playlist, a mood, the recipes, the settings, a song, a cache, a skin's
// page) comes through here, in one of three forms:
//
//   ReadFile::open(path)            the open file, for a reader of its own: a
//                                   descriptor (release) or a stdio stream
//                                   (stream) for a library that reads FILE*;
//   readWholeFile(path, longest)    the file's bytes, when it holds at most
//                                   `longest` (a format with a bound);
//   FileLines lines(path, ends)     its lines, each read whole, a leading UTF-8
//                                   byte-order mark dropped.
//
//     const WholeFile mood = readWholeFile(path, longestMoodFile);
//     if (!mood.ok()) { log(mood.refusal(path)); return false; }
//
//     FileLines lines(path, LineReader::Ends::any);
//     if (!lines.opened()) return lines.file().missing() ? empty : fail(lines.file().refusal(path));
//     for (std::string line; lines.next(line);) ...
//
// Each asks what stands at the path before it reads, and opens without
// waiting (a named pipe's open waits for a writer that may never come): only
// a regular file is read. A folder, a named pipe, a socket, a device (a link
// to /dev/zero would be read forever) and a link to nothing are refused, and
// the refusal names the file and what it is. Nothing here knows the library
// lock: a caller holding it alone reads before it takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "foundation/FileHandles.h"
#include "foundation/LineReader.h"

// What stands at a path the program means to read.
enum class FileKind {
    missing,        // nothing: no such file, or a folder on the way is missing
    regular,        // a regular file, the only kind read
    folder,
    pipe,           // a named pipe
    socket,
    device,         // a character or block device
    linkToNothing,  // a symbolic link whose target is missing
    link,           // a symbolic link, where the reader follows none
    unreadable,     // there, but it could not be opened (error() says why)
};

// The words for a kind in a refusal ("a named pipe").
const char* fileKindName(FileKind kind);

// A file opened to be read, or why there is none.
class ReadFile {
public:
    // The path by its wide name (converted as every file name is) or as the
    // system has it (a /proc file, a name already converted).
    static ReadFile open(const std::wstring& path);
    static ReadFile open(const char* systemPath);
    // A name inside an open folder, never through a link when `followLinks`
    // is false (a link there is refused as FileKind::link).
    static ReadFile openIn(int folder, const char* name, bool followLinks);

    ReadFile() = default;
    ReadFile(ReadFile&&) noexcept = default;
    ReadFile& operator=(ReadFile&&) noexcept = default;

    // Whether a regular file is open.
    bool ok() const { return kind_ == FileKind::regular && descriptor_.valid(); }
    explicit operator bool() const { return ok(); }
    FileKind kind() const { return kind_; }
    // Nothing stands at the path: for most readers, no file yet.
    bool missing() const { return kind_ == FileKind::missing; }
    // The errno of the failed open, when kind() is unreadable (or missing).
    int error() const { return error_; }
    // The open file's status (its size, time and identity at the open).
    const struct stat& info() const { return info_; }
    int64_t size() const { return static_cast<int64_t>(info_.st_size); }
    int fd() const { return descriptor_.get(); }

    // Hands the descriptor over; the file is then the caller's to close.
    FileDescriptor release() { return std::move(descriptor_); }
    // The file as a stdio stream, read from its start; null when none is
    // open. The stream owns the descriptor from then on.
    FileHandle stream();

    // Why the file is not read, as a clause: "it is a named pipe, not a
    // regular file", "it does not exist", "Permission denied". Empty when ok.
    std::string problem() const;
    // The same after the file's name: "/home/u/moods/x.m3u: it is a device,
    // not a regular file".
    std::string refusal(const std::wstring& path) const;
    std::string refusal(const std::string& shownPath) const;

private:
    friend class FileLines;

    FileDescriptor descriptor_;
    FileKind kind_ = FileKind::missing;
    int error_ = 0;
    struct stat info_ {};
};

// A file read whole, or why not.
struct WholeFile {
    std::string bytes;
    ReadFile opened;       // the file as it was opened (kind, error, status); its descriptor is closed
    bool tooLarge = false;  // a regular file longer than the bound
    int readError = 0;     // the errno of a read that failed after the open
    size_t longest = 0;

    bool ok() const { return opened.kind() == FileKind::regular && !tooLarge && readError == 0; }
    bool missing() const { return opened.missing(); }
    // As ReadFile's, with "it is longer than N bytes" and a failed read.
    std::string problem() const;
    std::string refusal(const std::wstring& path) const;
    std::string refusal(const std::string& shownPath) const;
};

// Reads at most `longest` bytes (a file longer than that is refused, however
// it grows meanwhile: no more than longest + 1 bytes are read).
WholeFile readWholeFile(const std::wstring& path, size_t longest);
WholeFile readWholeFile(const char* systemPath, size_t longest);
// A file opened already (ReadFile::openIn); it is closed once read.
WholeFile readWholeFile(ReadFile opened, size_t longest);

// A text file's lines, each read whole (LineReader), the UTF-8 byte-order
// mark many editors and players put before the first line dropped.
class FileLines {
public:
    // `longestLine` bounds the memory a line takes, as LineReader's does.
    explicit FileLines(const std::wstring& path, LineReader::Ends ends = LineReader::Ends::feed,
                       size_t longestLine = SIZE_MAX);
    explicit FileLines(const char* systemPath, LineReader::Ends ends = LineReader::Ends::feed,
                       size_t longestLine = SIZE_MAX);
    explicit FileLines(ReadFile opened, LineReader::Ends ends = LineReader::Ends::feed,
                       size_t longestLine = SIZE_MAX);
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    // Whether the file was open to be read; file() tells why not.
    bool opened() const { return reader_.has_value(); }
    const ReadFile& file() const { return file_; }
    // Whether the first line began with a byte-order mark (dropped).
    bool marked() const { return marked_; }

    // As LineReader's; false at once when the file was not opened.
    bool next(std::string& line);
    const LineReader& lines() const { return *reader_; }
    bool failed() const { return reader_.has_value() && reader_->failed(); }

private:
    void start(LineReader::Ends ends, size_t longestLine);

    ReadFile file_;
    FileHandle stream_;
    std::optional<LineReader> reader_;
    bool first_ = true;
    bool marked_ = false;
};

// The UTF-8 byte-order mark; a line reader drops it before a first line.
inline constexpr char utf8ByteOrderMark[] = "\xEF\xBB\xBF";
