/*
 * Holds a fixed table of API requests with the exact answers expected to them, plus a text
 * describing the small library those answers assume. Both are plain string literals, reached from
 * outside through one accessor and one global pointer. The rows are not independent: some change a
 * field, a rating or a play count, and later rows show the changed value. Their order is therefore
 * part of the data. The answers also rest on the described library, so table and text have to be
 * changed together.
 */
#include "http/ApiExamples.h"

namespace {

// A macro rather than a constant, because the compiler joins only adjacent literals into one
// string. It goes after the status line's own line break and ends with one itself, so a refusal
// reads as status line, this line, then the cause: the row for hello gives "HTTP/1.0 403
// Forbidden", this sentence and "Peer exchange is off on this server." Each row whose status is
// not 200 uses it, so a change of wording here changes the expected answer of all of them.
#define REFUSED "Tervola API error - invalid request or internal error.\n"
// The path as a request carries it, with %20 for each space. Answers spell the same path decoded,
// as in "0 /music/Tones/01 Low Hum.mp3" from status, so this macro belongs in requests and not in
// expected answers. It holds no ? or &, which lets a row put the next parameter straight after it,
// as in LOW_HUM "&size=12".
#define LOW_HUM "/music/Tones/01%20Low%20Hum.mp3"

// Keep rows that build on each other in sequence. getRating answers 0 for Low Hum until setRating
// stores 4; the next setRating carries a foreign Origin header and is refused, and the getRating
// after it still answers 4, which shows that nothing was written. The first member names the
// section, not the command sent, so a getSongField request can stand under setSongField. The rows
// answering "No mix is kept" hold because every mix request above them is refused; a mix that
// succeeded and was stored before them would change their answers.
constexpr ApiExample examples[] = {
    {"chat", "chat", "HTTP/1.0 404 Not Found\n" REFUSED "Chat is not offered by this server."},
    {"getStatus", "getStatus", "HTTP/1.0 200 OK\nidle"},
    {"getCurrentMixSizeType", "getCurrentMixSizeType", "HTTP/1.0 200 OK\ntracks"},
    {"getCurrentTrack", "getCurrentTrack", "HTTP/1.0 200 OK\nnone"},
    {"mix", "mix?song=" LOW_HUM "&size=12",
     "HTTP/1.0 409 Conflict\n" REFUSED
     "The seed \"/music/Tones/01 Low Hum.mp3\" is not analysed yet, and a mix starts from its seed's analysis: "
     "analyse it first, or mix from another song."},
    {"mix", "mix?song=/music/Nowhere.mp3",
     "HTTP/1.0 404 Not Found\n" REFUSED "No song of the library at \"/music/Nowhere.mp3\"."},
    {"mix", "mix?song=" LOW_HUM "&sizetype=hours",
     "HTTP/1.0 400 Bad Request\n" REFUSED
     "The parameter \"sizetype\" is not one of tracks, min and mbytes: \"hours\". Nothing was changed."},
    {"mix", "mix?song=" LOW_HUM "&remote", "HTTP/1.0 403 Forbidden\n" REFUSED
     "Audio, pictures and remote song locations are served only by a server started with -remoteaccess "
     "(TervolaServer -remoteaccess start)."},
    {"getSong", "getSong?song=/music/Nowhere.mp3", "HTTP/1.0 404 Not Found\n" REFUSED
     "No song of the library at \"/music/Nowhere.mp3\"."},
    {"getSongCount", "getSongCount", "HTTP/1.0 200 OK\n3"},
    {"getSongField", "getSongField?song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED "Missing parameter \"key\"."},
    {"getSongField", "getSongField?key=mood&song=/music/Nowhere.mp3", "HTTP/1.0 404 Not Found\n" REFUSED
     "No song of the library at \"/music/Nowhere.mp3\"."},
    {"setSongField", "setSongField?key=mood&value=calm&song=" LOW_HUM, "HTTP/1.0 200 OK\n1"},
    {"setSongField", "getSongField?key=mood&song=" LOW_HUM, "HTTP/1.0 200 OK\ncalm"},
    {"setSongField", "setSongField?key=mood&song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"value\"."},
    {"getRating", "getRating?song=" LOW_HUM "&song=/music/Nowhere.mp3", "HTTP/1.0 200 OK\n0\n-1"},
    {"setRating", "setRating?rating=4&song=" LOW_HUM, "HTTP/1.0 200 OK\n1"},
    {"setRating", "getRating?song=" LOW_HUM, "HTTP/1.0 200 OK\n4"},
    {"setRating", "setRating?rating=1&song=" LOW_HUM,
     "HTTP/1.0 403 Forbidden\n" REFUSED
     "Request refused: it would change something, and it came from a browser without showing that one of this "
     "server's own pages sent it. Another site's page may not drive this server. Use this server's pages "
     "(/server, /api, /webui) or a program such as curl.",
     "Origin: http://elsewhere.example"},
    {"setRating", "getRating?song=" LOW_HUM, "HTTP/1.0 200 OK\n4"},
    {"setRating", "setRating?song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"rating\"."},
    {"setSongRating", "setSongRating?song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"rating\"."},
    {"setPlayCount", "setPlayCount?count=3&song=" LOW_HUM, "HTTP/1.0 200 OK\n1"},
    {"setPlayCount", "getPlayCount?song=" LOW_HUM "&song=/music/Weather/03%20Rain.mp3", "HTTP/1.0 200 OK\n3\n0"},
    {"setPlayCount", "setPlayCount?song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"count\"."},
    {"setLastPlayed", "setLastPlayed?time=soon&song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED
     "The parameter \"time\" must be \"now\", a date and time such as 2004-06-01T12:30:00, or "
     "seconds since 1970, not \"soon\" (it is not a whole number). Nothing was changed."},
    {"setLyrics", "setLyrics?song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"lyrics\"."},
    {"getArtistField", "getArtistField?key=mood", "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"artist\"."},
    {"getArtistField", "getArtistField?artist=Nobody&key=mood", "HTTP/1.0 404 Not Found\n" REFUSED
     "No artist named \"Nobody\"."},
    {"setArtistField", "setArtistField?artist=Ada%20Drone&key=mood", "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"value\"."},
    {"getAlbumField", "getAlbumField?key=mood", "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"album\"."},
    {"getAlbumField", "getAlbumField?album=Nothing&key=mood", "HTTP/1.0 404 Not Found\n" REFUSED
     "No album named \"Nothing\"."},
    {"setAlbumField", "setAlbumField?album=Tones&key=mood", "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"value\"."},
    {"getPlaylistField", "getPlaylistField?key=mood", "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"playlist\"."},
    {"getPlaylistField", "getPlaylistField?playlist=NoSuch&key=mood", "HTTP/1.0 404 Not Found\n" REFUSED
     "No playlist named \"NoSuch\"."},
    {"setPlaylistField", "setPlaylistField?playlist=NoSuch&key=mood", "HTTP/1.0 400 Bad Request\n" REFUSED
     "Missing parameter \"value\"."},
    {"getImage", "getImage?song=" LOW_HUM, "HTTP/1.0 403 Forbidden\n" REFUSED
     "Audio, pictures and remote song locations are served only by a server started with -remoteaccess "
     "(TervolaServer -remoteaccess start)."},
    {"getAudio", "getAudio?song=" LOW_HUM,
     "HTTP/1.0 403 Forbidden\n" REFUSED
     "Audio, pictures and remote song locations are served only by a server started with -remoteaccess "
     "(TervolaServer -remoteaccess start)."},
    {"hello", "hello", "HTTP/1.0 403 Forbidden\n" REFUSED "Peer exchange is off on this server."},
    {"goodbye", "goodbye", "HTTP/1.0 403 Forbidden\n" REFUSED "Peer exchange is off on this server."},
    {"receive", "receive", "HTTP/1.0 403 Forbidden\n" REFUSED "Peer exchange is off on this server."},
    {"send", "send", "HTTP/1.0 403 Forbidden\n" REFUSED "Peer exchange is off on this server."},
    {"status", "status?artist=Ada%20Drone&song=" LOW_HUM "&song=/music/Weather/03%20Rain.mp3",
     "HTTP/1.0 200 OK\n0 Ada Drone\n0 /music/Tones/01 Low Hum.mp3"},
    {"status", "status", "HTTP/1.0 400 Bad Request\n" REFUSED "Missing parameter \"song\" or \"artist\"."},
    {"parse", "parse?search=year%20%3E%201990", "HTTP/1.0 200 OK\nboolean"},
    {"parse", "parse?search=artist", "HTTP/1.0 200 OK\nany"},
    {"parse", "parse?search=((", "HTTP/1.0 200 OK\ninvalid"},
    {"parse", "parse", "HTTP/1.0 400 Bad Request\n" REFUSED "Missing parameter \"search\"."},
    {"version", "version", "HTTP/1.0 200 OK\nTervola Mixer. Version 1.8"},
    {"version", "version?extended", "HTTP/1.0 200 OK\n106"},
    {"genres", "genres", "HTTP/1.0 200 OK\nRock\nJazz"},
    {"genres", "genres?results=1", "HTTP/1.0 200 OK\n2\nRock"},
    {"genres", "genres?cond=name%20is%20rock", "HTTP/1.0 200 OK\nRock"},
    {"genres", "genres?cond=((", "HTTP/1.0 400 Bad Request\n" REFUSED
     "The condition \"((\" cannot be read."},
    {"artists", "artists?showCount", "HTTP/1.0 200 OK\n2 Ada Drone\n1 Brook Static"},
    {"artists", "artists?filter=NoSuch", "HTTP/1.0 404 Not Found\n" REFUSED
     "No filter or genre named \"NoSuch\"."},
    {"albums", "albums", "HTTP/1.0 200 OK\nTones\nWeather"},
    {"albums", "albums?filter=NoSuch", "HTTP/1.0 404 Not Found\n" REFUSED
     "No filter or genre named \"NoSuch\"."},
    {"songs", "songs?results=2",
     "HTTP/1.0 200 OK\n3\n/music/Tones/01 Low Hum.mp3\n/music/Tones/02 High Whistle.mp3"},
    {"songs", "songs?artist=Brook%20Static", "HTTP/1.0 200 OK\n/music/Weather/03 Rain.mp3"},
    {"songs", "songs?filter=NoSuch", "HTTP/1.0 404 Not Found\n" REFUSED
     "No filter or genre named \"NoSuch\"."},
    {"songs", "songs?remote", "HTTP/1.0 403 Forbidden\n" REFUSED
     "Audio, pictures and remote song locations are served only by a server started with -remoteaccess "
     "(TervolaServer -remoteaccess start)."},
    {"getPlaylist", "getPlaylist",
     "HTTP/1.0 400 Bad Request\n" REFUSED "Missing parameter \"name\", \"index\" or \"stored\"."},
    {"getPlaylist", "getPlaylist?name=NoSuch", "HTTP/1.0 404 Not Found\n" REFUSED "No playlist named \"NoSuch\"."},
    {"getPlaylist", "getPlaylist?stored",
     "HTTP/1.0 409 Conflict\n" REFUSED "No mix is kept: make one with mix and store first."},
    {"replace", "replace?song=" LOW_HUM, "HTTP/1.0 409 Conflict\n" REFUSED
     "No mix is kept: make one with mix and store first."},
    {"moreLike", "moreLike?song=" LOW_HUM, "HTTP/1.0 409 Conflict\n" REFUSED
     "No mix is kept: make one with mix and store first."},
    {"lessLike", "lessLike?song=" LOW_HUM, "HTTP/1.0 409 Conflict\n" REFUSED
     "No mix is kept: make one with mix and store first."},
    {"save", "save?file=Kept.m3u", "HTTP/1.0 409 Conflict\n" REFUSED
     "No mix is kept: make one with mix and store first."},
    {"select", "select?playlist=NoSuch", "HTTP/1.0 200 OK\n0"},
    {"player", "player?play", "HTTP/1.0 409 Conflict\n" REFUSED "No player is set."},
    {"getNowPlaying", "getNowPlaying", "HTTP/1.0 409 Conflict\n" REFUSED "No player is set."},
    {"analysis", "analysis", "HTTP/1.0 403 Forbidden\n" REFUSED
     "The analysis is driven through the API only on a server started with -pardove (TervolaServer -pardove "
     "start); the /server page's Start Validation needs no option."},
};

#undef REFUSED
#undef LOW_HUM

}  // namespace

