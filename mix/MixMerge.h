// Merging the results of a mix made seed by seed. The lists are, as if
// appended, offered in a uniformly random order until the collector
// refuses one. Each seed has a slot for every entry its list may hold at
// most; the slots are drawn one at a time, each undrawn slot equally
// likely, and a slot past the end of its seed's list is passed over. The
// entries thus come in a uniformly random order of them all, while a list
// is only made once one of its slots is drawn: a mix of many seeds makes
// the few lists it offers from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <type_traits>
#include <vector>

namespace Quillwater {

// A number in [0, bound), each equally likely.
using MergeChoice = std::function<uint64_t(uint64_t bound)>;
// Tests fix the merges' random choices; empty: the process-wide rand().
void setMergeChoice(MergeChoice choice);
// Off, every list is made before the first slot is drawn; tests compare.
void setLazyMerge(bool on);
bool lazyMergeEnabled();

// The slots of a merge, drawn without replacement in a uniformly random order.
class SlotDraw {
public:
    explicit SlotDraw(uint64_t slots);

    // Before the first next(): the merge's slots, once known.
    void resize(uint64_t slots) { total = slots; }
    // The next slot not drawn yet; false once all are.
    bool next(uint64_t& slot);
    // Draws slots ahead, in the order next() then gives them, until `count`
    // wait or none is left; they are those waiting.
    const std::deque<uint64_t>& drawAhead(size_t count);
    // Where the sub-mixes' own random streams start, drawn with the slots'
    // choices: sub-mix i draws from stream (base, i).
    uint64_t streamOf(size_t subMix) const;

private:
    bool drawOne(uint64_t& slot);

    MergeChoice choice;
    uint64_t total;
    uint64_t drawn = 0;
    uint64_t base = 0;
    // Positions of the virtual shuffled array that hold another slot than their own.
    std::unordered_map<uint64_t, uint64_t> moved;
    std::deque<uint64_t> ahead;
};

// Offers the entries in the order drawn until the collector refuses one;
// true when it took every entry drawn, false when it refused one. `perSeed`
// slots per seed; the lists' entries are asked through make(seeds) (the
// seeds' lists are wanted next, some may be made already), length(seed)
// and at(seed, i) (null: passed over). Slots are drawn ahead in growing
// windows, `firstWindow` at first, so that the lists of a window are made
// together; a make taking a second argument is also given the window's
// slots. A make that answers false (the mix was cancelled) ends the offers
// there, with false.
template <typename Collector, typename Make, typename Length, typename At>
bool offerDrawnAllTaken(SlotDraw& draw, uint64_t perSeed, size_t firstWindow, Collector& collector,
                        const Make& make, const Length& length, const At& at) {
    if (perSeed == 0) return true;
    std::vector<uint64_t> window;
    std::vector<size_t> seeds;
    size_t ahead = firstWindow < 1 ? 1 : firstWindow;
    uint64_t drawnSoFar = 0;
    for (;;) {
        window.clear();
        uint64_t slot = 0;
        while (window.size() < ahead && draw.next(slot)) window.push_back(slot);
        if (window.empty()) return true;
        seeds.clear();
        for (uint64_t drawnSlot : window) seeds.push_back(static_cast<size_t>(drawnSlot / perSeed));
        if constexpr (std::is_invocable_v<const Make&, const std::vector<size_t>&, const std::vector<uint64_t>&>) {
            if (!make(seeds, window)) return false;
        } else if constexpr (std::is_same_v<decltype(make(seeds)), bool>) {
            if (!make(seeds)) return false;
        } else {
            make(seeds);
        }
        for (uint64_t drawnSlot : window) {
            const auto seed = static_cast<size_t>(drawnSlot / perSeed);
            const auto position = static_cast<size_t>(drawnSlot % perSeed);
            if (position >= length(seed)) continue;
            auto* item = at(seed, position);
            if (item != nullptr && !collector.add(item)) return false;
        }
        drawnSoFar += window.size();
        // Each window half of what was drawn before it: a list made in
        // vain costs no more than half the lists a mix needed.
        ahead = std::max<size_t>(ahead, static_cast<size_t>(drawnSoFar / 2));
    }
}

// Offers the items of one list in a uniformly random order until the
// collector refuses one; true when it took them all, false when it refused one.
template <typename Item, typename Collector>
bool offerShuffledAllTaken(const std::vector<Item*>& items, Collector& collector) {
    SlotDraw draw(items.size());
    return offerDrawnAllTaken(
        draw, 1, items.size(), collector, [](const std::vector<size_t>&) {},
        [&](size_t) -> size_t { return 1; }, [&](size_t i, size_t) { return items[i]; });
}

}  // namespace Quillwater
