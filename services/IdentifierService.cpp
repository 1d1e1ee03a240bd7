/*
 * Looks up a song at the identifier service by posting a form about it. getCorvelle turns away
 * songs without the needed flag, picks the secure or plain host and port, has identifierFormBody
 * build the form, and returns the answer's bytes. Its result is empty for a refused song, a failed
 * exchange or a status other than 200, so a caller cannot tell these apart from an empty answer.
 */
#include "services/IdentifierService.h"

#include <memory>

#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "services/NetHttp.h"

std::string identifierSecureHost = "ids.quillwater.net";
std::atomic<int> identifierSecurePort{443};
std::string identifierPlainHost = "ids.quillwater.net";
std::atomic<int> identifierPlainPort{80};

namespace {

constexpr const char* trackPath = "/yrd/1/track";

// A null text counts as empty, so a song without an artist still sends "art=" with nothing after
// it.
std::string encoded(const wchar_t* text) {
    return URLEncode(squash(text != nullptr ? text : L""));
}

}  // namespace

// The song must not be null; its artist, album, genre, title and file name may be.
std::string identifierFormBody(const Quillwater::Song* song, const std::string& clientId,
                               const std::string& clientVersion, int mode) {
    std::string body = "cid=" + URLEncode(clientId);
    body += "&cvr=" + URLEncode(clientVersion);
    body += "&uid=" + URLEncode(song->getPUIDString());
    body += "&rmd=" + std::to_string(mode);
    body += "&brt=" + std::to_string(song->bitrate);
    const std::wstring fileName = song->fileName != nullptr ? song->fileName : L"";
    const size_t dot = fileName.rfind(L'.');
    // The ending after the last dot: "a.live.flac" gives "flac". Without a dot the field is left
    // out altogether, not sent empty.
    if (dot != std::wstring::npos) body += "&fmt=" + encoded(fileName.c_str() + dot + 1);
    // Milliseconds: 245 seconds become 245000. The product is formed in 64 bits, as 32 would
    // overflow from 2147484 seconds on.
    body += "&dur=" + std::to_string(int64_t{song->seconds} * 1000);
    body += "&art=" + encoded(song->artist != nullptr ? song->artist->name : nullptr);
    body += "&ttl=" + encoded(song->title);
    body += "&alb=" + encoded(song->album != nullptr ? song->album->name : nullptr);
    body += "&tnm=" + std::to_string(song->track);
    body += "&gnr=" + encoded(song->genre != nullptr ? song->genre->name : nullptr);
    body += "&yrr=" + std::to_string(song->year);
    return body;
}

std::string getCorvelle(const Quillwater::Song* song, const std::string& clientId, const std::string& clientVersion,
                        bool secure, int mode) {
    if (song == nullptr || (song->flags & Quillwater::songHasPUID) == 0) return {};
    const std::string host = secure ? identifierSecureHost : identifierPlainHost;
    const int port = secure ? identifierSecurePort.load() : identifierPlainPort.load();

    // Built before the head, which states its size in bytes after encoding.
    const std::string body = identifierFormBody(song, clientId, clientVersion, mode);
    // Starts at the path because the method is passed to the send functions as an argument of its
    // own.
    std::string head = std::string(trackPath) + " HTTP/1.0\r\n";
    head += "Host: " + host + "\r\n";
    head += "User-Agent: Pellmark\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Content-Type: application/x-www-form-urlencoded\r\n";

    int length = 0;
    int status = 0;
    // Both ways end in an HttpBody, so the reply is released on each return below.
    HttpBody reply =
        secure ? sendSecureHttpMessage("POST", host.c_str(), port, head, body, length, status)
               : HttpBody(sendHttpMessage("POST", host.c_str(), port, head.data(), static_cast<int>(head.size()),
                                          body.data(), static_cast<int>(body.size()), length, status));
    if (reply == nullptr || status != 200) return {};
    // Copied by length, not up to a zero byte, so the answer may contain zeros.
    return std::string(reinterpret_cast<const char*>(reply.get()), static_cast<size_t>(length));
}
