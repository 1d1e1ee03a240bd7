#include "mix/MorphPlaylist.h"

#include <memory>

#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/distance/SongCollector.h"
#include "library/distance/SongDistance.h"
#include "mix/MixEngine.h"
#include "mix/Rejectors.h"

namespace Quillwater {

namespace {

// The aggregate profile needs at least this many analysed songs.
constexpr int minAggregateSongs = 2;

std::unique_ptr<SongDistance> morphDistance(Engine& engine, Song* song, int style, const Profile* aggregate) {
    if (style >= 1) {
        if (aggregate != nullptr) return std::make_unique<DistanceWithProfile>(aggregate, style, song);
        if (const Profile* own = song->getProfile()) return std::make_unique<DistanceWithProfile>(own, style, song);
    }
    auto distance = std::make_unique<MultiSongDistance>(&engine);
    distance->seeds.push_back(song);
    return distance;
}

}  // namespace

std::vector<Song*> morphPlaylist(Engine& engine, std::vector<Song*>& songs, int style, bool noAggregate,
                                 GenreFilter* filter, int rejectSize, int rejectUnit, void* ctx) {
    MixEngine mixer;
    mixer.add(&engine);
    SongCollector collector(0, sizeInSongs);
    addExclusions(collector, songs);
    addReject(collector, rejectSize, rejectUnit);
    addDuplicateSongFilter(collector);

    std::unique_ptr<Profile> aggregate;
    if (style > 0 && !noAggregate) aggregate.reset(Quillwater::getAggregateProfile(engine, songs, minAggregateSongs));

    EngineListener* listener = engine.engineListener;
    for (Song* song : songs) {
        if (listener != nullptr && listener->isCanceled(ctx)) break;
        if (!song->hasData()) continue;
        // Room for one more song each time.
        collector.remaining += 1;
        std::unique_ptr<SongDistance> distance = morphDistance(engine, song, style, aggregate.get());
        mixer.createMix(filter, *distance, collector);
    }
    return collector.songs;
}

}  // namespace Quillwater
