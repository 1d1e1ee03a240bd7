#include "mix/RecipeSteps.h"

#include <memory>

#include "library/distance/SongDistance.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixEngine.h"

namespace Quillwater {

// Recipes are not loaded yet: every recipe is absent, and a mix runs with
// what a recipe naming nothing but itself would give it.

bool recipeAggregates(Recipe*) {
    return false;
}

void applyRecipeSetup(Recipe*, MixEngine&, Engine*, MixType, std::vector<MusicData*>&) {}

void applyRecipeSpices(Recipe*, MixEngine&, Engine*, SongCollector&, MixType, MixLevel,
                       std::vector<MusicData*>&) {}

SongDistance* createRecipeDistance(Recipe* recipe, MixEngine& mixer, Engine* engine, MusicData* seed,
                                   BySongs* stored) {
    if (stored != nullptr) {
        std::vector<MusicData*> one{seed};
        return createRecipeDistance(recipe, mixer, engine, one, stored);
    }
    return createDistance(seed, 0, nullptr);
}

SongDistance* createRecipeDistance(Recipe*, MixEngine&, Engine* engine, std::vector<MusicData*>& seeds,
                                   BySongs* stored) {
    // The default acoustic distance at style 0: nearest of the seeds.
    auto distance = std::make_unique<MultiSongDistance>(engine);
    distance->seeds.assign(seeds.begin(), seeds.end());
    if (stored != nullptr) stored->update(*distance);
    return distance.release();
}

}  // namespace Quillwater
