// The steps of a mix that a recipe supplies. Every mix reaches its recipe
// through these, so a mix without a recipe runs as one with the default
// acoustic distance at style 0 and no further ingredients.
#pragma once

#include <vector>

#include "mix/MixKinds.h"

namespace Quillwater {

class BySongs;
class Engine;
class MixEngine;
class MusicData;
class Recipe;
class SongCollector;
class SongDistance;

// With several seeds: mix each seed on its own and merge the results.
bool recipeAggregates(Recipe* recipe);
// Setup steps, run before any candidate is drawn (they may add libraries).
void applyRecipeSetup(Recipe* recipe, MixEngine& mixer, Engine* engine, MixType type,
                      std::vector<MusicData*>& seeds);
// The recipe's collector rules and its variety.
void applyRecipeSpices(Recipe* recipe, MixEngine& mixer, Engine* engine, SongCollector& collector, MixType type,
                       MixLevel level, std::vector<MusicData*>& seeds);
// The recipe's distance for one seed or for all seeds, fed with the stored
// mix when one is given; new and owned by the caller, or null.
SongDistance* createRecipeDistance(Recipe* recipe, MixEngine& mixer, Engine* engine, MusicData* seed,
                                   BySongs* stored);
SongDistance* createRecipeDistance(Recipe* recipe, MixEngine& mixer, Engine* engine,
                                   std::vector<MusicData*>& seeds, BySongs* stored);

}  // namespace Quillwater
