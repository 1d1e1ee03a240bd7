// Songs of a list filed under keys, by their places in the list, several
// to a key: one flat table with open addressing, sized for the list's room
// at first and doubled past it, so that filing a song allocates nothing.
// The duplicate rule files every song of a mix under about ten keys; a
// node per key made a long mix spend most of its time allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quillwater {

class KeyedSongs {
public:
    // Empties the table, with room for `entries` without growing.
    void reset(size_t entries);
    void add(uint32_t key, size_t place);
    // Calls found(place) for the places filed under the key, in no
    // particular order, until one answers true; true when one did.
    template <typename Found>
    bool any(uint32_t key, const Found& found) const {
        if (slots.empty()) return false;
        for (size_t slot = slotOf(key);; slot = (slot + 1) & mask()) {
            const Slot& at = slots[slot];
            if (at.placePlusOne == 0) return false;
            if (at.key == key && found(static_cast<size_t>(at.placePlusOne - 1))) return true;
        }
    }

private:
    struct Slot {
        uint32_t key;
        uint32_t placePlusOne;  // 0: empty
    };
    size_t mask() const { return slots.size() - 1; }
    size_t slotOf(uint32_t key) const;
    // Empties the table, with this many slots.
    void empty(size_t size);
    void resize(size_t size);

    std::vector<Slot> slots;
    size_t used = 0;
    int shift = 64;
};

}  // namespace Quillwater
