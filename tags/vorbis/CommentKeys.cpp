#include "tags/vorbis/CommentKeys.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

template <typename Char>
bool startsWithKey(std::basic_string_view<Char> comment, std::string_view key) {
    if (comment.size() <= key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        auto c = static_cast<unsigned long>(comment[i]);
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != static_cast<unsigned char>(key[i])) return false;
    }
    return comment[key.size()] == Char('=');
}

}  // namespace

bool hasKey(std::string_view comment, std::string_view key) {
    return startsWithKey(comment, key);
}

bool hasKey(std::wstring_view comment, std::string_view key) {
    return startsWithKey(comment, key);
}

double parseGain(const std::string& value) {
    // A host (such as the Java runtime) may have set a locale whose decimal
    // mark is not the point the tag uses.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return strtod(value.c_str(), nullptr);
    return strtod_l(value.c_str(), nullptr, cLocale);
}
