#include "server/UIImplementation.h"

#include <cstdlib>
#include <strings.h>

#include "foundation/DisguisedUTF8.h"
#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/QWServer.h"
#include "http/RequestOrigin.h"
#include "http/Routes.h"
#include "http/SocketSend.h"
#include "foundation/TextCompare.h"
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

// The rows of the forms. The page offers the style in steps (styleStep).
namespace form {
using enum ValueKind;
const char* const validateActions[] = {startValidation, stopValidationAction};
inline constexpr Parameter action{"action", choice, "the actions this page knows", 0, 0, validateActions};
inline constexpr Parameter root{"root", text};
inline constexpr Parameter query{"query", text};
inline constexpr Parameter use{"use", number, nullptr, 0, 2};
inline constexpr Parameter style{"style", number, nullptr, 0, highestStyle / styleStep};
inline constexpr Parameter variety{"variety", number, nullptr, 0, highestVariety};
inline constexpr Parameter mixSize{"size", number, nullptr, 1, highestMixSize};
inline constexpr Parameter mixType{"type", number, nullptr, 0, highestSizeType};
inline constexpr Parameter dupSize{"dupsize", number, nullptr, 0, highestMixSize};
inline constexpr Parameter dupType{"duptype", number, nullptr, 0, highestSizeType};
inline constexpr Parameter seed{"seed", box};
inline constexpr Parameter proxy{"proxy", box};
inline constexpr Parameter host{"host", line};
inline constexpr Parameter port{"port", number, nullptr, 1, highestPort};
inline constexpr Parameter auth{"auth", box};
inline constexpr Parameter user{"user", line};
inline constexpr Parameter password{"password", secret};

using Rows = const Parameter* const[];
inline constexpr std::span<const Parameter* const> none;
inline constexpr Rows validate = {&action};
inline constexpr Rows add = {&root};
inline constexpr Rows search = {&query};
inline constexpr Rows processorUse = {&use};
inline constexpr Rows mixSettings = {&style, &variety, &mixSize, &mixType, &dupSize, &dupType, &seed};
inline constexpr Rows serverSettings = {&proxy, &host, &port, &auth, &user, &password};
}  // namespace form

// The values of a request to one command, read only through the rows of its
// table: reading a row the table does not declare fails the build, and a
// handler is given the values of its own table only (formCommand). Every
// value was checked (checkArguments) before the handler runs.
template <const auto& table>
class FormValues {
public:
    explicit FormValues(const UIImplementation::Arguments& arguments) : arguments(arguments) {}

    // The last value given, or null.
    template <const Parameter& row>
    const std::string* last() const {
        static_assert(declares(table, row), "a /server command reads only the parameters of its table");
        const std::string* found = nullptr;
        for (const auto& [key, value] : arguments)
            if (same(key, row.name)) found = &value;
        return found;
    }

    // Every value given, in order.
    template <const Parameter& row>
    std::vector<const std::string*> all() const {
        static_assert(declares(table, row), "a /server command reads only the parameters of its table");
        std::vector<const std::string*> found;
        for (const auto& [key, value] : arguments)
            if (same(key, row.name)) found.push_back(&value);
        return found;
    }

    // The last value as its row reads it: a number, or 1 for a box ticked;
    // `absent` when none is given.
    template <const Parameter& row>
    int number(int absent = 0) const {
        const std::string* value = last<row>();
        return value != nullptr ? static_cast<int>(readParameter(row, *value).number) : absent;
    }

private:
    const UIImplementation::Arguments& arguments;
};

// Why the value cannot be used for the parameter, or empty.
std::string valueProblem(const Parameter& parameter, const std::string& value) {
    const std::string name = parameter.name;
    if (containsNul(value)) return name + " holds a NUL byte";
    // It would arrive as the plain character it hides.
    if (holdsDisguisedUTF8(value)) return name + " holds an overlong UTF-8 form or an encoded surrogate";
    const ParameterValue read = readParameter(parameter, value);
    if (read) return "";
    // A line break would become a key of its own in the settings file, and
    // the file keeps no blanks around a value.
    if (parameter.kind == ValueKind::secret && !holdsLineBreak(value))
        return name + " " + read.problem + ", which the settings file cannot keep";
    return name + " " + read.problem;
}

