#include "server/UIImplementation.h"

#include <cstdlib>
#include <strings.h>

#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/QWServer.h"
#include "http/RequestOrigin.h"
#include "http/SocketSend.h"
#include "library/model/Numbers.h"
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
constexpr int styleStep = 20;
constexpr int highestPort = 65535;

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

// A page telling why a change was not made, in place of the redirect.
bool refusal(unsigned int socket, const char* status, const std::string& reason) {
    std::string page = pageHead(status);
    page += "<P>The settings were not saved: " + stringToHTML(reason.c_str()) + ".</P>\n";
    page += "<P><A href=\"/server\">[HOME]</A></P>\n";
    sendText(static_cast<int>(socket), page);
    return true;
}

int numberOf(const std::string& value) {
    return Quillwater::clampToInt32(std::strtoll(value.c_str(), nullptr, 10));
}

bool holdsLineBreak(const std::string& value) {
    return value.find_first_of("\r\n") != std::string::npos;
}

bool saveOrRefuse(HeadlessClient& client, unsigned int socket) {
    std::string error;
    if (client.saveSettings(&error)) return redirect(socket);
    return refusal(socket, "500 Internal Server Error", error);
}

bool updateProcessorUse(HeadlessClient& client, const UIImplementation::Arguments& arguments,
                        unsigned int socket) {
    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = false;
    for (const auto& [key, value] : arguments) {
        if (!same(key, "use") || value.empty() || value[0] < '0' || value[0] > '2') continue;
        int use = value[0] - '0';
        if (client.processor != use) {
            client.processor = use;
            changed = true;
        }
    }
    if (!changed) return redirect(socket);
    std::string error;
    if (!client.saveSettings(&error)) return refusal(socket, "500 Internal Server Error", error);
    client.applyProxySettings();
    return redirect(socket);
}

bool updateMixSettings(HeadlessClient& client, const UIImplementation::Arguments& arguments, unsigned int socket) {
    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = false;
    auto store = [&changed](std::atomic<int>& field, long long value) {
        int narrowed = Quillwater::clampToInt32(value);
        if (field != narrowed) {
            field = narrowed;
            changed = true;
        }
    };
    bool seed = false;
    for (const auto& [key, value] : arguments) {
        if (same(key, "style")) store(client.style, static_cast<long long>(numberOf(value)) * styleStep);
        else if (same(key, "variety")) store(client.variety, numberOf(value));
        else if (same(key, "size")) store(client.mixSize, numberOf(value));
        else if (same(key, "type")) store(client.mixType, numberOf(value));
        else if (same(key, "dupsize")) store(client.rejectSize, numberOf(value));
        else if (same(key, "duptype")) store(client.rejectType, numberOf(value));
        else if (same(key, "seed") && same(value, "on")) seed = true;
    }
    if (client.seed != seed) {
        client.seed = seed;
        changed = true;
    }
    if (!changed) return redirect(socket);
    return saveOrRefuse(client, socket);
}

bool updateServerSettings(HeadlessClient& client, const UIImplementation::Arguments& arguments,
                          unsigned int socket) {
    // A line break would become a key of its own in the settings file.
    for (const auto& [key, value] : arguments)
        if ((same(key, "host") || same(key, "user") || same(key, "password")) && holdsLineBreak(value))
            return refusal(socket, "400 Bad Request", "a value holds a line break");
    // Saved, a port that is no port would keep the program from starting.
    for (const auto& [key, value] : arguments)
        if (int port = 0; same(key, "port") && !wholeNumberIn(value.c_str(), 1, highestPort, port))
            return refusal(socket, "400 Bad Request",
                           "the proxy port is a number from 1 to " + std::to_string(highestPort));

    std::lock_guard<std::mutex> hold(client.updateLock);
    bool changed = false;
    bool proxy = false;
    bool auth = false;
    for (const auto& [key, value] : arguments) {
        if (same(key, "proxy")) {
            if (same(value, "on")) proxy = true;
        } else if (same(key, "auth")) {
            if (same(value, "on")) auth = true;
        } else if (same(key, "host")) {
            std::wstring text = expand(value.c_str());
            if (text != client.getHost()) {
                client.setHost(text);
                changed = true;
            }
        } else if (same(key, "user")) {
            std::wstring text = expand(value.c_str());
            if (text != client.getUser()) {
                client.setUser(text);
                changed = true;
            }
        } else if (same(key, "password")) {
            // The page never shows the password: an empty field keeps it.
            std::wstring text = expand(value.c_str());
            if (!text.empty() && text != client.getPassword()) {
                client.setPassword(text);
                changed = true;
            }
        } else if (same(key, "port")) {
            int port = 0;
            wholeNumberIn(value.c_str(), 1, highestPort, port);
            if (client.proxyPort != port) {
                client.proxyPort = port;
                changed = true;
            }
        }
    }
    if (client.proxy != proxy) {
        client.proxy = proxy;
        changed = true;
    }
    if (client.authentication != auth) {
        client.authentication = auth;
        changed = true;
    }
    if (!changed) return redirect(socket);
    client.applyProxySettings();
    return saveOrRefuse(client, socket);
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

std::string pageHead(const char* status) {
    return std::string("HTTP/1.0 ") + status + "\r\nCache-Control: no-cache, must-revalidate\r\n" + ownPageReferrerPolicy +
           "Content-Type: text/html" +
           apiText(api_CharSet) + "\r\n\r\n";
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
        // A NUL would cut the value short wherever it is used as text.
        if (!containsNul(piece)) {
            size_t equals = piece.find('=');
            if (equals == std::string::npos)
                arguments.emplace_back(piece, std::string());
            else
                arguments.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
        }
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

    std::string command;
    Arguments arguments;
    parseArgs(request, command, arguments);
    if (command.empty()) return false;

    if (same(command, "cancel")) {
        cancelTask(engine);
        return redirect(socket);
    }
    if (same(command, "validate")) {
        int action = 0;  // 1 start, 2 stop
        for (const auto& [key, value] : arguments) {
            if (!same(key, "action")) continue;
            if (same(value, "Start Validation")) action = 1;
            else if (same(value, "Stop Validation")) action = 2;
        }
        if (action == 0) return false;
        if (action == 1) return taskReply(socket, startValidationTask(engine), validateBusyText);
        stopValidation(engine);
        return redirect(socket);
    }
    if (same(command, "add")) {
        std::vector<std::wstring> folders;
        for (const auto& [key, value] : arguments)
            if (same(key, "root")) folders.push_back(expand(value.c_str()));
        if (folders.empty()) return redirect(socket);
        return taskReply(socket, startAddTask(engine, std::move(folders)), addBusyText);
    }
    if (same(command, "search")) {
        std::string query;
        for (const auto& [key, value] : arguments)
            if (same(key, "query")) query = value;
        sendText(static_cast<int>(socket), search(engine, query));
        return true;
    }
    if (same(command, "refresh")) return taskReply(socket, startRefreshTask(engine), refreshBusyText);
    if (same(command, "reload")) return taskReply(socket, reloadLibrary(), busyText);
    if (same(command, "updateProcessorUse")) return updateProcessorUse(*client, arguments, socket);
    if (same(command, "updateMixSettings")) return updateMixSettings(*client, arguments, socket);
    if (same(command, "updateServerSettings")) return updateServerSettings(*client, arguments, socket);
    return false;
}
