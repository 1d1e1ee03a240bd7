// getImage and getAudio: the cover art in a song's tags and the song's audio
// file, for remote players and peers. Both work only while remote access is
// allowed.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/ByteRange.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
#include "http/ApiCommands.h"
#include "http/ApiSongSelection.h"
#include "http/HeaderValue.h"
#include "http/QWServer.h"
#include "http/SocketSend.h"
#include "http/SongAudio.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"

using Quillwater::Engine;
using Quillwater::Song;

namespace {

// Audio goes out in pieces of this size, so a request costs the same memory
// whatever the size of the file.
constexpr size_t audioPieceBytes = 64 * 1024;

// The full path of the song the "song" and "id" arguments select (the last
// effective one wins); empty when none is selected (the refusal noted) or
// the path is too long to hand out.
std::wstring selectedSongPath(Engine* engine, const std::vector<ApiArgument>& arguments) {
    CommandLock hold(mediaLockSite);
    SongSelection asked;
    if (!readStoredArguments<SongSelection>(mediaSongRows, arguments, asked)) return std::wstring();
    Song* selected = selectSong(engine, asked);
    if (selected == nullptr) {
        refuseNoSelection(asked);
        return std::wstring();
    }
    std::wstring path = selected->getFull();
    if (squashFile(path.c_str()).empty()) return std::wstring();
    return path;
}

// The picture in the tags of the file, or null.
std::unique_ptr<unsigned char[]> extractSongImage(const std::wstring& path, int& size, std::string& mime) {
    size = 0;
    try {
        std::unique_ptr<Quillwater::TagWriter> writer(Quillwater::getTagWriter(path.c_str(), true));
        if (writer == nullptr) return nullptr;
        return std::unique_ptr<unsigned char[]>(writer->getImage(&size, mime));
    } catch (...) {
        logcrash(L"extractSongImage");
        size = 0;
        return nullptr;
    }
}

// The picture's MIME type when it is a whole type/subtype; "image/*" for a
// picture stored without one (which the tags give as a bare "image/") or
// with one that is no MIME type and would break the head.
std::string pictureContentType(const std::string& mime) {
    auto isTokenCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$&^_.+-", c) != nullptr;
    };
    const size_t slash = mime.find('/');
    const bool whole = slash != std::string::npos && slash > 0 && slash + 1 < mime.size() &&
                       std::all_of(mime.begin(), mime.begin() + static_cast<std::ptrdiff_t>(slash), isTokenCharacter) &&
                       std::all_of(mime.begin() + static_cast<std::ptrdiff_t>(slash) + 1, mime.end(), isTokenCharacter);
    return whole ? mime : std::string("image/*");
}

std::string audioHead(int64_t length) {
    return "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: audio/*\r\nContent-Length: " +
           std::to_string(length) + "\r\nCache-control: no-cache, must-revalidate\r\nServer: Tervola Mixer\r\n\r\n";
}

std::string partialAudioHead(const ByteRange& range, int64_t size) {
    return "HTTP/1.0 206 Partial Content\r\nConnection: close\r\nContent-Type: audio/*\r\nContent-Range: bytes " +
           std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size) +
           "\r\nContent-Length: " + std::to_string(range.length()) +
           "\r\nCache-control: no-cache, must-revalidate\r\nServer: Tervola Mixer\r\n\r\n";
}

// No byte of the file asked for: 416 with the file's size, as a client
// needs it to ask again.
void refuseRange(unsigned int socket, const ByteRange& range, int64_t size) {
    sendText(static_cast<int>(socket),
             "HTTP/1.0 416 Range Not Satisfiable\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Range: bytes */" + std::to_string(size) + "\r\nServer: Tervola Mixer\r\n\r\n" + apiErrorLine +
                 "The Range header " + range.problem + ".\r\n");
}

// Sends up to `length` bytes of the open file from its start; stops early
// when the client goes away or the file ends sooner.
void streamFile(int fd, int64_t length, unsigned int socket) {
    std::vector<char> piece(audioPieceBytes);
    int64_t left = length;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
        const ssize_t got = readAll(fd, piece.data(), want);
        if (got <= 0) return;
        if (!sendBytes(static_cast<int>(socket), piece.data(), static_cast<size_t>(got))) return;
        left -= got;
    }
}

}  // namespace

bool APIImplementation::getImage(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (!allowRemoteAccess) return refuseRemoteAccessOff();
    if (engine == nullptr) return false;
    const std::wstring path = selectedSongPath(engine, arguments);
    if (path.empty()) return false;
    int size = 0;
    std::string mime;
    std::unique_ptr<unsigned char[]> picture = extractSongImage(path, size, mime);
    if (picture == nullptr || size <= 0)
        return refuseRequest(ApiMistake::notFound, "The tags of " + quoted(toUTF8(path.c_str())) + " hold no picture.");

    std::string head = "HTTP/1.0 200 OK\r\nConnection: close\r\n" + headerLine("Content-Type", pictureContentType(mime));
    head += "Content-Length: " + std::to_string(static_cast<int64_t>(size));
    head += "\r\nContent-Disposition: filename=\"cover.jpg\"\r\nServer: Tervola Mixer\r\n\r\n";
    if (sendText(static_cast<int>(socket), head)) sendBytes(static_cast<int>(socket), picture.get(), static_cast<size_t>(size));
    return true;
}

bool APIImplementation::getAudio(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (!allowRemoteAccess) return refuseRemoteAccessOff();
    return sendSongAudio(engine, arguments, socket);
}

bool sendSongAudio(Engine* engine, std::vector<ApiArgument>& arguments, unsigned int socket,
                   const std::string* rangeHeader) {
    if (engine == nullptr) return false;
    const std::wstring path = selectedSongPath(engine, arguments);
    if (path.empty()) return false;
    ReadFile opened = ReadFile::open(path);
    if (!opened || opened.size() <= 0) return false;
    const int64_t size = opened.size();
    const FileDescriptor file = opened.release();
    const ByteRange range = rangeHeader != nullptr ? readByteRange(*rangeHeader, size) : readByteRange("", size);
    switch (range.kind) {
        case ByteRange::Kind::Whole:
            if (sendText(static_cast<int>(socket), audioHead(size))) streamFile(file.get(), size, socket);
            return true;
        case ByteRange::Kind::Part:
            if (lseek(file.get(), static_cast<off_t>(range.first), SEEK_SET) != static_cast<off_t>(range.first))
                return false;
            if (sendText(static_cast<int>(socket), partialAudioHead(range, size)))
                streamFile(file.get(), range.length(), socket);
            return true;
        case ByteRange::Kind::Unsatisfiable:
            refuseRange(socket, range, size);
            return true;
        case ByteRange::Kind::Malformed:
            return refuseRequest(ApiMistake::badRequest, "The Range header " + range.problem + ".");
    }
    return false;
}
