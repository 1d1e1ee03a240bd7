/*
 * Scales a song distance by the weights a recipe lists: a divisor above 1 brings a song nearer,
 * one below 1 pushes it away. initialize parses the weights and settles which distance they act
 * on. createDistance builds that distance for a song mix and passes it on to modify, where a
 * distance built elsewhere also arrives through modifyDistance. modify decides once per mix which
 * weights take part and wraps the distance in a WeightDistance, which does the dividing song by
 * song. Both stages evaluate expressions in the mix's one context, so they set its song first.
 */
#include "mix/WeightedSpice.h"

#include <algorithm>
#include <cstdlib>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/TinyXml.h"
#include "foundation/WideText.h"
#include "mix/AcousticDistance.h"
#include "mix/MixEngine.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"

namespace Quillwater {

Weight::Weight(std::unique_ptr<Expression> base, std::unique_ptr<Expression> mod)
    : base(std::move(base)), mod(std::move(mod)) {}

Weight::~Weight() = default;

DynamicWeight::DynamicWeight(std::unique_ptr<Expression> base, std::unique_ptr<Expression> mod,
                             std::unique_ptr<Expression> expression)
    : Weight(std::move(base), std::move(mod)), expression(std::move(expression)) {}

DynamicWeight::~DynamicWeight() = default;

long double DynamicWeight::getWeight(ExpressionContext* context, Engine*, Song* song) const {
    // The context is shared by the whole mix, and a weight without a mod gets here with whatever
    // song was evaluated last, so the song is set again.
    context->song = song;
    return context->as_double(expression.get());
}

WeightedSpice::WeightedSpice() = default;

WeightedSpice::~WeightedSpice() {
    weights.clear();
    nested.reset();
    cond.reset();
}

bool WeightedSpice::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    cond = parseOrReport(book, recipe, node->get("cond"), L"Modifier condition is invalid: ");
    for (TinyNode* child : node->children) {
        if (child->name == "modifier") {
            std::unique_ptr<Expression> base =
                parseOrReport(book, recipe, child->get("cond"), L"Modifier condition is invalid: ");
            std::unique_ptr<Expression> mod =
                parseOrReport(book, recipe, child->get(" "), L"Modifier expression is invalid: ");
            // Read before base is moved into the weight, which leaves it null.
            const bool conditional = base != nullptr;
            const std::string value = child->get("weight");
            std::unique_ptr<Weight> weight;
            if (isConstant(value, true)) {
                double number = recipeDecimal(value, 0);
                // A constant of 0 or less makes no weight and ends in the error below, so a
                // StaticWeight built here has a positive divisor.
                if (number > 0) weight = std::make_unique<StaticWeight>(std::move(base), std::move(mod), number);
            } else if (std::unique_ptr<Expression> expression{parseExpression(value.c_str(), 0)}) {
                weight = std::make_unique<DynamicWeight>(std::move(base), std::move(mod), std::move(expression));
            }
            if (weight == nullptr) {
                book.addError(recipe, L"Modifier weight is invalid: " + expand(value.c_str()));
                // Drops this modifier alone: the weights read so far stay and the remaining
                // children are still parsed.
                continue;
            }
            if (conditional) hasConditionalWeights = true;
            weights.push_back(std::move(weight));
        } else if (isSpice(child->name)) {
            std::unique_ptr<Spice> spice(book.createSpice(recipe, child));
            if (spice == nullptr) continue;
            if (DistanceSpice* distance = spice->getDistance()) {
                if (nested != nullptr) book.addError(recipe, L"Too many nested distances.");
                // Ownership moves to nested; without the release, spice would delete the same
                // object at the end of this block.
                spice.release();
                nested.reset(distance);
            } else {
                book.addError(recipe, L"Invalid nested spice.");
            }
        }
    }
    // Nested inside another modifier, a spice without a distance of its own
    // modifies the default one rather than giving none.
    if (nested == nullptr) fallback.reset(createDefaultDistance());
    // False when no modifier gave a usable weight, even if a nested distance was read.
    return !weights.empty();
}

bool WeightedSpice::connect(RecipeBook& book, Recipe* recipe) {
    if (nested != nullptr) return DistanceSpice::connect(book, recipe);
    recipe->addModifier(this, this);
    return true;
}

// The spice keeps ownership of the result. The fallback is made only when nothing is nested, so at
// most one of the two is set.
DistanceSpice* WeightedSpice::source() {
    return nested != nullptr ? nested.get() : fallback.get();
}

// The seed shapes only the underlying distance. Without a source or a distance the result is null
// and the weights are not consulted.
SongDistance* WeightedSpice::createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) {
    DistanceSpice* from = source();
    SongDistance* distance = from == nullptr ? nullptr : from->createDistance(mix, engine, seed, stored);
    return distance == nullptr ? nullptr : modifyDistance(mix, engine, seed, distance);
}

