#include "media/UPnPImplementation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "foundation/Encoders.h"
#include "foundation/FileHandles.h"
#include "foundation/HomeDir.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TagScanner.h"
#include "foundation/Threads.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "http/ApiRefusal.h"
#include "http/HeaderValue.h"
#include "http/QWServer.h"
#include "http/RequestReader.h"
#include "http/Routes.h"
#include "http/SocketSend.h"
#include "library/model/Engine.h"
#include "library/model/QuillwaterMixer.h"
#include "library/model/Song.h"
#include "media/HeldIds.h"
#include "media/MenuFolders.h"
#include "media/SoapControl.h"
#include "media/UPnPEvents.h"
#include "media/Ssdp.h"
#include "media/Uuid.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::string& friendlyName = *new std::string("Mixer");
int upnpVersion = 561;
bool logupnp = false;
RootItem* root = nullptr;
RootItem* tracksRoot = nullptr;

namespace {

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
UPnPImplementation& upnp = *new UPnPImplementation;

constexpr int64_t streamChunkBytes = 64 * 1024;
// Of a name a refusal quotes: the head may hold 64 KiB of it.
constexpr size_t longestQuotedName = 200;
constexpr const char* makerURL = "http://www.tervola.example";
// In the home folder: the device's UUID, the same from one start to the next.
constexpr const wchar_t* deviceUuidFile = L"upnpuuid.txt";
// A UUID and its line end, with room for blanks an editor left.
constexpr size_t longestUuidFile = 4096;

const char* const badRequest = "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\n";

// The service offers no Search action (its description lists none, and
// one is refused as no action of it): empty capabilities say so, and a
// control point offers no search it would see fail.
const char* const searchCaps = "";

const char* const broadcastBody = "UPnP Broadcast has been sent.\r\n\r\n";

std::string serviceLines(const char* type, const char* file) {
    std::string text = "<service>\r\n";
    text += std::string("<serviceType>urn:schemas-upnp-org:service:") + type + ":1</serviceType>\r\n";
    text += std::string("<serviceId>urn:upnp-org:serviceId:urn:schemas-upnp-org:service:") + type +
            "</serviceId>\r\n";
    for (const char* element : {"SCPDURL", "controlURL", "eventSubURL"})
        text += std::string("<") + element + ">upnp/" + file + "</" + element + ">\r\n";
    return text + "</service>\r\n";
}

// Exactly the digits the menu gave, so "5abc" or "5%0A" name nothing.
bool idOf(std::string_view text, long& value) {
    long long id = 0;
    if (text.empty() || !readId(text, id) || id > LONG_MAX) return false;
    value = static_cast<long>(id);
    return true;
}

bool idOf(std::string_view text) {
    long ignored = 0;
    return idOf(text, ignored);
}

// A file name's extension as the listings write one ("mp3", "flac"): a
// further dot, a "/", an escape or a NUL would make the URL name more than
// the song.
bool isExtension(std::string_view text) {
    constexpr size_t longestExtension = 10;
    return !text.empty() && text.size() <= longestExtension &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

enum class SongFound { song, notASong, nothing };

// The song entry an ID names: its file path and media type, copied under
// the engine lock.
SongFound songOf(long id, Quillwater::Engine* engine, QWServer* server, std::wstring& path, std::string& type) {
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    PlayerItem* item = findItemAgain(id, engine != nullptr ? libraryInService(engine, server) : nullptr);
    if (item == nullptr) return SongFound::nothing;
    if (item->getItemType() != songItemType) return SongFound::notASong;
    auto* entry = static_cast<SongItem*>(item);
    if (entry->song == nullptr) return SongFound::nothing;
    path = entry->song->getFull();
    type = entry->type;
    return SongFound::song;
}

// The song a media URL names, or its refusal sent: 400 for a request that
// names no object or a folder, 404 for an ID that names nothing (any more).
bool songOfRequest(std::string_view idText, Quillwater::Engine* engine, QWServer* server, int socket,
                   std::wstring& path, std::string& type) {
    long id = 0;
    if (!idOf(idText, id)) {
        sendText(socket, badRequest);
        return false;
    }
    switch (songOf(id, engine, server, path, type)) {
        case SongFound::song:
            return true;
        case SongFound::notASong:
            sendText(socket, badRequest);
            return false;
        case SongFound::nothing:
            sendText(socket, notFoundResponse());
            return false;
    }
    return false;
}

bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t at = 0; at < text.size(); ++at) {
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash ? text[at] != '-' : std::isxdigit(static_cast<unsigned char>(text[at])) == 0) return false;
    }
    return true;
}

