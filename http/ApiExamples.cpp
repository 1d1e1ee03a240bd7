#include "http/ApiExamples.h"

namespace {

#define REFUSED "Tervola API error - invalid request or internal error.\n"
#define LOW_HUM "/music/Tones/01%20Low%20Hum.mp3"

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
    {"getSongCount", "getSongCount", "HTTP/1.0 200 OK\n3"},
    {"getSongField", "getSongField?song=" LOW_HUM, "HTTP/1.0 400 Bad Request\n" REFUSED "Missing parameter \"key\"."},
    {"setSongField", "setSongField?key=mood&value=calm&song=" LOW_HUM, "HTTP/1.0 200 OK\n1"},
    {"setSongField", "getSongField?key=mood&song=" LOW_HUM, "HTTP/1.0 200 OK\ncalm"},
    {"getRating", "getRating?song=" LOW_HUM "&song=/music/Nowhere.mp3", "HTTP/1.0 200 OK\n0\n-1"},
    {"setRating", "setRating?rating=4&song=" LOW_HUM, "HTTP/1.0 200 OK\n1"},
    {"setRating", "getRating?song=" LOW_HUM, "HTTP/1.0 200 OK\n4"},
    {"setRating", "setRating?rating=1&song=" LOW_HUM,
     "HTTP/1.0 403 Forbidden\n" REFUSED
     "Request refused: it would change something, and it came from a browser without showing that one of this "
     "server's own pages sent it. Another site's page may not drive this server, and a change typed into the "
     "address bar is not honoured either. Use this server's pages (/server, /api, /webui) or a program such as "
     "curl.",
     "Origin: http://elsewhere.example"},
    {"setRating", "getRating?song=" LOW_HUM, "HTTP/1.0 200 OK\n4"},
    {"setPlayCount", "setPlayCount?count=3&song=" LOW_HUM, "HTTP/1.0 200 OK\n1"},
    {"setPlayCount", "getPlayCount?song=" LOW_HUM "&song=/music/Weather/03%20Rain.mp3", "HTTP/1.0 200 OK\n3\n0"},
    {"getAudio", "getAudio?song=" LOW_HUM,
     "HTTP/1.0 403 Forbidden\n" REFUSED
     "Audio, pictures and remote song locations are served only by a server started with -remoteaccess "
     "(TervolaServer -remoteaccess start)."},
    {"version", "version", "HTTP/1.0 200 OK\nTervola Mixer. Version 1.8"},
    {"version", "version?extended", "HTTP/1.0 200 OK\n106"},
    {"genres", "genres", "HTTP/1.0 200 OK\nRock\nJazz"},
    {"genres", "genres?results=1", "HTTP/1.0 200 OK\n2\nRock"},
    {"genres", "genres?cond=name%20is%20rock", "HTTP/1.0 200 OK\nRock"},
    {"artists", "artists?showCount", "HTTP/1.0 200 OK\n2 Ada Drone\n1 Brook Static"},
    {"albums", "albums", "HTTP/1.0 200 OK\nTones\nWeather"},
    {"songs", "songs?results=2",
     "HTTP/1.0 200 OK\n3\n/music/Tones/01 Low Hum.mp3\n/music/Tones/02 High Whistle.mp3"},
    {"songs", "songs?artist=Brook%20Static", "HTTP/1.0 200 OK\n/music/Weather/03 Rain.mp3"},
};

#undef REFUSED
#undef LOW_HUM

}  // namespace

std::span<const ApiExample> apiExamples() { return examples; }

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
