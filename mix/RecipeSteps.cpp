/*
 * Forwards each step of a mix to its recipe, or supplies the plain behaviour itself when the
 * recipe is null. Setup and spices then do nothing and aggregation is off, while the two distance
 * functions still build a distance, so callers need no null check of their own.
 */
#include "mix/RecipeSteps.h"

#include <memory>

#include "library/distance/SongDistance.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixEngine.h"
#include "mix/Recipe.h"

namespace Quillwater {

// A mix without a recipe runs as one with a recipe naming nothing but
// itself: the default acoustic distance at style 0 and no rules.

bool recipeAggregates(Recipe* recipe) {
    return recipe != nullptr && recipe->aggregateMultiMixes();
}

void applyRecipeSetup(Recipe* recipe, MixEngine& mixer, Engine* engine, MixType type, std::vector<MusicData*>& seeds) {
    if (recipe != nullptr) recipe->applySetupSpices(mixer, engine, type, seeds);
}

void applyRecipeSpices(Recipe* recipe, MixEngine& mixer, Engine* engine, SongCollector& collector, MixType type,
                       MixLevel level, std::vector<MusicData*>& seeds) {
    if (recipe != nullptr) recipe->applySpices(mixer, engine, collector, type, level, seeds);
}

SongDistance* createRecipeDistance(Recipe* recipe, MixEngine& mixer, Engine* engine, MusicData* seed,
                                   BySongs* stored) {
    if (recipe != nullptr) return recipe->createDistance(mixer, engine, seed, stored);
    // A stored mix is fed into a MultiSongDistance, so a single seed is wrapped in a list and sent
    // through the overload below. The recipe is null here, so that call builds the distance
    // itself.
    if (stored != nullptr) {
        std::vector<MusicData*> one{seed};
        return createRecipeDistance(recipe, mixer, engine, one, stored);
    }
    return createDistance(seed, 0, nullptr);
}

SongDistance* createRecipeDistance(Recipe* recipe, MixEngine& mixer, Engine* engine, std::vector<MusicData*>& seeds,
                                   BySongs* stored) {
    if (recipe != nullptr) return recipe->createDistance(mixer, engine, seeds, stored);
    auto distance = std::make_unique<MultiSongDistance>(engine);
    distance->seeds.assign(seeds.begin(), seeds.end());
    // The distance is still held by the unique_ptr here, so an exception from the update would not
    // leak it.
    if (stored != nullptr) stored->update(*distance);
    return distance.release();
}

}  // namespace Quillwater
