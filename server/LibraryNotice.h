// What the /server page tells about the library: where an unreadable cache
// was moved, a save that keeps failing, what the last add or refresh did, a
// validation that could not start.
#pragma once

#include <string>

// Each topic holds one notice; a new one replaces the topic's last.
enum class NoticeTopic { cache, save, add, refresh, validation };

// Every notice the /server page shows, HTML-ready, in topic order; empty
// when there is nothing to tell.
std::string libraryNotice();
// html is HTML-ready; empty clears the topic.
void setLibraryNotice(NoticeTopic topic, const std::string& html);
