// A style profile: 35 z-scores summarising a group of songs, and the
// interface of everything that may have one.
#pragma once

#include <cstdint>

#include "foundation/DataStream.h"
#include "foundation/Export.h"

namespace Quillwater {

inline constexpr int analysisValueCount = 35;

using RawStyleScore = double;

class QW_EXPORT Profile {
public:
    // Profile types (getProfileType).
    static constexpr int songType = 0;
    static constexpr int artistType = 1;
    static constexpr int albumType = 2;
    static constexpr int playlistType = 5;
    static constexpr int placeholderType = 100;
    static constexpr int moodType = 101;

    static constexpr int recordSize = 284;  // without the version byte

    Profile() = default;
    Profile(const RawStyleScore* scores, int samples);
    // One the client was handed (it has a peer) tells the removal listeners
    // as it goes, as the library's other objects do: its handle then names
    // nothing, and a later profile at its address is not taken for it.
    ~Profile();
    Profile(const Profile&) = default;
    Profile& operator=(const Profile&) = default;

    // Sum of the squared differences of the 35 values.
    long double distanceSq(const Profile& other) const;

    // Record: int samples, 35 doubles; writeOn puts version byte 1 in front.
    void writeExternal(DataOutput& out) const;
    void writeOn(DataOutput& out) const;
    void readExternal(DataInput& in);
    // Another version marks the stream failed ("Unsupported version (Profile)")
    // and reading goes on; the caller checks the stream.
    static Profile* readFrom(DataInput& in);

    int32_t samples = 0;
    double values[analysisValueCount] = {};
    // The desktop client's peer; only the bridge uses it.
    void* peer = nullptr;
};

// Debugging aid: the profile to standard output.
void dumpProfile(const Profile& profile);

class QW_EXPORT ProfileProvider {
public:
    virtual ~ProfileProvider() = default;
    // Null when none.
    virtual const Profile* getProfile() const = 0;
    // The object behind the provider, as its own class (Song*, Artist*,
    // Album*, UserPlaylist*, the placeholder or the mood profile).
    virtual void* getProfileAssociation() const = 0;
    virtual int getProfileType() const = 0;
};

}  // namespace Quillwater
