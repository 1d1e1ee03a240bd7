// Keeps a file's modification time across a rewrite of its contents.
#pragma once

#include <ctime>
#include <string>

class FileTime {
public:
    // Takes the file's current modification time (0 when stat fails).
    explicit FileTime(std::wstring path);

    // Sets the access time to now and the modification time back to the
    // kept one; false when the kept time is 0 or the change failed.
    bool reset();

    std::wstring path;
    time_t modificationTime;
};
