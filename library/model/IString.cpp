#include "library/model/IString.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/ClientBridge.h"
#include "library/model/DateText.h"

namespace Quillwater {

namespace {

// Guards the registry and every string's text: the numbered strings are
// static objects that any thread may read.
std::mutex& textMutex() {
    static std::mutex mutex;
    return mutex;
}

// Every live string with an id of 1 or more.
std::vector<IString*>& iStrings() {
    // Never freed: strings die on any thread, also while the process ends.
    static auto& strings = *new std::vector<IString*>;
    return strings;
}

void enter(IString* string) {
    if (string->id < 1) return;
    std::lock_guard<std::mutex> guard(textMutex());
    iStrings().push_back(string);
}

const wchar_t emptyText[] = L"";

}  // namespace

IString::IString() : id(0) {}

IString::IString(int id) : id(id) {
    enter(this);
}

IString::IString(IString& other) : id(other.id) {
    log(L"Unexpected call to IString copy constructor.");
    {
        std::lock_guard<std::mutex> guard(textMutex());
        if (other.text != nullptr) text.reset(copyString(other.text.get()));
    }
    enter(this);
}

IString::~IString() {
    std::lock_guard<std::mutex> guard(textMutex());
    auto& strings = iStrings();
    strings.erase(std::remove(strings.begin(), strings.end(), this), strings.end());
    text.reset();
}

const wchar_t* IString::c_str(void* ctx) {
    {
        std::lock_guard<std::mutex> guard(textMutex());
        if (text != nullptr) return text.get();
    }
    if (id == 0) return emptyText;
    // Asked without the lock: the front end's string table may take a while.
    std::unique_ptr<wchar_t[]> loaded(loadString(id, ctx));
    if (loaded == nullptr) return emptyText;  // not kept: a later call with a client may find it
    std::lock_guard<std::mutex> guard(textMutex());
    if (text == nullptr) text = std::move(loaded);
    return text.get();
}

std::wstring IString::str(void* ctx) {
    c_str(ctx);
    std::lock_guard<std::mutex> guard(textMutex());
    return text == nullptr ? std::wstring() : std::wstring(text.get());
}

int IString::len() {
    return static_cast<int>(wcslen(c_str(nullptr)));
}

void IString::reset() {
    if (id == 0) return;
    std::lock_guard<std::mutex> guard(textMutex());
    text.reset();
}

void resetLanguage() {
    std::lock_guard<std::mutex> guard(textMutex());
    for (IString* string : iStrings()) string->text.reset();
}

void loadEveryText(void* ctx) {
    std::vector<std::pair<IString*, int>> missing;
    {
        std::lock_guard<std::mutex> guard(textMutex());
        for (IString* string : iStrings())
            if (string->text == nullptr) missing.emplace_back(string, string->id);
    }
    for (auto [string, id] : missing) {
        // Asked without the mutex; a string freed meanwhile left the registry.
        std::unique_ptr<wchar_t[]> loaded(loadString(id, ctx));
        if (loaded == nullptr) continue;
        std::lock_guard<std::mutex> guard(textMutex());
        const auto& strings = iStrings();
        if (std::find(strings.begin(), strings.end(), string) != strings.end() && string->id == id &&
            string->text == nullptr)
            string->text = std::move(loaded);
    }
}

std::wstring fillPlaceholders(const std::wstring& pattern, const std::wstring* arguments, size_t argumentCount) {
    size_t argumentLength = 0;
    for (size_t k = 0; k < argumentCount; ++k) argumentLength += arguments[k].size();
    std::wstring result;
    result.reserve(pattern.size() + argumentLength);
    size_t used = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        wchar_t ch = pattern[i];
        if (ch != L'%' || i + 1 >= pattern.size()) {
            result += ch;
            continue;
        }
        wchar_t next = pattern[i + 1];
        if (next == L'%') {
            result += L'%';
            ++i;
        } else if (used < argumentCount && next == L'l' && i + 2 < pattern.size() && pattern[i + 2] == L's') {
            result += arguments[used++];
            i += 2;
        } else if (used < argumentCount && (next == L's' || next == L'S')) {
            result += arguments[used++];
            ++i;
        } else {
            result += ch;
        }
    }
    return result;
}

std::wstring expandPattern(IString& format, const wchar_t* text, void* ctx) {
    // The format comes from the front end's string table, so it is never
    // handed to printf.
    const std::wstring argument = text == nullptr ? L"" : text;
    return fillPlaceholders(format.str(ctx), &argument, 1);
}

std::wstring expandDate(IString& format, int64_t time, void* ctx) {
    return expandPattern(format, getDateString(time, true).c_str(), ctx);
}

}  // namespace Quillwater
