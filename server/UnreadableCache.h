// A library cache that cannot be read is the user's only copy of the
// library: it is moved aside under a dated name rather than saved over, and
// the /server page says where it went.
#pragma once

#include <string>

// Renames the cache to "<path>.unreadable-YYYYMMDD-HHMMSS" (with "-2", "-3"
// ... when taken) and returns the new path; empty when it could not be moved.
std::wstring moveUnreadableCache(const std::wstring& path);

// The notice the /server page shows about the library, HTML-ready; empty
// when there is nothing to tell.
std::string libraryNotice();
void setLibraryNotice(const std::string& html);
