// The recipe ingredient that draws candidates from the feed libraries and
// keeps the share of feed songs in a mix between two limits.
#pragma once

#include "foundation/Export.h"

#include <memory>

#include "library/distance/Rejector.h"
#include "mix/Spice.h"

namespace Quillwater {

class QW_EXPORT FeedSpice : public SetupSpice, public CollectorSpice {
public:
    static constexpr int defaultCutoff = 50;

    FeedSpice();
    ~FeedSpice() override;

    bool initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) override;
    // Joins both lists of the recipe, which deletes it once.
    bool connect(RecipeBook& book, Recipe* recipe) override;
    bool applySetupSpices(MixEngine& mix, Engine* engine, MixType type, std::vector<MusicData*>& seeds) override;
    // The limits an expression gives are this mix's own: they go to the new
    // rule and leave the spice as read.
    bool applySpices(MixEngine& mix, Engine* engine, SongCollector& collector, MixType type, MixLevel level,
                     std::vector<MusicData*>& seeds) override;
    using CollectorSpice::applySpices;

    std::unique_ptr<Expression> cond;
    std::unique_ptr<Expression> minExpression;
    std::unique_ptr<Expression> maxExpression;
    double min = 0;
    double max = 1.0;
    double scale = 1.0;
    int cutoff = defaultCutoff;

private:
    // False when the condition evaluates to exactly 0.
    bool conditionHolds(MixEngine& mix) const;
};

// A new spice with the defaults; whoever it is connected to owns it.
QW_EXPORT FeedSpice* createFeedSpice();

// Keeps the share of feed songs (and, in profile mixes, feed artists) among
// what a collector accepted between min and max.
class QW_EXPORT FeedRejector : public SongRejector, public ProfileRejector {
public:
    FeedRejector(double min, double max, int cutoff) : cutoff(cutoff), min(min), max(max) {}

    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    bool reject(ProfileCollector* collector, ProfileProvider* provider, bool& defer) override;
    std::wstring getDescription() override { return L"FeedRejector"; }
    void selfDestruct(void*) const override {}

    int cutoff;
    int rejections = 0;
    double min;
    double max;
    int feedCount = 0;
    int scanned = 0;
};

// An artist profile provider whose artist belongs to a secondary library.
bool isFeedArtist(const ProfileProvider* provider);

}  // namespace Quillwater
