// A library cache that cannot be read is the user's only copy of the
// library: it is moved aside under a dated name rather than saved over.
#pragma once

#include <string>

// Renames the cache to "<path>.unreadable-YYYYMMDD-HHMMSS" (with "-2", "-3"
// ... when taken) and returns the new path; empty when it could not be moved.
std::wstring moveUnreadableCache(const std::wstring& path);

// For a cache that exists but could not be read: moves it aside and sets
// message to what happened (left empty when there is no file at path), with
// why it could not be read when `why` is given. Answers whether the empty
// library started in its place may be saved under path: false when the
// unreadable file is still there.
bool setAsideUnreadableCache(const std::wstring& path, std::string& message, const std::string& why = "");
