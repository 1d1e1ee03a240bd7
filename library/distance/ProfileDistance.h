// Distances of profiles and of profile owners to seed profiles.
#pragma once

#include "foundation/Export.h"

#include <vector>

namespace Quillwater {

class Album;
class Artist;
class Profile;
class ProfileProvider;
class UserPlaylist;

// The score of a profile owner without a profile.
inline constexpr long double missingProfileScore = 1e12L;

class ProfileDistance {
public:
    virtual ~ProfileDistance() = default;
    virtual long double operator()(const Profile* profile) = 0;
};

// The closest seed; -1 (ruled out) for the first seed's own object, for a
// profile closer to an avoided one, and while there is no seed.
class MultiProfileDistance : public ProfileDistance {
public:
    long double operator()(const Profile* profile) override;

    std::vector<const Profile*> seeds;
    std::vector<const Profile*> avoid;
};

class QW_EXPORT ProfileProviderDistance {
public:
    virtual ~ProfileProviderDistance() = default;
    virtual long double operator()(const ProfileProvider* provider) = 0;
};

// Owners without a profile (and null owners) score missingProfileScore;
// BasicProfileDistance logs them.
class QW_EXPORT BasicProfileDistance : public ProfileProviderDistance {
public:
    explicit BasicProfileDistance(const Profile* seedProfile) : seedProfile(seedProfile) {}
    long double operator()(const ProfileProvider* provider) override;

    const Profile* seedProfile;
};

class QW_EXPORT ProfileDistanceAdaptor : public ProfileProviderDistance {
public:
    explicit ProfileDistanceAdaptor(ProfileDistance* inner) : inner(inner) {}
    long double operator()(const ProfileProvider* provider) override;

    ProfileDistance* inner;  // not owned
};

// Each object appended as its ProfileProvider (null stays null).
void convert(std::vector<UserPlaylist*>& in, std::vector<ProfileProvider*>& out);
void convert(std::vector<Album*>& in, std::vector<ProfileProvider*>& out);
void convert(std::vector<Artist*>& in, std::vector<ProfileProvider*>& out);
// The providers of profile type 1, 2 and 5 respectively, in order.
void getArtists(std::vector<ProfileProvider*>& in, std::vector<Artist*>& out);
void getAlbums(std::vector<ProfileProvider*>& in, std::vector<Album*>& out);
void getPlaylists(std::vector<ProfileProvider*>& in, std::vector<UserPlaylist*>& out);

}  // namespace Quillwater
