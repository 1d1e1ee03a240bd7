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

bool refuseFilter(const std::string& text) {
    if (!text.empty() && text[0] == '?')
        return refuseRequest(ApiMistake::badRequest, "The filter expression " + quoted(text) + " cannot be read.");
    return refuseRequest(ApiMistake::notFound, noneNamed("filter or genre", text));
}
