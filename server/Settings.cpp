// The settings file "qwx.ini": key=value lines in three sections. The reader
// takes every known key in any section; the writer replaces the whole file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/LineReader.h"
#include "foundation/ReplacementFile.h"
#include "foundation/StoredArguments.h"
#include "foundation/TextCompare.h"
#include "foundation/Parameter.h"
#include "foundation/QueryArguments.h"
#include "foundation/WideText.h"
#include "media/Ssdp.h"
#include "services/NetHttp.h"
#include "server/HeadlessClient.h"
#include "server/SettingsFile.h"

namespace {

constexpr int defaultRefresh = 15;
// Exchange deadlines are set in whole seconds, up to a day.
constexpr int highestDeadline = 86400;
// A value shown in a message is cut here; the message says how long it was.
constexpr size_t longestShownValue = 64;
// A key this many letters long or shorter resembles a known key one letter
// away; a longer one, two letters away.
constexpr size_t shortKeyLength = 4;
const char* const fullwidthEquals = "\xEF\xBC\x9D";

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

std::string range(const Parameter& key) {
    return "from " + std::to_string(key.lowest) + " to " + std::to_string(key.highest);
}

// What the value of the key must be, as a message says it.
std::string mustBe(const Parameter& key) {
    // Switches share one word for all; every other refusable key has its meaning.
    if (key.kind == ValueKind::switched) return "a switch is 0 (off) or 1 (on)";
    const std::string what = key.meaning;
    switch (key.kind) {
        case ValueKind::size:
            return what + " is a number " + range(key) + " and a unit: tracks, min or MB";
        case ValueKind::clamped:
            return what + " is a whole number";
        default:
            // A number with no upper bound but the int's.
            return what + (key.highest == INT32_MAX ? " is a number" : " is a number " + range(key));
    }
}

// What the file sets, each key as its row read it; a key the file does not
// set stays unset and the client keeps what it holds.
struct FileSettings {
    std::optional<MeasuredSize> mixSize, restriction;
    std::optional<int> style, variety, seed, proxy, proxyPort, authentication, port, tivo, upnp, ssdpPort,
        exchangeDeadline, downloadDeadline, api, readonly, refresh, processor;
    std::optional<std::string> host, user, password, cache, ssdpAddress;
};

// The unit words a size reads, as unitOfWord takes them.
constexpr const char* unitWords[] = {"track", "tracks", "min", "minute", "minutes", "mb"};

// A switch is any whole number of an int from 0.
constexpr Parameter switchKey(const char* name) {
    return {name, ValueKind::switched, nullptr, 0, INT32_MAX};
}

namespace key {
using enum ValueKind;
inline constexpr Parameter mixSize{"mixsize", size, "the mix size", 1, highestMixSize, unitWords};
inline constexpr Parameter restriction{"restrict", size, "the restriction", 0, highestMixSize, unitWords};
// A whole number beyond the range of these is brought into it.
inline constexpr Parameter style{"style", clamped, "the style", 0, highestStyle};
inline constexpr Parameter variety{"variety", clamped, "the variety", 0, highestVariety};
inline constexpr Parameter seed = switchKey("seed");
inline constexpr Parameter proxy = switchKey("proxy");
inline constexpr Parameter host{"host", text};
inline constexpr Parameter proxyPort{"proxyport", number, "the proxy port", 1, highestPort};
inline constexpr Parameter authentication = switchKey("authentication");
inline constexpr Parameter user{"user", text};
inline constexpr Parameter password{"password", text};
inline constexpr Parameter cache{"cache", text};
inline constexpr Parameter port{"port", number, "the port", 1, highestPort};
inline constexpr Parameter tivo = switchKey("tivo");
inline constexpr Parameter upnp = switchKey("upnp");
inline constexpr Parameter ssdpAddress{"ssdpaddress", text};
inline constexpr Parameter ssdpPort{"ssdpport", number, "the discovery port", 0, highestPort};
inline constexpr Parameter exchangeDeadline{"exchangedeadline", number, "a deadline in seconds", 1, highestDeadline};
inline constexpr Parameter downloadDeadline{"downloaddeadline", number, "a deadline in seconds", 1, highestDeadline};
inline constexpr Parameter api = switchKey("api");
inline constexpr Parameter readonly = switchKey("readonly");
// Any whole number of an int; below zero, the standard time.
inline constexpr Parameter refresh{"refresh", clamped, "the reload time", INT32_MIN, INT32_MAX};
inline constexpr Parameter processor{"processor", number, "the processor use", 0, INT32_MAX};
}  // namespace key

// The keys in the order the writer writes them.
constexpr StoredParameter<FileSettings> settingRows[] = {
    {key::mixSize, &FileSettings::mixSize},
    {key::restriction, &FileSettings::restriction},
    {key::style, &FileSettings::style},
    {key::variety, &FileSettings::variety},
    {key::seed, &FileSettings::seed},
    {key::proxy, &FileSettings::proxy},
    {key::host, &FileSettings::host},
    {key::proxyPort, &FileSettings::proxyPort},
    {key::authentication, &FileSettings::authentication},
    {key::user, &FileSettings::user},
    {key::password, &FileSettings::password},
    {key::cache, &FileSettings::cache},
    {key::port, &FileSettings::port},
    {key::tivo, &FileSettings::tivo},
    {key::upnp, &FileSettings::upnp},
    {key::ssdpAddress, &FileSettings::ssdpAddress},
    {key::ssdpPort, &FileSettings::ssdpPort},
    {key::exchangeDeadline, &FileSettings::exchangeDeadline},
    {key::downloadDeadline, &FileSettings::downloadDeadline},
    {key::api, &FileSettings::api},
    {key::readonly, &FileSettings::readonly},
    {key::refresh, &FileSettings::refresh},
    {key::processor, &FileSettings::processor},
};

void take(std::atomic<int>& field, const std::optional<int>& read) {
    if (read) field = *read;
}

void take(std::atomic<bool>& field, const std::optional<int>& read) {
    if (read) field = *read != 0;
}

void take(std::atomic<int>& size, std::atomic<int>& type, const std::optional<MeasuredSize>& read) {
    if (!read) return;
    size = static_cast<int>(read->number);
    type = unitOfWord(read->unit);
}

// What the file set, into the client and the settings of the process.
void takeSettings(HeadlessClient& client, const FileSettings& read) {
    take(client.mixSize, client.mixType, read.mixSize);
    take(client.rejectSize, client.rejectType, read.restriction);
    take(client.style, read.style);
    take(client.variety, read.variety);
    take(client.seed, read.seed);
    take(client.proxy, read.proxy);
    if (read.host) client.setHost(textOf(*read.host));
    take(client.proxyPort, read.proxyPort);
    take(client.authentication, read.authentication);
    if (read.user) client.setUser(textOf(*read.user));
    if (read.password) client.setPassword(textOf(rot13(*read.password)));
    if (read.cache) client.setCacheFile(textOf(*read.cache));
    take(client.port, read.port);
    take(client.tivo, read.tivo);
    take(client.upnp, read.upnp);
    if (read.ssdpAddress) ssdpInterface.set(utf8Of(textOf(*read.ssdpAddress)));
    if (read.ssdpPort) ssdpPort = *read.ssdpPort;
    if (read.exchangeDeadline) exchangeDeadlineMillis = *read.exchangeDeadline * 1000;
    if (read.downloadDeadline) downloadDeadlineMillis = *read.downloadDeadline * 1000;
    take(client.api, read.api);
    take(client.readonly, read.readonly);
    if (read.refresh) client.refresh = *read.refresh < 0 ? defaultRefresh : *read.refresh;
    take(client.processor, read.processor);
}

// Every key a value of which can be refused has the meaning its message names.
static_assert(std::ranges::all_of(settingRows, [](const StoredParameter<FileSettings>& row) {
    const Parameter& key = row.parameter();
    return key.kind == ValueKind::text || key.kind == ValueKind::switched || key.meaning != nullptr;
}));

bool isSectionHeader(const std::string& line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// Letters apart: insertions, removals, changes and swaps of two neighbours
// ("prot" is one from "port"); stops counting beyond `most`.
size_t lettersApart(const std::wstring& a, const std::wstring& b, size_t most) {
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) return most + 1;
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known key a word not known resembles (a letter or two away, any
// case), or null.
const char* resembledKey(const std::string& word) {
    std::wstring text = expand(lowered(word).c_str());
    const char* closest = nullptr;
    size_t nearest = 3;
    for (const StoredParameter<FileSettings>& row : settingRows) {
        const std::wstring name = expand(row.parameter().name);
        const size_t most = name.size() <= shortKeyLength ? 1 : 2;
        const size_t apart = lettersApart(text, name, most);
        if (apart <= most && apart < nearest) {
            nearest = apart;
            closest = row.parameter().name;
        }
    }
    return closest;
}

// Characters that look like a blank or like nothing at all.
bool isInvisible(wchar_t c) {
    return c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF;
}

// A key as a message shows it: invisible characters spelled as code points.
std::string shownKey(const std::string& key) {
    const std::wstring wide = expand(key.c_str());
    bool plain = true;
    for (wchar_t c : wide) plain = plain && !isInvisible(c);
    if (plain) return shown(key);
    std::string result;
    for (wchar_t c : wide) {
        if (isInvisible(c)) {
            char code[16];
            std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
            result += code;
        } else {
            result += toUTF8(std::wstring(1, c).c_str());
        }
    }
    return shown(result);
}

// A line an INI file comments out, "# port=1" or "; port=1", is no setting
// the user meant to make.
bool isComment(const std::string& text) {
    return !text.empty() && (text[0] == '#' || text[0] == ';');
}

// The letters a line begins with: the key it reads like.
std::string leadingWord(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])) != 0) ++end;
    return text.substr(0, end);
}

