// The settings file "qwx.ini": key=value lines in three sections. The reader
// takes every known key in any section; the writer replaces the whole file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Numbers.h"
#include "media/Ssdp.h"
#include "services/NetHttp.h"
#include "server/HeadlessClient.h"

namespace {

// Lines longer than this are read in pieces, each piece taken as a line.
constexpr int settingsLineBuffer = 1024;

constexpr int highestStyle = 200;
constexpr int highestVariety = 9;
constexpr int defaultRefresh = 15;
constexpr int highestPort = 65535;
// Exchange deadlines are set in whole seconds, up to a day.
constexpr int highestDeadline = 86400;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The line as the file holds it, without its line break.
std::string shownLine(const std::string& key, const char* value) {
    std::string text = value;
    while (!text.empty() && isBlank(text.back())) text.pop_back();
    return key + "=" + text;
}

std::wstring textOf(const char* value) {
    std::wstring wide = expand(value);
    return trim(wide.c_str());
}

// "12 tracks", "30min", "700 MB": false (the line is ignored) when the unit
// word is not recognised.
bool sizeOf(const char* value, int& size, int& type) {
    const int number = Quillwater::clampToInt32(std::strtoll(value, nullptr, 10));
    const char* at = value;
    while (*at >= '0' && *at <= '9') ++at;
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == '\f' || *at == '\v') ++at;
    int unit;
    if (*at == 't' || *at == 'T') {
        unit = 0;
    } else if ((*at == 'm' || *at == 'M') && (at[1] == 'i' || at[1] == 'I')) {
        unit = 1;
    } else if ((*at == 'm' || *at == 'M') && (at[1] == 'b' || at[1] == 'B')) {
        unit = 2;
    } else {
        return false;
    }
    size = number;
    type = unit;
    return true;
}

bool holdsLineBreak(const std::wstring& text) {
    return text.find_first_of(L"\r\n") != std::wstring::npos;
}

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool wholeNumberIn(const char* text, long long lowest, long long highest, int& number) {
    const char* at = text;
    while (isBlank(*at)) ++at;
    const char* start = at;
    // A sign only where the range reaches below zero.
    if (lowest < 0 && (*at == '-' || *at == '+')) ++at;
    const char* digits = at;
    while (*at >= '0' && *at <= '9') ++at;
    if (at == digits) return false;
    while (isBlank(*at)) ++at;
    if (*at != '\0') return false;
    errno = 0;
    const long long read = std::strtoll(start, nullptr, 10);
    if (errno == ERANGE || read < lowest || read > highest) return false;
    number = static_cast<int>(read);
    return true;
}

std::string sizeTypeName(int type, int size) {
    switch (type) {
        case 0:
            return size == 1 ? "track" : "tracks";
        case 1:
            return "min";
        case 2:
            return "MB";
        default:
            return "";
    }
}

