#include "foundation/DisguisedUTF8.h"

namespace {

bool isContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool holdsDisguisedUTF8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); ++at) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0xC0 || at + 1 >= bytes.size()) continue;
        const auto next = static_cast<unsigned char>(bytes[at + 1]);
        if (!isContinuationByte(next)) continue;
        // C0 and C1 lead only overlong two-byte forms of ASCII.
        if (lead == 0xC0 || lead == 0xC1) return true;
        // A three- or four-byte form whose value a shorter one holds.
        if (lead == 0xE0 && next < 0xA0) return true;
        if (lead == 0xF0 && next < 0x90) return true;
        // U+D800 to U+DFFF.
        if (lead == 0xED && next >= 0xA0) return true;
    }
    return false;
}
