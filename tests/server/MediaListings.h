// What a UPnP control point and a TiVo receiver see of the server's songs:
// every song each lists under Albums, by title, with the address that
// streams it, and the stream itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/ServerProcess.h"

namespace servertest {

// A listed entry: its title and the address it names (a UPnP container's
// ID, a song's URL on the server).
struct Listed {
    std::string title;
    std::string address;
};

// The text between `open` and `close` from `at` on; empty when not there.
inline std::string between(const std::string& text, const std::string& open, const std::string& close,
                           size_t at = 0) {
    const size_t start = text.find(open, at);
    if (start == std::string::npos) return "";
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

// A SOAP Browse of the object's children, all of them.
inline std::string browseChildrenBody(const std::string& objectId) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
           objectId +
           "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><StartingIndex>0</StartingIndex>"
           "<RequestedCount>0</RequestedCount></u:Browse></s:Body></s:Envelope>";
}

// The DIDL of a Browse of the object's children, decoded.
inline std::string upnpChildren(int port, const std::string& objectId) {
    const std::string body = browseChildrenBody(objectId);
    const Reply reply = split(httptest::roundTrip(
        port, "POST /upnp/ContentDirectory.xml HTTP/1.0\r\nSOAPACTION: "
              "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nContent-Type: text/xml; "
              "charset=\"utf-8\"\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body));
    return XMLDecode(reply.body);
}

// The containers, or the items with their streams' paths on the server, of a DIDL listing.
inline std::vector<Listed> didlEntries(const std::string& didl, bool items) {
    std::vector<Listed> entries;
    const std::string tag = items ? "<item id=\"" : "<container id=\"";
    const std::string end = items ? "</item>" : "</container>";
    for (size_t at = didl.find(tag); at != std::string::npos; at = didl.find(tag, at + 1)) {
        const std::string entry = didl.substr(at, didl.find(end, at) - at);
        Listed listed{between(entry, "<dc:title>", "</dc:title>"), between(entry, tag, "\"")};
        if (items) {
            const std::string url = between(entry, "\">", "</res>", entry.find("<res "));
            listed.address = url.substr(url.find("/upnp/"));
            // "Title / Artist"
            listed.title = listed.title.substr(0, listed.title.rfind(" / "));
        }
        entries.push_back(listed);
    }
    return entries;
}

// Every song UPnP lists under Albums, album by album.
inline std::vector<Listed> upnpSongs(int port) {
    std::vector<Listed> songs;
    for (const Listed& top : didlEntries(upnpChildren(port, "0"), false)) {
        if (top.title != "Albums") continue;
        for (const Listed& album : didlEntries(upnpChildren(port, top.address), false))
            for (const Listed& song : didlEntries(upnpChildren(port, album.address), true)) songs.push_back(song);
    }
    return songs;
}

// Every song TiVo lists under Albums, with the container that streams it.
inline std::vector<Listed> tivoSongs(int port) {
    std::vector<Listed> songs;
    const std::string document =
        get(port, "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FAlbums&Recurse=Yes&ItemCount=500")
            .body;
    for (size_t at = document.find("<Item>"); at != std::string::npos; at = document.find("<Item>", at + 1)) {
        const std::string item = document.substr(at, document.find("</Item>", at) - at);
        songs.push_back({between(item, "<SongTitle>", "</SongTitle>"), XMLDecode(between(item, "<Url>", "</Url>"))});
    }
    return songs;
}

// The body of a stream, or the whole reply when it is not a 200.
inline std::string streamed(int port, const std::string& address) {
    const Reply reply = get(port, address);
    return reply.status().find(" 200 ") != std::string::npos ? reply.body : reply.head + reply.body;
}

}  // namespace servertest
