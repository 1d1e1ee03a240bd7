// Numbered texts of the user interface, whose wording comes from the front
// end's string table, and the helpers that fill them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Quillwater {

void resetLanguage();

class IString {
public:
    // Id 0: no numbered text.
    IString();
    // Ids of 1 or more join the registry that resetLanguage walks.
    explicit IString(int id);
    // Not expected; logs "Unexpected call to IString copy constructor."
    IString(IString& other);
    IString& operator=(const IString&) = delete;
    ~IString();

    // The loaded text; else the front end's text for the id (kept for later
    // calls); else an owned empty text. Valid until the next reset.
    const wchar_t* c_str(void* ctx);
    // A copy of the text as c_str gives it, safe against a concurrent reset.
    std::wstring str(void* ctx);
    int len();
    // Frees a loaded numbered text so that the next c_str loads it again.
    void reset();

    const int id;

private:
    friend void resetLanguage();
    friend void loadEveryText(void* ctx);
    std::unique_ptr<wchar_t[]> text;  // null until loaded
};

// resetLanguage(): reset() on every registered string, after the front end
// switched language.

// Loads every registered numbered text not loaded yet from the front end's
// table (loadString): done at the start with no hold of the engine lock,
// so that a text first needed under the lock is there, as the client is
// not asked then.
void loadEveryText(void* ctx);

// A text from the front end's string table filled in like a printf format,
// which it is never handed to: "%%" gives "%", the first text conversions
// (%ls, %s, %S), one per argument, take the arguments in order, and any
// other conversion is kept literally.
std::wstring fillPlaceholders(const std::wstring& pattern, const std::wstring* arguments, size_t argumentCount);

// The numbered text used as a format with one wide-text argument: the first
// "%ls" (or "%s", "%S") takes `text`, "%%" gives "%", any other conversion
// is kept literally.
std::wstring expandPattern(IString& format, const wchar_t* text, void* ctx = nullptr);
// The same with the long-form date text of `time`.
std::wstring expandDate(IString& format, int64_t time, void* ctx = nullptr);

}  // namespace Quillwater
