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

// Why a file could not be written, for the reply and the log: the server's
// user may not write the file, or its folder, where a save writes the new
// file before it replaces the old; `otherwise` when it may write both.
std::string whyNotWritten(const std::wstring& path, const char* otherwise);
