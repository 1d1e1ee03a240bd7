#include "media/TiVo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "foundation/FileCopy.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/ReadFile.h"
#include "foundation/StoredArguments.h"
#include "http/ApiParameters.h"
#include "http/QWServer.h"
#include "http/SocketSend.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/PieceRead.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "media/TiVoLockSites.h"
#include "media/TiVoObjectNumbers.h"
#include "media/TiVoTree.h"

const char* badRequest = "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\n";
std::atomic<bool> logTiVoStats{false};
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::vector<Quillwater::Song*>& currentMix = *new std::vector<Quillwater::Song*>;

namespace {

using Quillwater::Song;

// The mix never keeps a song its library frees, and it follows the library
// in service to the one that replaces it, song by song, as the service does.
class TiVoLibraryHolder : public Quillwater::RemovalListener {
public:
    void removeSong(Song* song) override { std::erase(currentMix, song); }
    void libraryReplaced(Quillwater::Engine& old, Quillwater::Engine* fresh) override;
};

constinit Quillwater::LastingListener<TiVoLibraryHolder> tivoLibraryHolder;

}  // namespace

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
TiVo& tivo = *new TiVo;

namespace {

// Field 9 is the song's full path; operator 5 "ends with", any letter case.
constexpr int pathField = 9;
constexpr int endsWithOperator = 5;
constexpr int bitsPerByte = 8;
constexpr int64_t millisecondsPerSecond = 1000;

// The full path of the song most recently counted as played.
std::mutex lastStreamedLock;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::wstring& lastStreamedPath = *new std::wstring;

void sendBadRequest(unsigned int socket) {
    sendText(static_cast<int>(socket), badRequest);
}

// The arguments a receiver sends. Counts and offsets may be negative (a
// receiver pages backwards from its anchor); times are milliseconds. The
// numbers come first: one that cannot be read is refused by name before
// anything else is looked at.
constexpr Parameter itemCountRow{"ItemCount", ValueKind::number, "how many entries a page lists", -INT_MAX, INT_MAX};
constexpr Parameter anchorOffsetRow{"AnchorOffset", ValueKind::number, "where a page starts from its anchor",
                                    -INT_MAX, INT_MAX};
constexpr Parameter seekRow{"Seek", ValueKind::number, "where a song starts, in milliseconds", LLONG_MIN, LLONG_MAX};
constexpr Parameter durationRow{"Duration", ValueKind::number, "how long a song plays, in milliseconds", LLONG_MIN,
                                LLONG_MAX};
// In the order of TiVoQuery::Command.
const char* const commandNames[] = {"QueryContainer", "QueryItem", "ResetServer", "FlushServer"};
constexpr Parameter commandRow{"Command", ValueKind::choice, "the commands of the service", 0, 0, commandNames};
constexpr Parameter urlRow{"Url", ValueKind::text};
constexpr Parameter containerRow{"Container", ValueKind::text};
constexpr Parameter formatRow{"Format", ValueKind::text};
constexpr Parameter anchorItemRow{"AnchorItem", ValueKind::text};
constexpr Parameter recurseRow{"Recurse", ValueKind::text};

constexpr StoredParameter<TiVoQuery> queryRows[] = {
    {itemCountRow, &TiVoQuery::itemCount},
    {anchorOffsetRow, &TiVoQuery::anchorOffset},
    {seekRow, &TiVoQuery::seek},
    {durationRow, &TiVoQuery::duration},
    {commandRow, &TiVoQuery::command},
    {urlRow, &TiVoQuery::url},
    {containerRow, &TiVoQuery::container},
    {formatRow, &TiVoQuery::format},
    {anchorItemRow, &TiVoQuery::anchorItem},
    {recurseRow, &TiVoQuery::recurse},
};

// The arguments that hold an address the service wrote (a container's URL,
// its "/" written "%2F"), which a receiver encodes again to send it back.
constexpr const Parameter* addressRows[] = {&urlRow, &anchorItemRow};

// Reads the request's arguments through the rows into the query. False once
// the request was refused: a number that cannot be read by name, anything
// else with the bare 400.
bool readQuery(const QueryArguments& read, TiVoQuery& query, unsigned int socket) {
    std::vector<std::pair<std::string, std::string>> arguments;
    for (const QueryArgument& argument : read.arguments) arguments.emplace_back(argument.name, argument.value);
    const UnreadArgument unread =
        storeArguments<TiVoQuery>(queryRows, arguments, query, RepeatedArguments::firstOnly);
    if (unread && unread.parameter->kind == ValueKind::number) {
        sendText(static_cast<int>(socket), badRequestReply(numberRefusal(*unread.parameter, unread.value,
                                                                         unread.problem)));
        return false;
    }
    // "%00" would cut names short where they meet C strings. A disguised
    // UTF-8 form is let through: the service reads its values as bytes
    // (receivers speak ISO-8859-1) and matches them against the ASCII paths
    // it wrote, so no form can stand in for another character here.
    if (unread || read.fault == ArgumentFault::nul) {
        sendBadRequest(socket);
        return false;
    }
    return true;
}

std::string okHead(const char* contentType, int64_t length) {
    char head[512];
    std::snprintf(head, sizeof head, okResponse, contentType, static_cast<int>(length), "");
    return head;
}

// Counts a play once per stretch of requests for the same file, so the
// receiver's seeks within a song do not count again.
void countPlay(const std::wstring& path) {
    {
        std::lock_guard<std::mutex> hold(lastStreamedLock);
        if (path == lastStreamedPath) return;
        lastStreamedPath = path;
    }
    LockOn hold(Quillwater::innerLock, tivoStatsLockSite, 0);
    Quillwater::Engine* engine = tivo.engine;
    if (engine == nullptr) return;
    Song* song = engine->getSong(path);
    if (song == nullptr) return;
    song->setIntField(Quillwater::SongCustomField::playCount,
                      song->getIntField(Quillwater::SongCustomField::playCount) + 1);
    song->setLastPlayed();
    engine->setDirty(false);
}

void TiVoLibraryHolder::libraryReplaced(Quillwater::Engine& old, Quillwater::Engine* fresh) {
    if (tivo.engine != &old) return;
    tivo.engine = fresh;
    std::vector<Song*> same;
    if (fresh != nullptr)
        for (const Song* song : currentMix)
            if (Song* found = fresh->getSong(song->getFull())) same.push_back(found);
    currentMix = std::move(same);
}

}  // namespace

