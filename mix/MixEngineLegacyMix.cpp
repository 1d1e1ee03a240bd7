// The mix without a recipe, by style and variety: one seed's distance, or
// a sub-mix per seed merged.
#include "mix/MixEngine.h"

#include <memory>

#include "foundation/Log.h"
#include "mix/MixEngineParts.h"
#include "mix/MixSeeds.h"
#include "mix/Rejectors.h"

namespace Quillwater {

void MixEngine::legacyMix(MixSeeds& seeds, const MixSettings& settings) {
    const int style = settings.style;
    try {
        collector.setCapacity(settings.size, settings.unit);
        if (seeds.size() == 1) addVariety(collector, settings.variety);
        addSharedRules(collector, settings, seeds);
        // Without a seed nothing is near anything: the mix stays empty.
        if (seeds.size() == 0) return;

        if (seeds.size() == 1) {
            std::unique_ptr<SongDistance> distance(createDistance(seeds.at(0), style, nullptr));
            if (settings.keepSeeds) offerSeedsFirst(settings.filter, seeds.songs(), collector);
            createMix(settings.filter, *distance, collector);
            return;
        }
        SubMixes subMixes{settings.filter, seeds.size(),
                          [&](size_t i) -> SongDistance* {
                              MusicData* seed = seeds.at(i);
                              return seed == nullptr ? nullptr : createDistance(seed, style, nullptr);
                          },
                          [&](SongCollector& perSeed) {
                              addVariety(perSeed, settings.variety);
                              addSharedRules(perSeed, settings, seeds);
                          },
                          settings.size, settings.unit, true};
        mergeSubMixes(subMixes);
    } catch (...) {
        logcrash(L"MixEngine::mix (legacy)");
    }
}

}  // namespace Quillwater
