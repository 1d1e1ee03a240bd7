// Merging the results of a mix made seed by seed.
#pragma once

#include <cstdlib>
#include <utility>
#include <vector>

namespace Quillwater {

// Shuffles with the process-wide rand(): each position from the second on
// swaps with one at or before it.
template <typename Item>
void shuffleMerged(std::vector<Item*>& merged) {
    for (size_t i = 1; i < merged.size(); ++i) {
        size_t j = static_cast<size_t>(std::rand()) % (i + 1);
        std::swap(merged[i], merged[j]);
    }
}

// Offers each item in order until the collector refuses one; false when it did.
template <typename Item, typename Collector>
bool offerInOrder(const std::vector<Item*>& items, Collector& collector) {
    for (Item* item : items)
        if (!collector.add(item)) return false;
    return true;
}

}  // namespace Quillwater
