#include "mix/KeyedSongs.h"

#include <algorithm>

namespace Quillwater {

namespace {

// Tables start at this many slots and are at most half full.
constexpr size_t firstSlots = 64;

}  // namespace

void KeyedSongs::clear() {
    std::fill(slots.begin(), slots.end(), Slot{0, nullptr});
    used = 0;
}

size_t KeyedSongs::slotOf(uint64_t key) const {
    // Keys are packed small numbers: spread over every bit first.
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift);
}

void KeyedSongs::grow() {
    std::vector<Slot> old = std::move(slots);
    const size_t size = old.empty() ? firstSlots : 2 * old.size();
    slots.assign(size, Slot{0, nullptr});
    shift = 64 - __builtin_ctzll(size);
    used = 0;
    for (const Slot& slot : old)
        if (slot.song != nullptr) add(slot.key, slot.song);
}

void KeyedSongs::add(uint64_t key, const Song* song) {
    if (song == nullptr) return;
    if (2 * (used + 1) > slots.size()) grow();
    size_t slot = slotOf(key);
    while (slots[slot].song != nullptr) slot = (slot + 1) & mask();
    slots[slot] = Slot{key, song};
    ++used;
}

}  // namespace Quillwater
