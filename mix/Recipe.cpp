/*
 * Builds a recipe from its XML element and then applies it to mixes. While initialize runs, the
 * spices attach themselves through connect, which calls back into the add functions and
 * setDistance. Later calls to set up a mix, add collector rules or create a distance are passed on
 * to the attached spices in the order they were added. The values of the controls travel
 * separately: controlParams copies them into an expression context as numbers.
 */
#include "mix/Recipe.h"

#include <cstdlib>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "foundation/TinyXml.h"
#include "foundation/WideText.h"
#include "mix/AcousticDistance.h"
#include "mix/MixEngine.h"
#include "mix/RecipeBook.h"
#include "mix/Spice.h"
#include "mix/Rejectors.h"

namespace Quillwater {

namespace {

// Only these exact lower-case spellings count as on; anything else, including a missing or empty
// value, is off.
bool isOn(const std::string& value) {
    return value == "on" || value == "true";
}

std::wstring wide(const std::string& text) {
    return expand(text.c_str());
}

// Numbers that are not numbers read as 0.
double numberOf(const std::string& text) {
    return recipeDecimal(text, 0);
}

// An unknown type is noted in the book's errors and gives null, which initialize drops, so the
// recipe still loads without that control.
std::unique_ptr<Control> readControl(RecipeBook& book, TinyNode* input) {
    const std::string param = input->get("param");
    const std::string type = input->get("type");
    if (type == "checkbox")
        return std::make_unique<CheckboxControl>(wide(param), isOn(input->get("value")), wide(input->get("label")));
    if (type == "slider")
        return std::make_unique<SliderControl>(wide(param), wide(input->get("label")), wide(input->get("minLabel")),
                                               wide(input->get("maxLabel")), numberOf(input->get("min")),
                                               numberOf(input->get("max")), numberOf(input->get("value")));
    book.addError(L"[" + wide(param) + L"] Unknown control type: " + wide(type));
    return nullptr;
}

// A number parameter of the context.
void setNumber(ExpressionContext& context, const std::wstring& name, double value) {
    // setParam's signature is fixed: the context takes the raw node over.
    context.setParam(name, new NumberExpression(value));
}

// Each control of the recipe becomes a number the expressions read.
void controlParams(ExpressionContext& context, Recipe* recipe) {
    for (const auto& control : recipe->controls) {
        // The type number guards the static_cast, so a new kind of control needs its own branch
        // here before expressions can read it.
        if (control->getType() == CheckboxControl::type) {
            const auto& box = static_cast<const CheckboxControl&>(*control);
            setNumber(context, control->param, box.ticked ? 1 : 0);
        } else if (control->getType() == SliderControl::type) {
            const auto& slider = static_cast<const SliderControl&>(*control);
            setNumber(context, control->param, slider.value);
        }
    }
}

// Any context given a recipe exists only once a recipe does, and with it this file.
const bool paramsRegistered = (setRecipeParamsSource(&controlParams), true);

}  // namespace

// Naming the flag has no effect at run time; the registration itself happens in the flag's
// initializer.
Recipe::Recipe(std::wstring name) : name(std::move(name)) {
    (void)paramsRegistered;
}

Recipe::~Recipe() = default;

bool Recipe::initialize(RecipeBook& book, TinyNode* element) {
    aggregate = isOn(element->get("aggregate"));
    for (TinyNode* child : element->children) {
        if (child->name == "input") {
            if (std::unique_ptr<Control> control = readControl(book, child)) controls.push_back(std::move(control));
        } else if (isSpice(child->name)) {
            // Held here until connect answers. On true the recipe already owns the spice, so it is
            // released to avoid a second delete; on false it is deleted here. A connect that
            // returns true must therefore have handed the spice to the recipe.
            std::unique_ptr<Spice> spice(book.createSpice(this, child));
            // A spice that connects is the recipe's from then on.
            if (spice != nullptr && spice->connect(book, this)) spice.release();
        }
    }
    // Checked after all children, so the default steps in only when no spice has set a distance.
    if (distance == nullptr) setDistance(createDefaultDistance());
    return true;
}

bool Recipe::connect(RecipeBook&, Recipe*) {
    return false;
}

// Only stores the values; applySetupSpices and applySpices read them later, so this has to be
// called before those.
void Recipe::setLegacy(int newStyle, int newVariety) {
    style = newStyle;
    variety = newVariety;
}

// The recipe must ask for aggregation and its distance must support it; either one alone is not
// enough.
bool Recipe::aggregateMultiMixes() {
    return aggregate && canAggregate();
}

bool Recipe::canAggregate() {
    return distance != nullptr && distance->canAggregate();
}

// A spice that fails does not stop the ones after it; the result is false if any failed.
bool Recipe::applySetupSpices(MixEngine& mix, Engine* engine, MixType type, std::vector<MusicData*>& seeds) {
    bool result = true;
    for (SetupSpice* spice : setupSpices)
        if (!spice->applySetupSpices(mix, engine, type, seeds)) result = false;
    // Tested after the spices have run, so a context that one of them put in place would receive
    // these numbers too.
    if (mix.context != nullptr) {
        setNumber(*mix.context, L"@style", style);
        setNumber(*mix.context, L"@variety", variety);
    }
    return result;
}

bool Recipe::applySpices(MixEngine& mix, Engine* engine, SongCollector& collector, MixType type, MixLevel level,
                         std::vector<MusicData*>& seeds) {
    bool result = true;
    for (CollectorSpice* spice : collectorSpices)
        if (!spice->applySpices(mix, engine, collector, type, level, seeds)) result = false;
    // Added after the spices' own rules; a variety of 0 adds no rule.
    if (variety != 0) addVariety(collector, variety);
    return result;
}

bool Recipe::applySpices(MixEngine& mix, Engine* engine, ProfileCollector& collector, MixType type, MixLevel level) {
    bool result = true;
    for (CollectorSpice* spice : collectorSpices)
        if (!spice->applySpices(mix, engine, collector, type, level)) result = false;
    if (variety != 0) addVariety(collector, variety);
    return result;
}

// Each modifier receives what the one before returned, so with modifiers A and B the result is B
// applied to A's distance. Nothing here frees the distance handed in: a modifier has to keep it or
// delete it. The loop stops at null, so no modifier is given a missing distance.
SongDistance* Recipe::createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) {
    SongDistance* made = distance == nullptr ? nullptr : distance->createDistance(mix, engine, seed, stored);
    for (DistanceModifier* modifier : modifiers) {
        if (made == nullptr) break;
        made = modifier->modifyDistance(mix, engine, seed, made);
    }
    return made;
}

