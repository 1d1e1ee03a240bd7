// The result of a profile mix (albums, artists, playlists), counted by number.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <vector>

namespace Quillwater {

class ProfileProvider;
class ProfileRejector;

class QW_EXPORT ProfileCollector {
public:
    static constexpr std::size_t maxDeferred = 100;
    static constexpr int maxOverflows = 10;

    ProfileCollector() = default;
    explicit ProfileCollector(int capacity) : remaining(capacity) {}
    // Calls every rejector's selfDestruct(null), then deletes it.
    virtual ~ProfileCollector();
    ProfileCollector(const ProfileCollector&) = delete;
    ProfileCollector& operator=(const ProfileCollector&) = delete;

    virtual bool add(ProfileProvider* provider);
    virtual bool preserve(ProfileProvider* provider) const;

    void setCapacity(int capacity);
    bool reject(ProfileProvider* provider, bool& defer);

    int remaining = 0;
    int overflows = 0;
    std::vector<ProfileRejector*> rejectors;   // owned
    std::vector<ProfileProvider*> preserved;
    std::vector<ProfileProvider*> deferred;    // oldest first
    std::vector<ProfileProvider*> providers;   // the result
};

}  // namespace Quillwater
