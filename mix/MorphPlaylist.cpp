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
                                 GenreFilter* filter, int rejectSize, int rejectUnit, void* ctx, ScoringGap* gap) {
    MixEngine mixer;
    mixer.add(&engine);
    SongCollector collector(0, sizeInSongs);
    auto exclusions = std::make_unique<SpecificSongRejector>(songs);
    std::vector<Song*>& excluded = exclusions->listedSongs;
    addRule(collector, std::move(exclusions));
    addReject(collector, rejectSize, rejectUnit);
    addDuplicateSongFilter(collector);

    std::unique_ptr<Profile> aggregate;
    if (style > 0 && !noAggregate) aggregate.reset(Quillwater::getAggregateProfile(engine, songs, minAggregateSongs));

    // With the gap, the songs still to morph (last first), those excluded and
    // those collected are kept by identity while the scoring gives the lock
    // up: the next to morph is the one scored while it is there.
    MixEngine::LettingGo letGo(mixer, gap);
    std::vector<Song*> pending(songs.rbegin(), songs.rend());
    letGo.keep(pending);
    letGo.keep(excluded);
    letGo.keep(collector);
    EngineListener* listener = engine.engineListener;
    while (!pending.empty()) {
        Song* song = pending.back();
        if (listener != nullptr && listener->isCanceled(ctx)) break;
        if (song->hasData()) {
            // Room for one more song each time.
            collector.remaining += 1;
            mixer.createMix(
                filter,
                [&]() -> std::unique_ptr<SongDistance> {
                    if (pending.empty() || pending.back() != song) return nullptr;
                    return morphDistance(engine, song, style, aggregate.get());
                },
                collector);
        }
        if (!pending.empty() && pending.back() == song) pending.pop_back();
    }
    return collector.songs;
}

}  // namespace Quillwater
