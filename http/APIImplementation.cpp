/*
 * Answers the requests under /api. The bare path gets the help page; everything else is split by
 * parseArgs into a command word and its arguments, looked up in the command table, checked and
 * run. What goes wrong on the way, here or in a handler that returns false, is answered through
 * the one ApiRefusalScope that process opens before its first check. changesState repeats the
 * split and the lookup without running the command, so both must go on reading a path alike. The
 * reply texts are shared between threads: heads are built from copies taken through apiText.
 */
#include "http/APIImplementation.h"
#include "library/model/QuillwaterMixer.h"

#include <strings.h>

#include "foundation/Encoders.h"
#include "http/ApiArguments.h"
#include "http/ApiCommands.h"
#include "http/ApiRefusal.h"
#include "http/QWServer.h"
#include "http/RequestOrigin.h"
#include "http/Routes.h"
#include "http/SocketSend.h"

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
APIImplementation& apiImplementation = *new APIImplementation;

// Not to be held while calling apiText or anything that builds a reply head: the mutex is not
// recursive, so the thread would wait for itself.
std::mutex apiTextsLock;
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::string& api_CharSet = *new std::string("; charset=utf-8");
std::string& api_ContentType = *new std::string("Content-Type: text/plain; charset=utf-8\r\n\r\n");
std::string& html_ContentType = *new std::string("Content-Type: text/html\r\n\r\n");
std::string& mixerStatus = *new std::string("idle");
std::string& defaultController = *new std::string;

// Atomic, since handlers such as analysis read their gate without taking a lock.
std::atomic<bool> allowRemoteAccess{false};
std::atomic<bool> allowAPIControl{false};

namespace {

// Each command with what it does and the parameters it takes, from the
// command table; docs/api.md says the rest.
std::string commandList() {
    std::string list = "<P>The commands (docs/api.md in the server's source gives each one's values, answers and "
                       "refusals):</P>\n<UL>\n";
    for (const ApiCommand& command : apiCommandTable()) {
        // The name goes in as it stands, so a command word must hold no HTML characters; the
        // description is prose and gets escaped.
        list += std::string("<LI><B>") + command.name + "</B> " + XMLEncode(command.description.does);
        if (!command.description.parameters.empty()) {
            list += " <I>";
            for (const ApiParameter* parameter : command.description.parameters)
                list += std::string(" ") + parameter->name;
            list += "</I>";
        }
        list += "\n";
    }
    return list + "</UL>\n";
}

std::string helpPage() {
    std::string page = "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n";
    page += ownPageReferrerPolicy;
    page += "Content-Type: text/html";
    // api_CharSet brings its own leading semicolon, so it follows the media type directly, and the
    // empty line that ends the head is added after it.
    page += apiText(api_CharSet);
    page += "\r\n\r\n";
    page +=
        "<HTML><HEAD><TITLE>Tervola Mixer API</TITLE>\n"
        // A phone shows it at its own width, not at a desktop's 980 pixels.
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<SCRIPT type=\"text/javascript\">\n"
        // Without a song, status has nothing to tell: the server's own state.
        "function getStatus() { document.theForm.action = document.theForm.song.value ? \"/api/status\" : "
        "\"/api/getStatus\"; document.theForm.submit(); }\n"
        "function mix() { document.theForm.action = \"/api/mix\"; document.theForm.submit(); }\n"
        "</SCRIPT></HEAD><BODY>\n";
    // Only commands that answer get a link.
    for (const char* command : {"version", "duplicates"})
        if (findApiCommand(command) != nullptr)
            page += std::string("<A href=\"/api/") + command + "\">[" + command + "]</A> ";
    page += "<BR>\n";
    // The form names no action: the script sets it just before submitting, which is why both
    // controls are plain buttons. The field names become the argument names of the query, and
    // either button sends all of them.
    page +=
        "<FORM name=\"theForm\" method=\"GET\">\n<TABLE>\n"
        "<TR><TD>Song (full path)</TD><TD><INPUT type=\"text\" name=\"song\" size=\"64\"></TD></TR>\n"
        "<TR><TD>Playlist size</TD><TD><INPUT type=\"text\" name=\"size\" value=\"12\" size=\"6\"> "
        "<SELECT name=\"sizeType\"><OPTION value=\"tracks\">tracks</OPTION>"
        "<OPTION value=\"min\">minutes</OPTION><OPTION value=\"mbytes\">megabytes</OPTION></SELECT></TD></TR>\n"
        "<TR><TD>Content-Type</TD><TD><SELECT name=\"content\"><OPTION value=\"text\">text</OPTION>"
        "<OPTION value=\"m3u\">m3u</OPTION></SELECT></TD></TR>\n"
        "<TR><TD></TD><TD><INPUT type=\"button\" value=\"Status\" onclick=\"getStatus()\"> "
        "<INPUT type=\"button\" value=\"Playlist\" onclick=\"mix()\"></TD></TR>\n"
        "</TABLE>\n</FORM>\n";
    page += commandList();
    page += "</BODY></HTML>\n";
    return page;
}

// The cause a request is refused with when a text of it cannot be read.
std::string unreadTextRefusal(const QueryArguments& query) {
    // Sent before any handler runs, which is what makes "Nothing was changed" true. Outside the
    // NUL case the name is cut, so one of 100 bytes shows its first 40.
    const std::string problem = argumentFaultProblem(query.fault);
    if (query.fault == ArgumentFault::nul) return "The parameter " + quoted(query.faultyName) + " " + problem + " (%00).";
    return "The parameter " + quoted(query.faultyName.substr(0, 40)) + " " + problem + ". Nothing was changed.";
}

}  // namespace

