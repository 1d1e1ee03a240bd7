// Distances of a candidate song to the seeds of a mix: smaller is closer.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

namespace Quillwater {

class Engine;
class MusicData;
class Profile;
class Song;

// Candidates scoring this or more never enter a mix.
inline constexpr long double mixScoreLimit = 1.6e10L;
// The score of a song that must never be chosen.
inline constexpr long double ruledOutScore = 16000000001.0L;

class QW_EXPORT SongDistance {
public:
    virtual ~SongDistance() = default;
    virtual long double operator()(const Song* song) = 0;
    // A name for logs.
    virtual std::string debug() = 0;
};

// A distance built around another one, which it owns.
class QW_EXPORT ModifierDistance : public SongDistance {
public:
    explicit ModifierDistance(SongDistance* core) : core(core) {}
    ~ModifierDistance() override;
    ModifierDistance(const ModifierDistance&) = delete;
    ModifierDistance& operator=(const ModifierDistance&) = delete;

    // Deletes the current core and takes the new one.
    void setCore(SongDistance* newCore);

    std::unique_ptr<SongDistance> core;  // may be null
};

class QW_EXPORT BasicSongDistance : public SongDistance {
public:
    explicit BasicSongDistance(const MusicData* seed) : seed(seed) {}
    long double operator()(const Song* song) override;
    std::string debug() override { return "BasicSongDistance"; }

    const MusicData* seed;
};

class QW_EXPORT DistanceWithProfile : public SongDistance {
public:
    // factor = (weight * 652 / 14)^2 in integer arithmetic (style 20: 931^2).
    DistanceWithProfile(const Profile* seedProfile, int weight, const MusicData* seed);
    long double operator()(const Song* song) override { return distanceSquared(song); }
    std::string debug() override { return "DistanceWithProfile"; }

    // Acoustic part weighted by the seed profile, plus the profile part; a
    // seed without a profile gives the plain acoustic distance.
    long double distanceSquared(const Song* song) const;

    double factor;
    int weight;
    const MusicData* seed;
    const Profile* seedProfile;
};

// The closest seed; ruledOutScore for a song closer to an avoided one, for
// an excluded song, and for every song while there is no seed.
class QW_EXPORT MultiSongDistance : public SongDistance {
public:
    explicit MultiSongDistance(Engine* engine) : engine(engine) {}
    long double operator()(const Song* song) override;
    std::string debug() override { return "MultiSongDistance"; }

    Engine* engine;  // not consulted
    std::vector<const MusicData*> seeds;
    std::vector<const MusicData*> avoid;
    std::vector<const Song*> excluded;
};

class QW_EXPORT MultiSongDistanceWithProfile : public DistanceWithProfile {
public:
    explicit MultiSongDistanceWithProfile(int weight) : DistanceWithProfile(nullptr, weight, nullptr) {}
    long double operator()(const Song* song) override;
    std::string debug() override { return "MultiSongDistanceWithProfile"; }

    std::vector<const MusicData*> seeds;
    std::vector<const MusicData*> avoid;
    std::vector<const Song*> excluded;
};

}  // namespace Quillwater
