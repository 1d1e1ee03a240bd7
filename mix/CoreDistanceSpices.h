// Distance spices that wrap the distance of a core spice: songs by artists
// related to the seeds' artists come nearer, or artists, albums and songs
// get factors of their own. The recipe reader makes neither; a core spice
// must be given before initialize.
#pragma once

#include <memory>
#include <vector>

#include "mix/Spice.h"

namespace Quillwater {

class Artist;

// Holds the core; the one-seed distance is the several-seed one of that seed.
class CoreDistanceSpice : public DistanceSpice {
public:
    ~CoreDistanceSpice() override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) override;
    using DistanceSpice::createDistance;
    bool canAggregate() override { return true; }

    std::unique_ptr<DistanceSpice> core;

protected:
    // False, reporting the message, without a core.
    bool hasCore(RecipeBook& book, Recipe* recipe, const wchar_t* message);
    // The core's several-seed distance, or null.
    SongDistance* coreDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds, BySongs* stored);
};

class RelatedArtistDistance : public CoreDistanceSpice {
public:
    // Reads hops and weight; fails without a core.
    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                 BySongs* stored) override;
    using CoreDistanceSpice::createDistance;

    int hops = 0;
    double weight = 1;  // the divisor of every related artist
};

class AssociationSpice : public CoreDistanceSpice {
public:
    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                 BySongs* stored) override;
    using CoreDistanceSpice::createDistance;
};

// Related artists come from the online-service layer above this one, which
// registers its lookup; without one no artist is related.
using RelatedArtistsLookup = void (*)(Engine* engine, Artist* artist, int depth, std::vector<Artist*>& related);
void setRelatedArtistsLookup(RelatedArtistsLookup lookup);

}  // namespace Quillwater