// A line of the file as the reader takes it.
struct SettingLine {
    enum class Form {
        passedOver,  // blank, a comment or a section's header
        noSetting,   // no "=" in it
        setting,
    };
    Form form = Form::passedOver;
    std::string key;  // blanks around it trimmed, as written
    std::string value;
    const Parameter* known = nullptr;  // the row the key names, if any
};

// The one place a line of the file is cut into its key and value; the rows
// read the value.
SettingLine splitSetting(std::string_view line) {
    SettingLine setting;
    const std::string text = trimmed(line);
    // A comment, such as the keys a first start writes out at their defaults.
    if (isComment(text)) return setting;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        if (!text.empty() && !isSectionHeader(text)) setting.form = SettingLine::Form::noSetting;
        return setting;
    }
    setting.form = SettingLine::Form::setting;
    setting.key = trimmed(line.substr(0, equals));
    setting.value = trimmed(line.substr(equals + 1));
    if (const StoredParameter<FileSettings>* row = findStoredParameter<FileSettings>(settingRows, setting.key))
        setting.known = &row->parameter();
    return setting;
}

// A value is taken whole or not at all: a NUL would cut it short.
std::string settingScreen(const Parameter&, const std::string& value) {
    return faultOfArgument(value) == ArgumentFault::nul ? "it holds a NUL byte" : "";
}

}  // namespace