// The device's UUID, kept in the home folder so that control points know the
// server again after a restart: made and kept there when there is none yet.
// A file there that holds no UUID is left alone; the device then has a new
// identity for this run.
std::string deviceUuid() {
    const wchar_t* home = getHomeDir();
    if (home == nullptr) return getUUID();
    const std::wstring path = std::wstring(home) + L"/" + deviceUuidFile;
    const WholeFile kept = readWholeFile(path, longestUuidFile);
    if (!kept.missing() && !kept.ok()) {
        // Not replaced either: what stands there is not ours to change.
        log(-1, ("The UPnP device's UUID is not read: " + kept.refusal(path) + "; it has a new one for this run")
                    .c_str());
        return getUUID();
    }
    if (kept.ok()) {
        std::string text = kept.bytes;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
        if (isUuidText(text)) {
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
            return text;
        }
        log(-1, (squash(path.c_str()) + " holds no UUID: the UPnP device has a new one for this run").c_str());
        return getUUID();
    }
    std::string made = getUUID();
    ReplacementFile file(path, ReplacementFile::newFileMode());
    const std::string line = made + "\n";
    if (!file.created() || std::fwrite(line.data(), 1, line.size(), file.stream()) != line.size() ||
        !file.commitWithoutReplacing())
        log(-1, ("Cannot keep the UPnP device's UUID in " + squash(path.c_str()) + ": " +
                 (file.failure().empty() ? std::string("the new file could not be written") : file.failure()))
                    .c_str());
    return made;
}

// The head of the request, up to its blank line.
std::string headOf(const std::string& request) {
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? request : request.substr(0, end + 2);
}

// A row's handler with what every UPnP answer needs around it: the
// request logged when asked for, and the IDs others left unwritten tried
// once it is answered and its connection closed, which then holds no
// client's place.
RouteHandler upnpHandler(std::function<bool(Quillwater::ServerConnection&, const RouteRequest&)> answer) {
    return [answer = std::move(answer)](Quillwater::ServerConnection& connection, const RouteRequest& request) {
        struct KeepIds {
            Quillwater::ServerConnection& connection;
            ~KeepIds() { connection.afterReply = keepHeldIds; }
        } keepIds{connection};
        if (logupnp) log(("UPnP Request: \n" + request.head + request.body).c_str());
        return answer(connection, request);
    };
}

bool answerDescription(Quillwater::ServerConnection& connection, const RouteRequest&) {
    if (logupnp) log(L"UPnP Description Sent");
    sendText(connection.socket, deviceDescription());
    return false;
}

bool answerBroadcast(Quillwater::ServerConnection& connection, const RouteRequest&) {
    // Each request starts a thread and a burst of datagrams: this machine only.
    if (!isLoopbackClient(connection.clientAddress)) {
        sendText(connection.socket, badRequest);
        return false;
    }
    runInThread(upnpNotifyBroadcast, 0);
    std::string reply = "HTTP/1.1 200 OK\r\nEXT:\r\nCONTENT-TYPE: text/html ; charset=\"utf-8\"\r\n"
                        "SERVER: Windows, UPnP/1.0, Tervola UPnP\r\nContent-Length: ";
    reply += std::to_string(std::strlen(broadcastBody)) + "\r\n\r\n" + broadcastBody;
    sendText(connection.socket, reply);
    return false;
}

