// Small files that the engine reads and writes whole, opened close-on-exec
// so no child process (the analysis program) inherits them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The whole file, when it is a regular file of at most limit bytes.
bool readSmallFile(const std::wstring& path, size_t limit, std::vector<unsigned char>& bytes);

// Writes the bytes to a new file beside path (owner only, or what the old
// file is), syncs it and renames it over path, so a failed save leaves the
// old file as it was and says why in `why` when given.
bool replaceFile(const std::wstring& path, const unsigned char* bytes, size_t length, std::string* why = nullptr);
