#include "http/ApiRefusal.h"

#include "http/APIImplementation.h"
#include "library/playlists/PlaylistFiles.h"

namespace {

thread_local ApiRefusalScope* currentScope = nullptr;

const char* statusOf(ApiMistake mistake) {
    switch (mistake) {
        case ApiMistake::badRequest: return "400 Bad Request";
        case ApiMistake::notFound: return "404 Not Found";
        case ApiMistake::conflict: return "409 Conflict";
        case ApiMistake::forbidden: return "403 Forbidden";
    }
    return "400 Bad Request";
}

}  // namespace

bool refuseRequest(ApiMistake mistake, const std::string& cause) {
    if (currentScope != nullptr && currentScope->mistake == nullptr) {
        currentScope->mistake = statusOf(mistake);
        currentScope->cause = cause;
    }
    return false;
}

ApiRefusalScope::ApiRefusalScope() : outer(currentScope) {
    currentScope = this;
}

ApiRefusalScope::~ApiRefusalScope() {
    currentScope = outer;
}

bool ApiRefusalScope::answer(unsigned int socket) const {
    if (mistake == nullptr) return false;
    sendApiRefusal(socket, mistake, cause);
    return true;
}

std::string quoted(const std::string& value) {
    return "\"" + Quillwater::toSingleLine(value) + "\"";
}

std::string missingParameter(const char* key) {
    return std::string("Missing parameter \"") + key + "\".";
}

std::string noSongAt(const std::string& path) {
    return "No song of the library at " + quoted(path) + ".";
}

std::string noneNamed(const char* what, const std::string& value) {
    return std::string("No ") + what + " named " + quoted(value) + ".";
}

bool refuseRemoteAccessOff() {
    return refuseRequest(ApiMistake::forbidden,
                         "Audio, pictures and remote song locations are served only by a server started with "
                         "-remoteaccess (TervolaServer -remoteaccess start).");
}

bool refuseApiControlOff() {
    return refuseRequest(ApiMistake::forbidden,
                         "The analysis is driven through the API only on a server started with -pardove "
                         "(TervolaServer -pardove start); the /server page's Start Validation needs no option.");
}

bool refusePeerExchangeOff() {
    return refuseRequest(ApiMistake::forbidden, "Peer exchange is off on this server.");
}

bool refuseFilter(const std::string& text) {
    if (!text.empty() && text[0] == '?')
        return refuseRequest(ApiMistake::badRequest, "The filter expression " + quoted(text) + " cannot be read.");
    return refuseRequest(ApiMistake::notFound, noneNamed("filter or genre", text));
}
