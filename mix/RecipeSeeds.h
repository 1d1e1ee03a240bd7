// Which songs may start a mix by a recipe: a seed picked at random must be
// one the recipe's constraints keep, or the mix opens with a song its recipe
// shuts out (the seed is kept whatever the rules say).
#pragma once

#include <memory>

namespace Quillwater {

class Engine;
class MixEngine;
class Recipe;
class Song;

class RecipeSeedCheck {
public:
    RecipeSeedCheck(Engine* engine, Recipe* recipe);
    ~RecipeSeedCheck();
    RecipeSeedCheck(const RecipeSeedCheck&) = delete;
    RecipeSeedCheck& operator=(const RecipeSeedCheck&) = delete;

    // True when the recipe's constraints, added as for a mix seeded by the
    // song, take it as the mix's first song. Its other rules are not asked:
    // the random one drops songs by chance, and a feed's share can be met
    // only by the feed's songs, never by a seed of the library.
    bool admits(Song* song);

private:
    Engine* engine;
    Recipe* recipe;
    std::unique_ptr<MixEngine> mixer;  // the recipe's expressions are read in its context
};

}  // namespace Quillwater
