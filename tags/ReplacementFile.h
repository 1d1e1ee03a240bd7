// A new version of a file, written beside it under a unique temporary name
// and moved over it only when complete: until then the old file stays whole,
// and a failure leaves it untouched.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>

class ReplacementFile {
public:
    // Creates the temporary file exclusively in the destination's folder,
    // with the given permission bits.
    ReplacementFile(const std::wstring& destination, mode_t mode);
    // Removes the temporary file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool created() const { return stream_ != nullptr; }
    // Open for writing (and reading) from its start.
    FILE* stream() { return stream_; }
    // Flushes the data to the disk, closes the file and renames it over the
    // destination; false when any step fails.
    bool commit();

private:
    std::string destination_;
    std::string temporary_;
    FILE* stream_ = nullptr;
    bool committed_ = false;
};
