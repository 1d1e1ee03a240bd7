// Songs filed under whole-number keys, several songs to a key: one flat
// table with open addressing, grown by doubling, so that filing a song
// allocates nothing most times. The duplicate rule files every song of a
// mix under about ten keys; a node per key made a long mix spend most of
// its time allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quillwater {

class Song;

class KeyedSongs {
public:
    // Empties the table, keeping its room.
    void clear();
    void add(uint64_t key, const Song* song);
    // Calls found(song) for the songs filed under the key, in no particular
    // order, until one answers true; true when one did.
    template <typename Found>
    bool any(uint64_t key, const Found& found) const {
        if (slots.empty()) return false;
        for (size_t slot = slotOf(key);; slot = (slot + 1) & mask()) {
            const Slot& at = slots[slot];
            if (at.song == nullptr) return false;
            if (at.key == key && found(at.song)) return true;
        }
    }

private:
    struct Slot {
        uint64_t key;
        const Song* song;  // null: empty
    };
    size_t mask() const { return slots.size() - 1; }
    size_t slotOf(uint64_t key) const;
    void grow();

    std::vector<Slot> slots;
    size_t used = 0;
    int shift = 64;
};

}  // namespace Quillwater
