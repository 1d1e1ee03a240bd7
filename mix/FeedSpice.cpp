/*
 * Brings feeds into a mix and holds the share of feed songs between two bounds. One spice serves
 * two stages: at setup it turns feeds on for the mix, and for each collector it adds a rejector
 * carrying the bounds worked out at that moment. Both stages first ask the same condition and do
 * nothing when it fails. The rejector then judges each offered song by the share among those
 * already accepted.
 */
#include "mix/FeedSpice.h"

#include <algorithm>
#include <cstdlib>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "foundation/TinyXml.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/distance/ProfileCollector.h"
#include "library/distance/SongCollector.h"
#include "mix/Feeds.h"
#include "mix/MixEngine.h"
#include "mix/Recipe.h"
#include "mix/RecipeBook.h"
#include "mix/Rejectors.h"

namespace Quillwater {

namespace {

// The expression is evaluated with no current song, then scaled and clamped: a result of 25 with a
// scale of 100 gives 0.25. The fallback is returned untouched.
double evaluatedBound(ExpressionContext* context, Expression* expression, double scale, double fallback) {
    if (expression == nullptr || context == nullptr) return fallback;
    context->song = nullptr;
    return std::clamp(context->as_double(expression) / scale, 0.0, 1.0);
}

}  // namespace

FeedSpice::FeedSpice() = default;

FeedSpice::~FeedSpice() = default;

FeedSpice* createFeedSpice() {
    // Raw by its fixed signature: the recipe the spice connects to takes it over.
    return new FeedSpice();
}

bool FeedSpice::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    const std::string scaleText = node->get("scale");
    // Read before the bounds, which are given the scale. Zero becomes 1 because evaluatedBound
    // divides by it.
    if (!scaleText.empty()) {
        double value = recipeDecimal(scaleText, 0);
        scale = value == 0 ? 1.0 : value;
    }
    cond = parseOrReport(book, recipe, node->get("cond"), L"Feed condition is invalid: ");
    readBound(book, recipe, node->get("minPercent"), scale, min, minExpression, L"Feed min is invalid: ");
    readBound(book, recipe, node->get("maxPercent"), scale, max, maxExpression, L"Feed max is invalid: ");
    const std::string cutoffText = node->get("cutoff");
    if (!cutoffText.empty()) cutoff = recipeWhole(cutoffText, 0);
    return true;
}

bool FeedSpice::connect(RecipeBook&, Recipe* recipe) {
    recipe->addSetupSpice(this);
    recipe->addCollectorSpice(this);
    return true;
}

bool FeedSpice::conditionHolds(MixEngine& mix) const {
    if (cond == nullptr || mix.context == nullptr) return true;
    mix.context->song = nullptr;
    return isTrue(mix.context->as_double(cond.get()));
}

bool FeedSpice::applySetupSpices(MixEngine& mix, Engine*, MixType, std::vector<MusicData*>&) {
    if (!conditionHolds(mix)) return false;
    useFeeds(mix);
    return true;
}

bool FeedSpice::applySpices(MixEngine& mix, Engine*, SongCollector& collector, MixType, MixLevel,
                            std::vector<MusicData*>&) {
    if (!conditionHolds(mix)) return false;
    const double mixMin = evaluatedBound(mix.context.get(), minExpression.get(), scale, min);
    const double mixMax = evaluatedBound(mix.context.get(), maxExpression.get(), scale, max);
    // A new rejector for each collector starts its counts at zero.
    addRule(collector, std::make_unique<FeedRejector>(mixMin, mixMax, cutoff));
    return true;
}

bool FeedRejector::reject(SongCollector* collector, Song* song, bool& defer) {
    // With a cutoff of 50 the 51st rejection is the last; after it every song passes, whatever the
    // bounds.
    if (cutoff > 0 && rejections > cutoff) return false;
    const std::vector<Song*>& accepted = collector->songs;
    // An empty collector has a share of 0, which would turn away ordinary songs under any positive
    // min.
    if (max > 0 && min < 1 && accepted.empty()) return false;
    // Only the songs accepted since the last decision are looked at.
    for (size_t k = static_cast<size_t>(scanned); k < accepted.size(); ++k)
        if (isFeedSong(accepted[k])) ++feedCount;
    // Relies on accepted songs being appended and staying in place.
    scanned = static_cast<int>(accepted.size());
    const double share = scanned == 0 ? 0 : static_cast<double>(feedCount) / scanned;
    if (isFeedSong(song)) {
        // The share is taken before the song is added. With max 0.25 and 1 feed song in 4 another
        // passes, making 2 in 5; the next waits until the share is back to 2 in 8.
        if (max > 0 && share <= max) return false;
    } else if (min < 1 && share >= min) {
        return false;
    }
    ++rejections;
    // Limits of 0 or 1 shut a kind out for good: such a song need not wait.
    defer = max > 0 && min < 1;
    return true;
}

// Only max applies to profiles, and the accepted providers are recounted at each call. With max
// 0.25, 1 feed artist in 3 defers another, while 1 in 4 lets it pass.
bool FeedRejector::reject(ProfileCollector* collector, ProfileProvider* provider, bool& defer) {
    if (!isFeedArtist(provider)) return false;
    const std::vector<ProfileProvider*>& accepted = collector->providers;
    const auto feedArtists = std::count_if(accepted.begin(), accepted.end(), isFeedArtist);
    // The count test also keeps an empty collector from dividing by zero.
    if (feedArtists > 0 && static_cast<double>(feedArtists) / static_cast<double>(accepted.size()) > max) {
        defer = true;
        return true;
    }
    return false;
}

bool isFeedArtist(const ProfileProvider* provider) {
    // The type is checked first because the cast below is valid only for an artist's profile.
    if (provider == nullptr || provider->getProfileType() != Profile::artistType) return false;
    const auto* artist = static_cast<const Artist*>(provider->getProfileAssociation());
    const auto* owner = artist == nullptr ? nullptr : static_cast<const Engine*>(artist->getCustomField(Artist::engineField));
    return owner != nullptr && owner->secondary;
}

}  // namespace Quillwater
