#include "bridge/ClientExclusions.h"

#include <mutex>
#include <utility>
#include <vector>

#include "library/filters/SongFilter.h"

using namespace Quillwater;

namespace bridge {

namespace {

struct ExclusionSlot {
    std::shared_ptr<SongFilter> current;
    // Handed out as a plain pointer: kept when replaced.
    bool lasting = false;
};

struct Exclusions {
    std::mutex lock;
    ExclusionSlot slots[3];
    // Filters replaced after a plain pointer to them was handed out.
    std::vector<std::shared_ptr<SongFilter>> kept;
};

Exclusions& exclusions() {
    // Never freed: a native may still run on another thread as the process ends.
    static auto* all = new Exclusions();
    return *all;
}

}  // namespace

std::shared_ptr<SongFilter> exclusionFilter(Exclusion kind) {
    Exclusions& all = exclusions();
    std::lock_guard<std::mutex> hold(all.lock);
    return all.slots[static_cast<int>(kind)].current;
}

SongFilter* lastingExclusionFilter(Exclusion kind) {
    Exclusions& all = exclusions();
    std::lock_guard<std::mutex> hold(all.lock);
    ExclusionSlot& slot = all.slots[static_cast<int>(kind)];
    slot.lasting = slot.current != nullptr;
    return slot.current.get();
}

void setExclusionFilter(Exclusion kind, std::unique_ptr<SongFilter> filter) {
    std::shared_ptr<SongFilter> old(std::move(filter));
    Exclusions& all = exclusions();
    {
        std::lock_guard<std::mutex> hold(all.lock);
        ExclusionSlot& slot = all.slots[static_cast<int>(kind)];
        if (slot.lasting) all.kept.push_back(slot.current);
        slot.lasting = false;
        slot.current.swap(old);
    }
    // The old filter is freed here, or by its last reader.
}

}  // namespace bridge
