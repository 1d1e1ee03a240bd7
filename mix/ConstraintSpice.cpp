/*
 * Keeps the share of songs matching an expression between bounds, and limits variety.
 * ConstraintSpice collects constraints from recipe elements and adds a ConstraintRejector to a
 * mix's collector; the rejector keeps running counts for each constraint and asks objects about
 * every candidate until one constraint refuses it. VarietySpice settles on a number, constant or
 * evaluated, and hands it to addVariety. Expressions run in the mix's shared context, so its song
 * is set before each evaluation in the rejector.
 */
#include "mix/ConstraintSpice.h"

#include <cstdlib>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/TinyXml.h"
#include "foundation/WideText.h"
#include "library/distance/SongCollector.h"
#include "mix/MixEngine.h"
#include "mix/RecipeBook.h"
#include "mix/Rejectors.h"

namespace Quillwater {

Constraint::~Constraint() = default;

ConstraintSpice::ConstraintSpice() = default;

ConstraintSpice::~ConstraintSpice() = default;

bool ConstraintSpice::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    auto constraint = std::make_unique<Constraint>();
    const std::string scaleText = node->get("scale");
    if (!scaleText.empty()) constraint->scale = recipeDecimal(scaleText, 0);
    // The bounds' values are divided by the scale, so it must not be 0.
    if (constraint->scale == 0) constraint->scale = 1;
    const std::string cutoffText = node->get("cutoff");
    constraint->cutoff = cutoffText.empty() ? defaultCutoff : recipeWhole(cutoffText, 0);

    const bool minSet = readBound(book, recipe, node->get("min"), constraint->scale, constraint->min,
                                  constraint->minExpression, L"Constraint min is invalid: ");
    const bool maxSet = readBound(book, recipe, node->get("max"), constraint->scale, constraint->max,
                                  constraint->maxExpression, L"Constraint max is invalid: ");
    // Without numeric bounds every song must match.
    if (!minSet && !maxSet) constraint->min = 1;

    std::unique_ptr<Expression> condition =
        parseOrReport(book, recipe, node->get("cond"), L"Constraint condition is invalid: ");
    // The first valid condition becomes the spice's own and decides whether the rule is added at
    // all; later ones switch only their own constraint.
    if (cond == nullptr && condition != nullptr) {
        cond = std::move(condition);
    } else {
        constraint->cond = std::move(condition);
    }

    const std::string text = node->get(" ");
    if (text.empty()) {
        book.addError(recipe, L"Incomplete constraint.");
    } else if (std::unique_ptr<Expression> expression{parseExpression(text.c_str(), 0)}) {
        constraint->expression = std::move(expression);
        constraints.push_back(std::move(constraint));
    } else {
        book.addError(recipe, L"Constraint is invalid: " + expand(text.c_str()));
    }
    // Still true after a bad element if an earlier call stored a constraint.
    return !constraints.empty();
}

bool ConstraintSpice::applySpices(MixEngine& mix, Engine*, SongCollector& collector, MixType, MixLevel,
                                  std::vector<MusicData*>& seeds) {
    if (cond != nullptr && !testCondition(mix, cond.get(), seeds, anySeed)) return true;
    addRule(collector, std::make_unique<ConstraintRejector>(this, mix.context.get()));
    return true;
}

// Copies the bounds because objects overwrites them with evaluated values, which must not leak
// into the spice's constraints. Counts are matched to constraints by index, so the spice must
// outlive the rejector and its list must not change meanwhile.
ConstraintRejector::ConstraintRejector(ConstraintSpice* spice, ExpressionContext* context)
    : spice(spice), context(context) {
    for (const auto& constraint : spice->constraints) {
        Counts count;
        count.min = constraint->min;
        count.max = constraint->max;
        counts.push_back(count);
    }
}

