// The settings file "qwx.ini": key=value lines in three sections. The reader
// takes every known key in any section; the writer replaces the whole file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TextCompare.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "media/Ssdp.h"
#include "services/NetHttp.h"
#include "server/HeadlessClient.h"

namespace {

constexpr int defaultRefresh = 15;
// Exchange deadlines are set in whole seconds, up to a day.
constexpr int highestDeadline = 86400;
// A value shown in a message is cut here; the message says how long it was.
constexpr size_t longestShownValue = 64;
const std::string byteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// A text as a message shows it: control bytes spelled out, a long one cut.
std::string shown(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size() && i < longestShownValue; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            result += "\\0";
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            result += code;
        } else {
            result += static_cast<char>(c);
        }
    }
    if (text.size() > longestShownValue) result += "... (" + std::to_string(text.size()) + " bytes)";
    return result;
}

std::wstring textOf(const std::string& value) {
    std::wstring wide = expand(value.c_str());
    return trim(wide.c_str());
}

bool holdsLineBreak(const std::wstring& text) {
    return text.find_first_of(L"\r\n") != std::wstring::npos;
}

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The unit words the reader takes: each word the writer writes, and the
// page's "minutes".
int unitOfWord(const std::string& word) {
    const std::string unit = lowered(word);
    if (unit == "track" || unit == "tracks") return 0;
    if (unit == "min" || unit == "minute" || unit == "minutes") return 1;
    if (unit == "mb") return 2;
    return -1;
}

// "12 tracks", "30min", "700 MB": the number read whole, then one unit word.
bool sizeOf(const std::string& value, long long lowest, long long highest, int& size, int& type) {
    size_t digits = 0;
    if (digits < value.size() && value[digits] == '-') ++digits;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    int number = 0;
    if (!readWholeNumber(std::string_view(value).substr(0, digits), lowest, highest, number)) return false;
    const int unit = unitOfWord(trimmed(std::string_view(value).substr(digits)));
    if (unit < 0) return false;
    size = number;
    type = unit;
    return true;
}

