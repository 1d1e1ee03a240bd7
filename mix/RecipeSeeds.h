// Which songs may start a mix by a recipe: a seed picked at random must be
// one the recipe's own rules keep, or the mix opens with a song its recipe
// shuts out (the seed is kept whatever the rules say).
#pragma once

#include "foundation/Export.h"

#include <memory>

namespace Quillwater {

class Engine;
class MixEngine;
class Recipe;
class Song;

class QW_EXPORT RecipeSeedCheck {
public:
    RecipeSeedCheck(Engine* engine, Recipe* recipe);
    ~RecipeSeedCheck();
    RecipeSeedCheck(const RecipeSeedCheck&) = delete;
    RecipeSeedCheck& operator=(const RecipeSeedCheck&) = delete;

    // True when the recipe's rules, added as for a mix seeded by the song,
    // take it as the mix's first song. The random rule is not asked: it
    // drops songs by chance, not for what they are.
    bool admits(Song* song);

private:
    Engine* engine;
    Recipe* recipe;
    std::unique_ptr<MixEngine> mixer;  // the recipe's expressions are read in its context
};

}  // namespace Quillwater
