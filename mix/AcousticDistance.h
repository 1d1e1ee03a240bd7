// The plain acoustic distance with an optional style-profile term: every
// recipe's distance unless the recipe names another.
#pragma once

#include <memory>

#include "mix/Spice.h"

namespace Quillwater {

class Profile;

class AcousticDistance : public DistanceSpice {
public:
    // Style given when the element names none or names an expression.
    static constexpr int defaultStyle = 20;
    // Larger constant styles fall back to the default.
    static constexpr double maxStyle = 200;

    AcousticDistance();
    ~AcousticDistance() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                 BySongs* stored) override;
    ProfileProviderDistance* createDistance(ProfileMixEngine& mix, Engine* engine, ProfileProvider* seed) override;
    using DistanceSpice::createDistance;
    bool canAggregate() override { return true; }

    int style = defaultStyle;
    std::unique_ptr<Expression> styleExpression;  // evaluated at every distance
    bool group = false;

private:
    // The style of this mix: the expression's value when there is one.
    int styleFor(MixEngine& mix) const;
};

// The default distance of a recipe: an acoustic distance whose style is the
// recipe parameter "@style".
AcousticDistance* createDefaultDistance();

}  // namespace Quillwater