// The rows of one service: its description, its control URL and its event
// URL are one address, told apart by the method.
void addControlRoutes(const char* path, UPnPService service, const wchar_t* description, const char* serves) {
    using enum Route::Match;
    const std::wstring file = description;
    addRoute({path, Exact, false, {"GET", "HEAD"}, &upnp,
              upnpHandler([file](Quillwater::ServerConnection& connection, const RouteRequest&) {
                  sendReply(connection.socket, upnp.folder + file);
                  return false;
              }),
              serves});
    addRoute({path, Exact, false, {"POST"}, &upnp,
              upnpHandler([service](Quillwater::ServerConnection& connection, const RouteRequest& request) {
                  answerAction(service, request.head, request.body, connection.socket, connection.engine.get(),
                               connection.server, connection.stop);
                  return false;
              }),
              serves});
    for (const bool subscribe : {true, false})
        addRoute({path, Exact, false, {subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE"}, &upnp,
                  upnpHandler([service, subscribe](Quillwater::ServerConnection& connection, const RouteRequest& request) {
                      answerSubscription(service, subscribe, request.head, connection.socket, connection.clientAddress);
                      return false;
                  }),
                  serves});
}

void addUPnPRoutes() {
    using enum Route::Match;
    const std::vector<std::string> reads = {"GET", "HEAD"};
    // The description's SSDP address ends in ".xml"; the service URLs in it
    // are relative to it, so control points ask for both forms.
    for (const char* path : {"upnp/description", "upnp/description.xml"})
        addRoute({path, Exact, false, reads, &upnp, upnpHandler(answerDescription), "the UPnP device description"});
    for (const char* path : {"upnp/ContentDirectory.xml", "upnp/upnp/ContentDirectory.xml"})
        addControlRoutes(path, UPnPService::contentDirectory, L"ContentDirectory1.xml",
                         "the UPnP ContentDirectory service");
    for (const char* path : {"upnp/ConnectionManager.xml", "upnp/upnp/ConnectionManager.xml"})
        addControlRoutes(path, UPnPService::connectionManager, L"ConnectionManager1.xml",
                         "the UPnP ConnectionManager service");
    // The name after the folder is the song's, as the listings give it.
    static constexpr std::string_view songs = "upnp/music/", pictures = "upnp/pictures/";
    addRoute({std::string(songs), Under, false, reads, &upnp,
              upnpHandler([](Quillwater::ServerConnection& connection, const RouteRequest& request) {
                  return sendSong(request.path.substr(songs.size()), request.head, connection.socket,
                                  connection.engine.get(), connection.server);
              }),
              "songs for UPnP renderers"});
    addRoute({std::string(pictures), Under, false, reads, &upnp,
              upnpHandler([](Quillwater::ServerConnection& connection, const RouteRequest& request) {
                  sendCoverArt(request.path.substr(pictures.size()), connection.socket, connection.engine.get(),
                               connection.server);
                  return false;
              }),
              "cover art for UPnP renderers"});
    addRoute({"upnp/broadcast", Exact, false, {"GET"}, &upnp, upnpHandler(answerBroadcast),
              "a UPnP announcement, asked from this machine"});
}

}  // namespace

std::string localAddressOf(int socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        local.sin_addr.s_addr == htonl(INADDR_ANY))
        return currentIP();
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return text;
}

std::string xmlReply(const std::string& body, const char* status) {
    return std::string("HTTP/1.1 ") + status + "\r\nEXT:\r\nCONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\n"
           "SERVER: Windows NT/5.0, UPnP/1.0, Mixer\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string deviceDescription() {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/xml ; charset=utf-8\r\n\r\n";
    text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    text += "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n";
    text += "<specVersion>\r\n<major>1</major>\r\n<minor>0</minor>\r\n</specVersion>\r\n";
    text += "<device>\r\n";
    text += "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\r\n";
    text += "<friendlyName>" + XMLEncode(friendlyName) + " (build " + std::to_string(upnpVersion) +
            ") </friendlyName>\r\n";
    text += "<manufacturer>Tervola Corporation</manufacturer>\r\n";
    text += std::string("<manufacturerURL>") + makerURL + "</manufacturerURL>\r\n";
    text += "<modelDescription>Provides content through UPnP ContentDirectory service</modelDescription>\r\n";
    text += "<modelName>Mixer</modelName>\r\n";
    text += "<modelNumber>3.0</modelNumber>\r\n";
    text += std::string("<modelURL>") + makerURL + "/</modelURL>\r\n";
    text += "<UDN>uuid:" + QWUUID.get() + "</UDN>\r\n";
    text += "<serviceList>\r\n";
    text += serviceLines("ContentDirectory", "ContentDirectory.xml");
    text += serviceLines("ConnectionManager", "ConnectionManager.xml");
    text += "</serviceList>\r\n</device>\r\n</root>\r\n";
    return text;
}