// The member is a plain owned SongFilter* by its declared type, freed by the destructor.
TiVo::TiVo() : filter(new Quillwater::SongFilter(Quillwater::SongFilter::tivoType)) {
    Quillwater::addRemovalListener(&tivoLibraryHolder.listener);
    // setData adopts its arrays and frees them with delete[].
    filter->setData(1, new int[1]{pathField}, new int[1]{endsWithOperator}, new std::wstring[1]{L".mp3"},
                    new std::wstring[1]{L""}, true);
}

TiVo::~TiVo() {
    // The member is a plain owned SongFilter* by its declared type.
    delete filter;
}

void TiVo::parseArgs(QueryArguments& arguments, std::string& request) {
    size_t separator = request.find('?');
    if (separator == std::string::npos) separator = request.find('/');
    if (separator == std::string::npos) {
        request.clear();
        return;
    }
    arguments = readQueryArguments(std::string_view(request).substr(separator + 1), addressRows);
    request.clear();
}

bool TiVo::processTivoConnect(std::string& request, unsigned int socket, bool* stop) {
    QueryArguments arguments;
    parseArgs(arguments, request);
    TiVoQuery query;
    if (!readQuery(arguments, query, socket)) return true;
    bool served = false;
    switch (query.command) {
        case TiVoQuery::queryContainer:
            served = queryContainer(query, socket, stop);
            break;
        case TiVoQuery::queryItem:
            served = queryItem(query.url, socket);
            break;
        case TiVoQuery::resetServer:
        case TiVoQuery::flushServer:
            sendResponse(std::string(), socket);
            served = true;
            break;
        default:
            break;
    }
    if (!served) sendBadRequest(socket);
    return true;
}

bool TiVo::queryItem(const std::string& url, unsigned int socket) {
    // A song's number, or the URL of its entry (its container path) ending
    // in it: a path of anything else names no song.
    static constexpr std::string_view songPath = "/TivoMusic/Song/";
    std::string_view named = url;
    if (named.find('/') != std::string_view::npos) {
        const size_t at = named.rfind(songPath);
        if (at == std::string_view::npos) return false;
        named.remove_prefix(at + songPath.size());
    }
    long number = numberNamed(named);
    if (number == 0) return false;
    const std::string document = itemDocument(number);
    if (document.empty()) return false;
    sendResponse(document, socket);
    return true;
}