std::string ranged(const char* what, long long lowest, long long highest) {
    return std::string(what) + " is a number from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

// How each key's value is taken: the empty text when it was, otherwise
// what the value must be.
using Taker = std::string (*)(HeadlessClient& client, const std::string& value);

struct KnownKey {
    SettingKey key;
    Taker take;
};

template <class Store>
std::string takeWhole(const std::string& value, long long lowest, long long highest, const std::string& meaning,
                      Store store) {
    int number = 0;
    if (!readWholeNumber(value, lowest, highest, number)) return meaning;
    store(number);
    return "";
}

std::string takeSwitch(const std::string& value, std::atomic<bool>& field) {
    return takeWhole(value, 0, INT32_MAX, "a switch is 0 (off) or 1 (on)", [&field](int number) {
        field = number != 0;
    });
}

std::string takeSize(const std::string& value, long long lowest, const char* what, std::atomic<int>& size,
                     std::atomic<int>& type) {
    int number = 0, unit = 0;
    if (!sizeOf(value, lowest, highestMixSize, number, unit))
        return std::string(what) + " is a number from " + std::to_string(lowest) + " to " +
               std::to_string(highestMixSize) + " and a unit: tracks, min or MB";
    size = number;
    type = unit;
    return "";
}

template <void (HeadlessClient::*set)(std::wstring)>
std::string takeText(HeadlessClient& client, const std::string& value) {
    (client.*set)(textOf(value));
    return "";
}

const KnownKey knownKeys[] = {
    {{"mixsize", SettingKind::size, 1, highestMixSize},
     [](HeadlessClient& c, const std::string& v) { return takeSize(v, 1, "the mix size", c.mixSize, c.mixType); }},
    {{"restrict", SettingKind::size, 0, highestMixSize},
     [](HeadlessClient& c, const std::string& v) {
         return takeSize(v, 0, "the restriction", c.rejectSize, c.rejectType);
     }},
    // A whole number beyond the range of these is brought into it.
    {{"style", SettingKind::clamped, INT32_MIN, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) {
         return takeWhole(v, INT32_MIN, INT32_MAX, "the style is a whole number", [&c](int number) {
             c.style = number < 0 ? 0 : number > highestStyle ? highestStyle : number;
         });
     }},
    {{"variety", SettingKind::clamped, INT32_MIN, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) {
         return takeWhole(v, INT32_MIN, INT32_MAX, "the variety is a whole number", [&c](int number) {
             c.variety = number < 0 ? 0 : number > highestVariety ? highestVariety : number;
         });
     }},
    {{"seed", SettingKind::switched, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) { return takeSwitch(v, c.seed); }},
    {{"proxy", SettingKind::switched, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) { return takeSwitch(v, c.proxy); }},
    {{"host", SettingKind::text, 0, 0}, takeText<&HeadlessClient::setHost>},
    {{"proxyport", SettingKind::whole, 1, highestPort},
     [](HeadlessClient& c, const std::string& v) {
         return takeWhole(v, 1, highestPort, ranged("the proxy port", 1, highestPort),
                          [&c](int number) { c.proxyPort = number; });
     }},
    {{"authentication", SettingKind::switched, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) { return takeSwitch(v, c.authentication); }},
    {{"user", SettingKind::text, 0, 0}, takeText<&HeadlessClient::setUser>},
    {{"password", SettingKind::text, 0, 0},
     [](HeadlessClient& c, const std::string& v) {
         c.setPassword(textOf(rot13(v)));
         return std::string();
     }},
    {{"cache", SettingKind::text, 0, 0}, takeText<&HeadlessClient::setCacheFile>},
    {{"port", SettingKind::whole, 1, highestPort},
     [](HeadlessClient& c, const std::string& v) {
         return takeWhole(v, 1, highestPort, ranged("the port", 1, highestPort), [&c](int number) { c.port = number; });
     }},
    {{"tivo", SettingKind::switched, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) { return takeSwitch(v, c.tivo); }},
    {{"upnp", SettingKind::switched, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) { return takeSwitch(v, c.upnp); }},
    {{"ssdpaddress", SettingKind::text, 0, 0},
     [](HeadlessClient&, const std::string& v) {
         ssdpInterface.set(utf8Of(textOf(v)));
         return std::string();
     }},
    {{"ssdpport", SettingKind::whole, 0, highestPort},
     [](HeadlessClient&, const std::string& v) {
         return takeWhole(v, 0, highestPort, ranged("the discovery port", 0, highestPort),
                          [](int number) { ssdpPort = number; });
     }},
    {{"exchangedeadline", SettingKind::whole, 1, highestDeadline},
     [](HeadlessClient&, const std::string& v) {
         return takeWhole(v, 1, highestDeadline, ranged("a deadline in seconds", 1, highestDeadline),
                          [](int seconds) { exchangeDeadlineMillis = seconds * 1000; });
     }},
    {{"downloaddeadline", SettingKind::whole, 1, highestDeadline},
     [](HeadlessClient&, const std::string& v) {
         return takeWhole(v, 1, highestDeadline, ranged("a deadline in seconds", 1, highestDeadline),
                          [](int seconds) { downloadDeadlineMillis = seconds * 1000; });
     }},
    {{"api", SettingKind::switched, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) { return takeSwitch(v, c.api); }},
    {{"readonly", SettingKind::switched, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) { return takeSwitch(v, c.readonly); }},
    {{"refresh", SettingKind::clamped, INT32_MIN, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) {
         return takeWhole(v, INT32_MIN, INT32_MAX, "the reload time is a whole number",
                          [&c](int number) { c.refresh = number < 0 ? defaultRefresh : number; });
     }},
    {{"processor", SettingKind::whole, 0, INT32_MAX},
     [](HeadlessClient& c, const std::string& v) {
         return takeWhole(v, 0, INT32_MAX, "the processor use is a number",
                          [&c](int number) { c.processor = number; });
     }},
};

const KnownKey* findKey(const std::string& name) {
    for (const KnownKey& known : knownKeys)
        if (name == known.key.name) return &known;
    return nullptr;
}

bool isSectionHeader(const std::string& line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The whole file; false when it cannot be opened or read.
bool readWholeFile(const std::wstring& path, std::string& bytes) {
    FILE* file = wcsfopen(path.c_str(), L"rb");
    if (file == nullptr) return false;
    char buffer[16384];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, read);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

}  // namespace

const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> keys = [] {
        std::vector<SettingKey> list;
        for (const KnownKey& known : knownKeys) list.push_back(known.key);
        return list;
    }();
    return keys;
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
    unusableSettings.clear();
    settingNotices.clear();
    const std::wstring path = getSettingsFile();
    std::string bytes;
    if (!readWholeFile(path, bytes)) return;
    const std::string where = " in " + toUTF8(path.c_str());

    // An editor may put a byte-order mark before the first key.
    size_t start = bytes.compare(0, byteOrderMark.size(), byteOrderMark) == 0 ? byteOrderMark.size() : 0;
    std::map<std::string, int> firstLineOf;
    std::set<std::string> unknownTold;
    std::set<std::string> repeatTold;
    for (int number = 1; start < bytes.size(); ++number) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string lineName = "line " + std::to_string(number) + where;
        // A comment, such as the keys a first start writes out at their defaults.
        if (const std::string bare = trimmed(line); !bare.empty() && (bare[0] == '#' || bare[0] == ';')) continue;

        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            const std::string text = trimmed(line);
            if (text.empty() || isSectionHeader(text)) continue;
            settingNotices.push_back(lineName + " is no key=value setting and was passed over: " + shown(line));
            continue;
        }
        const std::string key = trimmed(std::string_view(line).substr(0, equals));
        const std::string value = trimmed(std::string_view(line).substr(equals + 1));
        const KnownKey* known = findKey(key);
        if (known == nullptr) {
            if (unknownTold.insert(key).second)
                settingNotices.push_back(lineName + " has a key the program does not know, passed over: " +
                                         shown(key));
            continue;
        }
        if (auto [first, isNew] = firstLineOf.emplace(key, number); !isNew && repeatTold.insert(key).second)
            settingNotices.push_back("the key " + key + where + " is set more than once (lines " +
                                     std::to_string(first->second) + " and " + std::to_string(number) +
                                     "): the last one counts");
        // A value is taken whole or not at all: a NUL would cut it short.
        std::string problem = value.find('\0') != std::string::npos ? "it holds a NUL byte" : known->take(*this, value);
        if (!problem.empty())
            unusableSettings.push_back("the setting " + key + "=" + shown(value) + where + " cannot be used: " +
                                       problem);
    }
}

