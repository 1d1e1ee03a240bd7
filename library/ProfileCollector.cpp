/*
 * Collects providers up to a capacity, letting rejectors turn some away and keeping those for
 * later. When one is rejected, add looks for a deferred provider that now passes and takes it
 * instead.
 */
#include "library/ProfileCollector.h"

#include <algorithm>

#include "library/Profile.h"
#include "library/Rejector.h"

namespace Quillwater {

ProfileCollector::~ProfileCollector() {
    for (ProfileRejector* rejector : rejectors) {
        rejector->selfDestruct(nullptr);
        delete rejector;
    }
}

void ProfileCollector::setCapacity(int capacity) {
    remaining = capacity;
    overflows = 0;
}

bool ProfileCollector::reject(ProfileProvider* provider, bool& defer) {
    defer = true;
    for (ProfileRejector* rejector : rejectors)
        if (rejector->reject(this, provider, defer)) return true;
    return false;
}

bool ProfileCollector::preserve(ProfileProvider* provider) const {
    return std::find(preserved.begin(), preserved.end(), provider) != preserved.end();
}

bool ProfileCollector::add(ProfileProvider* provider) {
    bool defer = true;
    if (reject(provider, defer)) {
        ProfileProvider* replacement = nullptr;
        for (ProfileProvider* entry : deferred) {
            // A separate flag, so checking a deferred entry does not overwrite the verdict on the
            // new provider.
            bool scratch = true;
            if (!reject(entry, scratch)) {
                replacement = entry;
                break;
            }
        }
        // Appended after the search, so this call cannot choose the provider it just rejected.
        if (defer && deferred.size() < maxDeferred) deferred.push_back(provider);
        if (replacement == nullptr) return true;
        provider = replacement;
    }
    if (remaining < 1) {
        ++overflows;
        return overflows < maxOverflows;
    }
    providers.push_back(provider);
    --remaining;
    // With capacity 2, the first provider taken returns true and the second false.
    return remaining > 0;
}

}  // namespace Quillwater
