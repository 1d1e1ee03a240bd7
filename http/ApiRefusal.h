// A request the client got wrong is answered with a 4xx status whose body
// starts with the API error line every refused request has, so a client
// that compares that line still matches, and goes on with one line naming
// the cause. The 500 reply stays for the server's own failures.
#pragma once

#include <string>

enum class ApiMistake {
    badRequest,  // 400: a parameter missing or malformed
    notFound,    // 404: no such command, or a song, playlist, recipe ... the library does not hold
    conflict,    // 409: the server holds nothing to act on (no mix kept, a seed not analysed yet)
    forbidden,   // 403: the server was started without what the command needs
};

// Notes why the command running on this thread refuses its request and
// returns false, so a handler can end with `return refuseRequest(...)`:
// the handler has written nothing, and the dispatcher sends the refusal.
// The first refusal noted stands. Outside an ApiRefusalScope it only
// returns false.
bool refuseRequest(ApiMistake mistake, const std::string& cause);

// Collects the refusal of the command run within its life.
class ApiRefusalScope {
public:
    ApiRefusalScope();
    ~ApiRefusalScope();
    ApiRefusalScope(const ApiRefusalScope&) = delete;
    ApiRefusalScope& operator=(const ApiRefusalScope&) = delete;

    bool refused() const { return mistake != nullptr; }
    // Sends the refusal noted; false when there is none.
    bool answer(unsigned int socket) const;

private:
    friend bool refuseRequest(ApiMistake mistake, const std::string& cause);
    const char* mistake = nullptr;  // the status
    std::string cause;
    ApiRefusalScope* outer;
};

// The value as the client sent it, quoted, on one line.
std::string quoted(const std::string& value);
// "Missing parameter \"key\"."
std::string missingParameter(const char* key);
// "No song of the library at \"path\"."
std::string noSongAt(const std::string& path);
// "No artist named \"value\"." and the like.
std::string noneNamed(const char* what, const std::string& value);
// Refusals of commands the server's start options leave off.
bool refuseRemoteAccessOff();
bool refuseApiControlOff();
bool refusePeerExchangeOff();

// Refuses a request whose "filter" text (a name, or "?" and an expression)
// made no filter: a name the library does not hold, or an expression that
// cannot be read.
bool refuseFilter(const std::string& text);
