// Everything a mix request chooses besides its seeds, handed through the
// mix functions and the mix engine as one value.
#pragma once

#include <cstddef>

#include "library/distance/SongCollector.h"

namespace Quillwater {

class GenreFilter;
class Recipe;
class ScoringGap;

struct MixSettings {
    GenreFilter* filter = nullptr;   // not owned, may be null
    // A recipe mix (the recipe may be null: the default distance and no
    // rules) leaves style and variety alone; a legacy mix the recipe.
    bool byRecipe = false;
    Recipe* recipe = nullptr;        // not owned
    int style = 0;
    int variety = 0;
    int size = 0;
    int unit = sizeInSongs;
    bool keepSeeds = false;
    // The mix becomes the API's current playlist.
    bool store = false;
    int rejectSize = 0;
    int rejectUnit = sizeInSongs;
    // When given, the mix lets go of the caller's shared hold of the engine
    // lock while it scores, and leaves out what the library freed meanwhile.
    ScoringGap* gap = nullptr;
    // When given, set to how many songs were offered to the mix's collector
    // (near enough to a seed and passing the filter; the rules may have
    // turned some away): a mix shorter than asked tells why by it.
    size_t* offered = nullptr;
};

}  // namespace Quillwater
