// What the song and profile collectors do with an offered item that one of
// their rules rejects.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Quillwater {

// An item the rules turn away is deferred when the rule allows (at most
// maxDeferred of them, oldest first), and the first deferred item that the
// rules now accept takes the offered one's turn. True with `item` set to what
// is to be collected; false when nothing is this time.
//
// The first `knownRefused` deferred items are known to be turned away still
// and are not asked again; on return it counts the deferred items at the
// front that the rules turned away.
template <typename Item, typename Reject>
bool acceptOrDefer(Item*& item, std::vector<Item*>& deferred, std::size_t maxDeferred, Reject reject,
                   std::size_t& knownRefused) {
    bool defer = true;
    if (!reject(item, defer)) return true;
    Item* replacement = nullptr;
    std::size_t next = std::min(knownRefused, deferred.size());
    for (; next < deferred.size(); ++next) {
        bool scratch = true;
        if (!reject(deferred[next], scratch)) {
            replacement = deferred[next];
            break;
        }
    }
    knownRefused = next;
    if (defer && deferred.size() < maxDeferred) deferred.push_back(item);
    if (replacement == nullptr) return false;
    item = replacement;
    return true;
}

template <typename Item, typename Reject>
bool acceptOrDefer(Item*& item, std::vector<Item*>& deferred, std::size_t maxDeferred, Reject reject) {
    std::size_t knownRefused = 0;
    return acceptOrDefer(item, deferred, maxDeferred, reject, knownRefused);
}

}  // namespace Quillwater
