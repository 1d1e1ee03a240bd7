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
#include "foundation/WholeNumber.h"
#include "http/ApiParameters.h"
#include "http/QWServer.h"
#include "http/SocketSend.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "media/TiVoLockSites.h"
#include "media/TiVoObjectNumbers.h"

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

// The numbers a receiver sends. Counts and offsets may be negative (a
// receiver pages backwards from its anchor); times are milliseconds.
constexpr ApiParameter tivoNumbers[] = {
    {"ItemCount", ApiValueKind::number, "how many entries a page lists", -INT_MAX, INT_MAX},
    {"AnchorOffset", ApiValueKind::number, "where a page starts from its anchor", -INT_MAX, INT_MAX},
    {"Seek", ApiValueKind::number, "where a song starts, in milliseconds", LLONG_MIN, LLONG_MAX},
    {"Duration", ApiValueKind::number, "how long a song plays, in milliseconds", LLONG_MIN, LLONG_MAX},
};

const ApiParameter& tivoNumber(const std::string& name) {
    for (const ApiParameter& parameter : tivoNumbers)
        if (strcasecmp(parameter.name, name.c_str()) == 0) return parameter;
    return tivoNumbers[0];
}

// The cause when a number the receiver sent is none the parameter takes;
// empty when every one is read whole. Only the first of repeated keys
// counts, as getValue reads it.
std::string unreadableNumber(const std::vector<std::string>& args) {
    for (const ApiParameter& parameter : tivoNumbers) {
        std::string value;
        if (!TiVo::findValue(args, parameter.name, value)) continue;
        const WholeNumber number = readWholeNumber(value, parameter.lowest, parameter.highest);
        if (!number) return numberRefusal(parameter, value, number.problem);
    }
    return std::string();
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

void TiVo::parseArgs(std::vector<std::string>& args, std::string& request) {
    size_t separator = request.find('?');
    if (separator == std::string::npos) separator = request.find('/');
    if (separator == std::string::npos) {
        request.clear();
        return;
    }
    request.erase(0, separator + 1);
    size_t begin = 0;
    for (;;) {
        size_t amp = request.find('&', begin);
        if (amp == std::string::npos) {
            args.push_back(request.substr(begin));
            return;
        }
        args.push_back(request.substr(begin, amp - begin));
        begin = amp + 1;
    }
}

bool TiVo::findValue(const std::vector<std::string>& args, const std::string& key, std::string& value) {
    for (const std::string& piece : args) {
        size_t equals = piece.find('=');
        std::string pieceKey = piece.substr(0, equals);
        if (strcasecmp(pieceKey.c_str(), key.c_str()) != 0) continue;
        value = equals == std::string::npos ? std::string() : URLDecode(piece.substr(equals + 1));
        return true;
    }
    return false;
}

std::string TiVo::getValue(const std::vector<std::string>& args, const std::string& key) {
    std::string value;
    findValue(args, key, value);
    return value;
}

int64_t TiVo::getNumber(const std::vector<std::string>& args, const std::string& key) {
    std::string value;
    if (!findValue(args, key, value)) return 0;
    const ApiParameter& parameter = tivoNumber(key);
    // Read once before the request runs (unreadableNumber): what is left is read whole.
    const WholeNumber number = readWholeNumber(value, parameter.lowest, parameter.highest);
    return number ? number.value : 0;
}

int TiVo::getInt(const std::vector<std::string>& args, const std::string& key) {
    return static_cast<int>(std::clamp<int64_t>(getNumber(args, key), INT_MIN, INT_MAX));
}

bool TiVo::processTivoConnect(std::string& request, unsigned int socket, bool* stop) {
    std::vector<std::string> args;
    parseArgs(args, request);
    // A number it cannot read is refused by name before anything runs.
    if (const std::string cause = unreadableNumber(args); !cause.empty()) {
        sendText(static_cast<int>(socket), badRequestReply(cause));
        return true;
    }
    // "%00" would cut names short where they meet C strings.
    for (const std::string& piece : args)
        if (containsNul(URLDecode(piece))) {
            sendBadRequest(socket);
            return true;
        }
    std::string command = getValue(args, "command");
    bool served = false;
    if (strcasecmp(command.c_str(), "querycontainer") == 0) {
        served = queryContainer(args, socket, stop);
    } else if (strcasecmp(command.c_str(), "queryitem") == 0) {
        std::string url = getValue(args, "url");
        served = queryItem(url, socket);
    } else if (strcasecmp(command.c_str(), "resetserver") == 0 || strcasecmp(command.c_str(), "flushserver") == 0) {
        sendResponse(std::string(), socket);
        served = true;
    }
    if (!served) sendBadRequest(socket);
    return true;
}

bool TiVo::queryItem(std::string& url, unsigned int socket) {
    std::string decoded = URLDecode(url);
    size_t slash = decoded.rfind('/');
    long number = numberNamed(std::string_view(decoded).substr(slash == std::string::npos ? 0 : slash + 1));
    if (number == 0) return false;
    std::string document;
    {
        LockOn hold(Quillwater::innerLock, tivoDocumentLockSite, 0);
        Quillwater::Engine* library = engine;
        if (library == nullptr) return false;
        Song* song = findObject(library->songs, number);
        if (song == nullptr) return false;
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
    }
    sendResponse(document, socket);
    return true;
}

bool TiVo::queryContainer(std::vector<std::string>& args, unsigned int socket, const bool* stop) {
    ContainerReply reply = containerOf(args, stop);
    if (reply.cutByStop) {
        sendText(static_cast<int>(socket), stoppingReply());
        return true;
    }
    if (!reply.answered) return false;
    if (!reply.songPath.empty()) {
        int64_t seek = getNumber(args, "Seek");
        int64_t duration = getNumber(args, "Duration");
        play(reply.songPath, reply.seconds, reply.bitRate, socket, seek, duration);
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
    const FileDescriptor file(_wopen(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        sendBadRequest(socket);
        return;
    }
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
