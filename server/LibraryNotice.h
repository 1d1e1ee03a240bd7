// What the /server page tells about the library, such as where an unreadable
// cache was moved.
#pragma once

#include <string>

// The notice the /server page shows about the library, HTML-ready; empty
// when there is nothing to tell.
std::string libraryNotice();
void setLibraryNotice(const std::string& html);
