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
    GenreFilter* filter = settings.filter;
    const int style = settings.style;
    const int variety = settings.variety;
    const int amount = settings.size;
    const int unit = settings.unit;
    const bool keepSeeds = settings.keepSeeds;
    const int rejectSize = settings.rejectSize;
    const int rejectUnit = settings.rejectUnit;
    try {
        collector.setCapacity(amount, unit);
        if (seeds.size() == 1) addVariety(collector, variety);
        addReject(collector, rejectSize, rejectUnit);
        addDuplicateSongFilter(collector);
        if (keepSeeds) collector.preserved = seeds.songs();
        // Without a seed nothing is near anything: the mix stays empty.
        if (seeds.size() == 0) return;

        if (seeds.size() == 1) {
            std::unique_ptr<SongDistance> distance(createDistance(seeds.at(0), style, nullptr));
            createMix(filter, *distance, collector);
            return;
        }
        SubMixes subMixes{filter, seeds.size(),
                          [&](size_t i) -> SongDistance* {
                              MusicData* seed = seeds.at(i);
                              return seed == nullptr ? nullptr : createDistance(seed, style, nullptr);
                          },
                          [&](SongCollector& perSeed) {
                              addDefaultSpices(perSeed, variety, rejectSize, rejectUnit);
                              if (keepSeeds) perSeed.preserved = seeds.songs();
                          },
                          amount, unit, true};
        mergeSubMixes(subMixes);
    } catch (...) {
        logcrash(L"MixEngine::mix (legacy)");
    }
}

}  // namespace Quillwater