std::string apiText(const std::string& text) {
    // The returned copy is made before hold is released, so a caller may go on using it while a
    // writer replaces the text. That is why the parameter is a reference: a copy made by the
    // caller would be read outside the lock.
    std::lock_guard<std::mutex> hold(apiTextsLock);
    return text;
}

std::string apiReplyHead() {
    // No Content-Length is given, so under HTTP/1.0 the body ends where the connection closes.
    return "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n" + apiText(api_ContentType);
}

void sendApiReply(unsigned int socket, const std::string& body) {
    sendText(static_cast<int>(socket), apiReplyHead() + body);
}

void sendApiRefusal(unsigned int socket, const char* status, const std::string& reason) {
    // The reason follows the empty line that ends api_ContentType, so it is body text and never
    // part of the head.
    sendText(static_cast<int>(socket), std::string("HTTP/1.0 ") + status +
                                           "\r\nCache-Control: no-cache, must-revalidate\r\n" +
                                           apiText(api_ContentType) + apiErrorLine + reason + "\r\n");
}

APIImplementation* initializeServerAPI(Quillwater::QuillwaterMixer*) {
    Quillwater::QuillwaterMixer::addServer(&apiImplementation);
    addServiceRoute(&apiImplementation, "api", Route::Match::Segment, true, "the API: its help page and its commands");
    return &apiImplementation;
}

APIImplementation* getAPIImplementation() {
    return &apiImplementation;
}

std::string APIImplementation::index() {
    return "<a href=\"/api\">API</a>";
}

// The class adds no fields of its own, so there is nothing to set up here or to release in stop.
void APIImplementation::start(QWServer&) {}

void APIImplementation::stop() {}

const wchar_t* APIImplementation::getName() {
    return L"API";
}

void APIImplementation::parseArgs(QueryArguments& arguments, std::string& command, std::string& text) {
    // The 4 is the length of "api/", which is taken for granted and not checked. "api/mix?size=12"
    // has its question mark at 7, so the command is the 3 characters from 4, "mix", and the query
    // is "size=12". Without a question mark, arguments stays as the caller passed it.
    size_t question = text.find('?');
    if (question == std::string::npos) {
        command = text.size() > 4 ? text.substr(4) : std::string();
        text.clear();
        return;
    }
    // For "api?x=1" the mark stands at 3, and 3 - 4 would wrap round to a huge length; the test
    // gives an empty command instead.
    command = question > 4 ? text.substr(4, question - 4) : std::string();
    // The view points into text, so text may be cleared only once the query is read.
    arguments = readQueryArguments(std::string_view(text).substr(question + 1));
    text.clear();
}

bool APIImplementation::changesState(const std::string& path) {
    QueryArguments arguments;
    std::string command;
    std::string text = path;
    parseArgs(arguments, command, text);
    const ApiCommand* entry = resolveApiCommand(command, arguments);
    // The effect is asked with the arguments, so one command may count as a change with one query
    // and not with another. An unknown command runs nothing and so changes nothing.
    return entry != nullptr && refusedFromOtherSites(entry->effect(apiArguments(std::move(arguments.arguments))));
}

bool APIImplementation::process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                                bool* stop) {
    if (request == "api") {
        sendText(static_cast<int>(socket), helpPage());
        return true;
    }
    QueryArguments query;
    std::string command;
    ApiRefusalScope refusal;
    // Taken now because parseArgs empties request; the refusal below still needs the path, without
    // its query.
    const std::string path = "/" + request.substr(0, request.find('?'));
    parseArgs(query, command, request);
    // Must come before the next line, which moves the arguments out of query; its fault and
    // faultyName are still read after that.
    const ApiCommand* entry = resolveApiCommand(command, query);
    std::vector<ApiArgument> arguments = apiArguments(std::move(query.arguments));
    if (entry == nullptr) {
        refuseRequest(ApiMistake::notFound, "No command at " + quoted(path) + ".");
        return refusal.answer(socket);
    }
    if (query.fault != ArgumentFault::none) {
        refuseRequest(ApiMistake::badRequest, unreadTextRefusal(query));
        return refusal.answer(socket);
    }
    // Every number and every word of a choice is read before anything runs:
    // a value that is none changes nothing, wherever it stands.
    if (!entry->readsItsNumbers(arguments)) return refusal.answer(socket);

    // Without a connection the command runs with a null engine, and each handler that needs one
    // has to test for it, as analysis does.
    Quillwater::Engine* engine = connection != nullptr ? connection->engine.get() : nullptr;
    // The refusal is sent only when the handler returns false, so a handler that has already
    // written its reply must return true, or the client gets a second one.
    return entry->run(ApiCall{*this, connection, engine, arguments, socket, stop}) || refusal.answer(socket);
}