void HeadlessClient::readSettings() {
    std::wstring path = getSettingsFile();
    FILE* file = wcsfopen(path.c_str(), L"r");
    if (file == nullptr) return;

    unusableSettings.clear();
    // A number that cannot be used is told, never taken as another: a port
    // read as 10002 would send "stop" to whatever server listens there, and
    // "8080abc" or "1e3" are no numbers at all.
    auto takeNumber = [&](const std::string& key, const char* value, long long lowest, long long highest,
                          const std::string& meaning, auto store) {
        int number = 0;
        if (wholeNumberIn(value, lowest, highest, number)) {
            store(number);
            return;
        }
        unusableSettings.push_back("the setting " + shownLine(key, value) + " in " + toUTF8(path.c_str()) +
                                   " cannot be used: " + meaning);
    };
    auto ranged = [](const char* what, long long lowest, long long highest) {
        return std::string(what) + " is a number from " + std::to_string(lowest) + " to " + std::to_string(highest);
    };
    // A whole number beyond the range of the setting is brought into it.
    auto takeClamped = [&](const std::string& key, const char* value, const char* what, auto store) {
        takeNumber(key, value, INT32_MIN, INT32_MAX, std::string(what) + " is a whole number", store);
    };
    auto takeSwitch = [&](const std::string& key, const char* value, std::atomic<bool>& field) {
        takeNumber(key, value, 0, INT32_MAX, "a switch is 0 (off) or 1 (on)", [&field](int number) {
            field = number != 0;
        });
    };

    char line[settingsLineBuffer];
    while (fgets(line, sizeof line, file) != nullptr) {
        char* equals = std::strchr(line, '=');
        if (equals == nullptr) continue;
        std::string key(line, static_cast<size_t>(equals - line));
        const char* value = equals + 1;
        while (isBlank(*value)) ++value;

        if (key == "mixsize") {
            int size = 0, type = 0;
            if (sizeOf(value, size, type)) {
                mixSize = size;
                mixType = type;
            }
        } else if (key == "restrict") {
            int size = 0, type = 0;
            if (sizeOf(value, size, type)) {
                rejectSize = size;
                rejectType = type;
            }
        } else if (key == "style") {
            takeClamped(key, value, "the style", [this](int number) {
                style = number < 0 ? 0 : number > highestStyle ? highestStyle : number;
            });
        } else if (key == "variety") {
            takeClamped(key, value, "the variety", [this](int number) {
                variety = number < 0 ? 0 : number > highestVariety ? highestVariety : number;
            });
        } else if (key == "seed") {
            takeSwitch(key, value, seed);
        } else if (key == "proxy") {
            takeSwitch(key, value, proxy);
        } else if (key == "host") {
            setHost(textOf(value));
        } else if (key == "proxyport") {
            takeNumber(key, value, 1, highestPort, ranged("the proxy port", 1, highestPort),
                       [this](int number) { proxyPort = number; });
        } else if (key == "authentication") {
            takeSwitch(key, value, authentication);
        } else if (key == "user") {
            setUser(textOf(value));
        } else if (key == "password") {
            setPassword(textOf(rot13(value).c_str()));
        } else if (key == "cache") {
            setCacheFile(textOf(value));
        } else if (key == "port") {
            takeNumber(key, value, 1, highestPort, ranged("the port", 1, highestPort),
                       [this](int number) { port = number; });
        } else if (key == "tivo") {
            takeSwitch(key, value, tivo);
        } else if (key == "upnp") {
            takeSwitch(key, value, upnp);
        } else if (key == "ssdpaddress") {
            // Without its line break, or the address is none and breaks the headers it goes into.
            ssdpInterface.set(toUTF8(textOf(value).c_str()));
        } else if (key == "ssdpport") {
            takeNumber(key, value, 0, highestPort, ranged("the discovery port", 0, highestPort),
                       [](int number) { ssdpPort = number; });
        } else if (key == "exchangedeadline" || key == "downloaddeadline") {
            takeNumber(key, value, 1, highestDeadline, ranged("a deadline in seconds", 1, highestDeadline),
                       [&key](int seconds) {
                           (key == "exchangedeadline" ? exchangeDeadlineMillis : downloadDeadlineMillis) =
                               seconds * 1000;
                       });
        } else if (key == "api") {
            takeSwitch(key, value, api);
        } else if (key == "readonly") {
            takeSwitch(key, value, readonly);
        } else if (key == "refresh") {
            takeClamped(key, value, "the reload time", [this](int number) {
                refresh = number < 0 ? defaultRefresh : number;
            });
        } else if (key == "processor") {
            takeNumber(key, value, 0, INT32_MAX, "the processor use is a number",
                       [this](int number) { processor = number; });
        }
    }
    fclose(file);
}

bool HeadlessClient::saveSettings(std::string* error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return false;
    };

    const std::wstring path = getSettingsFile();
    const std::wstring hostText = getHost();
    const std::wstring userText = getUser();
    const std::wstring passwordText = getPassword();
    const std::wstring cacheText = getSavedCacheFile();
    // A line break would start a key of its own in the file.
    for (const std::wstring* text : {&hostText, &userText, &passwordText, &cacheText})
        if (holdsLineBreak(*text)) return fail("a setting holds a line break");

    auto number = [](int value) { return std::to_string(value); };
    auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    std::string body;
    body += "[mix]\n";
    body += "mixsize=" + number(mixSize) + " " + sizeTypeName(mixType, mixSize) + "\n";
    body += "restrict=" + number(rejectSize) + " " + sizeTypeName(rejectType, rejectSize) + "\n";
    body += "style=" + number(style) + "\n";
    body += "variety=" + number(variety) + "\n";
    body += "seed=" + flag(seed) + "\n";
    body += "[server]\n";
    body += "proxy=" + flag(proxy) + "\n";
    body += "host=" + toUTF8(hostText.c_str()) + "\n";
    body += "proxyport=" + number(proxyPort) + "\n";
    body += "authentication=" + flag(authentication) + "\n";
    body += "user=" + toUTF8(userText.c_str()) + "\n";
    body += "password=" + rot13(toUTF8(passwordText.c_str())) + "\n";
    body += "[services]\n";
    body += "cache=" + toUTF8(cacheText.c_str()) + "\n";
    body += "port=" + number(port) + "\n";
    body += "tivo=" + flag(tivo) + "\n";
    body += "upnp=" + flag(upnp) + "\n";
    // Discovery settings are written only when they differ from the standard ones.
    if (const std::string address = ssdpInterface.get(); !address.empty()) body += "ssdpaddress=" + address + "\n";
    if (ssdpPort != 1900) body += "ssdpport=" + number(ssdpPort) + "\n";
    if (exchangeDeadlineMillis != defaultExchangeDeadlineMillis)
        body += "exchangedeadline=" + number(exchangeDeadlineMillis / 1000) + "\n";
    if (downloadDeadlineMillis != defaultDownloadDeadlineMillis)
        body += "downloaddeadline=" + number(downloadDeadlineMillis / 1000) + "\n";
    body += "api=" + flag(api) + "\n";
    body += "readonly=" + flag(readonly) + "\n";
    body += "refresh=" + number(refresh) + "\n";

    // Written beside the file and renamed over it, so a failed save leaves
    // the old settings whole; for the owner only.
    if (!replaceFileContents(path, 0600, body.data(), body.size()))
        return fail(systemError("cannot write the settings file"));
    return true;
}