bool UPnPImplementation::process(Quillwater::ServerConnection*, std::string, unsigned int, bool*) {
    // Every row of this service has a handler of its own.
    return false;
}

void UPnPImplementation::start(QWServer& server) {
    // The trees are static: a later accept loop in the same process shows the
    // same ones.
    if (root == nullptr) {
        // Before any ID is handed out, so places keep the numbers they had.
        readHeldIds(server.getEngine());
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        root = permanentItem<RootItem>(L"Root", upnpRootKey);
        root->children = {permanentItem<ArtistsItem>(root, L"Artists"), permanentItem<AlbumsItem>(root, L"Albums"),
                          permanentItem<GenresItem>(root, L"Genres"),
                          permanentItem<PlaylistsItem>(root, L"Playlists"),
                          permanentItem<FiltersItem>(root, L"Filters")};
        tracksRoot = permanentItem<RootItem>(L"Root", upnpTracksRootKey);
        tracksRoot->children = {permanentItem<TracksItem>(nullptr, tracksTopName)};
        // The tops are where a held ID's way down starts.
        for (RootItem* top : {root, tracksRoot})
            for (PlayerItem* child : top->children) child->getId();
    }
    qwport.store(server.port);
    QWUUID.set(deviceUuid());
    // One listener per process: it outlives a stop and keeps answering.
    static std::once_flag listening;
    std::call_once(listening, [] { runInThread(upnpListener, 0); });
    startAnnouncing();
}

void UPnPImplementation::stop() {
    stopAnnouncing();
    in_addr group{};
    inet_pton(AF_INET, ssdpGroup, &group);
    int port = ssdpBoundPort.load() != 0 ? ssdpBoundPort.load() : ssdpPort.load();
    upnpBroadcast(group, htons(static_cast<uint16_t>(port)), false, true, false);
}

UPnPImplementation* initializeUPnP(Quillwater::QuillwaterMixer*, std::wstring folder, std::string name) {
    if (folder.empty() || folder.back() != L'/') folder += L'/';
    upnp.folder = folder;
    if (!name.empty()) friendlyName = name;
    Quillwater::QuillwaterMixer::addServer(&upnp);
    addUPnPRoutes();
    return &upnp;
}

UPnPImplementation* getUPnP() {
    return &upnp;
}

bool sendSearchCaps(int socket) {
    sendText(socket,
             xmlReply(soapResponseBody("ContentDirectory", "GetSearchCapabilities", {{"SearchCaps", searchCaps}})));
    return true;
}

bool sendReply(int socket, const std::wstring& path) {
    std::string contents;
    if (!getFileContents(path, contents)) contents.clear();
    sendText(socket, xmlReply(contents));
    return true;
}

ByteRange parseRange(const std::string& request, int64_t size) {
    ByteRange range;
    range.last = size - 1;
    std::string head = headOf(request);
    size_t at = 0;
    std::string value;
    bool found = false;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (head.size() - at > 6 && strncasecmp(head.c_str() + at, "Range:", 6) == 0) {
            size_t end = head.find("\r\n", at);
            value = head.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
            found = true;
            break;
        }
    }
    if (!found) return range;
    size_t start = value.find_first_not_of(" \t");
    if (start == std::string::npos || value.compare(start, 6, "bytes=") != 0) return range;
    std::string spec = value.substr(start + 6);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.pop_back();
    // Several ranges: the whole file is a valid answer.
    if (spec.find(',') != std::string::npos) return range;
    size_t dash = spec.find('-');
    if (dash == std::string::npos) return range;
    std::string firstText = spec.substr(0, dash);
    std::string lastText = spec.substr(dash + 1);
    auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (firstText.empty()) {
        // The last N bytes.
        if (!digits(lastText)) return range;
        int64_t count = readWholeNumber(lastText, 0, INT64_MAX).value;
        if (count == 0) {
            range.kind = ByteRange::Unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Part;
        range.first = count >= size ? 0 : size - count;
        range.last = size - 1;
        return range;
    }
    if (!digits(firstText) || (!lastText.empty() && !digits(lastText))) return range;
    int64_t first = readWholeNumber(firstText, 0, INT64_MAX).value;
    int64_t last = lastText.empty() ? size - 1 : readWholeNumber(lastText, 0, INT64_MAX).value;
    // An end before the start makes the header invalid, so it is ignored.
    if (!lastText.empty() && last < first) return range;
    if (first >= size) {
        range.kind = ByteRange::Unsatisfiable;
        return range;
    }
    range.kind = ByteRange::Part;
    range.first = first;
    range.last = std::min(last, size - 1);
    return range;
}

