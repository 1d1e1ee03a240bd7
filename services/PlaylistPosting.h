// Publishing songs as an XSPF playlist to a web service, and fetching
// playlists back from the FIQL playlist-sharing service.
#pragma once

#include <string>
#include <vector>

namespace Quillwater {

class Song;

// Settings: the FIQL host and port, and the program's FIQL credentials (the
// secret only enters signatures and is never sent).
extern std::string fiqlHost;
extern int fiqlPort;  // 80
extern std::string fiqlApiKey;
extern std::string fiqlSecret;

// The token of the last getToken reply.
extern std::string fiqlToken;

class PlaylistDestination {
public:
    PlaylistDestination() = default;
    PlaylistDestination(std::wstring name, const std::string& url);

    // "http://host[:port]/path[?query]"; any other URL changes nothing. A URL
    // without a path gets "/".
    void setURL(const std::string& url);

    std::wstring name;
    std::string host;
    std::string path;
    std::string query;  // the encoded document is appended to it
    int port = 80;
};

// The built-in destination, from the current FIQL settings.
PlaylistDestination fiqlDestination();

// Posts the songs as XSPF to the destination (FIQL when null); true when the
// service reported success with a non-empty claim URL, then in outAuthURL.
bool postPlaylist(const PlaylistDestination* destination, const std::vector<Song*>& songs, std::string& outAuthURL,
                  const std::string& title, const std::string& annotation);
bool postToFIQL(const std::vector<Song*>& songs, std::string& outAuthURL, const std::string& title,
                const std::string& annotation);
// A new fiqlToken; true on success.
bool getToken();
// One playlist by identifier or title; true when the reply holds one, the
// whole reply then in outXSPF.
bool getFIQLPlaylist(const std::string& key, bool byIdentifier, std::string& outXSPF);

}  // namespace Quillwater
