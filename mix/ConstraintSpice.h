// Collector spices: constraints on the share of a mix that matches an
// expression, and the variety (random dropping) of a mix.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "library/distance/Rejector.h"
#include "mix/Spice.h"

namespace Quillwater {

class ExpressionContext;

// One share rule as read; what a mix counts lives in that mix's rejector.
struct Constraint {
    Constraint() = default;
    ~Constraint();
    Constraint(const Constraint&) = delete;
    Constraint& operator=(const Constraint&) = delete;

    std::unique_ptr<Expression> cond;        // checked with no song before each decision
    std::unique_ptr<Expression> expression;  // what a matching song satisfies
    double min = 0;                    // lowest share of matching songs
    double max = 1;                    // highest share
    int cutoff = 50;                   // stops rejecting after more rejections than this; 0 or less never
    double scale = 1;                  // 100 when the bounds are percentages
    std::unique_ptr<Expression> minExpression;  // recomputes min at every decision
    std::unique_ptr<Expression> maxExpression;
};

class ConstraintSpice : public CollectorSpice {
public:
    static constexpr int defaultCutoff = 50;

    ConstraintSpice();
    ~ConstraintSpice() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    // Adds a rule with fresh counters unless the condition fails for the seeds.
    bool applySpices(MixEngine& mix, Engine* engine, SongCollector& collector, MixType type, MixLevel level,
                     std::vector<MusicData*>& seeds) override;
    using CollectorSpice::applySpices;

    std::unique_ptr<Expression> cond;
    std::vector<std::unique_ptr<Constraint>> constraints;
    bool anySeed = true;
};

// The rule a constraint spice adds to one collector, with that collector's counts.
class ConstraintRejector : public SongRejector {
public:
    // What one constraint has counted in this collector.
    struct Counts {
        int rejections = 0;
        int matchCount = 0;
        unsigned int scanned = 0;
        double min = 0;
        double max = 1;
    };

    ConstraintRejector(ConstraintSpice* spice, ExpressionContext* context);
    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    std::wstring getDescription() override { return L"ConstraintRejector"; }
    void selfDestruct(void*) const override {}

    ConstraintSpice* spice;       // not owned
    ExpressionContext* context;   // the mix engine's, not owned
    std::vector<Counts> counts;   // one per constraint of the spice

private:
    bool objects(const Constraint& constraint, Counts& count, SongCollector* collector, Song* song);
};

class VarietySpice : public CollectorSpice {
public:
    // Constant varieties above this are limited to it.
    static constexpr int maxVariety = 9;

    VarietySpice();
    ~VarietySpice() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    bool applySpices(MixEngine& mix, Engine* engine, SongCollector& collector, MixType type, MixLevel level,
                     std::vector<MusicData*>& seeds) override;
    using CollectorSpice::applySpices;

    int variety = 0;
    std::unique_ptr<Expression> varietyExpression;
};

}  // namespace Quillwater
