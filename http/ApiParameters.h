// The parameters the API's commands read: each command's table entry lists
// its own (ApiCommands.cpp), the dispatcher reads every number among them
// before the handler runs, and the reference docs/api.md is printed from
// the same lists (tools/api-reference).
#pragma once

#include <climits>
#include <span>
#include <string>

#include "foundation/Parameter.h"

struct ApiArgument;

// The API's rows are of the one parameter type every door uses; its kinds
// here are number, text and flag.
using ApiParameter = Parameter;
using ApiValueKind = ValueKind;

namespace apiparameter {

using enum ValueKind;

inline constexpr long long mostSongs = INT_MAX;
// The most a mix or a rejection window may span, in any of its units.
inline constexpr long long largestMix = 100000;
inline constexpr long long highestStyle = 200;
inline constexpr long long highestVariety = 9;
inline constexpr long long fewestThreads = 1;
inline constexpr long long mostThreads = 6;
inline constexpr long long highestRating = 5;

// Selecting songs, artists, albums, playlists
inline constexpr ApiParameter song{"song", text, "a song by its full path (may be repeated)"};
inline constexpr ApiParameter file{"file", text, "a song by its full path, as song"};
inline constexpr ApiParameter songId{"id", number, "a song by its service identifier (0: the first song without one)", 0,
                                     INT_MAX};
inline constexpr ApiParameter songIndex{"index", number, "a song by its place in the library, from 0", 0, INT_MAX};
inline constexpr ApiParameter artist{"artist", text, "an artist by name (may be repeated)"};
inline constexpr ApiParameter artistId{"id", number, "artists by their service identifier (0 reaches none)", 0,
                                       INT_MAX};
inline constexpr ApiParameter album{"album", text, "an album: a song path, an artist name or an album name"};
inline constexpr ApiParameter genre{"genre", text, "a genre by name (may be repeated)"};
inline constexpr ApiParameter playlist{"playlist", text,
                                       "a playlist of the library by name, or a playlist file by path"};
inline constexpr ApiParameter mood{"mood", text, "one of the moods the moods command lists"};
inline constexpr ApiParameter filter{"filter", text, "a filter or genre name, or \"?\" and a filter expression"};
inline constexpr ApiParameter recipe{"recipe", text, "one of the recipes the recipes command lists"};
inline constexpr ApiParameter title{"title", text, "songs by title, punctuation and letter case aside"};
inline constexpr ApiParameter artistIdFilter{
    "aid", number, "with title: only songs of the artist of this identifier (0: of any artist)", 0, INT_MAX};

// Mix settings; without them the client's preferences count
inline constexpr ApiParameter mixSize{"size", number, "the length of the mix, in its size unit", 1, largestMix};
// A size unit reads as its place here: tracks 0, min 1, mbytes 2.
inline constexpr const char* sizeUnits[] = {"tracks", "min", "mbytes"};
inline constexpr ApiParameter sizeType{"sizetype", choice, "the size unit: tracks, min or mbytes", 0, 0, sizeUnits};
inline constexpr ApiParameter rejectSize{"rejectsize", number,
                                         "how far apart songs of one artist stay, in the reject unit", 0, largestMix};
// Both spellings work on every mix command: mix was first documented with one "t".
inline constexpr ApiParameter mixRejectType{"rejectype", choice,
                                            "the reject unit: tracks, min or mbytes (as rejecttype)", 0, 0, sizeUnits};
inline constexpr ApiParameter rejectType{"rejecttype", choice, "the reject unit: tracks, min or mbytes", 0, 0,
                                         sizeUnits};
inline constexpr ApiParameter style{"style", number, "how much the seeds' style profile counts (0: not at all)", 0,
                                   highestStyle};
inline constexpr ApiParameter variety{"variety", number, "how varied the mix is (0: not varied)", 0, highestVariety};
inline constexpr ApiParameter mixGenre{"mixgenre", text,
                                       "0, no, off or false: mix beyond the seeds' genres; anything else keeps to them"};
inline constexpr ApiParameter store{"store", flag, "the mix becomes the current playlist"};

// Reply choices
inline constexpr ApiParameter content{"content", text, "the reply's form: text (the default), m3u, xspf or json"};
inline constexpr ApiParameter remote{"remote", text,
                                     "host[:port] the song locations point at (only with -remoteaccess)"};
inline constexpr ApiParameter showPuid{"showpuid", flag, "adds each song's identifier"};
inline constexpr ApiParameter showData{"showdata", flag, "adds each song's data"};
inline constexpr ApiParameter extended{"extended", flag, "a longer line per item"};
inline constexpr ApiParameter buildNumber{"extended", flag, "the build number (such as 106) in place of the version line"};
inline constexpr ApiParameter detail{"detail", flag, "more lines per item"};
inline constexpr ApiParameter page{"page", number, "with results: the page to answer, from 0", 0, INT_MAX};
inline constexpr ApiParameter results{"results", number, "items per page (0: all)", 0, INT_MAX};
inline constexpr ApiParameter showCount{"showCount", flag, "adds each item's song count"};
inline constexpr ApiParameter active{"active", flag, "only what the mix filter passes"};

// Values the setters write
inline constexpr ApiParameter rating{"rating", number, "the rating", 0, highestRating};
inline constexpr ApiParameter playCount{"count", number, "the play count (raised only, unless force)", 0, INT_MAX};
inline constexpr ApiParameter lastPlayed{
    "time", text, "now, a date and time such as 2004-06-01T12:30:00, or seconds since 1970 (raised only, unless force)"};
inline constexpr ApiParameter force{"force", flag, "sets the value even when it is lower"};
inline constexpr ApiParameter lyrics{"lyrics", text, "the lyrics, written into the song's file (empty: none)"};
inline constexpr ApiParameter lyricsSongId{"id", number, "every song of that service identifier (may be repeated)", 0,
                                           INT_MAX};
inline constexpr ApiParameter key{"key", text, "the field's name"};
inline constexpr ApiParameter value{"value", text, "the field's text (empty: removes the field)"};

// The current playlist and the library's playlists
inline constexpr ApiParameter playlistIndex{"index", number, "a playlist of the library by its place, from 0", 0,
                                            INT_MAX};
inline constexpr ApiParameter playlistName{"name", text, "a playlist of the library by name"};
inline constexpr ApiParameter stored{"stored", flag, "the current playlist"};
inline constexpr ApiParameter saveFile{"file", text, "the playlist file to write, in the playlists folder"};

// The player
inline constexpr ApiParameter target{"target", text, "the player to drive, as setTarget names it"};
// The actions and questions, each answered on one line, 1 or 0 unless said.
inline constexpr ApiParameter play{"play", flag, "the action: plays"};
inline constexpr ApiParameter pause{"pause", flag, "the action: pauses"};
inline constexpr ApiParameter previous{"prev", flag, "the action: goes to the song before"};
inline constexpr ApiParameter next{"next", flag, "the action: goes to the song after"};
inline constexpr ApiParameter playerStop{"stop", flag, "the action: stops"};
inline constexpr ApiParameter resume{"resume", flag, "the action: resumes"};
inline constexpr ApiParameter clear{"clear", flag, "the action: empties the player's list"};
inline constexpr ApiParameter isPaused{"isPaused", flag, "the question: whether it is paused"};
inline constexpr ApiParameter isPlaying{"isPlaying", flag, "the question: whether it plays"};
inline constexpr ApiParameter isScanning{"isScanning", flag, "the question: whether it scans"};
inline constexpr ApiParameter isEnabled{"isEnabled", flag, "the question: whether it is on (0 without a player)"};
inline constexpr ApiParameter getIndex{"getIndex", flag,
                                       "the question: the place of its song in its list (-1: none known)"};
inline constexpr ApiParameter setIndex{"setIndex", number, "plays the song at this place of the player's list", 0,
                                       INT_MAX};
inline constexpr ApiParameter volume{"volume", number, "the player's volume", 0, 100};
inline constexpr ApiParameter add{"add", flag, "queues the songs the other parameters name"};
inline constexpr ApiParameter current{"current", flag, "only the song playing now"};

// Analysis
inline constexpr ApiParameter threads{"threads", number, "how many analysis workers run", fewestThreads,
                                      mostThreads};
inline constexpr ApiParameter start{"start", flag, "starts the analysis"};
inline constexpr ApiParameter stop{"stop", flag, "stops the analysis"};
inline constexpr ApiParameter analysisPlaylist{"playlist", text, "analyses only the songs of this playlist file"};

// Peers
inline constexpr ApiParameter user{"user", text, "the peer's user name"};
inline constexpr ApiParameter peerPort{"port", number, "the port the peer listens on (goodbye: 0 for any)", 0, 65535};
inline constexpr ApiParameter data{"data", text, "what to send: library"};
inline constexpr ApiParameter peerVersion{"v", number, "the record version the peer reads", 0, INT_MAX};

// Listings and identity
// A genre expression has no song: "name" (or "title") is the genre's name,
// and song words such as "genre" give nothing.
inline constexpr ApiParameter condition{"cond", text,
                                        "only genres this genre expression passes; name is the genre's name "
                                        "(cond=name is rock), song words such as genre give nothing"};
inline constexpr ApiParameter relatedTo{"relatedTo", text, "artists related to this artist"};
inline constexpr ApiParameter bySong{"bysong", flag, "albums told by song"};
inline constexpr ApiParameter showId{"showID", flag, "adds each album's identifier"};
inline constexpr ApiParameter search{"search", text, "the filter expression to read"};
inline constexpr ApiParameter contents{"contents", flag, "the identity of the library's contents"};

}  // namespace apiparameter

// The command's numeric parameter of that name, or null.
const ApiParameter* findNumberParameter(std::span<const ApiParameter* const> parameters, const ApiArgument& argument);

// The argument's value as the number the parameter takes; false, with a
// 400 naming the parameter noted (ApiRefusal.h), when it is none.
bool readNumberArgument(const ApiArgument& argument, const ApiParameter& parameter, int& number);

// Why the value is no number the parameter takes, as the reply's cause line.
std::string numberRefusal(const ApiParameter& parameter, const std::string& value, const std::string& problem);
