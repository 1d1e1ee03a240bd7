// status, cacheid, parse and version: what a client asks to learn whether
// songs are analysed, whether the library changed, whether an expression is
// valid and which program answers. Also the character set and status text
// an embedding program may set.
#include <memory>
#include <mutex>
#include <string>

#include "expression/Expression.h"
#include "expression/Parser.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
#include "http/ApiCommands.h"
#include "http/ApiSongSelection.h"
#include "http/SocketSend.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

using Quillwater::Engine;

namespace {

// Answers four small requests and sets two texts shared under apiTextsLock. Each handler first
// reads its arguments through its own row table into a struct, returns false if that or a later
// check refuses, and otherwise sends one reply and returns true. status and cacheid need the
// engine and read it under CommandLock, in an inner scope that ends before the reply is sent;
// parse and version leave the engine unused.
constexpr const char* versionLine = "Tervola Mixer. Version 1.8\n";
constexpr const char* buildNumber = "106";

// A type outside the four gives empty text, which parse then sends as it is, distinct from
// "invalid".
const char* kindOf(int parserType) {
    switch (parserType) {
        case Quillwater::Expression::booleanParserType: return "boolean";
        case Quillwater::Expression::numberParserType: return "number";
        case Quillwater::Expression::stringParserType: return "string";
        case Quillwater::Expression::fieldParserType: return "any";
        default: return "";
    }
}

}  // namespace

// Both texts change under one hold of the lock, so they cannot disagree for a reader that takes
// it: "UTF-8" gives "; charset=UTF-8" in one and the same suffix inside the full header line in
// the other.
void setCharSet(std::string name) {
    std::lock_guard<std::mutex> hold(apiTextsLock);
    if (name.empty()) {
        api_CharSet.clear();
        api_ContentType = "Content-Type: text/plain\r\n\r\n";
        return;
    }
    api_CharSet = "; charset=" + name;
    api_ContentType = "Content-Type: text/plain; charset=" + name + "\r\n\r\n";
}

void setMixerStatus(const char* text) {
    std::lock_guard<std::mutex> hold(apiTextsLock);
    // The null test must come first, as the second test reads through the pointer.
    mixerStatus = text == nullptr || *text == '\0' ? "idle" : text;
}

bool APIImplementation::status(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    StatusArguments asked;
    if (!readStoredArguments<StatusArguments>(statusRows, arguments, asked)) return false;
    std::string lines;
    {
        CommandLock hold(identityLockSite);
        for (const MarkedText& named : asked.named) {
            // An empty value adds no line, so a request with only empty values ends in the refusal
            // below.
            if (named.text.empty()) continue;
            if (named.mark == statusSong) {
                Quillwater::Song* song = ::getSong(engine, named.text);
                // An unknown song answers 0, just like a known one without data.
                lines += (song != nullptr && song->hasData()) ? "1 " : "0 ";
                lines += Quillwater::toSingleLine(named.text) + "\n";
                // The first non-empty song ends the reply: artist A, song S, artist B gives lines
                // for A and S, and B is not looked up.
                break;
            }
            Quillwater::Artist* artist = engine->getArtist(expand(named.text.c_str()).c_str(), nullptr);
            lines += (artist != nullptr && artist->getProfile() != nullptr) ? "1 " : "0 ";
            lines += Quillwater::toSingleLine(named.text) + "\n";
        }
    }
    if (lines.empty()) return refuseRequest(ApiMistake::badRequest, "Missing parameter \"song\" or \"artist\".");
    sendApiReply(socket, lines);
    return true;
}

bool APIImplementation::cacheid(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    CacheIdArguments asked;
    if (!readStoredArguments<CacheIdArguments>(cacheIdRows, arguments, asked)) return false;
    const bool contents = asked.contents;
    int64_t value;
    {
        CommandLock hold(identityLockSite);
        // Copied out under the lock, so sending needs nothing more from the engine.
        value = contents ? engine->contentId : engine->lastChange;
    }
    sendApiReply(socket, std::to_string(value) + "\n");
    return true;
}

bool APIImplementation::parse(Engine*, Arguments& arguments, unsigned int socket) {
    ParseArguments asked;
    if (!readStoredArguments<ParseArguments>(parseRows, arguments, asked)) return false;
    const std::string& search = asked.search;
    if (search.empty()) return refuseRequest(ApiMistake::badRequest, missingParameter("search"));
    std::unique_ptr<Quillwater::Expression> parsed(Quillwater::parseExpression(search.c_str(), 0));
    // The word goes out without a newline, unlike the other three replies.
    sendApiReply(socket, parsed == nullptr ? "invalid" : kindOf(parsed->getParserType()));
    return true;
}

bool APIImplementation::version(Engine*, Arguments& arguments, unsigned int socket) {
    VersionArguments asked;
    if (!readStoredArguments<VersionArguments>(versionRows, arguments, asked)) return false;
    const bool extended = asked.buildNumber;
    // versionLine already ends in a newline, so only the build number gets one added: "106\n".
    sendApiReply(socket, extended ? std::string(buildNumber) + "\n" : std::string(versionLine));
    return true;
}
