// The replies of the API commands that answer with songs: a song list in
// plain text, M3U, XSPF or JSON (APIImplementation::playlistResponse), and
// the per-song text record.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "library/model/HeldSong.h"

namespace Quillwater {
class Engine;
class Genre;
class SongFilter;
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

// Runs `use` on each of the songs kept by identity while the caller holds no
// engine lock, a piece of songs per shared hold (taken at `lockSite`): each
// is found again in the library and left out when it was freed meanwhile.
// `betweenHolds` runs between pieces, with the lock let go.
void forSongsInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs, int lockSite,
                      const std::function<void(Quillwater::Song*)>& use,
                      const std::function<void()>& betweenHolds = {});

// The library's songs at these full paths, in their order, kept by identity:
// looked up a piece of paths per shared hold; a path of no song is left out.
std::vector<Quillwater::HeldSong> songsOfPathsInPieces(const Quillwater::Engine& engine,
                                                       const std::vector<std::wstring>& paths, int lockSite,
                                                       const std::function<void()>& betweenHolds = {});

// The full paths of the songs kept by identity, read as forSongsInPieces
// reads them.
std::vector<std::wstring> pathsInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs,
                                        int lockSite, const std::function<void()>& betweenHolds = {});

// The reply APIImplementation::playlistResponse makes, its songs read as
// forSongsInPieces reads them.
std::string playlistResponseInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs,
                                     int type, std::string remote, long total, int options, int lockSite,
                                     const std::function<void()>& betweenHolds = {});

// The songs' records (appendSongRecord), a blank line between two, read as
// forSongsInPieces reads them.
std::string songRecordsInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs,
                                unsigned int options, int lockSite, const std::function<void()>& betweenHolds = {});

// Which songs a walk of the library keeps, asked under each piece's hold:
// `start` first (what it reads may be gone since the last piece: false ends
// the walk), then `keep` for each song looked at. Empty ones keep every song.
struct LibraryPieceFilter {
    std::function<bool()> start;
    std::function<bool(const Quillwater::Song&)> keep;
};

// Runs `each` on every song of the library, in its order, a piece of songs
// per shared hold (taken at `lockSite`), each piece going on after the last
// song the one before looked at, so a song added or removed meanwhile is
// looked at or not as it stands when its piece is read. `start` (when given)
// is asked first under each hold; false ends the walk, and the answer is
// false. `betweenHolds` runs between pieces, with the lock let go.
bool forLibraryInPieces(const Quillwater::Engine& engine, int lockSite, const std::function<bool()>& start,
                        const std::function<void(Quillwater::Song*)>& each,
                        const std::function<void()>& betweenHolds = {});

// Runs `each` on every genre of the library, in its order, a piece per
// shared hold (taken at `lockSite`): a genre added or freed meanwhile is
// taken or not as it stands when its piece is read, and none twice.
// `betweenHolds` runs between pieces, with the lock let go.
void forGenresInPieces(const Quillwater::Engine& engine, int lockSite, const std::function<void(Quillwater::Genre*)>& each,
                       const std::function<void()>& betweenHolds = {});

// How many songs an item of a listing has, and how many are analysed.
struct ListingCounts {
    int total = 0;
    int analysed = 0;
    void add(const Quillwater::Song* song);
    bool operator==(const ListingCounts&) const = default;
};

// The library's songs per genre name, counted as forLibraryInPieces walks.
std::map<std::wstring, ListingCounts> genreCountsInPieces(const Quillwater::Engine& engine, int lockSite,
                                                          const std::function<void()>& betweenHolds = {});

// The library's filters, in order, with the songs each lets through, counted
// as forLibraryInPieces walks. The filters are those of the first piece; one
// gone from the library by a later piece is left out.
std::vector<std::pair<std::wstring, ListingCounts>> filterCountsInPieces(
    Quillwater::Engine& engine, int lockSite, const std::function<void()>& betweenHolds = {});

// Every song of the library (that the filter keeps), in its order, kept by
// identity: read a piece of songs per shared hold, each piece
// going on after the last song the one before looked at, so a song added or
// removed meanwhile is listed or not as it stands when its piece is read.
// `betweenHolds` runs between pieces, with the lock let go. `ended` tells
// whether the walk reached the library's end (not stopped by the filter).
std::vector<Quillwater::HeldSong> librarySongsInPieces(const Quillwater::Engine& engine, int lockSite,
                                                       const std::function<void()>& betweenHolds = {},
                                                       const LibraryPieceFilter& filter = {}, bool* ended = nullptr);

// The songs kept by identity (Engine::hold), nulls left out; under the engine lock.
std::vector<Quillwater::HeldSong> holdSongs(const Quillwater::Engine& engine,
                                            const std::vector<Quillwater::Song*>& songs);
