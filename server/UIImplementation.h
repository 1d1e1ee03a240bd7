// The /server pages: the status page with the mix and proxy settings, and the
// commands that add music, refresh, validate, cancel, reload and search.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Parameter.h"
#include "http/ServerImplementation.h"

class HeadlessClient;

namespace Quillwater {
class Engine;
class QuillwaterMixer;
}  // namespace Quillwater

class UIImplementation : public Quillwater::ServerImplementation {
public:
    using Arguments = std::vector<std::pair<std::string, std::string>>;

    bool process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                 bool* stop) override;
    // Every command but the status page and the search.
    bool changesState(const std::string& path) override;
    std::string index() override;
    void start(QWServer& server) override;
    void stop() override;
    const wchar_t* getName() override;

    // "server/<command>?<key=value>&...": the command, and each piece
    // URL-decoded (a NUL kept) and split at its first "="; no command for a
    // path of six characters or fewer.
    static void parseArgs(const std::string& path, std::string& command, Arguments& arguments);

    // Whole pages (head and body).
    std::string mainPage(Quillwater::Engine* engine);
    std::string search(Quillwater::Engine* engine, const std::string& query);

    HeadlessClient* client = nullptr;
};

extern UIImplementation uiImplementation;

// A /server command: the parameters it reads (made from the rows that
// store them into its handler's form), whether it changes the settings, and
// how it answers: it reads the arguments through its rows and refuses the
// whole request with 400 naming the parameter at the first value they
// cannot use, before anything is changed; NUL bytes and disguised UTF-8 are
// refused in every parameter.
struct ServerCommand {
    const char* name;
    std::span<const Parameter* const> parameters;
    bool changesSettings;
    bool (*handle)(const ServerCommand& command, UIImplementation& pages, Quillwater::Engine* engine,
                   const UIImplementation::Arguments& arguments, unsigned int socket);
};

// Every command of the /server pages; any other path there is 404.
const std::vector<ServerCommand>& serverCommands();

// Registers the pages for the client (once, at start-up) and returns them.
UIImplementation* initializeServerUI(Quillwater::QuillwaterMixer* mixer, HeadlessClient* client);
UIImplementation* getUIImplementation();

// The headers of every page: 200, no caching, HTML in the API's character set.
std::string pageHeaders(const char* status = "200 OK");
// The headers and the start of an answer page (a refusal, a busy page,
// search results): the viewport the main page's template sets.
std::string pageHead(const char* status = "200 OK");
// The page template's path: installDir + "/server/index.html".
std::wstring serverPagePath();
