/*
 * Keeps the process-wide list of web search engines, ordered by name, and turns a query into the
 * URL for one of them. An engine enters the list ready-made or is built from plugin text, which is
 * parsed, checked and compared with the installed ones first. Both ways end by sorting the list
 * again. Engines are also written to and read from a versioned binary record, whose field order
 * the writer and reader must share.
 */
#include "services/SearchEngines.h"

#include <algorithm>
#include <cwchar>

#include "foundation/Encoders.h"
#include "foundation/FileUtil.h"
#include "foundation/TagScanner.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"

namespace Quillwater {

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::vector<std::unique_ptr<SearchEngine>>& searchEngines = *new std::vector<std::unique_ptr<SearchEngine>>;

namespace {

constexpr int recordVersion = 2;

// Null or empty text leaves the field as it was, so a value set before the read survives.
void readInto(DataInput& in, std::wstring& field) {
    std::unique_ptr<wchar_t[]> text(FileUtil::readUTF(in));
    if (text && text[0] != 0) field = text.get();
}

// Runs after each insertion. Being stable, it keeps names that differ only in punctuation in the
// order they had.
void sortEngines() {
    std::stable_sort(searchEngines.begin(), searchEngines.end(), [](const auto& a, const auto& b) {
        return compareToIgnorePunctuation(a->name.c_str(), b->name.c_str()) < 0;
    });
}

// The action is opened by the user's browser: only web addresses.
bool isWebAction(const std::wstring& action) {
    return wcsncasecmp(action.c_str(), L"http://", 7) == 0 || wcsncasecmp(action.c_str(), L"https://", 8) == 0;
}

}  // namespace

void SearchEngine::writeExternal(DataOutput& out) const {
    // The version goes first because the reader chooses the layout by it. A change in the fields
    // or their order needs a new number and a matching branch in readExternal.
    out.writeUnsignedByte(recordVersion);
    FileUtil::writeUTF(out, fixedParameters.c_str());
    FileUtil::writeUTF(out, name.c_str());
    FileUtil::writeUTF(out, description.c_str());
    FileUtil::writeUTF(out, action.c_str());
    FileUtil::writeUTF(out, queryParameter.c_str());
    FileUtil::writeData(out, icon.empty() ? nullptr : icon.data(), static_cast<int>(icon.size()));
}

void SearchEngine::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    if (in.failed) return;
    if (version != 1 && version != 2) throw "Unsupported version (SearchEngine)";
    // Version 1 records have no fixed parameters; reading them there would take the name in their
    // place and shift every later field.
    if (version == 2) readInto(in, fixedParameters);
    readInto(in, name);
    readInto(in, description);
    readInto(in, action);
    readInto(in, queryParameter);
    unsigned char* bytes = nullptr;
    int length = 0;
    FileUtil::readData(in, bytes, length);
    // Takes over the array so that it is freed even if the copy into icon throws.
    std::unique_ptr<unsigned char[]> owned(bytes);
    icon.assign(bytes, bytes + (bytes == nullptr ? 0 : length));
}

// The fixed parameters go last, as each begins with its own "&": parameter "q", query "abc" and
// fixed "&hl=en" give the action followed by "?q=abc&hl=en".
std::wstring SearchEngine::getURL(const std::wstring& query) const {
    return action + L"?" + queryParameter + L"=" + URLEncodeW(query) + fixedParameters;
}

// A match on either name or action is enough, ignoring case.
bool isDuplicate(const SearchEngine& engine) {
    for (const auto& installed : searchEngines)
        if (wcscasecmp(installed->name.c_str(), engine.name.c_str()) == 0 ||
            wcscasecmp(installed->action.c_str(), engine.action.c_str()) == 0)
            return true;
    return false;
}

void addSearchEngine(std::unique_ptr<SearchEngine> engine) {
    if (isDuplicate(*engine)) return;
    searchEngines.push_back(std::move(engine));
    sortEngines();
}

bool addMycroftSearchEngine(const std::string& text, const unsigned char* iconBytes, int iconLength) {
    auto engine = std::make_unique<SearchEngine>();
    int cursor = 0;
    std::string tag;
    std::string attributes;
    while (cursor >= 0 && getExtendedTag(&cursor, text, tag, attributes)) {
        if (tag == "search") {
            std::string action = getAttribute(attributes, "action");
            std::string description = getAttribute(attributes, "description");
            std::string name = getAttribute(attributes, "name");
            if (!action.empty()) engine->action = expand(action.c_str());
            if (!description.empty()) engine->description = expand(description.c_str());
            if (!name.empty()) engine->name = expand(name.c_str());
        } else if (tag == "input") {
            std::string name = getAttribute(attributes, "name");
            std::string value = getAttribute(attributes, "value");
            // An input with a value is sent with every search: "hl" and "en" append "&hl=en". One
            // without a value names the query parameter, and the last such input wins.
            if (!value.empty())
                engine->fixedParameters += expand(("&" + URLEncode(name) + "=" + URLEncode(value)).c_str());
            else
                engine->queryParameter = expand(name.c_str());
        }
        if (cursor >= 0) ++cursor;  // past this tag's "<"
    }
    if (engine->name.empty() || engine->action.empty() || engine->queryParameter.empty()) return false;
    if (!isWebAction(engine->action)) return false;
    // An engine already installed counts as success, and the installed one is left unchanged.
    if (isDuplicate(*engine)) return true;
    if (iconBytes != nullptr && iconLength > 0) engine->icon.assign(iconBytes, iconBytes + iconLength);
    searchEngines.push_back(std::move(engine));
    sortEngines();
    return true;
}

// outError is 1 when the plugin file can't be read, 2 when its text is rejected, and 0 on success.
// The icon is optional: its read result isn't checked, and a null or empty one doesn't stop the
// installation.
bool addSearchEngine(const std::wstring& pluginPath, const std::wstring& iconPath, int& outError) {
    std::string text;
    if (!getFileContents(pluginPath, text)) {
        outError = 1;
        return false;
    }
    unsigned char* icon = nullptr;
    int iconLength = 0;
    if (!iconPath.empty()) getBinaryFileContents(iconPath, icon, iconLength);
    std::unique_ptr<unsigned char[]> owned(icon);
    bool ok = addMycroftSearchEngine(text, icon, iconLength);
    outError = ok ? 0 : 2;
    return ok;
}

}  // namespace Quillwater
