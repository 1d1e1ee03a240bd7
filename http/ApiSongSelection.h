// How API requests name songs and user playlists.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/StoredParameter.h"

namespace Quillwater {
class Engine;
class Song;
class UserPlaylist;
}

// The library song whose full path is the UTF-8 text (folder and file name
// split at its last "/"), or null.
Quillwater::Song* getSong(Quillwater::Engine* engine, std::string path);

// The arguments that pick the one song of a command, in the order sent, as
// its rows store them: "song" (and "file", where taken) by path, "id" by
// service identifier, "index" by place in the library's song list.
struct SongSelection {
    std::vector<MarkedText> selectors;
};
enum SongSelector : int { selectedByPath, selectedById, selectedByIndex };

// The song selected; the last effective selector wins: a path replaces the
// selection (with null when it names no song), "id" and "index" only when
// they find one.
Quillwater::Song* selectSong(Quillwater::Engine* engine, const SongSelection& selection);

// Refuses a command whose selectors picked no song (ApiRefusal.h): the last
// selector names what the library does not hold, or there was none.
bool refuseNoSelection(const SongSelection& selection);

// The first song of the library, in list order, with that online-service
// id (0: the first song without one), or null.
Quillwater::Song* firstSongWithServiceId(Quillwater::Engine* engine, int id);

// The first user playlist whose name in UTF-8 is the text byte for byte, or
// whose file path is the text ignoring letter case; null when none is.
Quillwater::UserPlaylist* findPlaylist(Quillwater::Engine* engine, const std::string& text);

// Loads those of the user playlists `named` picks that are not loaded yet,
// so that a command holding the lock afterwards only reads them: their
// files are read with no lock held, and taken holding the engine lock alone
// only when one needs loading, which happens once for each playlist. Called
// without the lock.
void loadPlaylistsFirst(Quillwater::Engine* engine,
                        const std::function<std::vector<Quillwater::UserPlaylist*>(Quillwater::Engine*)>& named);
// The same for the user playlists of these names or paths.
void loadPlaylistValuesFirst(Quillwater::Engine* engine, const std::vector<std::string>& values);

// The songs of the API's current playlist; false, with none, when there is
// no current playlist. Safe beside mixes that store theirs.
bool currentPlaylistSongs(std::vector<Quillwater::Song*>& songs);

// The "file", "modified" and "added" lines of a playlist's details; no
// file line for a playlist without a file.
std::string playlistDetails(const Quillwater::UserPlaylist* playlist);

// Lock sites of innerLock in the API handlers.
inline constexpr int songFieldsLockSite = 81;
inline constexpr int mixLockSite = 82;
inline constexpr int usageLockSite = 83;
inline constexpr int groupFieldsLockSite = 84;
inline constexpr int listingsLockSite = 85;
inline constexpr int currentPlaylistLockSite = 86;
inline constexpr int mediaLockSite = 87;
inline constexpr int identityLockSite = 88;
inline constexpr int playlistFilesLockSite = 89;
