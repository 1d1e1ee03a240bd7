// Publishing songs as an XSPF playlist to a web service, and fetching
// playlists back from the FIQL playlist-sharing service.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

namespace Quillwater {

class Song;

// Settings: the FIQL host and port, and the program's FIQL credentials (the
// secret only enters signatures and is never sent).
extern QW_EXPORT std::string fiqlHost;
extern QW_EXPORT int fiqlPort;  // 80
extern QW_EXPORT std::string fiqlApiKey;
extern QW_EXPORT std::string fiqlSecret;

// The token of the last getToken reply.
extern QW_EXPORT std::string fiqlToken;

class QW_EXPORT PlaylistDestination {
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
QW_EXPORT bool postPlaylist(const PlaylistDestination* destination, const std::vector<Song*>& songs, std::string& outAuthURL,
                  const std::string& title, const std::string& annotation);
QW_EXPORT bool postToFIQL(const std::vector<Song*>& songs, std::string& outAuthURL, const std::string& title,
                const std::string& annotation);
// A new fiqlToken; true on success.
QW_EXPORT bool getToken();
// One playlist by identifier or title; true when the reply holds one, the
// whole reply then in outXSPF.
QW_EXPORT bool getFIQLPlaylist(const std::string& key, bool byIdentifier, std::string& outXSPF);

}  // namespace Quillwater