// The first argument the command reads that cannot be used, told with
// its name; empty when every one can.
std::string checkArguments(const ServerCommand& command, const UIImplementation::Arguments& arguments) {
    for (const Parameter* parameter : command.parameters) {
        bool given = false;
        for (const auto& [key, value] : arguments) {
            if (!same(key, parameter->name)) continue;
            given = true;
            if (std::string problem = valueProblem(*parameter, value); !problem.empty()) return problem;
        }
        if (parameter == command.needs && !given) return std::string(command.name) + " needs " + parameter->name;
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

bool updateProcessorUse(UIImplementation& ui, Quillwater::Engine*, const FormValues<form::processorUse>& values,
                        unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    if (values.last<form::use>() == nullptr || client.processor == values.number<form::use>())
        return redirect(socket);
    // The processor use is not kept in the settings file.
    client.processor = values.number<form::use>();
    client.applyProxySettings();
    return redirect(socket);
}

// Sets the field to the number when the form gave it; true when that changed it.
template <typename Field, typename Number>
bool storeGiven(Field& field, const std::string* given, Number number) {
    if (given == nullptr || field == number) return false;
    field = number;
    return true;
}

bool updateMixSettings(UIImplementation& ui, Quillwater::Engine*, const FormValues<form::mixSettings>& values,
                       unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = storeGiven(client.style, values.last<form::style>(), values.number<form::style>() * styleStep);
    changed = storeGiven(client.variety, values.last<form::variety>(), values.number<form::variety>()) || changed;
    changed = storeGiven(client.mixSize, values.last<form::mixSize>(), values.number<form::mixSize>()) || changed;
    changed = storeGiven(client.mixType, values.last<form::mixType>(), values.number<form::mixType>()) || changed;
    changed = storeGiven(client.rejectSize, values.last<form::dupSize>(), values.number<form::dupSize>()) || changed;
    changed = storeGiven(client.rejectType, values.last<form::dupType>(), values.number<form::dupType>()) || changed;
    // An unticked box sends nothing: seed is off unless the form says on.
    const std::string always;
    changed = storeGiven(client.seed, &always, values.number<form::seed>() != 0) || changed;
    if (!changed) return redirect(socket);
    return saveOrRefuse(client, mixKeys, socket);
}

bool updateServerSettings(UIImplementation& ui, Quillwater::Engine*, const FormValues<form::serverSettings>& values,
                          unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = false;
    auto storeText = [&](const std::string* value, std::wstring (HeadlessClient::*get)(),
                         void (HeadlessClient::*set)(std::wstring)) {
        if (value == nullptr) return;
        std::wstring text = trimmedText(*value);
        // The page never shows the password: an empty field keeps it.
        if (text.empty() && set == &HeadlessClient::setPassword) return;
        if (text != (client.*get)()) {
            (client.*set)(std::move(text));
            changed = true;
        }
    };
    storeText(values.last<form::host>(), &HeadlessClient::getHost, &HeadlessClient::setHost);
    storeText(values.last<form::user>(), &HeadlessClient::getUser, &HeadlessClient::setUser);
    storeText(values.last<form::password>(), &HeadlessClient::getPassword, &HeadlessClient::setPassword);
    changed = storeGiven(client.proxyPort, values.last<form::port>(), values.number<form::port>()) || changed;
    // Unticked boxes send nothing: absent switches are off.
    const std::string always;
    changed = storeGiven(client.proxy, &always, values.number<form::proxy>() != 0) || changed;
    changed = storeGiven(client.authentication, &always, values.number<form::auth>() != 0) || changed;
    if (!changed) return redirect(socket);
    client.applyProxySettings();
    return saveOrRefuse(client, proxyKeys, socket);
}

bool cancelCommand(UIImplementation&, Quillwater::Engine* engine, const FormValues<form::none>&,
                   unsigned int socket) {
    cancelTask(engine);
    return redirect(socket);
}

bool validateCommand(UIImplementation&, Quillwater::Engine* engine, const FormValues<form::validate>& values,
                     unsigned int socket) {
    if (same(*values.last<form::action>(), startValidation))
        return taskReply(socket, startValidationTask(engine), validateBusyText);
    stopValidation(engine);
    return redirect(socket);
}

bool addCommand(UIImplementation&, Quillwater::Engine* engine, const FormValues<form::add>& values,
                unsigned int socket) {
    std::vector<std::wstring> folders;
    for (const std::string* value : values.all<form::root>()) folders.push_back(expand(value->c_str()));
    if (folders.empty()) return redirect(socket);
    return taskReply(socket, startAddTask(engine, std::move(folders)), addBusyText);
}

bool searchCommand(UIImplementation& ui, Quillwater::Engine* engine, const FormValues<form::search>& values,
                   unsigned int socket) {
    const std::string* query = values.last<form::query>();
    sendText(static_cast<int>(socket), ui.search(engine, query != nullptr ? *query : std::string()));
    return true;
}

bool refreshCommand(UIImplementation&, Quillwater::Engine* engine, const FormValues<form::none>&,
                    unsigned int socket) {
    return taskReply(socket, startRefreshTask(engine), refreshBusyText);
}

bool reloadCommand(UIImplementation&, Quillwater::Engine*, const FormValues<form::none>&, unsigned int socket) {
    return taskReply(socket, reloadLibrary(), busyText);
}

// A command of the table: its rows are those the handler's values are read
// through, so a handler cannot be given another table's.
template <const auto& table, bool (*handler)(UIImplementation&, Quillwater::Engine*, const FormValues<table>&,
                                             unsigned int)>
ServerCommand formCommand(const char* name, bool changesSettings, const Parameter* needs = nullptr) {
    return {name, table, changesSettings,
            [](UIImplementation& ui, Quillwater::Engine* engine, const UIImplementation::Arguments& arguments,
               unsigned int socket) { return handler(ui, engine, FormValues<table>(arguments), socket); },
            needs};
}

const std::vector<ServerCommand> commands = {
    formCommand<form::none, cancelCommand>("cancel", false),
    formCommand<form::validate, validateCommand>("validate", false, &form::action),
    formCommand<form::add, addCommand>("add", false),
    formCommand<form::search, searchCommand>("search", false),
    formCommand<form::none, refreshCommand>("refresh", false),
    formCommand<form::none, reloadCommand>("reload", false),
    formCommand<form::processorUse, updateProcessorUse>("updateProcessorUse", true),
    formCommand<form::mixSettings, updateMixSettings>("updateMixSettings", true),
    formCommand<form::serverSettings, updateServerSettings>("updateServerSettings", true),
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
    // The main page, whatever query the address carries.
    addRoute({"", Route::Match::Exact, false, {"GET", "HEAD", "POST"}, &uiImplementation,
              [](Quillwater::ServerConnection& connection, const RouteRequest&) {
                  Quillwater::Engine* engine = connection.engine.get();
                  sendText(connection.socket, engine == nullptr || uiImplementation.client == nullptr
                                                  ? errorResponse()
                                                  : uiImplementation.mainPage(engine));
                  return false;
              },
              "the server's main page"});
    addServiceRoute(&uiImplementation, "server", Route::Match::Segment, true, "the server's pages and forms");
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

bool UIImplementation::changesState(const std::string& path) {
    std::string command;
    Arguments arguments;
    parseArgs(path, command, arguments);
    // Only the status page and the search leave everything as it was; a
    // path that names no command changes nothing either and is answered
    // 404 wherever it came from.
    return !command.empty() && !same(command, "search") && findCommand(command) != nullptr;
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

