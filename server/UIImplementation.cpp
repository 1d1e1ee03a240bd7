#include "server/UIImplementation.h"

#include <cstdlib>
#include <strings.h>

#include "foundation/DisguisedUTF8.h"
#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/QWServer.h"
#include "http/RequestOrigin.h"
#include "http/SocketSend.h"
#include "foundation/TextCompare.h"
#include "foundation/WholeNumber.h"
#include "library/model/QuillwaterMixer.h"
#include "server/HeadlessClient.h"
#include "server/ServerTasks.h"

UIImplementation uiImplementation;

namespace {

const char* const redirectReply = "HTTP/1.0 302 Found\r\nLocation: /server\r\n\r\n";
const char* const busyText =
    "<P>Server is busy.  Please wait for the current task to complete before reloading the cache.</P>";
const char* const addBusyText =
    "<P>Server is busy.  Nothing was added: please wait for the current task to complete, then add the folder "
    "again.</P>";
const char* const refreshBusyText =
    "<P>Server is busy.  The library was not refreshed: please wait for the current task to complete, then "
    "refresh it again.</P>";
const char* const validateBusyText =
    "<P>Server is busy.  The validation was not started: please wait for the current task or the analysis under "
    "way to complete, then start it again.</P>";
const char* const replacedText =
    "<P>The library was reloaded while this request waited: nothing was done.  Please send it again.</P>";
const char* const busyStatus = "503 Service Unavailable";

constexpr size_t commandStart = 7;  // after "server/"
const char* const startValidation = "Start Validation";
const char* const stopValidationAction = "Stop Validation";

bool same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool redirect(unsigned int socket) {
    sendText(static_cast<int>(socket), redirectReply);
    return true;
}

// The redirect when the task started; otherwise a page saying why not,
// with a status that tells a program the same.
bool taskReply(unsigned int socket, TaskStart start, const char* busy) {
    if (start == TaskStart::started) return redirect(socket);
    std::string page = pageHead(busyStatus);
    page += start == TaskStart::busy ? busy : replacedText;
    page += "\n<P><A href=\"/server\">[HOME]</A></P>\n";
    sendText(static_cast<int>(socket), page);
    return true;
}

// A page telling why a request was not carried out, in place of the redirect.
bool refusal(unsigned int socket, const char* status, const std::string& what, const std::string& reason) {
    std::string page = pageHead(status);
    page += "<P>" + what + ": " + stringToHTML(reason.c_str()) + ".</P>\n";
    page += "<P><A href=\"/server\">[HOME]</A></P>\n";
    sendText(static_cast<int>(socket), page);
    return true;
}

bool settingsRefusal(unsigned int socket, const char* status, const std::string& reason) {
    return refusal(socket, status, "The settings were not saved", reason);
}

bool holdsLineBreak(const std::string& value) {
    return value.find_first_of("\r\n") != std::string::npos;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// The last value of the parameter, when the request gives one.
const std::string* lastValue(const UIImplementation::Arguments& arguments, const char* name) {
    const std::string* found = nullptr;
    for (const auto& [key, value] : arguments)
        if (same(key, name)) found = &value;
    return found;
}

// A value checked by checkArguments: read whole.
int checkedNumber(const std::string& value) {
    int number = 0;
    (void)readWholeNumber(value, INT32_MIN, INT32_MAX, number);
    return number;
}

bool switchedOn(const std::string& value) {
    return same(value, "on") || value == "1";
}

// Why the value cannot be used for the parameter, or empty.
std::string valueProblem(const FormParameter& parameter, const std::string& value) {
    const std::string name = parameter.name;
    if (containsNul(value)) return name + " holds a NUL byte";
    // It would arrive as the plain character it hides.
    if (holdsDisguisedUTF8(value)) return name + " holds an overlong UTF-8 form or an encoded surrogate";
    switch (parameter.kind) {
        case FormKind::number: {
            std::string problem;
            int number = 0;
            if (!readWholeNumber(value, parameter.lowest, parameter.highest, number, &problem))
                return name + " " + problem;
            return "";
        }
        case FormKind::switched:
            if (switchedOn(value) || same(value, "off") || value == "0") return "";
            return name + " is neither on (on, 1) nor off (off, 0)";
        case FormKind::text:
        case FormKind::secret:
            // A line break would become a key of its own in the settings file.
            if (holdsLineBreak(value)) return name + " holds a line break";
            // The settings file keeps no blanks around a value.
            if (parameter.kind == FormKind::secret && !value.empty() &&
                (isBlank(value.front()) || isBlank(value.back())))
                return name + " begins or ends with a blank, which the settings file cannot keep";
            return "";
        case FormKind::choice:
            for (const std::string& choice : parameter.choices)
                if (same(value, choice.c_str())) return "";
            return name + " is none of the actions this page knows";
        case FormKind::folder:
        case FormKind::query:
            return "";
    }
    return "";
}

// The first argument the command reads that cannot be used, told with
// its name; empty when every one can.
std::string checkArguments(const ServerCommand& command, const UIImplementation::Arguments& arguments) {
    for (const FormParameter& parameter : command.parameters) {
        bool given = false;
        for (const auto& [key, value] : arguments) {
            if (!same(key, parameter.name)) continue;
            given = true;
            if (std::string problem = valueProblem(parameter, value); !problem.empty()) return problem;
        }
        if (parameter.required && !given) return std::string(command.name) + " needs " + parameter.name;
    }
    return "";
}

std::wstring trimmedText(const std::string& value) {
    std::wstring text = expand(value.c_str());
    return trim(text.c_str());
}

// Saves the keys of a form into the settings file as it is now. A file
// changed by hand meanwhile keeps those changes, and the page says so in
// place of the redirect: the running server goes on with what it read.
bool saveOrRefuse(HeadlessClient& client, const std::vector<std::string>& keys, unsigned int socket) {
    std::string error;
    bool changedOnDisk = false;
    if (!client.saveSettings(keys, &error, &changedOnDisk))
        return settingsRefusal(socket, "500 Internal Server Error", error);
    if (!changedOnDisk) return redirect(socket);
    std::string page = pageHead("200 OK");
    page += "<P>The settings were saved.  The settings file had been changed since the server read it: this "
            "form's settings were written into it and every other change there was kept, which the server uses "
            "once it is started again.</P>\n";
    page += "<P><A href=\"/server\">[HOME]</A></P>\n";
    sendText(static_cast<int>(socket), page);
    return true;
}

const std::vector<std::string> mixKeys = {"mixsize", "restrict", "style", "variety", "seed"};
const std::vector<std::string> proxyKeys = {"proxy", "host", "proxyport", "authentication", "user", "password"};

bool updateProcessorUse(UIImplementation& ui, Quillwater::Engine*, const UIImplementation::Arguments& arguments,
                        unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    const std::string* use = lastValue(arguments, "use");
    if (use == nullptr || client.processor == checkedNumber(*use)) return redirect(socket);
    // The processor use is not kept in the settings file.
    client.processor = checkedNumber(*use);
    client.applyProxySettings();
    return redirect(socket);
}

bool updateMixSettings(UIImplementation& ui, Quillwater::Engine*, const UIImplementation::Arguments& arguments,
                       unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = false;
    auto store = [&](const char* name, std::atomic<int>& field, int factor) {
        const std::string* value = lastValue(arguments, name);
        if (value == nullptr) return;
        const int number = checkedNumber(*value) * factor;
        if (field != number) {
            field = number;
            changed = true;
        }
    };
    store("style", client.style, styleStep);
    store("variety", client.variety, 1);
    store("size", client.mixSize, 1);
    store("type", client.mixType, 1);
    store("dupsize", client.rejectSize, 1);
    store("duptype", client.rejectType, 1);
    // An unticked box sends nothing: seed is off unless the form says on.
    const std::string* seedValue = lastValue(arguments, "seed");
    const bool seed = seedValue != nullptr && switchedOn(*seedValue);
    if (client.seed != seed) {
        client.seed = seed;
        changed = true;
    }
    if (!changed) return redirect(socket);
    return saveOrRefuse(client, mixKeys, socket);
}

bool updateServerSettings(UIImplementation& ui, Quillwater::Engine*, const UIImplementation::Arguments& arguments,
                          unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = false;
    auto storeText = [&](const char* name, std::wstring (HeadlessClient::*get)(),
                         void (HeadlessClient::*set)(std::wstring)) {
        const std::string* value = lastValue(arguments, name);
        if (value == nullptr) return;
        std::wstring text = trimmedText(*value);
        // The page never shows the password: an empty field keeps it.
        if (text.empty() && set == &HeadlessClient::setPassword) return;
        if (text != (client.*get)()) {
            (client.*set)(std::move(text));
            changed = true;
        }
    };
    storeText("host", &HeadlessClient::getHost, &HeadlessClient::setHost);
    storeText("user", &HeadlessClient::getUser, &HeadlessClient::setUser);
    storeText("password", &HeadlessClient::getPassword, &HeadlessClient::setPassword);
    if (const std::string* port = lastValue(arguments, "port"); port != nullptr) {
        if (client.proxyPort != checkedNumber(*port)) {
            client.proxyPort = checkedNumber(*port);
            changed = true;
        }
    }
    // Unticked boxes send nothing: absent switches are off.
    auto storeSwitch = [&](const char* name, std::atomic<bool>& field) {
        const std::string* value = lastValue(arguments, name);
        const bool on = value != nullptr && switchedOn(*value);
        if (field != on) {
            field = on;
            changed = true;
        }
    };
    storeSwitch("proxy", client.proxy);
    storeSwitch("auth", client.authentication);
    if (!changed) return redirect(socket);
    client.applyProxySettings();
    return saveOrRefuse(client, proxyKeys, socket);
}

bool cancelCommand(UIImplementation&, Quillwater::Engine* engine, const UIImplementation::Arguments&,
                   unsigned int socket) {
    cancelTask(engine);
    return redirect(socket);
}

bool validateCommand(UIImplementation&, Quillwater::Engine* engine, const UIImplementation::Arguments& arguments,
                     unsigned int socket) {
    if (same(*lastValue(arguments, "action"), startValidation))
        return taskReply(socket, startValidationTask(engine), validateBusyText);
    stopValidation(engine);
    return redirect(socket);
}

bool addCommand(UIImplementation&, Quillwater::Engine* engine, const UIImplementation::Arguments& arguments,
                unsigned int socket) {
    std::vector<std::wstring> folders;
    for (const auto& [key, value] : arguments)
        if (same(key, "root")) folders.push_back(expand(value.c_str()));
    if (folders.empty()) return redirect(socket);
    return taskReply(socket, startAddTask(engine, std::move(folders)), addBusyText);
}

bool searchCommand(UIImplementation& ui, Quillwater::Engine* engine, const UIImplementation::Arguments& arguments,
                   unsigned int socket) {
    const std::string* query = lastValue(arguments, "query");
    sendText(static_cast<int>(socket), ui.search(engine, query != nullptr ? *query : std::string()));
    return true;
}

bool refreshCommand(UIImplementation&, Quillwater::Engine* engine, const UIImplementation::Arguments&,
                    unsigned int socket) {
    return taskReply(socket, startRefreshTask(engine), refreshBusyText);
}

bool reloadCommand(UIImplementation&, Quillwater::Engine*, const UIImplementation::Arguments&, unsigned int socket) {
    return taskReply(socket, reloadLibrary(), busyText);
}

const std::vector<ServerCommand> commands = {
    {"cancel", {}, false, cancelCommand},
    {"validate",
     {{"action", FormKind::choice, 0, 0, true, {startValidation, stopValidationAction}}},
     false,
     validateCommand},
    {"add", {{"root", FormKind::folder}}, false, addCommand},
    {"search", {{"query", FormKind::query}}, false, searchCommand},
    {"refresh", {}, false, refreshCommand},
    {"reload", {}, false, reloadCommand},
    {"updateProcessorUse", {{"use", FormKind::number, 0, 2}}, true, updateProcessorUse},
    {"updateMixSettings",
     {{"style", FormKind::number, 0, highestStyle / styleStep},
      {"variety", FormKind::number, 0, highestVariety},
      {"size", FormKind::number, 1, highestMixSize},
      {"type", FormKind::number, 0, highestSizeType},
      {"dupsize", FormKind::number, 0, highestMixSize},
      {"duptype", FormKind::number, 0, highestSizeType},
      {"seed", FormKind::switched}},
     true,
     updateMixSettings},
    {"updateServerSettings",
     {{"proxy", FormKind::switched},
      {"host", FormKind::text},
      {"port", FormKind::number, 1, highestPort},
      {"auth", FormKind::switched},
      {"user", FormKind::text},
      {"password", FormKind::secret}},
     true,
     updateServerSettings},
};

const ServerCommand* findCommand(const std::string& name) {
    for (const ServerCommand& command : commands)
        if (same(name, command.name)) return &command;
    return nullptr;
}

bool notFound(unsigned int socket, const std::string& request) {
    std::string page = pageHead("404 Not Found");
    page += "<P>There is no page /" + stringToHTML(request.c_str()) + ".</P>\n";
    page += "<P><A href=\"/server\">[HOME]</A></P>\n";
    sendText(static_cast<int>(socket), page);
    return true;
}

}  // namespace

UIImplementation* initializeServerUI(Quillwater::QuillwaterMixer*, HeadlessClient* client) {
    uiImplementation.client = client;
    Quillwater::QuillwaterMixer::addServer(&uiImplementation);
    return &uiImplementation;
}

UIImplementation* getUIImplementation() {
    return &uiImplementation;
}

std::string pageHeaders(const char* status) {
    return std::string("HTTP/1.0 ") + status + "\r\nCache-Control: no-cache, must-revalidate\r\n" + ownPageReferrerPolicy +
           "Content-Type: text/html" +
           apiText(api_CharSet) + "\r\n\r\n";
}

std::string pageHead(const char* status) {
    // As the main page's template has it, so that phones show the answer at their own width.
    return pageHeaders(status) + "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
}

bool UIImplementation::accepts(std::string path) {
    return path.empty() || (path.size() >= 6 && strncasecmp(path.c_str(), "server", 6) == 0);
}

bool UIImplementation::changesState(const std::string& path) {
    std::string command;
    Arguments arguments;
    parseArgs(path, command, arguments);
    // Only the status page and the search leave everything as it was.
    return !command.empty() && !same(command, "search");
}

std::string UIImplementation::index() {
    return "<a href=\"/server\">Server</a>";
}

void UIImplementation::start(QWServer&) {}

void UIImplementation::stop() {}

const wchar_t* UIImplementation::getName() {
    return L"UI";
}

void UIImplementation::parseArgs(const std::string& path, std::string& command, Arguments& arguments) {
    command.clear();
    arguments.clear();
    if (path.size() <= commandStart - 1) return;
    size_t question = path.find('?');
    if (question != std::string::npos && question < commandStart) return;
    if (question == std::string::npos) {
        command = path.substr(commandStart);
        return;
    }
    command = path.substr(commandStart, question - commandStart);
    size_t begin = question + 1;
    for (;;) {
        size_t amp = path.find('&', begin);
        std::string piece = URLDecode(path.substr(begin, amp == std::string::npos ? std::string::npos : amp - begin));
        // Kept with a NUL, so the command refuses it by name.
        size_t equals = piece.find('=');
        if (equals == std::string::npos)
            arguments.emplace_back(piece, std::string());
        else
            arguments.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
        if (amp == std::string::npos) break;
        begin = amp + 1;
    }
}

bool UIImplementation::process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                               bool*) {
    Quillwater::Engine* engine = connection != nullptr ? connection->engine.get() : nullptr;
    if (engine == nullptr || client == nullptr) return false;
    if (request.empty() || request == "server") {
        sendText(static_cast<int>(socket), mainPage(engine));
        return true;
    }

    std::string name;
    Arguments arguments;
    parseArgs(request, name, arguments);
    const ServerCommand* command = findCommand(name);
    // Named by its path alone, without the query.
    if (command == nullptr) return notFound(socket, request.substr(0, request.find('?')));
    if (std::string problem = checkArguments(*command, arguments); !problem.empty()) {
        if (command->changesSettings) return settingsRefusal(socket, "400 Bad Request", problem);
        return refusal(socket, "400 Bad Request", "Nothing was done", problem);
    }
    return command->handle(*this, engine, arguments, socket);
}

const std::vector<ServerCommand>& serverCommands() {
    return commands;
}

