// The mix by a recipe: its setup and spices, one distance for the seeds
// or, where the recipe aggregates, a sub-mix per seed merged.
#include "mix/MixEngine.h"

#include <memory>

#include "foundation/Log.h"
#include "mix/MixEngineParts.h"
#include "mix/MixSeeds.h"
#include "mix/RecipeSteps.h"
#include "mix/Rejectors.h"

namespace Quillwater {

// Fills the collector in one of two ways: a single distance built from all the seeds together, or
// one distance per seed whose sub-mixes mergeSubMixes draws together. Anything thrown on the way
// is logged and goes no further.
void MixEngine::recipeMix(Engine* engine, MixSeeds& seeds, const MixSettings& settings) {
    Recipe* recipe = settings.recipe;
    try {
        use(recipe);
        setSeed(seeds.present());
        // Without a seed nothing is near anything: the mix stays empty.
        if (seeds.size() == 0) return;
        applyRecipeSetup(recipe, *this, engine, MixType::mix, seeds.present());
        collector.setCapacity(settings.size, settings.unit);
        // A lone seed never aggregates. With three seeds and an aggregating recipe, this collector
        // gets the merged-level spices and each of the three sub-mixes the perSeed-level ones.
        const bool aggregate = seeds.size() > 1 && recipeAggregates(recipe);
        applyRecipeSpices(recipe, *this, engine, collector, MixType::mix,
                          aggregate ? MixLevel::merged : MixLevel::single, seeds.present());
        addSharedRules(collector, settings, seeds);

        if (!aggregate) {
            std::unique_ptr<SongDistance> distance(
                createRecipeDistance(recipe, *this, engine, seeds.present(), nullptr));
            // Leaves before the seeds are offered, so without a distance even keepSeeds adds none.
            if (distance == nullptr) return;
            // Offered ahead of the scored candidates, which could otherwise fill the capacity
            // first.
            if (settings.keepSeeds) offerSeedsFirst(settings.filter, seeds.songs(), collector);
            createMix(settings.filter, *distance, collector);
            return;
        }
        // The callbacks capture locals by reference, so they must not outlive this call.
        SubMixes subMixes{settings.filter, seeds.size(),
                          [&](size_t i) -> SongDistance* {
                              MusicData* seed = seeds.at(i);
                              return seed == nullptr ? nullptr
                                                     : createRecipeDistance(recipe, *this, engine, seed, nullptr);
                          },
                          [&](SongCollector& perSeed) {
                              applyRecipeSpices(recipe, *this, engine, perSeed, MixType::mix, MixLevel::perSeed,
                                                seeds.present());
                              addSharedRules(perSeed, settings, seeds);
                          },
                          settings.size, settings.unit};
        // rulesStandAlone stays false, unlike in legacyMix: the spices also receive the recipe and
        // this engine.
        mergeSubMixes(subMixes);
    } catch (...) {
        logcrash(L"MixEngine::mix (recipe)");
    }
}

}  // namespace Quillwater
