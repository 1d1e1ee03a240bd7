/*
 * Posts playlists as XSPF documents to a web address and fetches playlists from FIQL. postPlaylist
 * saves the songs to a temporary file, reads it back and sends it as a form value; getFIQLPlaylist
 * first obtains a token through getToken, then signs its request with it. Requests leave through
 * post, and scanTags picks the outcome from the reply. The token passes between the two calls in
 * the global fiqlToken.
 */
#include "services/PlaylistPosting.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "foundation/WholeNumber.h"
#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/TagScanner.h"
#include "library/playlists/PlaylistFiles.h"
#include "services/NetHttp.h"
#include "foundation/Digest.h"

namespace Quillwater {

// Read anew by each request, so a change of host or port takes effect with the next one.
std::string fiqlHost = "www.fiql.com";
int fiqlPort = 80;
std::string fiqlApiKey = "c43c340b850002ba0791e700d33e13b2";
std::string fiqlSecret = "3b8b43c15f1849659f67f8e53ab36e5d8dc51e2b";
std::string fiqlToken;

namespace {

// Ends its own line, since post puts Content-Length right behind it.
const char* const userAgent = "User-Agent: Tervola Mixer\r\n";

// The reply body, or empty when there was none.
std::string post(const std::string& host, int port, const std::string& path, const std::string& body) {
    // Starts at the path, because the method is passed to sendHttpMessage separately.
    std::string head = path + " HTTP/1.0\r\nHost: " + host + "\r\n" + userAgent +
                       "Content-Length: " + std::to_string(body.size()) +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    int length = 0;
    int status = 0;
    // The HTTP status is not handed on: callers judge by the tags in the body, whatever the status
    // was.
    std::unique_ptr<unsigned char[]> reply(sendHttpMessage("POST", host.c_str(), port, head.c_str(),
                                                           static_cast<int>(head.size()), body.c_str(),
                                                           static_cast<int>(body.size()), length, status));
    if (reply == nullptr) return {};
    return std::string(reinterpret_cast<char*>(reply.get()), static_cast<size_t>(length));
}

std::string postToService(const std::string& body) { return post(fiqlHost, fiqlPort, "/services/api/", body); }

// Walks the tags of a reply: each one's name and attributes go to visit,
// which may read the element's body through the cursor it is given.
template <typename Visit>
void scanTags(const std::string& reply, Visit visit) {
    int cursor = 0;
    std::string name;
    std::string attributes;
    while (cursor >= 0 && getExtendedTag(&cursor, reply, name, attributes)) {
        int before = cursor;
        visit(name, attributes, &cursor);
        // A visitor that read the body has moved the cursor already. Otherwise one step forward
        // keeps the same tag from being found again, and the scan goes on into the element's
        // children.
        if (cursor == before) ++cursor;  // past this tag's "<"
    }
}

}  // namespace

PlaylistDestination::PlaylistDestination(std::wstring name, const std::string& url) : name(std::move(name)) {
    setURL(url);
}

void PlaylistDestination::setURL(const std::string& url) {
    if (url.rfind("http://", 0) != 0) return;
    port = 80;
    size_t slash = url.find('/', 7);
    size_t colon = url.find(':', 7);
    size_t hostEnd = slash == std::string::npos ? url.size() : slash;
    // A colon behind the first slash belongs to the path or the query, not to a port.
    if (colon != std::string::npos && colon < hostEnd) {
        // A port that is none leaves 0, to which nothing connects.
        const WholeNumber number = readWholeNumber(url.substr(colon + 1, hostEnd - colon - 1), 1, 65535);
        port = number ? static_cast<int>(number.value) : 0;
        host = url.substr(7, colon - 7);
    } else {
        host = url.substr(7, hostEnd - 7);
    }
    path = slash == std::string::npos ? "/" : url.substr(slash);
    query.clear();
    size_t question = path.find('?');
    if (question != std::string::npos) {
        query = path.substr(question + 1);
        path.erase(question);
    }
}

PlaylistDestination fiqlDestination() {
    std::string port = fiqlPort == 80 ? std::string() : ":" + std::to_string(fiqlPort);
    // The query ends in "playlist=", so that postPlaylist can append the document as the value.
    return PlaylistDestination(L"FIQL", "http://" + fiqlHost + port +
                                            "/services/api/?method=postPlaylist&type=xspf&playlist=");
}

bool postPlaylist(const PlaylistDestination* destination, const std::vector<Song*>& songs, std::string& outAuthURL,
                  const std::string& title, const std::string& annotation) {
    // Declared out here because destination may point to it until the function ends.
    PlaylistDestination fiql = fiqlDestination();
    if (destination == nullptr) destination = &fiql;
    std::wstring file = getTempFile();
    if (file.empty() || !savePlaylistAsXSPF(file.c_str(), songs, title, annotation)) {
        if (!file.empty()) wcsunlink(file.c_str());
        return false;
    }
    std::string document;
    bool read = getFileContents(file, document);
    // Removed before the result is looked at, so the file goes whether or not it could be read.
    wcsunlink(file.c_str());
    if (!read) return false;

    // The query travels in the form body, not in the request line. It is taken as already encoded;
    // only the document is encoded here.
    std::string body = destination->query + URLEncode(document);
    std::string reply = post(destination->host, destination->port, destination->path, body);
    // The failures above return earlier and leave the caller's string untouched.
    outAuthURL.clear();
    bool success = false;
    scanTags(reply, [&](const std::string& name, const std::string& attributes, int* cursor) {
        if (name == "result" && getAttribute(attributes, "status") == "success") success = true;
        else if (name == "error") getExtendedBody(cursor, reply);
        else if (name == "authurl") outAuthURL = getExtendedBody(cursor, reply);
    });
    // A reported success without an address to go to is still a failure for the caller.
    return success && !outAuthURL.empty();
}

bool postToFIQL(const std::vector<Song*>& songs, std::string& outAuthURL, const std::string& title,
                const std::string& annotation) {
    return postPlaylist(nullptr, songs, outAuthURL, title, annotation);
}

// Signs with the MD5 of key and secret joined without a separator, and stores the token for the
// request that follows.
bool getToken() {
    std::string body = "method=getToken&akey=" + URLEncode(fiqlApiKey) + "&sig=" + md5Hex(fiqlApiKey + fiqlSecret);
    std::string reply = postToService(body);
    bool success = false;
    scanTags(reply, [&](const std::string& name, const std::string& attributes, int* cursor) {
        if (name == "result" && getAttribute(attributes, "status") == "success") success = true;
        else if (name == "error") getExtendedBody(cursor, reply);
        else if (name == "token") fiqlToken = getAttribute(attributes, "value");
    });
    return success;
}

bool getFIQLPlaylist(const std::string& key, bool byIdentifier, std::string& outXSPF) {
    if (!getToken()) return false;
    // Joins the raw values in this order; the body below carries them URL-encoded. The method name
    // and "xspf" appear in both places and must be changed together.
    std::string signature = md5Hex(fiqlApiKey + "getPlaylist" + key + fiqlToken + "xspf" + fiqlSecret);
    // The same key is sent as an identifier or as a title; the signature does not depend on which.
    std::string body = std::string("method=getPlaylist&type=xspf") + (byIdentifier ? "&plid=" : "&pltitle=") +
                       URLEncode(key) + "&token=" + URLEncode(fiqlToken) + "&akey=" + URLEncode(fiqlApiKey) +
                       "&sig=" + signature;
    std::string reply = postToService(body);
    bool success = false;
    scanTags(reply, [&](const std::string& name, const std::string&, int* cursor) {
        if (name == "error") getExtendedBody(cursor, reply);
        else if (name == "playlist") success = true;
    });
    // Hands over the whole reply, not just the playlist element; on failure outXSPF keeps its old
    // content.
    if (success) outXSPF = reply;
    return success;
}

}  // namespace Quillwater