SongDistance* WeightedSpice::createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                            BySongs* stored) {
    DistanceSpice* from = source();
    SongDistance* distance = from == nullptr ? nullptr : from->createDistance(mix, engine, seeds, stored);
    return distance == nullptr ? nullptr : modifyDistance(mix, engine, seeds, distance);
}

// A profile mix gets the source's distance as it is, since modify works on a SongDistance and a
// MixEngine's context.
ProfileProviderDistance* WeightedSpice::createDistance(ProfileMixEngine& mix, Engine* engine, ProfileProvider* seed) {
    DistanceSpice* from = source();
    return from == nullptr ? nullptr : from->createDistance(mix, engine, seed);
}

ProfileProviderDistance* WeightedSpice::createDistance(ProfileMixEngine& mix, Engine* engine,
                                                       std::vector<ProfileProvider*>& seeds) {
    DistanceSpice* from = source();
    return from == nullptr ? nullptr : from->createDistance(mix, engine, seeds);
}

// One seed reference in cond, or in the base or mod of a single weight, is enough to make this
// false, whatever the source allows.
bool WeightedSpice::canAggregate() {
    DistanceSpice* from = source();
    if (from == nullptr || !from->canAggregate() || getSeedCount(cond.get()) != 0) return false;
    return std::all_of(weights.begin(), weights.end(), [](const auto& weight) {
        return getSeedCount(weight->base.get()) + getSeedCount(weight->mod.get()) == 0;
    });
}

SongDistance* WeightedSpice::modifyDistance(MixEngine& mix, Engine* engine, MusicData*, SongDistance* distance) {
    return modify(mix, engine, distance);
}

SongDistance* WeightedSpice::modifyDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>&,
                                            SongDistance* distance) {
    return modify(mix, engine, distance);
}

// Returns either the distance it was given or a wrapper that owns it, so the caller has one object
// to free in both cases.
SongDistance* WeightedSpice::modify(MixEngine& mix, Engine* engine, SongDistance* distance) {
    ExpressionContext* context = mix.context.get();
    // Weights are evaluated in the mix's context; a mix without one has no recipe.
    if (context == nullptr || distance == nullptr) return distance;
    if (cond != nullptr) {
        // The condition judges the mix as a whole, so no song from an earlier evaluation may be
        // left in the context.
        context->song = nullptr;
        if (!isTrue(context->as_double(cond.get()))) return distance;
    }
    // A weight without a base stays active. With two weights whose bases both fail, the flags are
    // {false, false} and the plain distance is returned; if one of them had no base, {true, false}
    // would still need the wrapper.
    std::vector<bool> active(weights.size(), true);
    if (hasConditionalWeights) {
        context->song = nullptr;
        for (size_t i = 0; i < weights.size(); ++i)
            if (weights[i]->base != nullptr) active[i] = isTrue(context->as_double(weights[i]->base.get()));
        if (std::none_of(active.begin(), active.end(), [](bool on) { return on; })) return distance;
    }
    // modifyDistance's signature is fixed to a raw distance; this one takes the given one over.
    return new WeightDistance(mix, engine, this, distance, std::move(active));
}

// The context is borrowed from the mix, so the mix must outlive this distance.
WeightDistance::WeightDistance(MixEngine& mix, Engine* engine, WeightedSpice* spice, SongDistance* core,
                               std::vector<bool> active)
    : engine(engine), spice(spice), core(core), context(mix.context.get()), active(std::move(active)) {}

// Divisors multiply up: a core distance of 12 with applicable weights 2 and 3 gives 12 / 2 = 6,
// then 6 / 3 = 2, while a single weight of 0.5 gives 24.
long double WeightDistance::operator()(const Song* song) {
    double score = static_cast<double>((*core)(song));
    Song* current = const_cast<Song*>(song);
    // active is matched to the weights by index, so the spice's list must keep its size and order
    // while this distance is in use.
    for (size_t i = 0; i < spice->weights.size(); ++i) {
        if (!active[i]) continue;
        const Weight& weight = *spice->weights[i];
        if (weight.mod != nullptr) {
            context->song = current;
            if (!isTrue(context->as_double(weight.mod.get()))) continue;
        }
        long double divisor = weight.getWeight(context, engine, current);
        // A weight computed by an expression can come out as 0; it then leaves the score unchanged
        // instead of dividing by zero.
        if (divisor != 0) score = static_cast<double>(score / divisor);
    }
    return score;
}

// Lists only the weights active in this mix, then the core's own text. A weight with neither
// expression shows as "[]".
std::string WeightDistance::debug() {
    std::string text = "WeightDistance";
    for (size_t i = 0; i < spice->weights.size(); ++i) {
        if (!active[i]) continue;
        const Weight& weight = *spice->weights[i];
        text += " [";
        if (weight.base != nullptr) text += "Base: " + weight.base->dbg();
        if (weight.base != nullptr && weight.mod != nullptr) text += ", ";
        if (weight.mod != nullptr) text += "Mod: " + weight.mod->dbg();
        text += "]";
    }
    return text + " " + core->debug();
}

}  // namespace Quillwater
