/*
 * Builds distances on top of a core spice's distance, for seeds whose related artists should come
 * nearer. initialize refuses a spice without a core; createDistance then asks the core for its
 * distance and either wraps it or hands it back. Related artists come through one file-wide
 * lookup, so it must be registered before a distance is created to have any effect.
 */
#include "mix/CoreDistanceSpices.h"

#include <cstdlib>
#include <map>

#include "foundation/TinyXml.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "mix/DistanceTweaks.h"
#include "mix/RecipeBook.h"

namespace Quillwater {

namespace {

RelatedArtistsLookup relatedArtistsLookup = nullptr;

}  // namespace

void setRelatedArtistsLookup(RelatedArtistsLookup lookup) {
    relatedArtistsLookup = lookup;
}

CoreDistanceSpice::~CoreDistanceSpice() = default;

// Goes through the several-seed overload, so a derived spice implements that one alone.
SongDistance* CoreDistanceSpice::createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) {
    std::vector<MusicData*> one{seed};
    return createDistance(mix, engine, one, stored);
}

bool CoreDistanceSpice::hasCore(RecipeBook& book, Recipe* recipe, const wchar_t* message) {
    if (core != nullptr) return true;
    book.addError(recipe, message);
    return false;
}

SongDistance* CoreDistanceSpice::coreDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                              BySongs* stored) {
    return core == nullptr ? nullptr : core->createDistance(mix, engine, seeds, stored);
}

bool RelatedArtistDistance::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    const std::string hopsText = node->get("hops");
    if (!hopsText.empty()) hops = recipeWhole(hopsText, 0);
    const std::string weightText = node->get("weight");
    if (!weightText.empty()) weight = recipeDecimal(weightText, 0);
    return hasCore(book, recipe, L"Related spice contains no core distance.");
}

SongDistance* RelatedArtistDistance::createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                                    BySongs* stored) {
    // Seeds that are null or not songs add no related artists, yet the core still receives the
    // full seed list.
    std::vector<Artist*> related;
    if (relatedArtistsLookup != nullptr)
        for (MusicData* seed : seeds)
            if (seed != nullptr && seed->getMusicDataType() == MusicData::songData)
                relatedArtistsLookup(engine, static_cast<Song*>(seed)->artist, hops, related);
    // Keyed by artist, so one reached from several seeds is weighted once. With a weight of 2 a
    // related artist's core score of 10 becomes 5; others are divided by 1.0 and keep theirs.
    std::map<Artist*, double> factors;
    for (Artist* artist : related) factors[artist] = weight;
    std::unique_ptr<SongDistance> distance(coreDistance(mix, engine, seeds, stored));
    // Checked before wrapping, because the tweak calls its core for every song it scores.
    if (distance == nullptr) return nullptr;
    // createDistance's signature is fixed to a raw distance; the tweak takes the core over.
    return new ArtistDistanceTweaks(distance.release(), factors, 1.0);
}

bool AssociationSpice::initialize(RecipeBook& book, Recipe* recipe, TinyNode*) {
    return hasCore(book, recipe, L"Association spice contains no core distance.");
}

// Nothing supplies factors of artists, albums or songs: the core distance
// comes back as it is.
SongDistance* AssociationSpice::createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                               BySongs* stored) {
    return coreDistance(mix, engine, seeds, stored);
}

}  // namespace Quillwater
