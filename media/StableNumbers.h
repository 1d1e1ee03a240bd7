// Numbers that clients hold to name things: UPnP object IDs and TiVo object
// numbers. Each comes from a text that says what the thing is (a library
// object's identity, an entry's place in the menu tree), so the same song,
// folder or artist keeps its number when a reload replaces the library, and
// a number is never given to another text in the same run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace Quillwater {
class Album;
class Artist;
class Engine;
class Genre;
class Song;
class SongFilter;
class UserPlaylist;
}  // namespace Quillwater

// The number of the text: positive, below 2^53 (so a client that reads it as
// a double keeps it whole), the same for the same text for the whole run.
// It is taken from a digest of the text, so a control point that keeps
// numbers from one run of the program to the next mostly finds them still
// naming the same things; when two texts meet on one number, the later one
// gets another. check, when asked for, is told the second digest of the
// text, which tells it from another text of the same number.
long stableNumber(const std::string& text, uint64_t* check = nullptr);

// The number stableNumber gives the text when no other text met it on that
// number first (nearly always), and its check; takes no number.
long firstNumberOf(const std::string& text, uint64_t& check);

// A number a text had in an earlier run, with that text's check: kept for
// that text alone from now on, so two texts that meet on one number keep
// the numbers they had, whichever is asked for first.
void keepNumber(long number, uint64_t check);

// What a library object is, the same for the same song, album, artist,
// genre, playlist or filter in every library loaded from the same music.
std::string identityOf(const Quillwater::Song& song);
std::string identityOf(const Quillwater::Album& album);
std::string identityOf(const Quillwater::Artist& artist);
std::string identityOf(const Quillwater::Genre& genre);
std::string identityOf(const Quillwater::UserPlaylist& playlist);
std::string identityOf(const Quillwater::SongFilter& filter);

// Whether the text has the form of a library object's identity (identityOf).
bool isIdentityOfObject(const std::string& text);
// The identities of the library's songs, albums, artists, genres, playlists
// and filters.
std::unordered_set<std::string> identitiesOf(const Quillwater::Engine& library);
