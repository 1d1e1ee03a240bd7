/*
 * Fills a list of providers up to a set number, putting offers through the rules first. add
 * returns true to ask for more offers and false to stop; an offer that yields nothing uses no
 * room. setCapacity restarts the counts but leaves the lists as they are.
 */
#include "library/distance/ProfileCollector.h"

#include <algorithm>

#include "library/distance/Deferral.h"
#include "library/distance/Profile.h"
#include "library/distance/Rejector.h"

namespace Quillwater {

ProfileCollector::~ProfileCollector() {
    for (ProfileRejector* rejector : rejectors) {
        rejector->selfDestruct(nullptr);
        // The mix code fills the public rule list with raw pointers; the collector frees them.
        delete rejector;
    }
}

void ProfileCollector::setCapacity(int capacity) {
    remaining = capacity;
    overflows = 0;
}

bool ProfileCollector::reject(ProfileProvider* provider, bool& defer) {
    defer = true;
    // The first rule to reject ends the loop, and defer passes from rule to rule without being
    // reset.
    for (ProfileRejector* rejector : rejectors)
        if (rejector->reject(this, provider, defer)) return true;
    return false;
}

bool ProfileCollector::preserve(ProfileProvider* provider) const {
    return std::find(preserved.begin(), preserved.end(), provider) != preserved.end();
}

bool ProfileCollector::add(ProfileProvider* provider) {
    auto rejects = [this](ProfileProvider* item, bool& defer) { return reject(item, defer); };
    if (!acceptOrDefer(provider, deferred, maxDeferred, rejects)) return true;
    if (remaining < 1) {
        ++overflows;
        // With no room left, overflows 1 to 9 return true and the tenth false.
        return overflows < maxOverflows;
    }
    providers.push_back(provider);
    --remaining;
    return remaining > 0;
}

}  // namespace Quillwater
