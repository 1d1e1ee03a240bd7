// A file format of a test: it claims names ending in its extension and has
// no tag reader, as a format of an embedding program may lack one.
#pragma once

#include <cwchar>
#include <cwctype>
#include <string>

#include "library/scan/FileFormat.h"
#include "library/scan/TagDecoder.h"

namespace qwtest {

// A format that claims names ending in its extension (ignoring case) and
// longer than the extension alone.
class SuffixFormat : public Quillwater::FileFormat {
public:
    SuffixFormat(const wchar_t* description, const wchar_t* extension)
        : description(description), extensions{extension, nullptr} {}

    const wchar_t* getDescription() override { return description; }
    const wchar_t* const* getExtensions() override { return extensions; }
    bool matches(const wchar_t* name, int length) override {
        int suffix = static_cast<int>(wcslen(extensions[0]));
        if (length <= suffix) return false;
        for (int i = 0; i < suffix; ++i)
            if (towlower(name[length - suffix + i]) != towlower(extensions[0][i])) return false;
        ++claims;
        return true;
    }
    Quillwater::TagDecoder* getDecoder(std::wstring, bool) override { return nullptr; }
    bool tagWriterCanCreateNewFile(const wchar_t*) override { return true; }
    void freeDecoder(Quillwater::TagDecoder* decoder) override { delete decoder; }
    bool load(Quillwater::SongObj*, const wchar_t*, int) override { return false; }

    const wchar_t* description;
    const wchar_t* extensions[2];
    int claims = 0;
};

}  // namespace qwtest
