/*
 * Supplies the default behaviour of recipe ingredients and the helpers that read their numbers. A
 * spice is initialized and then connected, and connect() files it with the recipe according to its
 * kind. The other defaults do nothing: they report success, return null or hand back the distance
 * they were given, so a subclass overrides only what it changes. The text helpers separate
 * constants from expressions and send parse errors to the recipe book.
 */
#include "mix/Spice.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "expression/Expression.h"
#include "expression/Parser.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"

namespace Quillwater {

bool Spice::initialize(RecipeBook&, Recipe*, TinyNode*) {
    return true;
}

// A spice of no particular kind has no place in a recipe, so each kind overrides this to register
// itself.
bool Spice::connect(RecipeBook&, Recipe*) {
    return false;
}

DistanceSpice* Spice::getDistance() {
    return nullptr;
}

bool SetupSpice::connect(RecipeBook&, Recipe* recipe) {
    recipe->addSetupSpice(this);
    return true;
}

SongDistance* DistanceSpice::createDistance(MixEngine&, Engine*, MusicData*, BySongs*) {
    return nullptr;
}

SongDistance* DistanceSpice::createDistance(MixEngine&, Engine*, std::vector<MusicData*>&, BySongs*) {
    return nullptr;
}

ProfileProviderDistance* DistanceSpice::createDistance(ProfileMixEngine&, Engine*, ProfileProvider*) {
    return nullptr;
}

ProfileProviderDistance* DistanceSpice::createDistance(ProfileMixEngine&, Engine*, std::vector<ProfileProvider*>&) {
    return nullptr;
}

bool DistanceSpice::connect(RecipeBook& book, Recipe* recipe) {
    // Checked before anything is set, so the first distance stays in place and the second spice is
    // left unowned.
    if (recipe->distance != nullptr) {
        book.addError(recipe, L"Multiple distances not allowed.");
        return false;
    }
    recipe->setDistance(this);
    return true;
}

bool CollectorSpice::applySpices(MixEngine&, Engine*, SongCollector&, MixType, MixLevel, std::vector<MusicData*>&) {
    return true;
}

bool CollectorSpice::applySpices(MixEngine&, Engine*, ProfileCollector&, MixType, MixLevel) {
    return true;
}

bool CollectorSpice::connect(RecipeBook&, Recipe* recipe) {
    recipe->addCollectorSpice(this);
    return true;
}

ProfileProviderDistance* DistanceModifier::modifyDistance(ProfileMixEngine&, Engine*, ProfileProvider*,
                                                          ProfileProviderDistance* distance) {
    // The same pointer goes back, so no new object is made and ownership does not change.
    return distance;
}

ProfileProviderDistance* DistanceModifier::modifyDistance(ProfileMixEngine&, Engine*, std::vector<ProfileProvider*>&,
                                                          ProfileProviderDistance* distance) {
    return distance;
}

bool isSpice(const std::string& name) {
    for (const char* spice : {"buddy", "constraint", "discovery", "fixed", "friendcasting", "jitter", "modifier",
                              "modifiers"})
        if (name == spice) return true;
    return false;
}

bool readBound(RecipeBook& book, Recipe* recipe, const std::string& text, double scale, double& bound,
               std::unique_ptr<Expression>& expression, const wchar_t* message) {
    // Only whole digits count as constant here: "50" with scale 100 sets `bound` to 0.5, while
    // "2.5" or "-5" goes to the expression parser. Just one of the two outputs is written, so the
    // caller must go by the return value.
    if (isConstant(text, true)) {
        bound = recipeDecimal(text, 0) / scale;
        return true;
    }
    expression = parseOrReport(book, recipe, text, message);
    return false;
}

double recipeDecimal(const std::string& text, double otherwise) {
    double value = otherwise;
    // Returns `otherwise` on failure whatever the reader may have left in `value`.
    return readDecimal(text, value) ? value : otherwise;
}

int recipeWhole(const std::string& text, int otherwise) {
    int value = otherwise;
    return readWholeNumber(text, INT_MIN, INT_MAX, value) ? value : otherwise;
}

bool isConstant(const std::string& text, bool integerOnly) {
    bool digit = false;
    for (char c : text) {
        // The cast matters because isdigit is undefined for negative char values other than EOF.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c != '.' || integerOnly) {
            return false;
        }
    }
    // Refuses empty text and a lone ".". Decimal points are not counted, so "1.2.3" passes unless
    // integerOnly is set.
    return digit;
}

std::unique_ptr<Expression> parseOrReport(RecipeBook& book, Recipe* recipe, const std::string& text,
                                          const wchar_t* message) {
    if (text.empty()) return nullptr;
    std::unique_ptr<Expression> parsed(parseExpression(text.c_str(), 0));
    if (parsed == nullptr) book.addError(recipe, message + expand(text.c_str()));
    return parsed;
}

int truncatedValue(double value) {
    // NaN has to go first, as it fails both range comparisons and would reach the cast. Converting
    // NaN or an out-of-range double to int is undefined. Within the range -3.7 gives -3.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace Quillwater
