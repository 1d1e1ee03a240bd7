// Distances built from others: divided by a factor found for the song's
// artist, album or the song itself, summed, or scaled by a constant.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/distance/SongDistance.h"

namespace Quillwater {

class Album;
class Artist;

// The core score divided by the factor of the song's key (the default for a
// key without one); a factor of 0 leaves the score as it is.
template <typename Key>
class DistanceTweaks : public ModifierDistance {
public:
    // Takes the core; copies the factors.
    DistanceTweaks(SongDistance* core, std::map<Key*, double>& factors, double defaultFactor)
        : ModifierDistance(core), factors(factors), defaultFactor(defaultFactor) {}

    long double operator()(const Song* song) override {
        double score = static_cast<double>((*core)(song));
        auto found = factors.find(keyOf(song));
        double factor = found == factors.end() ? defaultFactor : found->second;
        if (factor != 0) score /= factor;
        return score;
    }

    std::map<Key*, double> factors;
    double defaultFactor;

private:
    Key* keyOf(const Song* song) const;
};

template <>
Artist* DistanceTweaks<Artist>::keyOf(const Song* song) const;
template <>
Album* DistanceTweaks<Album>::keyOf(const Song* song) const;
template <>
Song* DistanceTweaks<Song>::keyOf(const Song* song) const;

class ArtistDistanceTweaks : public DistanceTweaks<Artist> {
public:
    using DistanceTweaks::DistanceTweaks;
    std::string debug() override { return "ArtistDistanceTweaks"; }
};

class AlbumDistanceTweaks : public DistanceTweaks<Album> {
public:
    using DistanceTweaks::DistanceTweaks;
    std::string debug() override { return "AlbumDistanceTweaks"; }
};

class SongDistanceTweaks : public DistanceTweaks<Song> {
public:
    using DistanceTweaks::DistanceTweaks;
    std::string debug() override { return "SongDistanceTweaks"; }
};

// The sum of the listed distances.
class ComboDistance : public SongDistance {
public:
    // Takes over the listed distances.
    explicit ComboDistance(std::vector<SongDistance*>& distances);

    long double operator()(const Song* song) override;
    std::string debug() override { return "ComboDistance"; }

    std::vector<std::unique_ptr<SongDistance>> distances;
};

// The core score times a constant.
class WeightedDistance : public SongDistance {
public:
    // Takes over the core.
    WeightedDistance(SongDistance* core, double factor) : core(core), factor(factor) {}

    long double operator()(const Song* song) override { return (*core)(song) * factor; }
    std::string debug() override { return "WeightedDistance " + core->debug(); }

    std::unique_ptr<SongDistance> core;
    double factor;
};

}  // namespace Quillwater
