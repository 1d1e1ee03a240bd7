// The ingredients of a mix recipe. Every ingredient is a spice of one or
// more kinds: a setup step run before candidates are drawn, the distance
// that scores candidates, or rules added to a collector. A recipe keeps no
// working values of a mix in its spices: what one mix computes lives in
// that mix's engine, distances and rules, so mixes may share a recipe.
#pragma once

#include "foundation/Export.h"

#include <memory>
#include <string>
#include <vector>

#include "expression/Expression.h"
#include "mix/MixKinds.h"

class TinyNode;

namespace Quillwater {

class BySongs;
class Engine;
class MixEngine;
class MusicData;
class ProfileCollector;
class ProfileMixEngine;
class ProfileProvider;
class ProfileProviderDistance;
class Recipe;
class RecipeBook;
class SongCollector;
class SongDistance;
class DistanceSpice;

class QW_EXPORT Spice {
public:
    Spice() = default;
    virtual ~Spice() = default;
    Spice(const Spice&) = delete;
    Spice& operator=(const Spice&) = delete;

    // Reads the spice's element; false discards the spice.
    virtual bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node);
    // Joins the recipe, which then owns the spice; false leaves it unowned.
    virtual bool connect(RecipeBook& book, Recipe* recipe);
    virtual DistanceSpice* getDistance();
};

class QW_EXPORT SetupSpice : public virtual Spice {
public:
    virtual bool applySetupSpices(MixEngine& mix, Engine* engine, MixType type, std::vector<MusicData*>& seeds) = 0;
    bool connect(RecipeBook& book, Recipe* recipe) override;
};

class QW_EXPORT DistanceSpice : public virtual Spice {
public:
    DistanceSpice* getDistance() override { return this; }
    // Each gives a new distance owned by the caller, or null.
    virtual SongDistance* createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored);
    virtual SongDistance* createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                         BySongs* stored);
    virtual ProfileProviderDistance* createDistance(ProfileMixEngine& mix, Engine* engine, ProfileProvider* seed);
    virtual ProfileProviderDistance* createDistance(ProfileMixEngine& mix, Engine* engine,
                                                    std::vector<ProfileProvider*>& seeds);
    // Whether a mix of several seeds may be made seed by seed.
    virtual bool canAggregate() { return false; }
    // Becomes the recipe's distance; false when it has one already.
    bool connect(RecipeBook& book, Recipe* recipe) override;
};

class QW_EXPORT CollectorSpice : public virtual Spice {
public:
    virtual bool applySpices(MixEngine& mix, Engine* engine, SongCollector& collector, MixType type, MixLevel level,
                             std::vector<MusicData*>& seeds);
    virtual bool applySpices(MixEngine& mix, Engine* engine, ProfileCollector& collector, MixType type,
                             MixLevel level);
    bool connect(RecipeBook& book, Recipe* recipe) override;
};

// Reshapes the distance a recipe made; a modifier that returns a new
// distance owns the one it was given.
class QW_EXPORT DistanceModifier {
public:
    DistanceModifier() = default;
    virtual ~DistanceModifier() = default;
    DistanceModifier(const DistanceModifier&) = delete;
    DistanceModifier& operator=(const DistanceModifier&) = delete;

    virtual SongDistance* modifyDistance(MixEngine& mix, Engine* engine, MusicData* seed, SongDistance* distance) = 0;
    virtual SongDistance* modifyDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                         SongDistance* distance) = 0;
    virtual ProfileProviderDistance* modifyDistance(ProfileMixEngine& mix, Engine* engine, ProfileProvider* seed,
                                                    ProfileProviderDistance* distance);
    virtual ProfileProviderDistance* modifyDistance(ProfileMixEngine& mix, Engine* engine,
                                                    std::vector<ProfileProvider*>& seeds,
                                                    ProfileProviderDistance* distance);
};

// The element names a recipe reads as spices (case matters).
bool isSpice(const std::string& name);
// At least one digit and otherwise only decimal points (none with
// integerOnly): a constant number rather than an expression.
bool isConstant(const std::string& text, bool integerOnly);
// Parses a non-empty text; when it does not parse, reports the message
// followed by the text as an error of the recipe. Null for empty text.
std::unique_ptr<Expression> parseOrReport(RecipeBook& book, Recipe* recipe, const std::string& text,
                                          const wchar_t* message);
// A bound written as a constant (true: `bound` is it divided by the scale)
// or as an expression (false: `expression` is it, null when the text is
// empty or does not parse, which is reported with the message).
bool readBound(RecipeBook& book, Recipe* recipe, const std::string& text, double scale, double& bound,
               std::unique_ptr<Expression>& expression, const wchar_t* message);
// A number a recipe writes, read whole (foundation's readers); `otherwise`
// when the text is no such number, as for a value left out.
double recipeDecimal(const std::string& text, double otherwise);
int recipeWhole(const std::string& text, int otherwise);
// The truth of an evaluated value: anything but 0, a NaN included.
inline bool isTrue(double value) {
    return value != 0;
}
// An evaluated number truncated toward zero; NaN gives 0 and values beyond
// the int range its nearest end.
int truncatedValue(double value);

}  // namespace Quillwater