// The array converts to a span that takes its length from the table, so a new row needs no count
// changed anywhere. The span copies nothing and points at static storage, so a caller may keep it
// for the life of the program. The table itself has internal linkage, which makes this function
// the way to it from other sources.
std::span<const ApiExample> apiExamples() { return examples; }

// A const pointer at namespace scope would be private to this source; the extern declaration in
// the included header is what lets others link to it. The facts listed here back the table: three
// songs give getSongCount its 3, two songs by Ada Drone and one by Brook Static give the artists
// counts, and the genres answer Rock before Jazz. Adding a song, or altering a path or genre,
// means going through those rows as well. Line ends are described here because the answers above
// are written with a bare LF and no final one.
const char* const apiExampleLibrary =
    "\n"
    "The examples are a server's answers over a library of three songs, added\n"
    "from /music/Tones and then from /music/Weather and not analysed yet,\n"
    "asked in the order shown:\n"
    "\n"
    "- /music/Tones/01 Low Hum.mp3: Low Hum by Ada Drone on Tones, genre Rock\n"
    "- /music/Tones/02 High Whistle.mp3: High Whistle by Ada Drone on Tones, genre Rock\n"
    "- /music/Weather/03 Rain.mp3: Rain by Brook Static on Weather, genre Jazz\n"
    "\n"
    "An example shows the request after `>` (and a header line it carries\n"
    "after another), the reply's status line after `<` and then the body's\n"
    "lines, without their line ends (CR LF or LF).\n";
