#include "mix/KeyedSongs.h"

namespace Quillwater {

namespace {

// Tables have this many slots at least and are at most half full.
constexpr size_t leastSlots = 64;

size_t slotsFor(size_t entries) {
    size_t size = leastSlots;
    while (size < 2 * entries) size *= 2;
    return size;
}

}  // namespace

void KeyedSongs::reset(size_t entries) { empty(slotsFor(entries)); }

void KeyedSongs::empty(size_t size) {
    slots.assign(size, Slot{0, 0});
    shift = 64 - __builtin_ctzll(size);
    used = 0;
}

size_t KeyedSongs::slotOf(uint32_t key) const {
    // Keys are packed small numbers: spread over every bit first.
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift);
}

void KeyedSongs::resize(size_t size) {
    std::vector<Slot> old = std::move(slots);
    empty(size);
    for (const Slot& slot : old)
        if (slot.placePlusOne != 0) add(slot.key, slot.placePlusOne - 1);
}

void KeyedSongs::add(uint32_t key, size_t place) {
    if (2 * (used + 1) > slots.size()) resize(slotsFor(used + 1) * 2);
    size_t slot = slotOf(key);
    while (slots[slot].placePlusOne != 0) slot = (slot + 1) & mask();
    slots[slot] = Slot{key, static_cast<uint32_t>(place + 1)};
    ++used;
}

}  // namespace Quillwater
