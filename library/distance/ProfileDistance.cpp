/*
 * Scores profiles by squared distance to seeds, where smaller means closer, and converts between
 * lists of owners and lists of providers. The provider distances first fetch the profile and
 * settle a missing one themselves; the adaptor then hands the profile to a ProfileDistance such as
 * MultiProfileDistance. The conversions append to the output list and never clear it.
 */
#include "library/distance/ProfileDistance.h"

#include <limits>

#include "foundation/Log.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/distance/Profile.h"
#include "library/playlists/UserPlaylist.h"

namespace Quillwater {

namespace {

// The score of a profile ruled out of a profile mix.
constexpr long double ruledOutProfile = -1;

template <typename Owner>
void appendProviders(std::vector<Owner*>& in, std::vector<ProfileProvider*>& out) {
    for (Owner* owner : in) out.push_back(owner);
}

// The type test must come before the cast: the association arrives as void*, so nothing else ties
// it to Owner. Each caller has to pair Owner with its own type number.
template <typename Owner>
void appendOwners(std::vector<ProfileProvider*>& in, int type, std::vector<Owner*>& out) {
    for (ProfileProvider* provider : in)
        if (provider != nullptr && provider->getProfileType() == type)
            out.push_back(static_cast<Owner*>(provider->getProfileAssociation()));
}

const Profile* profileOf(const ProfileProvider* provider) {
    return provider == nullptr ? nullptr : provider->getProfile();
}

}  // namespace

// The first seed is recognised by address, not by values. A separate profile with equal values
// scores 0, as does a later seed.
long double MultiProfileDistance::operator()(const Profile* profile) {
    if (profile == nullptr) return missingProfileScore;
    // Nothing can be close to no seed at all.
    if (seeds.empty() || profile == seeds.front()) return ruledOutProfile;
    long double best = std::numeric_limits<long double>::infinity();
    for (const Profile* seed : seeds) {
        long double distance = profile->distanceSq(*seed);
        if (distance < best) best = distance;
    }
    // Only a strictly closer avoided profile rules the candidate out. With seeds at 9 and 4, best
    // is 4: an avoided profile at 3 gives -1, one at 4 leaves the score at 4.
    for (const Profile* entry : avoid)
        if (profile->distanceSq(*entry) < best) return ruledOutProfile;
    return best;
}

// The seed itself scores 0 here and is not ruled out. seedProfile must not be null once a provider
// has a profile.
long double BasicProfileDistance::operator()(const ProfileProvider* provider) {
    const Profile* profile = profileOf(provider);
    if (profile == nullptr) {
        log(L"Missing profile in BasicProfileDistance.");
        return missingProfileScore;
    }
    return seedProfile->distanceSq(*profile);
}

// The inner distance never sees a null profile, and its -1 passes through unchanged.
long double ProfileDistanceAdaptor::operator()(const ProfileProvider* provider) {
    const Profile* profile = profileOf(provider);
    if (profile == nullptr) return missingProfileScore;
    return (*inner)(profile);
}

void convert(std::vector<UserPlaylist*>& in, std::vector<ProfileProvider*>& out) {
    appendProviders(in, out);
}

void convert(std::vector<Album*>& in, std::vector<ProfileProvider*>& out) {
    appendProviders(in, out);
}

void convert(std::vector<Artist*>& in, std::vector<ProfileProvider*>& out) {
    appendProviders(in, out);
}

void getArtists(std::vector<ProfileProvider*>& in, std::vector<Artist*>& out) {
    appendOwners(in, Profile::artistType, out);
}

void getAlbums(std::vector<ProfileProvider*>& in, std::vector<Album*>& out) {
    appendOwners(in, Profile::albumType, out);
}

void getPlaylists(std::vector<ProfileProvider*>& in, std::vector<UserPlaylist*>& out) {
    appendOwners(in, Profile::playlistType, out);
}

}  // namespace Quillwater
