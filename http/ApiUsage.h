// Writing lyrics into a song's file for the API.
#pragma once

#include <string>

namespace Quillwater {
class Song;
}

// Writes the UTF-8 lyrics into the song's file and sets or clears its
// lyrics flag; false for no song, a read-only song, a file no format can
// write, or a failed save, with the reason in `why` when given (for a song
// that was there). The caller holds innerLock.
bool setSongLyrics(Quillwater::Song* song, std::string text, std::string* why = nullptr);
