#include "mix/MixMerge.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace Quillwater {

namespace {

std::atomic<bool> lazyMerge{true};
std::mutex choiceLock;
// Never freed: a mix may merge while the process ends.
MergeChoice& fixedChoice = *new MergeChoice;

// Uniform in [0, bound) from rand()'s 31 bits twice, without the bias of a
// plain remainder.
uint64_t randomBelow(uint64_t bound) {
    constexpr uint64_t span = uint64_t{1} << 62;
    const uint64_t limit = span - span % bound;
    for (;;) {
        const uint64_t drawn = (static_cast<uint64_t>(std::rand()) << 31) ^ static_cast<uint64_t>(std::rand());
        if (drawn < limit) return drawn % bound;
    }
}

MergeChoice currentChoice() {
    std::lock_guard<std::mutex> hold(choiceLock);
    if (fixedChoice) return fixedChoice;
    return randomBelow;
}

}  // namespace

void setMergeChoice(MergeChoice choice) {
    std::lock_guard<std::mutex> hold(choiceLock);
    fixedChoice = std::move(choice);
}

void setLazyMerge(bool on) {
    lazyMerge.store(on);
}

bool lazyMergeEnabled() {
    return lazyMerge.load();
}

SlotDraw::SlotDraw(uint64_t slots) : choice(currentChoice()), total(slots) {
    base = choice(uint64_t{1} << 62);
}

bool SlotDraw::next(uint64_t& slot) {
    if (ahead.empty()) return drawOne(slot);
    slot = ahead.front();
    ahead.pop_front();
    return true;
}

const std::deque<uint64_t>& SlotDraw::drawAhead(size_t count) {
    uint64_t slot = 0;
    while (ahead.size() < count && drawOne(slot)) ahead.push_back(slot);
    return ahead;
}

bool SlotDraw::drawOne(uint64_t& slot) {
    if (drawn >= total) return false;
    // Fisher and Yates over a virtual array that holds slot i at i until
    // moved: only the positions moved are stored.
    const uint64_t pick = drawn + choice(total - drawn);
    auto at = [this](uint64_t position) {
        auto found = moved.find(position);
        return found == moved.end() ? position : found->second;
    };
    slot = at(pick);
    if (pick != drawn) moved[pick] = at(drawn);
    moved.erase(drawn);
    ++drawn;
    return true;
}

uint64_t SlotDraw::streamOf(size_t subMix) const {
    // Mixed, so that no two sub-mixes' streams run along each other.
    uint64_t z = base + (static_cast<uint64_t>(subMix) + 1) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace Quillwater
