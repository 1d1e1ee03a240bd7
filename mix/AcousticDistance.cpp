#include "mix/AcousticDistance.h"

#include <cstdlib>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/TinyXml.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/model/MusicData.h"
#include "library/distance/Profile.h"
#include "library/distance/ProfileDistance.h"
#include "library/distance/SongDistance.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixEngine.h"
#include "mix/RecipeBook.h"
#include "mix/RecipeMixState.h"

namespace Quillwater {

namespace {

// The seeds' aggregate profile of the last grouped distance of this mix,
// which later one-seed distances of the mix weigh by.
class GroupProfileState : public SpiceState {
public:
    std::unique_ptr<Profile> groupProfile;
};

// Seeds needed before a group has a profile of its own.
constexpr int groupProfileMinimum = 2;

// The seeds, and a stored mix's songs, put into a new multi-seed distance,
// handed out raw as createDistance gives it.
template <class Distance>
SongDistance* withSeeds(std::unique_ptr<Distance> distance, std::vector<MusicData*>& seeds, BySongs* stored) {
    distance->seeds.assign(seeds.begin(), seeds.end());
    if (stored != nullptr) stored->update(*distance);
    return distance.release();
}

}  // namespace

AcousticDistance::AcousticDistance() = default;

AcousticDistance::~AcousticDistance() = default;

bool AcousticDistance::initialize(RecipeBook& book, Recipe* recipe, TinyNode* node) {
    const std::string groupValue = node->get("group");
    group = groupValue == "on" || groupValue == "true";
    const std::string text = node->get("style");
    if (isConstant(text, true)) {
        // Too many digits for a double read as too large.
        double value = recipeDecimal(text, maxStyle + 1);
        if (value > maxStyle) value = defaultStyle;
        style = static_cast<int>(value);
        return true;
    }
    if (!text.empty()) styleExpression = parseOrReport(book, recipe, text, L"Acoustic style is invalid: ");
    style = defaultStyle;
    return true;
}

int AcousticDistance::styleFor(MixEngine& mix) const {
    if (styleExpression == nullptr || mix.context == nullptr) return style;
    mix.context->song = nullptr;
    return truncatedValue(mix.context->as_double(styleExpression.get()));
}

SongDistance* AcousticDistance::createDistance(MixEngine& mix, Engine* engine, MusicData* seed, BySongs* stored) {
    if (stored != nullptr) {
        std::vector<MusicData*> one{seed};
        return createDistance(mix, engine, one, stored);
    }
    const Profile* groupProfile = mix.recipeState.of<GroupProfileState>(this).groupProfile.get();
    return Quillwater::createDistance(seed, styleFor(mix), groupProfile);
}

SongDistance* AcousticDistance::createDistance(MixEngine& mix, Engine* engine, std::vector<MusicData*>& seeds,
                                               BySongs* stored) {
    const int mixStyle = styleFor(mix);
    const Profile* profile = nullptr;
    if (mixStyle >= 1) {
        auto& state = mix.recipeState.of<GroupProfileState>(this);
        if (group && engine != nullptr)
            state.groupProfile.reset(Quillwater::getAggregateProfile(*engine, seeds, groupProfileMinimum));
        profile = state.groupProfile.get();
        // No seed means no profile: the plain distance then rules every song out.
        if (profile == nullptr && !seeds.empty() && seeds.front() != nullptr) profile = seeds.front()->getProfile();
    }
    if (profile != nullptr) return withSeeds(std::make_unique<MultiSongDistanceWithProfile>(mixStyle), seeds, stored);
    return withSeeds(std::make_unique<MultiSongDistance>(engine), seeds, stored);
}

ProfileProviderDistance* AcousticDistance::createDistance(ProfileMixEngine&, Engine*, ProfileProvider* seed) {
    // createDistance's signature is fixed to a raw distance; the caller deletes it.
    return new BasicProfileDistance(seed == nullptr ? nullptr : seed->getProfile());
}

AcousticDistance* createDefaultDistance() {
    auto distance = std::make_unique<AcousticDistance>();
    distance->styleExpression = std::make_unique<ParamExpression>(std::make_unique<StringExpression>("@style"));
    return distance.release();
}

}  // namespace Quillwater
