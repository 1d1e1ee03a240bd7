// The recipe ingredient ("buddy" or "friendcasting") that lets a mix draw
// candidates from the libraries of peer installations as well.
#pragma once

#include "foundation/Export.h"

#include "mix/Spice.h"

namespace Quillwater {

class BuddySpice : public SetupSpice {
public:
    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    // Adds every peer library to the mix's candidates.
    bool applySetupSpices(MixEngine& mix, Engine* engine, MixType type, std::vector<MusicData*>& seeds) override;
};

// A new spice; whoever it is connected to owns it.
QW_EXPORT SetupSpice* createBuddySpice();

}  // namespace Quillwater
