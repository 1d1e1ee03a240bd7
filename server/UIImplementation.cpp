/*
 * Answers the requests for the server's own web pages and forms. A request's path is split into a
 * command name and arguments, the name is looked up in a table, and the entry found reads the
 * arguments into a form struct and runs its handler, which writes the reply straight to the
 * socket. Handlers that change settings work on the shared HeadlessClient while holding its
 * updateLock; the others start or stop library tasks or search. initializeServerUI has to run
 * first, as process answers nothing without a client.
 */
#include "server/UIImplementation.h"

#include <cstdlib>
#include <optional>
#include <strings.h>
#include <vector>

#include "foundation/QueryArguments.h"
#include "foundation/Encoders.h"
#include "foundation/StoredArguments.h"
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

// The one instance, registered by its address with the mixer and the routes, so it has to live as
// long as they may call it.
UIImplementation uiImplementation;

namespace {

// The empty line at the end closes the headers. Sending the browser on to /server means that
// reloading the page it lands on does not repeat the command.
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

// "server/" fills positions 0 to 6, so in "server/add" the command begins at 7.
constexpr size_t commandStart = 7;  // after "server/"
const char* const startValidation = "Start Validation";
const char* const stopValidationAction = "Stop Validation";

// Upper and lower case count as the same, so "Refresh" finds the command "refresh".
bool same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Returns true, as the other reply helpers here do, so that a handler can end with the reply as
// its own result.
bool redirect(unsigned int socket) {
    sendText(static_cast<int>(socket), redirectReply);
    return true;
}

// The redirect when the task started; otherwise a page saying why not,
// with a status that tells a program the same.
bool taskReply(unsigned int socket, TaskStart start, const char* busy) {
    if (start == TaskStart::started) return redirect(socket);
    std::string page = pageHead(busyStatus);
    // A start that is neither started nor busy is told as a reloaded library, so a new TaskStart
    // value would need a text of its own here.
    page += start == TaskStart::busy ? busy : replacedText;
    page += "\n<P><A href=\"/server\">[HOME]</A></P>\n";
    sendText(static_cast<int>(socket), page);
    return true;
}

// A page telling why a request was not carried out, in place of the redirect.
bool refusal(unsigned int socket, const char* status, const std::string& what, const std::string& reason) {
    // The reason is escaped, since it can come from outside the program. The status and the words
    // in what go in as they stand, so callers must pass fixed text there and not a value from the
    // request.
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
// The order counts: a form receives the place in this list, and validateCommand takes 0 as the
// start and the other place as the stop.
const char* const validateActions[] = {startValidation, stopValidationAction};
inline constexpr Parameter action{"action", choice, "the actions this page knows", 0, 0, validateActions};
inline constexpr Parameter root{"root", text};
inline constexpr Parameter query{"query", text};
inline constexpr Parameter use{"use", number, nullptr, 0, 2};
// The integer division rounds down, so the highest step multiplied by styleStep again in
// updateMixSettings cannot exceed highestStyle.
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

}  // namespace form

// The door's own test of every value, before its kind reads it.
std::string formScreen(const Parameter&, const std::string& value) {
    return argumentFaultProblem(faultOfArgument(value));
}

// Why the value cannot be used, told with the parameter's name.
std::string unreadCause(const UnreadArgument& unread) {
    // Gives the parameter's name followed by the problem. The value is looked at below but not
    // added to the message here, which matters when it is a password.
    const std::string said = std::string(unread.parameter->name) + " " + unread.problem;
    // A line break would become a key of its own in the settings file, and
    // the file keeps no blanks around a value.
    if (!unread.screened && unread.parameter->kind == ValueKind::secret && !holdsLineBreak(unread.value))
        return said + ", which the settings file cannot keep";
    return said;
}

// Both answers are 400; the command's changesSettings flag merely picks the wording, so that a
// settings form says its settings were not saved.
bool refuseCommand(const ServerCommand& command, unsigned int socket, const std::string& cause) {
    if (command.changesSettings) return settingsRefusal(socket, "400 Bad Request", cause);
    return refusal(socket, "400 Bad Request", "Nothing was done", cause);
}

// What each form's handler is given: its rows' values, read before it runs.
struct ValidateForm {
    std::optional<int> action;  // the place among form::validateActions
};
struct AddForm {
    // A list, because one request may name several folders by repeating root.
    std::vector<MarkedText> roots;
};
struct SearchForm {
    std::string query;
};
struct ProcessorUseForm {
    // Optional, because 0 is a valid choice and has to differ from a value that was not sent.
    std::optional<int> use;
};
// A number that was not sent leaves its setting alone, but a missing seed means off. A request
// carrying nothing but a style therefore also turns the seed off.
struct MixForm {
    std::optional<int> style;  // in the page's steps
    std::optional<int> variety;
    std::optional<int> size;
    std::optional<int> type;
    std::optional<int> dupSize;
    std::optional<int> dupType;
    bool seed = false;  // an unticked box sends nothing
};
// The texts and the port are optional, so a missing one keeps the setting, while the two boxes
// read as off when missing.
struct ProxyForm {
    bool proxy = false;
    std::optional<std::string> host;
    std::optional<int> port;
    bool auth = false;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

namespace form {
inline constexpr StoredParameter<ValidateForm> validate[] = {{action, &ValidateForm::action}};
inline constexpr StoredParameter<AddForm> add[] = {{root, &AddForm::roots, 0}};
inline constexpr StoredParameter<SearchForm> search[] = {{query, &SearchForm::query}};
inline constexpr StoredParameter<ProcessorUseForm> processorUse[] = {{use, &ProcessorUseForm::use}};
// The name looked for in the query is the one in the Parameter, not that of the member: "size"
// fills size through mixSize, and "dupsize" fills dupSize.
inline constexpr StoredParameter<MixForm> mixSettings[] = {
    {style, &MixForm::style},     {variety, &MixForm::variety}, {mixSize, &MixForm::size}, {mixType, &MixForm::type},
    {dupSize, &MixForm::dupSize}, {dupType, &MixForm::dupType}, {seed, &MixForm::seed},
};
inline constexpr StoredParameter<ProxyForm> serverSettings[] = {
    {proxy, &ProxyForm::proxy}, {host, &ProxyForm::host}, {port, &ProxyForm::port},
    {auth, &ProxyForm::auth},   {user, &ProxyForm::user}, {password, &ProxyForm::password},
};
}  // namespace form

// Widens first and trims afterwards, so that what is compared and stored has no blanks around it.
std::wstring trimmedText(const std::string& value) {
    std::wstring text = expand(value.c_str());
    return trim(text.c_str());
}

// Saves the keys of a form into the settings file as it is now. A file
// changed by hand meanwhile keeps those changes, and the page says so in
// place of the redirect: the running server goes on with what it read.
bool saveOrRefuse(HeadlessClient& client, const std::vector<std::string>& keys, unsigned int socket) {
    // The caller has to hold updateLock and to have stored the new values in the client already,
    // because saveSettings is given the names of the keys and not their values.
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

// These are the names used in the settings file, which can differ from the form's: the form sends
// port and auth where the file has proxyport and authentication.
const std::vector<std::string> mixKeys = {"mixsize", "restrict", "style", "variety", "seed"};
const std::vector<std::string> proxyKeys = {"proxy", "host", "proxyport", "authentication", "user", "password"};

bool updateProcessorUse(UIImplementation& ui, Quillwater::Engine*, const ProcessorUseForm& values,
                        unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    // A request without a value, or with the one already in use, goes back to the main page
    // without touching the client.
    if (!values.use || client.processor == *values.use) return redirect(socket);
    // The processor use is not kept in the settings file.
    client.processor = *values.use;
    // Comes after the new value is stored, and still under the lock.
    client.applyProxySettings();
    return redirect(socket);
}

// Sets the field to the value when the form gave it; true when that changed it.
template <typename Field, typename Value>
bool storeGiven(Field& field, const std::optional<Value>& given) {
    // An equal value counts as no change, so a form sent back unaltered ends in the redirect and
    // the settings file is not written.
    if (!given || field == *given) return false;
    field = *given;
    return true;
}

// Stores the values that differ and saves once at the end. The lock is held over both steps, so
// two forms sent at the same moment cannot mix their changes in one save.
bool updateMixSettings(UIImplementation& ui, Quillwater::Engine*, const MixForm& values, unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    // The page counts in steps and the client in full units: a 3 from the form is stored as 3 *
    // styleStep. A missing style stays missing and is not turned into 0.
    const std::optional<int> style = values.style ? std::optional<int>(*values.style * styleStep) : std::nullopt;
    bool changed = storeGiven(client.style, style);
    // storeGiven has to stand before changed: the other way round, || would skip the call once an
    // earlier value had changed, and the remaining values would be lost.
    changed = storeGiven(client.variety, values.variety) || changed;
    changed = storeGiven(client.mixSize, values.size) || changed;
    changed = storeGiven(client.mixType, values.type) || changed;
    changed = storeGiven(client.rejectSize, values.dupSize) || changed;
    changed = storeGiven(client.rejectType, values.dupType) || changed;
    changed = storeGiven(client.seed, std::optional<bool>(values.seed)) || changed;
    if (!changed) return redirect(socket);
    return saveOrRefuse(client, mixKeys, socket);
}

// Takes the texts first, then the port and the two boxes, and applies and saves the result if at
// least one of them changed.
bool updateServerSettings(UIImplementation& ui, Quillwater::Engine*, const ProxyForm& values, unsigned int socket) {
    HeadlessClient& client = *ui.client;
    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = false;
    // One routine serves the three texts through pointers to the client's getters and setters. The
    // setter also tells which text it is, which is how the password gets its own rule.
    auto storeText = [&](const std::optional<std::string>& value, std::wstring (HeadlessClient::*get)(),
                         void (HeadlessClient::*set)(std::wstring)) {
        if (!value) return;
        std::wstring text = trimmedText(*value);
        // The page never shows the password: an empty field keeps it.
        if (text.empty() && set == &HeadlessClient::setPassword) return;
        // Compared after trimming, so " proxy " against a stored "proxy" is no change. An empty
        // host or user differs from a stored one and clears it.
        if (text != (client.*get)()) {
            (client.*set)(std::move(text));
            changed = true;
        }
    };
    storeText(values.host, &HeadlessClient::getHost, &HeadlessClient::setHost);
    storeText(values.user, &HeadlessClient::getUser, &HeadlessClient::setUser);
    storeText(values.password, &HeadlessClient::getPassword, &HeadlessClient::setPassword);
    changed = storeGiven(client.proxyPort, values.port) || changed;
    // Unticked boxes send nothing: absent switches are off.
    changed = storeGiven(client.proxy, std::optional<bool>(values.proxy)) || changed;
    changed = storeGiven(client.authentication, std::optional<bool>(values.auth)) || changed;
    if (!changed) return redirect(socket);
    // The running client takes up the new values before they are written to the file; with nothing
    // changed, neither step is reached.
    client.applyProxySettings();
    return saveOrRefuse(client, proxyKeys, socket);
}

// Answers with the redirect in every case, whether or not a task was running.
bool cancelCommand(UIImplementation&, Quillwater::Engine* engine, unsigned int socket) {
    cancelTask(engine);
    return redirect(socket);
}

bool validateCommand(UIImplementation&, Quillwater::Engine* engine, const ValidateForm& values,
                     unsigned int socket) {
    if (!values.action) return refusal(socket, "400 Bad Request", "Nothing was done", "validate needs action");
    // 0 is the place of the start action in form::validateActions. Starting can be refused while
    // the server is busy and so goes through taskReply; stopping has no such answer.
    if (*values.action == 0) return taskReply(socket, startValidationTask(engine), validateBusyText);
    stopValidation(engine);
    return redirect(socket);
}

bool addCommand(UIImplementation&, Quillwater::Engine* engine, const AddForm& values, unsigned int socket) {
    std::vector<std::wstring> folders;
    for (const MarkedText& root : values.roots) folders.push_back(expand(root.text.c_str()));
    // With no folder named there is nothing to start, so the browser simply goes back to the main
    // page.
    if (folders.empty()) return redirect(socket);
    return taskReply(socket, startAddTask(engine, std::move(folders)), addBusyText);
}

// Sends the page of results itself in place of a redirect. A request without a query searches for
// the empty text.
bool searchCommand(UIImplementation& ui, Quillwater::Engine* engine, const SearchForm& values,
                   unsigned int socket) {
    sendText(static_cast<int>(socket), ui.search(engine, values.query));
    return true;
}

bool refreshCommand(UIImplementation&, Quillwater::Engine* engine, unsigned int socket) {
    return taskReply(socket, startRefreshTask(engine), refreshBusyText);
}

// Unlike the other tasks, this one is started without the request's engine.
bool reloadCommand(UIImplementation&, Quillwater::Engine*, unsigned int socket) {
    return taskReply(socket, reloadLibrary(), busyText);
}

// A command of the table whose handler is given its form filled through
// its rows, or never runs: the first value they cannot read refuses the
// whole request with 400 naming the parameter, before anything is changed.
template <typename Form, const auto& rows,
          bool (*handler)(UIImplementation&, Quillwater::Engine*, const Form&, unsigned int)>
ServerCommand formCommand(const char* name, bool changesSettings) {
    // Static, so that the list outlives this call and a command that merely refers to it stays
    // valid. Each combination of form, rows and handler gets its own.
    static constexpr auto listed = parametersOf(rows);
    return {name, listed, changesSettings,
            [](const ServerCommand& command, UIImplementation& ui, Quillwater::Engine* engine,
               const UIImplementation::Arguments& arguments, unsigned int socket) {
                // Made afresh for each request, so members that no argument fills keep their
                // defaults, which the handlers read as not sent or as unticked.
                Form values;
                // The condition is true when a value could not be read. The function then returns
                // before the handler, so a half-filled form does not reach it.
                if (const UnreadArgument unread = storeArguments<Form>(rows, arguments, values,
                                                                       RepeatedArguments::everyOne, &formScreen))
                    return refuseCommand(command, socket, unreadCause(unread));
                return handler(ui, engine, values, socket);
            }};
}

// A command that reads no parameter: whatever the request sends is passed over.
template <bool (*handler)(UIImplementation&, Quillwater::Engine*, unsigned int)>
ServerCommand plainCommand(const char* name) {
    // The empty list says that there are no parameters, and false that a refusal would not speak
    // of settings.
    return {name, {}, false,
            [](const ServerCommand&, UIImplementation& ui, Quillwater::Engine* engine,
               const UIImplementation::Arguments&, unsigned int socket) { return handler(ui, engine, socket); }};
}

// A command added here is reachable at once under "server/" and its name, and changesState treats
// it as changing something unless it is exempted there by name, as search is.
const std::vector<ServerCommand> commands = {
    plainCommand<cancelCommand>("cancel"),
    formCommand<ValidateForm, form::validate, validateCommand>("validate", false),
    formCommand<AddForm, form::add, addCommand>("add", false),
    formCommand<SearchForm, form::search, searchCommand>("search", false),
    plainCommand<refreshCommand>("refresh"),
    plainCommand<reloadCommand>("reload"),
    formCommand<ProcessorUseForm, form::processorUse, updateProcessorUse>("updateProcessorUse", true),
    formCommand<MixForm, form::mixSettings, updateMixSettings>("updateMixSettings", true),
    formCommand<ProxyForm, form::serverSettings, updateServerSettings>("updateServerSettings", true),
};

// Returns a pointer into the constant table, which stays valid while the program runs, or null
// when no name matches, the empty name included.
const ServerCommand* findCommand(const std::string& name) {
    for (const ServerCommand& command : commands)
        if (same(name, command.name)) return &command;
    return nullptr;
}

// The request is escaped because its text comes from the address the browser sent. Returns true,
// since a 404 page is an answer too.
bool notFound(unsigned int socket, const std::string& request) {
    std::string page = pageHead("404 Not Found");
    page += "<P>There is no page /" + stringToHTML(request.c_str()) + ".</P>\n";
    page += "<P><A href=\"/server\">[HOME]</A></P>\n";
    sendText(static_cast<int>(socket), page);
    return true;
}

}  // namespace

UIImplementation* initializeServerUI(Quillwater::QuillwaterMixer*, HeadlessClient* client) {
    // Set before the object is registered and the routes are added, so that a request arriving
    // through them finds the client in place.
    uiImplementation.client = client;
    Quillwater::QuillwaterMixer::addServer(&uiImplementation);
    // The main page, whatever query the address carries.
    addRoute({"", Route::Match::Exact, false, {"GET", "HEAD", "POST"}, &uiImplementation,
              [](Quillwater::ServerConnection& connection, const RouteRequest&) {
                  Quillwater::Engine* engine = connection.engine.get();
                  // The client is looked up when a request comes and not when the route is added.
                  // Without an engine or a client the answer is the error response.
                  sendText(connection.socket, engine == nullptr || uiImplementation.client == nullptr
                                                  ? errorResponse()
                                                  : uiImplementation.mainPage(engine));
                  return false;
              },
              "the server's main page"});
    addServiceRoute(&uiImplementation, "server", Route::Match::Segment, true, "the server's pages and forms");
    return &uiImplementation;
}

// Gives the same object before and after initializeServerUI, but that call is what attaches the
// client it works with.
UIImplementation* getUIImplementation() {
    return &uiImplementation;
}

// Ends with the empty line, so the body must follow directly. The status is the number and its
// words, such as "404 Not Found". No length is sent, which in HTTP/1.0 means that the body ends
// when the connection closes.
std::string pageHeaders(const char* status) {
    return std::string("HTTP/1.0 ") + status + "\r\nCache-Control: no-cache, must-revalidate\r\n" + ownPageReferrerPolicy +
           "Content-Type: text/html" +
           apiText(api_CharSet) + "\r\n\r\n";
}

std::string pageHead(const char* status) {
    // As the main page's template has it, so that phones show the answer at their own width.
    return pageHeaders(status) + "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
}

// Decides from the path alone, without running anything. "server/refresh" gives true; "server",
// "server/Search?query=a" and a name not in the table give false. This is wider than the
// changesSettings flag of a command, which refresh does not have.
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

// Nothing to start: requests reach this object through the routes that initializeServerUI adds.
void UIImplementation::start(QWServer&) {}

void UIImplementation::stop() {}

const wchar_t* UIImplementation::getName() {
    return L"UI";
}

// Splits "server/add?root=x" into the command "add" and the argument root. The first seven
// characters are skipped without being compared, so the caller has to pass a path that begins with
// "server/".
void UIImplementation::parseArgs(const std::string& path, std::string& command, Arguments& arguments) {
    command.clear();
    arguments.clear();
    // "server" has 6 characters and names no command. "server/" has 7 and goes on to an empty
    // command, as substr accepts a start right at the end; on a shorter path it would throw.
    if (path.size() <= commandStart - 1) return;
    size_t question = path.find('?');
    // A question mark before position 7, as in "server?a=b", leaves no room for a command; the
    // length worked out below would otherwise wrap round.
    if (question != std::string::npos && question < commandStart) return;
    if (question == std::string::npos) {
        command = path.substr(commandStart);
        return;
    }
    // In "server/add?root=x" the question mark is at 10, so 10 - 7 = 3 characters are taken:
    // "add".
    command = path.substr(commandStart, question - commandStart);
    // Kept with a NUL or a disguised form, so the form's screen refuses it by name.
    for (QueryArgument& argument : readQueryArguments(std::string_view(path).substr(question + 1)).arguments)
        arguments.emplace_back(std::move(argument.name), std::move(argument.value));
}

// Returns true once a reply was sent, which covers refusals and the 404 page; false here means
// that nothing was written to the socket.
bool UIImplementation::process(Quillwater::ServerConnection* connection, std::string request, unsigned int socket,
                               bool*) {
    Quillwater::Engine* engine = connection != nullptr ? connection->engine.get() : nullptr;
    // Checked before the path is looked at, because both the main page and the commands work with
    // the engine or the client.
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
    // The command is passed to its own handler because the functions in the table capture nothing,
    // and a refusal needs its changesSettings flag.
    return command->handle(*command, *this, engine, arguments, socket);
}

// Gives out the table itself and not a copy, so the reference stays good while the program runs.
const std::vector<ServerCommand>& serverCommands() {
    return commands;
}

