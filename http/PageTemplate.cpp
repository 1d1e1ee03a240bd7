/*
 * Cuts a page at its slot markers in one pass, so filling a slot overwrites one piece and joining
 * needs no further search.
 */
#include "http/PageTemplate.h"

#include <string_view>

#include "foundation/TagScanner.h"

namespace {

constexpr std::string_view slotStart = "<?";
constexpr std::string_view slotEnd = "?>";

}  // namespace

bool QWSSI::load(std::wstring path) {
    pieces.clear();
    slots.clear();
    std::string text;
    if (!getFileContents(path, text)) return false;

    size_t position = 0;
    for (;;) {
        size_t start = text.find(slotStart, position);
        if (start == std::string::npos) break;
        // Searched from past the opening mark, so that its question mark cannot also count as the
        // start of the closing one.
        size_t end = text.find(slotEnd, start + slotStart.size());
        if (end == std::string::npos) {
            // An unfinished marker stays literal text.
            pieces.push_back(text.substr(position));
            return true;
        }
        pieces.push_back(text.substr(position, start - position));
        std::string name = text.substr(start + slotStart.size(), end - start - slotStart.size());
        // The size before the push is the slot's own index: literal a, slot b, literal c map b to
        // 1.
        slots[name] = static_cast<int>(pieces.size());
        pieces.push_back(name);
        position = end + slotEnd.size();
    }
    pieces.push_back(text.substr(position));
    return true;
}

bool QWSSI::replace(std::string name, std::string text) {
    auto found = slots.find(name);
    if (found == slots.end()) return false;
    // The slot keeps its index, so a later call overwrites this text; markers inside the text are
    // not cut into slots.
    pieces[static_cast<size_t>(found->second)] = std::move(text);
    return true;
}

std::string QWSSI::getText() {
    std::string page;
    for (const std::string& piece : pieces) page += piece;
    return page;
}