std::string TiVo::itemDocument(long number, const std::function<void()>& betweenHolds) {
    // The song is searched for by its number a piece per shared hold; the
    // document is made in a short one, where a library changed since the
    // search searches again (at last, under that hold).
    std::string document;
    const std::function<Quillwater::Engine*()> inService = [this] { return engine.load(); };
    Quillwater::readInPieces(tivoListLockSite, inService, betweenHolds, false, [&](Quillwater::PieceRead& read) {
        const bool last = read.lastTry();
        const tivotree::GatheredLists found = tivotree::gatherSong(*this, number, read);
        if (read.spoilt() && !last) return false;
        if (found.library != nullptr && betweenHolds) betweenHolds();
        SharedLockOn hold(Quillwater::innerLock, tivoDocumentLockSite);
        Quillwater::Engine* library = engine;
        if (library == nullptr) return true;
        const bool stands = found.standsFor(library);
        if (!stands && !last) {
            read.spoil();
            return false;
        }
        Song* song = tivotree::findNumbered(stands ? &found : nullptr, library->songs, number);
        if (song == nullptr) return true;
        AudioItem item;
        item.title = toNonUnicode(song->title);
        item.songTitle = item.title;
        item.contentType = "audio/*";
        item.sourceFormat = "audio/mpeg";
        if (song->artist != nullptr) item.artistName = toNonUnicode(song->artist->name);
        if (song->album != nullptr) item.albumTitle = toNonUnicode(song->album->name);
        if (song->genre != nullptr) item.musicGenre = toNonUnicode(song->genre->name);
        item.year = song->year;
        item.bitRate = song->bitrate;
        item.duration = song->seconds * 1000;
        document = createItem(item);
        return true;
    });
    return document;
}

bool TiVo::queryContainer(const TiVoQuery& query, unsigned int socket, const bool* stop) {
    ContainerReply reply = containerOf(query, stop);
    if (reply.cutReason != nullptr) {
        sendText(static_cast<int>(socket), cutShortReply(reply.cutReason));
        return true;
    }
    if (!reply.answered) return false;
    if (!reply.songPath.empty()) {
        play(reply.songPath, reply.seconds, reply.bitRate, socket, query.seek, query.duration);
        return true;
    }
    sendResponse(reply.document, socket);
    return true;
}

void TiVo::sendResponse(const std::string& body, unsigned int socket) {
    sendText(static_cast<int>(socket), okHead("text/xml", static_cast<int64_t>(body.size())) + body);
}

void TiVo::play(const std::wstring& path, int seconds, int bitRate, unsigned int socket, int64_t seek,
                int64_t duration) {
    ReadFile opened = ReadFile::open(path);
    if (!opened) {
        sendBadRequest(socket);
        return;
    }
    const struct stat info = opened.info();
    const FileDescriptor file = opened.release();
    const int fd = file.get();
    const int64_t fileSize = info.st_size;
    int64_t length = fileSize;
    int64_t from = 0;
    // Worked out in 64 bits and kept inside the file: a receiver's Seek and
    // Duration are any numbers it likes.
    if (seek > 0 && seconds > 0 && bitRate > 0) {
        const int64_t playTime = static_cast<int64_t>(seconds) * millisecondsPerSecond;
        if (seek >= playTime) {
            sendText(static_cast<int>(socket),
                     badRequestReply("The parameter \"Seek\" (" + std::to_string(seek) +
                                     " ms) is beyond the song's end (" + std::to_string(playTime) + " ms)."));
            return;
        }
        int64_t tail = (playTime - seek) * bitRate / bitsPerByte;
        if (tail < length) length = tail;
        from = fileSize - length;
    }
    if (duration > 0 && bitRate > 0 && duration <= INT64_MAX / bitRate) {
        int64_t cap = duration * bitRate / bitsPerByte;
        if (cap < length) length = cap;
    }
    std::vector<unsigned char> bytes;
    if (length > 0 && length <= INT_MAX) {
        bytes.resize(static_cast<size_t>(length));
        if (!readExactly(fd, from, bytes.data(), length)) bytes.clear();
    }
    if (bytes.empty()) {
        sendBadRequest(socket);
        return;
    }
    // Counted before the reply, its lock let go, so whoever has the reply
    // finds the play in the library.
    if (logTiVoStats) countPlay(path);
    if (sendText(static_cast<int>(socket), okHead("audio/*", length)))
        sendBytes(static_cast<int>(socket), bytes.data(), bytes.size());
}

std::string getComputerName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return std::string();
    return host;
}