bool ConstraintRejector::reject(SongCollector* collector, Song* song, bool& defer) {
    // Constraints are evaluated in the mix's context; without one there is no recipe mix.
    if (context == nullptr) return false;
    // The first constraint to object settles the answer; those after it neither run nor count a
    // rejection.
    for (size_t i = 0; i < spice->constraints.size(); ++i) {
        const Constraint& constraint = *spice->constraints[i];
        Counts& count = counts[i];
        if (!objects(constraint, count, collector, song)) continue;
        ++count.rejections;
        // Between the extremes the share shifts as songs are accepted, so a refused song may fit
        // later. With max 0 or min 1 the share is fixed and waiting would not help.
        defer = count.max > 0 && count.min < 1;
        return true;
    }
    return false;
}

bool ConstraintRejector::objects(const Constraint& constraint, Counts& count, SongCollector* collector, Song* song) {
    // With cutoff 5 the constraint objects six times and then lets every song pass; a cutoff of 0
    // or less never gives up.
    if (constraint.cutoff > 0 && count.rejections > constraint.cutoff) return false;
    if (constraint.cond != nullptr) {
        context->song = nullptr;
        if (context->as_double(constraint.cond.get()) == 0) return false;
    }
    if (collector->preserve(song)) return false;
    if (constraint.minExpression != nullptr) {
        context->song = nullptr;
        // Evaluated anew for each candidate, with no song set: a value of 40 at scale 100 gives a
        // minimum of 0.4.
        count.min = context->as_double(constraint.minExpression.get()) / constraint.scale;
    }
    if (constraint.maxExpression != nullptr) {
        context->song = nullptr;
        count.max = context->as_double(constraint.maxExpression.get()) / constraint.scale;
    }
    const std::vector<Song*>& accepted = collector->songs;
    // The first song is free unless every song, or none, must match.
    if (count.max > 0 && count.min < 1 && accepted.empty()) return false;

    double share;
    // At these extremes the accepted songs need no evaluation, as the candidate's own match
    // decides.
    if (count.min == 1) {
        share = 1;
    } else if (count.max == 0) {
        share = 0;
    } else {
        // Only the songs accepted since the last decision are evaluated.
        for (size_t k = count.scanned; k < accepted.size(); ++k) {
            context->song = accepted[k];
            if (isTrue(context->as_double(constraint.expression.get()))) ++count.matchCount;
        }
        // Relies on accepted songs only being appended; removing one already scanned would leave
        // matchCount wrong.
        count.scanned = static_cast<unsigned int>(accepted.size());
        share = accepted.empty() ? 0 : static_cast<double>(count.matchCount) / static_cast<double>(accepted.size());
    }

    context->song = song;
    // The share is that before the candidate joins. With min 0.3, max 0.5 and 2 of 4 songs
    // matching, a matching song still passes, making 3 of 5, and so does a non-matching one; at 1
    // of 4 only a matching song passes.
    if (isTrue(context->as_double(constraint.expression.get()))) return !(count.max > 0 && share <= count.max);
    return !(count.min < 1 && share >= count.min);
}

VarietySpice::VarietySpice() = default;

VarietySpice::~VarietySpice() = default;

bool VarietySpice::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    const std::string text = node->get("variety");
    if (isConstant(text, true)) {
        // Digits alone: too many of them for an int are as many as allowed.
        const int value = recipeWhole(text, maxVariety);
        variety = value > maxVariety ? maxVariety : value;
    } else {
        varietyExpression = parseOrReport(book, recipe, text, L"Variety condition is invalid: ");
    }
    return true;
}

bool VarietySpice::applySpices(MixEngine& mix, Engine*, SongCollector& collector, MixType, MixLevel level,
                               std::vector<MusicData*>&) {
    // Merged mixes get no variety rule from here, which still counts as success.
    if (level == MixLevel::merged) return true;
    // The evaluated variety is this mix's own.
    int mixVariety = variety;
    if (varietyExpression != nullptr && mix.context != nullptr) {
        // Clears the song a previous evaluation may have left in the shared context.
        mix.context->song = nullptr;
        mixVariety = truncatedValue(mix.context->as_double(varietyExpression.get()));
    }
    addVariety(collector, mixVariety);
    return true;
}

}  // namespace Quillwater
