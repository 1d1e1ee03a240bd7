// What the song and profile collectors do with an offered item that one of
// their rules rejects.
#pragma once

#include <cstddef>
#include <vector>

namespace Quillwater {

// An item the rules turn away is deferred when the rule allows (at most
// maxDeferred of them, oldest first), and the first deferred item that the
// rules now accept takes the offered one's turn. True with `item` set to what
// is to be collected; false when nothing is this time.
template <typename Item, typename Reject>
bool acceptOrDefer(Item*& item, std::vector<Item*>& deferred, std::size_t maxDeferred, Reject reject) {
    bool defer = true;
    if (!reject(item, defer)) return true;
    Item* replacement = nullptr;
    for (Item* entry : deferred) {
        bool scratch = true;
        if (!reject(entry, scratch)) {
            replacement = entry;
            break;
        }
    }
    if (defer && deferred.size() < maxDeferred) deferred.push_back(item);
    if (replacement == nullptr) return false;
    item = replacement;
    return true;
}

}  // namespace Quillwater
