// The settings file "qwx.ini": key=value lines in three sections. The reader
// takes every known key in any section; the writer replaces the whole file.
#include <cerrno>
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

// The decimal number at the start of the value (0 when there is none).
int numberOf(const char* value) {
    return Quillwater::clampToInt32(std::strtoll(value, nullptr, 10));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A value that starts with a decimal number from lowest to highest; text
// after the number is ignored, as for every number of the file.
bool numberIn(const char* value, long long lowest, long long highest, int& number) {
    const char* digits = value;
    if (*digits == '-' || *digits == '+') ++digits;
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    const long long read = std::strtoll(value, nullptr, 10);
    if (errno == ERANGE || read < lowest || read > highest) return false;
    number = static_cast<int>(read);
    return true;
}

// The line as the file holds it, without its line break.
std::string shownLine(const std::string& key, const char* value) {
    std::string text = value;
    while (!text.empty() && isBlank(text.back())) text.pop_back();
    return key + "=" + text;
}

bool switchOf(const char* value) {
    return numberOf(value) != 0;
}

std::wstring textOf(const char* value) {
    std::wstring wide = expand(value);
    return trim(wide.c_str());
}

// "12 tracks", "30min", "700 MB": false (the line is ignored) when the unit
// word is not recognised.
bool sizeOf(const char* value, int& size, int& type) {
    int number = numberOf(value);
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
    // read as 10002 would send "stop" to whatever server listens there.
    auto takeNumber = [&](const std::string& key, const char* value, long long lowest, long long highest,
                          const char* meaning, auto store) {
        int number = 0;
        if (numberIn(value, lowest, highest, number)) {
            store(number);
            return;
        }
        unusableSettings.push_back("the setting " + shownLine(key, value) + " in " + toUTF8(path.c_str()) +
                                   " cannot be used: " + meaning + " is a number from " +
                                   std::to_string(lowest) + " to " + std::to_string(highest));
    };

    char line[settingsLineBuffer];
    while (fgets(line, sizeof line, file) != nullptr) {
        char* equals = std::strchr(line, '=');
        if (equals == nullptr) continue;
        std::string key(line, static_cast<size_t>(equals - line));
        const char* value = equals + 1;
        while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n' || *value == '\f' ||
               *value == '\v')
            ++value;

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
            int number = numberOf(value);
            style = number < 0 ? 0 : number > highestStyle ? highestStyle : number;
        } else if (key == "variety") {
            int number = numberOf(value);
            variety = number < 0 ? 0 : number > highestVariety ? highestVariety : number;
        } else if (key == "seed") {
            seed = switchOf(value);
        } else if (key == "proxy") {
            proxy = switchOf(value);
        } else if (key == "host") {
            setHost(textOf(value));
        } else if (key == "proxyport") {
            proxyPort = numberOf(value);
        } else if (key == "authentication") {
            authentication = switchOf(value);
        } else if (key == "user") {
            setUser(textOf(value));
        } else if (key == "password") {
            setPassword(textOf(rot13(value).c_str()));
        } else if (key == "cache") {
            setCacheFile(textOf(value));
        } else if (key == "port") {
            takeNumber(key, value, 1, highestPort, "the port", [this](int number) { port = number; });
        } else if (key == "tivo") {
            tivo = switchOf(value);
        } else if (key == "upnp") {
            upnp = switchOf(value);
        } else if (key == "ssdpaddress") {
            ssdpInterface = value;
        } else if (key == "ssdpport") {
            takeNumber(key, value, 0, highestPort, "the discovery port", [](int number) { ssdpPort = number; });
        } else if (key == "exchangedeadline" || key == "downloaddeadline") {
            takeNumber(key, value, 1, highestDeadline, "a deadline in seconds", [&key](int seconds) {
                (key == "exchangedeadline" ? exchangeDeadlineMillis : downloadDeadlineMillis) = seconds * 1000;
            });
        } else if (key == "api") {
            api = switchOf(value);
        } else if (key == "readonly") {
            readonly = switchOf(value);
        } else if (key == "refresh") {
            int number = numberOf(value);
            refresh = number < 0 ? defaultRefresh : number;
        } else if (key == "processor") {
            processor = numberOf(value);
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
    if (!ssdpInterface.empty()) body += "ssdpaddress=" + ssdpInterface + "\n";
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
