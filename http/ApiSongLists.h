// The replies of the API commands that answer with songs: a song list in
// plain text, M3U, XSPF or JSON (APIImplementation::playlistResponse), and
// the per-song text record.
#pragma once

#include <string>

namespace Quillwater {
class Song;
}

// Content types of a song-list reply.
enum ApiContentType : int {
    apiPlainText = 0,
    apiM3U = 1,
    apiXSPF = 2,
    apiJSON = 3,
};

// Option bits of a song-list reply.
enum ApiSongOption : int {
    showIdentifierOption = 1,  // the song's acoustic identifier (showpuid)
    showDataOption = 2,        // the song's analysis data (showdata)
};

// "m3u", "xspf", "json" in any letter case; everything else is plain text.
int getMimeType(std::string content);

// UTF-8 of the text escaped for a JSON string (no quotes around it).
std::string fixJSON(const wchar_t* text);

// One "key value\n" line per fact of the song; a value keeps to its line
// (toSingleLine: control characters become blanks).
std::string appendSongRecord(Quillwater::Song* song, unsigned int options);

// Where a reply tells the client to find the song: its full path, or with a
// remote host, the URL of its audio through that host's getAudio path.
std::string songLocation(const Quillwater::Song* song, const std::string& remote);