const std::vector<Parameter>& settingKeys() {
    static const std::vector<Parameter> keys = [] {
        std::vector<Parameter> list;
        for (const StoredParameter<FileSettings>& row : settingRows) list.push_back(row.parameter());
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
    const SettingsFileText file = readSettingsFile(path);
    {
        std::lock_guard<std::mutex> hold(textLock);
        bytesRead = file.bytes;
        fileRead = file.exists;
    }
    if (!file.exists) return;
    const std::string shownPath = toUTF8(path.c_str());
    // Never taken as "no settings": the program would serve, or stop, on defaults.
    if (!file.problem.empty()) {
        unusableSettings.push_back("the settings file " + shownPath + " cannot be read: " + file.problem);
        return;
    }
    const std::string where = " in " + shownPath;

    FileSettings read;
    std::map<std::string, size_t> firstLineOf;
    std::set<std::string> unknownTold;
    std::set<std::string> repeatTold;
    LineReader lines(file.text, LineReader::Ends::each);
    for (std::string line; lines.next(line);) {
        const size_t number = lines.number();
        const std::string lineName = "line " + std::to_string(number) + where;
        const SettingLine setting = splitSetting(line);
        if (setting.form == SettingLine::Form::passedOver) continue;
        if (setting.form == SettingLine::Form::noSetting) {
            // A setting the user meant to make is not passed over: the
            // program would run on what it was told not to.
            if (const char* like = resembledKey(leadingWord(trimmed(line))))
                unusableSettings.push_back(
                    lineName + " is no key=value setting, though it reads like the key " + like + ": " + shown(line) +
                    (line.find(fullwidthEquals) != std::string::npos ? " (a fullwidth U+FF1D stands where = belongs)"
                                                                     : ""));
            else
                settingNotices.push_back(lineName + " is no key=value setting and was passed over: " + shown(line));
            continue;
        }
        const std::string& key = setting.key;
        if (setting.known == nullptr) {
            if (faultOfArgument(key) == ArgumentFault::nul)
                unusableSettings.push_back(lineName + " has a key holding a NUL byte: " + shown(key));
            else if (const char* like = isComment(key) ? nullptr : resembledKey(key))
                unusableSettings.push_back(lineName + " has the key " + shownKey(key) +
                                           ", which the program does not know; it resembles the key " + like);
            else if (unknownTold.insert(lowered(key)).second)
                settingNotices.push_back(lineName + " has a key the program does not know, passed over: " +
                                         shownKey(key));
            continue;
        }
        const std::string name = setting.known->name;
        if (auto [first, isNew] = firstLineOf.emplace(name, number); !isNew && repeatTold.insert(name).second)
            settingNotices.push_back("the key " + name + where + " is set more than once (lines " +
                                     std::to_string(first->second) + " and " + std::to_string(number) +
                                     "): the last one counts");
        const std::pair<std::string, std::string> argument{key, setting.value};
        const UnreadArgument unread = storeArguments<FileSettings>(
            settingRows, std::span(&argument, 1), read, RepeatedArguments::everyOne, &settingScreen);
        if (unread)
            unusableSettings.push_back("the setting " + key + "=" + shown(setting.value) + where +
                                       " cannot be used: " + (unread.screened ? unread.problem : mustBe(*unread.parameter)));
    }
    takeSettings(*this, read);
}

bool HeadlessClient::saveSettings(std::string* error) {
    std::vector<std::string> every;
    for (const StoredParameter<FileSettings>& row : settingRows) every.push_back(row.parameter().name);
    return saveSettings(every, error, nullptr);
}

bool HeadlessClient::saveSettings(const std::vector<std::string>& keys, std::string* error, bool* changedOnDisk) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return false;
    };

    // A line break would start a key of its own in the file.
    for (const std::wstring& text : {getHost(), getUser(), getPassword(), getSavedCacheFile()})
        if (holdsLineBreak(text)) return fail("a setting holds a line break");

    // The file as it is now, with whatever the user wrote since.
    const std::wstring path = getSettingsFile();
    const SettingsFileText file = readSettingsFile(path);
    if (!file.problem.empty()) return fail("the settings file cannot be read: " + file.problem);
    {
        std::lock_guard<std::mutex> hold(textLock);
        if (changedOnDisk != nullptr) *changedOnDisk = file.exists != fileRead || file.bytes != bytesRead;
    }

    // What the writer writes for each key, and the section it belongs in.
    struct Written {
        std::string section;
        std::string key;
        std::string line;
    };
    std::vector<Written> written;
    {
        std::string section;
        for (const SettingsLine& line : settingsLines(settingsText())) {
            if (isSectionHeader(line.text)) {
                section = line.text;
                continue;
            }
            const std::string key = splitSetting(line.text).key;
            for (const std::string& wanted : keys)
                if (wanted == key) written.push_back({section, key, line.text});
        }
    }

    // Each key's line that counts (its last), and the last line of each section.
    std::vector<SettingsLine> lines = settingsLines(file.text);
    std::string lineEnd = "\n";
    for (const SettingsLine& line : lines)
        if (!line.end.empty()) {
            lineEnd = line.end;
            break;
        }
    std::map<std::string, size_t> lineOfKey;
    std::map<std::string, size_t> sectionEnd;
    std::string section;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = trimmed(lines[i].text);
        if (isSectionHeader(text)) {
            section = lowered(text);
            sectionEnd[section] = i;
            continue;
        }
        if (!text.empty() && !section.empty()) sectionEnd[section] = i;
        if (const SettingLine setting = splitSetting(text); setting.known != nullptr)
            lineOfKey[setting.known->name] = i;
    }
    std::map<std::string, std::vector<std::string>> added;  // by section, in the writer's order
    std::vector<std::string> addedSections;
    for (const Written& setting : written) {
        if (auto found = lineOfKey.find(setting.key); found != lineOfKey.end()) {
            lines[found->second].text = setting.line;
            continue;
        }
        if (added[setting.section].empty()) addedSections.push_back(setting.section);
        added[setting.section].push_back(setting.line);
    }

    std::string text;
    auto addLine = [&](const std::string& line) {
        if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += lineEnd;
        text += line + lineEnd;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i].text + lines[i].end;
        for (auto& [name, newLines] : added) {
            auto end = sectionEnd.find(lowered(name));
            if (end == sectionEnd.end() || end->second != i) continue;
            for (const std::string& line : newLines) addLine(line);
            newLines.clear();
        }
    }
    for (const std::string& name : addedSections) {
        if (added[name].empty()) continue;
        addLine(name);
        for (const std::string& line : added[name]) addLine(line);
    }

    const std::string body = encodeSettingsText(text, file.exists ? file.encoding : SettingsEncoding::utf8);
    if (body == file.bytes && file.exists) return true;
    // Written beside the file and renamed over it, so a failed save leaves
    // the old settings whole; a new file is for the owner only, one that is
    // there keeps its own mode.
    if (std::string why; !replaceFileContents(path, 0600, body.data(), body.size(), &why))
        return fail("cannot write the settings file: " + why);
    std::lock_guard<std::mutex> hold(textLock);
    bytesRead = body;
    fileRead = true;
    return true;
}

std::string HeadlessClient::settingsText(bool everyKey) {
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
    if (const std::string address = ssdpInterface.get(); everyKey || !address.empty())
        body += "ssdpaddress=" + address + "\n";
    if (everyKey || ssdpPort != 1900) body += "ssdpport=" + number(ssdpPort) + "\n";
    if (everyKey || exchangeDeadlineMillis != defaultExchangeDeadlineMillis)
        body += "exchangedeadline=" + number(exchangeDeadlineMillis / 1000) + "\n";
    if (everyKey || downloadDeadlineMillis != defaultDownloadDeadlineMillis)
        body += "downloaddeadline=" + number(downloadDeadlineMillis / 1000) + "\n";
    body += "api=" + flag(api) + "\n";
    body += "readonly=" + flag(readonly) + "\n";
    body += "refresh=" + number(refresh) + "\n";
    return body;
}
