/*
 * Tries a song as the opening of a mix by collecting the recipe's rules in an empty collector and
 * asking just the constraints among them; one mixer, set up at construction, is reseeded for each
 * song tried.
 */
#include "mix/RecipeSeeds.h"

#include <vector>

#include "library/distance/SongCollector.h"
#include "library/model/Song.h"
#include "mix/ConstraintSpice.h"
#include "mix/MixEngine.h"
#include "mix/RecipeSteps.h"

namespace Quillwater {

RecipeSeedCheck::RecipeSeedCheck(Engine* engine, Recipe* recipe)
    : engine(engine), recipe(recipe), mixer(std::make_unique<MixEngine>()) {
    mixer->add(engine);
    mixer->use(recipe);
}

RecipeSeedCheck::~RecipeSeedCheck() = default;

bool RecipeSeedCheck::admits(Song* song) {
    if (song == nullptr) return false;
    std::vector<MusicData*> seeds{song};
    mixer->setSeed(seeds);
    // A collector of its own: the rules count what it holds, here nothing.
    SongCollector first;
    applyRecipeSpices(recipe, *mixer, engine, first, MixType::mix, MixLevel::single, seeds);
    for (SongRejector* rule : first.rejectors) {
        if (dynamic_cast<ConstraintRejector*>(rule) == nullptr) continue;
        bool defer = false;
        // The defer flag is not looked at: a song merely put off cannot open the mix either.
        if (rule->reject(&first, song, defer)) return false;
    }
    return true;
}

}  // namespace Quillwater
