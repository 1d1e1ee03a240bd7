// Playlist files exchanged with other programs: M3U (plain and extended),
// ASX, an XML property list and XSPF, and the readers that match their
// entries to library songs. Files are UTF-8 without a byte-order mark, one
// LF per line end, and are replaced atomically.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

namespace Quillwater {

class Engine;
class Song;
class SongIdea;

// Writes `text` to a new file beside `path`, syncs it and renames it over
// `path`, so a crash never leaves a half-written playlist. An existing file
// keeps its permissions. False, with nothing changed, on any failure.
bool writePlaylistFile(const wchar_t* path, const std::string& text);

// The display text of a song's "#EXTINF" line: `extm3u_pattern` filled in
// for the song when it is set and fills in, else the title; control
// characters become spaces so the text stays on its line.
std::string getExtInfText(Engine* engine, Song* song);
// UTF-8 text with every control character (C0, DEL, C1, U+2028, U+2029)
// replaced by a space.
std::string toSingleLine(const std::string& text);
// Whether a location cannot be written as one line.
bool hasLineBreak(const std::string& text);
// A scheme followed by "://" ("http://host/..."): such entries are not paths.
bool isURL(const std::wstring& location);

// The reference text (store code) of a recommended song; empty for every other song.
std::wstring getURL(const Song* song);

QW_EXPORT bool savePlaylistAsM3U(const wchar_t* path, Engine* engine, const std::vector<Song*>& songs, bool extended);
// Extended unless extm3u_pattern is empty and no song is a recommendation.
QW_EXPORT bool savePlaylistAsM3U(const wchar_t* path, Engine* engine, const std::vector<Song*>& songs);
// Always extended: per idea its seconds and title, then its location.
QW_EXPORT bool savePlaylistAsM3U(const wchar_t* path, const std::vector<SongIdea*>& ideas);
QW_EXPORT bool savePlaylistAsWAX(const wchar_t* path, const std::vector<Song*>& songs);
QW_EXPORT bool savePlaylistAsITunes(const wchar_t* path, const std::vector<Song*>& songs);
// Title and annotation are UTF-8, each written only when not empty.
bool savePlaylistAsXSPF(const wchar_t* path, const std::vector<Song*>& songs, const std::string& title,
                        const std::string& annotation);

// An M3U line holding a NUL byte names no file: read up to its NUL it would
// name a shorter path, another file.
bool isUnreadableM3ULine(const std::string& line);
// The M3U entries, comments skipped, resolved against the playlist's folder;
// an entry that is a URL stays as it is, and a line holding a NUL is none.
// False, the refusal logged by the file's name (and put in `refusal` when
// given), when the file cannot be read (a pipe, a device, a folder, a link to
// nothing); quietly when it is not there.
bool loadPlaylist(const wchar_t* path, std::vector<std::wstring>& paths, std::string* refusal = nullptr);
// Appends the songs of a library playlist (by name, or by path ignoring
// case), of an M3U file, or of the client's mood playlist of that name;
// the number appended.
QW_EXPORT int getPlaylist(Engine* engine, const std::wstring& nameOrPath, std::vector<Song*>& songs);
// Matches the tracks of an XSPF file (or "http://" address) to library
// songs; whether the text could be read.
QW_EXPORT bool loadPlaylistFromXSPF(Engine* engine, const std::wstring& path);

// The tracks of an XSPF text: library songs where they match, placeholders
// in a private library otherwise.
class QW_EXPORT PlaylistImporter {
public:
    PlaylistImporter();
    ~PlaylistImporter();
    PlaylistImporter(const PlaylistImporter&) = delete;
    PlaylistImporter& operator=(const PlaylistImporter&) = delete;

    std::unique_ptr<Engine> engine;  // holds the placeholder songs
    std::vector<Song*> songs;        // not owned
    std::string title;
    std::string info;
    std::string annotation;
    std::string creator;
    std::string image;
};

// Never fails; the caller owns the result.
QW_EXPORT PlaylistImporter* importPlaylist(Engine* engine, const std::string& text);

}  // namespace Quillwater
