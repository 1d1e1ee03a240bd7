// The weighted modifier spice: divisors applied to the distance of the songs
// its weights accept, optionally only in mixes whose seeds pass a condition.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/distance/SongDistance.h"
#include "mix/Spice.h"

namespace Quillwater {

class ExpressionContext;
class Song;

class Weight {
public:
    // Either expression may be null.
    Weight(std::unique_ptr<Expression> base, std::unique_ptr<Expression> mod);
    virtual ~Weight();
    Weight(const Weight&) = delete;
    Weight& operator=(const Weight&) = delete;

    // The divisor for a song.
    virtual long double getWeight(ExpressionContext* context, Engine* engine, Song* song) const = 0;

    std::unique_ptr<Expression> base;  // whether the weight takes part in a mix
    std::unique_ptr<Expression> mod;   // whether it applies to a song
};

class StaticWeight : public Weight {
public:
    StaticWeight(std::unique_ptr<Expression> base, std::unique_ptr<Expression> mod, double value)
        : Weight(std::move(base), std::move(mod)), value(value) {}
    long double getWeight(ExpressionContext*, Engine*, Song*) const override { return value; }

    double value;
};

class DynamicWeight : public Weight {
public:
    DynamicWeight(std::unique_ptr<Expression> base, std::unique_ptr<Expression> mod,
                  std::unique_ptr<Expression> expression);
    ~DynamicWeight() override;
    long double getWeight(ExpressionContext* context, Engine* engine, Song* song) const override;

    std::unique_ptr<Expression> expression;
};

class WeightedSpice : public DistanceSpice, public DistanceModifier {
public:
    WeightedSpice();
    ~WeightedSpice() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    // With a nested distance the spice is the recipe's distance, else one of
    // its modifiers.
    bool connect(RecipeBook& book, Recipe* recipe) override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) override;
    SongDistance* createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                 BySongs* stored) override;
    ProfileProviderDistance* createDistance(ProfileMixEngine& mix, Engine* engine, ProfileProvider* seed) override;
    ProfileProviderDistance* createDistance(ProfileMixEngine& mix, Engine* engine,
                                            std::vector<ProfileProvider*>& seeds) override;
    bool canAggregate() override;
    SongDistance* modifyDistance(MixEngine& mix, Engine* engine, MusicData* seed, SongDistance* distance) override;
    SongDistance* modifyDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                 SongDistance* distance) override;
    using DistanceModifier::modifyDistance;

    std::unique_ptr<DistanceSpice> nested;
    std::unique_ptr<Expression> cond;
    bool hasConditionalWeights = false;
    std::vector<std::unique_ptr<Weight>> weights;

private:
    // The distance modified when there is no nested one of its own.
    DistanceSpice* source();
    SongDistance* modify(MixEngine& mix, Engine* engine, SongDistance* distance);
    std::unique_ptr<DistanceSpice> fallback;
};

// A distance divided by every weight of the spice that takes part in this
// mix and applies to the song.
class WeightDistance : public SongDistance {
public:
    // Takes over the core; `active` tells, weight by weight, which take part.
    WeightDistance(MixEngine& mix, Engine* engine, WeightedSpice* spice, SongDistance* core,
                   std::vector<bool> active);

    long double operator()(const Song* song) override;
    std::string debug() override;

    Engine* engine;
    WeightedSpice* spice;  // outlives the mix
    std::unique_ptr<SongDistance> core;
    ExpressionContext* context;
    std::vector<bool> active;  // this mix's own: other mixes may share the spice
};

}  // namespace Quillwater
