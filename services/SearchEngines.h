// Web search engines installed from Mycroft search plug-ins: for a query
// text an engine answers the URL to open.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

#include "foundation/DataStream.h"

namespace Quillwater {

class QW_EXPORT SearchEngine {
public:
    SearchEngine() = default;
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // Version 2; versions 1 and 2 read, another throws
    // "Unsupported version (SearchEngine)". An empty string read leaves the field.
    void writeExternal(DataOutput& out) const;
    void readExternal(DataInput& in);

    // action "?" queryParameter "=" the encoded query, then the fixed parameters.
    std::wstring getURL(const std::wstring& query) const;

    std::wstring name;
    std::wstring description;
    std::wstring action;          // http or https
    std::wstring queryParameter;
    std::wstring fixedParameters;  // encoded, each "&name=value"
    std::vector<unsigned char> icon;
};

// Installed engines, sorted by name ignoring punctuation and case.
extern QW_EXPORT std::vector<std::unique_ptr<SearchEngine>>& searchEngines;

// Builds an engine from plug-in text; false without a name, an http or https
// action, or a query parameter. A duplicate is not added and answers true.
QW_EXPORT bool addMycroftSearchEngine(const std::string& text, const unsigned char* iconBytes, int iconLength);
// Installs the engine unless it is a duplicate (then it is dropped).
QW_EXPORT void addSearchEngine(std::unique_ptr<SearchEngine> engine);
// outError: 0 success, 1 plug-in file unreadable, 2 plug-in not valid.
QW_EXPORT bool addSearchEngine(const std::wstring& pluginPath, const std::wstring& iconPath, int& outError);
// Same name or same action as an installed engine, ignoring case.
QW_EXPORT bool isDuplicate(const SearchEngine& engine);

}  // namespace Quillwater