bool sendSong(const std::string& name, const std::string& head, int socket, Quillwater::Engine* engine,
              QWServer* server) {
    const size_t dot = name.find('.');
    // The ID ends at the extension's dot; the name is the ID and the
    // extension whole, as the listings write it, or it names no object.
    if (dot != std::string::npos && !isExtension(std::string_view(name).substr(dot + 1)) &&
        idOf(std::string_view(name).substr(0, dot))) {
        sendText(socket, badRequestReply("The media URL " + quoted(("/upnp/music/" + name).substr(0, longestQuotedName)) +
                                         " names no song: only an ID and its extension (\"/upnp/music/5.mp3\") "
                                         "may follow /upnp/music/."));
        return false;
    }
    std::wstring path;
    std::string type;
    if (!songOfRequest(dot == std::string::npos ? std::string_view() : std::string_view(name).substr(0, dot), engine,
                       server, socket, path, type))
        return false;
    ReadFile opened = ReadFile::open(path);
    if (!opened || opened.size() <= 0) {
        sendText(socket, badRequest);
        return false;
    }
    const int64_t size = opened.size();
    const FileDescriptor file = opened.release();
    ByteRange range = parseRange(head, size);
    std::string serverLine = std::string("Server: Tervola VKT / Mixer ") + versionNumber + "\r\n";
    if (range.kind == ByteRange::Unsatisfiable) {
        sendText(socket, "HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                             "\r\nContent-Length: 0\r\n" + serverLine + "\r\n");
        return false;
    }
    int64_t count = range.last - range.first + 1;
    // A control point fetching by ranges asks for the next one on the same
    // connection, unless it said it would not.
    std::string connection;
    bool keep = range.last != size - 1 &&
                !(findHeader(head, "Connection", connection) && strcasestr(connection.c_str(), "close"));
    std::string reply = range.kind == ByteRange::Part ? "HTTP/1.0 206 Partial Content\r\n" : "HTTP/1.0 200 OK\r\n";
    reply += "Content-Length: " + std::to_string(count) + "\r\n";
    // HTTP/1.0 closes after a reply unless it says otherwise.
    if (keep) reply += "Connection: keep-alive\r\n";
    if (range.kind == ByteRange::Part)
        reply += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                std::to_string(size) + "\r\n";
    // The type of a song no format claims comes from its file name.
    reply += serverLine + headerLine("Content-Type", "audio/" + type) + "\r\n";
    if (!sendText(socket, reply)) return false;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, streamChunkBytes)));
    for (int64_t at = range.first; at <= range.last;) {
        int64_t piece = std::min<int64_t>(static_cast<int64_t>(buffer.size()), range.last - at + 1);
        // A file that shrank meanwhile ends the reply short; the peer sees it.
        if (!readExactly(file.get(), at, buffer.data(), piece)) return false;
        if (!sendBytes(socket, buffer.data(), static_cast<size_t>(piece))) return false;
        at += piece;
    }
    return keep;
}

void sendCoverArt(const std::string& name, int socket, Quillwater::Engine* engine, QWServer* server) {
    std::wstring path;
    std::string type;
    if (!songOfRequest(name, engine, server, socket, path, type)) return;
    std::vector<unsigned char> image;
    std::string mime;
    int count = getImage(path, image, mime);
    // The type comes from the file's tags.
    std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(count) +
                       "\r\nServer: Tervola VKT / Mixer " + versionNumber + "\r\n" + headerLine("Content-Type", mime) +
                       "\r\n";
    if (sendText(socket, head) && count > 0) sendBytes(socket, image.data(), image.size());
}