// The same chain for one distance that covers all the seeds together.
SongDistance* Recipe::createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                     BySongs* stored) {
    SongDistance* made = distance == nullptr ? nullptr : distance->createDistance(mix, engine, seeds, stored);
    for (DistanceModifier* modifier : modifiers) {
        if (made == nullptr) break;
        made = modifier->modifyDistance(mix, engine, seeds, made);
    }
    return made;
}

ProfileProviderDistance* Recipe::createDistance(ProfileMixEngine& mix, Engine* engine, ProfileProvider* seed) {
    ProfileProviderDistance* made = distance == nullptr ? nullptr : distance->createDistance(mix, engine, seed);
    for (DistanceModifier* modifier : modifiers) made = modifier->modifyDistance(mix, engine, seed, made);
    return made;
}

ProfileProviderDistance* Recipe::createDistance(ProfileMixEngine& mix, Engine* engine,
                                                std::vector<ProfileProvider*>& seeds) {
    ProfileProviderDistance* made = distance == nullptr ? nullptr : distance->createDistance(mix, engine, seeds);
    for (DistanceModifier* modifier : modifiers) made = modifier->modifyDistance(mix, engine, seeds, made);
    return made;
}

void Recipe::addSetupSpice(SetupSpice* spice) {
    setupSpices.push_back(spice);
    own(spice);
}

void Recipe::addCollectorSpice(CollectorSpice* spice) {
    collectorSpices.push_back(spice);
    own(spice);
}

// The modifier is only called, while the owner is what the recipe deletes, so the owner must keep
// the modifier alive.
void Recipe::addModifier(DistanceModifier* modifier, Spice* owner) {
    modifiers.push_back(modifier);
    own(owner);
}

// The last call wins. A distance set earlier is no longer used but stays among the ingredients
// until the recipe is destroyed.
void Recipe::setDistance(DistanceSpice* spice) {
    distance = spice;
    own(spice);
}

// A spice may take several roles, for example setup and collector, and arrive here once for each.
// A second unique_ptr to it would delete it twice, so it is looked up first.
void Recipe::own(Spice* spice) {
    for (const auto& held : ingredients)
        if (held.get() == spice) return;
    ingredients.emplace_back(spice);
}

}  // namespace Quillwater