bool HeadlessClient::saveSettings(std::string* error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return false;
    };

    // A line break would start a key of its own in the file.
    for (const std::wstring& text : {getHost(), getUser(), getPassword(), getSavedCacheFile()})
        if (holdsLineBreak(text)) return fail("a setting holds a line break");
    const std::string body = settingsText();
    // Written beside the file and renamed over it, so a failed save leaves
    // the old settings whole; for the owner only.
    if (!replaceFileContents(getSettingsFile(), 0600, body.data(), body.size()))
        return fail(systemError("cannot write the settings file"));
    return true;
}

std::string HeadlessClient::settingsText() {
    const std::wstring hostText = getHost();
    const std::wstring userText = getUser();
    const std::wstring passwordText = getPassword();
    const std::wstring cacheText = getSavedCacheFile();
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
    // A text of any length is written whole (toUTF8 stops at a record field's length).
    body += "host=" + utf8Of(hostText) + "\n";
    body += "proxyport=" + number(proxyPort) + "\n";
    body += "authentication=" + flag(authentication) + "\n";
    body += "user=" + utf8Of(userText) + "\n";
    body += "password=" + rot13(utf8Of(passwordText)) + "\n";
    body += "[services]\n";
    body += "cache=" + utf8Of(cacheText) + "\n";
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
    return body;
}
