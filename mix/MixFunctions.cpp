#include "mix/MixFunctions.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/Lock.h"
#include "mix/ApiPlaylist.h"
#include "library/distance/Calibration.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixEngine.h"
#include "mix/MixMerge.h"
#include "mix/RecipeSteps.h"
#include "mix/Rejectors.h"
#include "mix/ScoringGap.h"

namespace Quillwater {

namespace {

// More candidates than this and the seeds are picked at random.
constexpr size_t groupSeedCount = 4;
// A legacy group mix leans this far on the style profile at least.
constexpr int groupMixStyle = 100;

bool isCandidate(const Song* song, const GenreFilter* filter) {
    return song->hasData() && (filter == nullptr || filter->checkSong(*song));
}

void collectCandidates(Engine* engine, std::vector<const Genre*>& genres, const GenreFilter* filter,
                       std::vector<Song*>& out) {
    if (packedScoringEnabled()) {
        // The packed copy lists the analysed songs and their genres side by side.
        std::shared_ptr<const PackedAnalysis> packed = engine->analysisIndex.snapshot(*engine);
        for (const Genre* genre : genres)
            for (uint32_t row : *packed->libraryOrder)
                if (packed->genreAt(row) == genre && isCandidate(packed->songAt(row), filter))
                    out.push_back(packed->songAt(row));
        return;
    }
    for (const Genre* genre : genres)
        for (Song* song : engine->songs)
            if (song->genre == genre && isCandidate(song, filter)) out.push_back(song);
}

void collectCandidates(Engine*, std::vector<const Artist*>& artists, const GenreFilter* filter,
                       std::vector<Song*>& out) {
    for (const Artist* artist : artists)
        for (Song* song : artist->getSongs(filter))
            if (isCandidate(song, filter)) out.push_back(song);
}

void collectCandidates(Engine*, std::vector<const Album*>& albums, const GenreFilter* filter,
                       std::vector<Song*>& out) {
    for (const Album* album : albums)
        for (Song* song : album->songs)
            if (isCandidate(song, filter)) out.push_back(song);
}

// All candidates when there are few; else four distinct random ones, taken
// out of the candidate list.
std::vector<MusicData*> pickSeeds(std::vector<Song*>& candidates) {
    if (candidates.size() <= groupSeedCount) return std::vector<MusicData*>(candidates.begin(), candidates.end());
    std::vector<MusicData*> seeds;
    for (size_t pick = 0; pick < groupSeedCount; ++pick) {
        size_t count = candidates.size();
        auto index = static_cast<size_t>(getRandom() * static_cast<long double>(count));
        if (index >= count) index = count - 1;
        seeds.push_back(candidates[index]);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return seeds;
}

// Collects the group's candidates, mixes from seeds picked among them and,
// with store, keeps the candidates left over with the API playlist. A
// legacy group mix leans on the style profile at least groupMixStyle.
template <typename Group>
void groupMix(Engine* engine, std::vector<Group>& groups, std::vector<Song*>& result, const MixSettings& settings) {
    std::vector<Song*> candidates;
    collectCandidates(engine, groups, settings.filter, candidates);
    if (candidates.empty()) return;
    std::vector<MusicData*> seeds = pickSeeds(candidates);
    // The candidates stored with the mix are songs the library still holds
    // after it: kept by identity while the mix may let go of the lock.
    std::vector<HeldSong> left;
    if (settings.store)
        for (Song* candidate : candidates) left.push_back(engine->hold(candidate));
    MixSettings seedMix = settings;
    seedMix.keepSeeds = false;
    seedMix.store = false;
    if (!settings.byRecipe) seedMix.style = std::max(settings.style, groupMixStyle);
    mix(engine, seeds, result, seedMix);
    if (settings.store && answeredAsMix(engine, result)) {
        std::vector<MusicData*> stored;
        for (const HeldSong& candidate : left)
            if (Song* song = engine->findSongAgainOrNull(candidate)) stored.push_back(song);
        storeMixOf(engine, stored, result, settings.byRecipe ? 0 : settings.style);
    }
}

MixSettings recipeSettings(GenreFilter* filter, Recipe* recipe, int size, int unit, bool keepSeeds, bool store,
                           int rejectSize, int rejectUnit) {
    return MixSettings{filter, true, recipe, 0, 0, size, unit, keepSeeds, store, rejectSize, rejectUnit, {}, {}};
}

MixSettings legacySettings(GenreFilter* filter, int style, int variety, int size, int unit, bool keepSeeds,
                           bool store, int rejectSize, int rejectUnit) {
    return MixSettings{filter, false, nullptr, style, variety, size, unit, keepSeeds, store, rejectSize, rejectUnit,
                       {}, {}};
}

// The distance of a stored mix's re-mix: with profile terms only when its
// style asks for them and the seed has a profile.
std::unique_ptr<SongDistance> storedMixDistance(Engine* engine, BySongs& stored, MusicData* seed, bool thisSeedOnly) {
    if (stored.style < 1 || seed->getProfile() == nullptr) {
        auto distance = std::make_unique<MultiSongDistance>(engine);
        if (thisSeedOnly)
            stored.update(seed, *distance);
        else
            stored.update(*distance);
        return distance;
    }
    auto distance = std::make_unique<MultiSongDistanceWithProfile>(stored.style);
    if (thisSeedOnly)
        stored.update(seed, *distance);
    else
        stored.update(*distance);
    return distance;
}

// The songs of the previous mix that the sub-mixes found again come first,
// in their previous order; the rest follow shuffled.
void offerMerged(BySongs& stored, std::vector<Song*>& merged, SongCollector& main) {
    bool refused = false;
    for (Song* previous : stored.songs) {
        auto found = std::find(merged.begin(), merged.end(), previous);
        if (found == merged.end()) continue;
        merged.erase(found);
        if (!main.add(previous)) {
            refused = true;
            break;
        }
    }
    if (!refused) offerShuffledAllTaken(merged, main);
}

// Whether every seed and listed song of the stored mix is a song of the
// library: only then may its remix let go of the lock, as it finds them
// again in that library afterwards.
bool allSongsOf(const Engine& library, const BySongs& stored) {
    auto ofLibrary = [&](const MusicData* item) {
        if (item == nullptr || item->getMusicDataType() != MusicData::songData) return false;
        const auto* song = static_cast<const Song*>(item);
        return library.getSongByFile(song->folder, song->fileName) == song;
    };
    auto allOf = [&](const auto& list) { return std::all_of(list.begin(), list.end(), ofLibrary); };
    return allOf(stored.seeds) && allOf(stored.songs) && allOf(stored.positive) && allOf(stored.negative) &&
           allOf(stored.excluded);
}

void setGenres(GenreFilter* filter, std::vector<const Genre*>& genres) {
    if (filter != nullptr) filter->setGenres(genres);
}

// Appends the song's genre unless it is already listed.
void noteGenre(std::vector<const Genre*>& genres, const Song* song) {
    if (song == nullptr) return;
    const Genre* genre = song->genre;
    if (genre == nullptr) return;
    if (!genres.empty() && genres.back() == genre) return;
    if (std::find(genres.begin(), genres.end(), genre) == genres.end()) genres.push_back(genre);
}

}  // namespace

void mix(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& result, const MixSettings& settings) {
    MixEngine mixer(settings.size, settings.unit);
    mixer.add(engine);
    // Seeds the library frees while the mix scores leave the list.
    mixer.mix(engine, seeds, settings);
    result = mixer.collector.songs;
    if (settings.offered != nullptr) *settings.offered = mixer.collector.offered;
    // A recipe mix is stored with style 0.
    if (settings.store && answeredAsMix(engine, result)) storeMixOf(engine, seeds, result, settings.byRecipe ? 0 : settings.style);
}

void mix(Engine* engine, std::vector<const Genre*>& genres, std::vector<Song*>& result, const MixSettings& settings) {
    groupMix(engine, genres, result, settings);
}

void mix(Engine* engine, std::vector<const Artist*>& artists, std::vector<Song*>& result,
         const MixSettings& settings) {
    groupMix(engine, artists, result, settings);
}

void mix(Engine* engine, std::vector<const Album*>& albums, std::vector<Song*>& result, const MixSettings& settings) {
    groupMix(engine, albums, result, settings);
}

void mix(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool keepSeeds, bool store, int rejectSize, int rejectUnit) {
    mix(engine, seeds, result, recipeSettings(filter, recipe, size, unit, keepSeeds, store, rejectSize, rejectUnit));
}

void mix(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& result, GenreFilter* filter, int style,
         int variety, int size, int unit, bool keepSeeds, bool store, int rejectSize, int rejectUnit) {
    mix(engine, seeds, result,
        legacySettings(filter, style, variety, size, unit, keepSeeds, store, rejectSize, rejectUnit));
}

void mix(Engine* engine, std::vector<const Genre*>& genres, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool store, int rejectSize, int rejectUnit) {
    groupMix(engine, genres, result, recipeSettings(filter, recipe, size, unit, false, store, rejectSize, rejectUnit));
}

void mix(Engine* engine, std::vector<const Artist*>& artists, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool store, int rejectSize, int rejectUnit) {
    groupMix(engine, artists, result, recipeSettings(filter, recipe, size, unit, false, store, rejectSize, rejectUnit));
}

void mix(Engine* engine, std::vector<const Album*>& albums, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool store, int rejectSize, int rejectUnit) {
    groupMix(engine, albums, result, recipeSettings(filter, recipe, size, unit, false, store, rejectSize, rejectUnit));
}

void mix(Engine* engine, std::vector<const Genre*>& genres, std::vector<Song*>& result, GenreFilter* filter,
         int style, int variety, int size, int unit, bool store, int rejectSize, int rejectUnit) {
    groupMix(engine, genres, result,
             legacySettings(filter, style, variety, size, unit, false, store, rejectSize, rejectUnit));
}

void mix(Engine* engine, std::vector<const Artist*>& artists, std::vector<Song*>& result, GenreFilter* filter,
         int style, int variety, int size, int unit, bool store, int rejectSize, int rejectUnit) {
    groupMix(engine, artists, result,
             legacySettings(filter, style, variety, size, unit, false, store, rejectSize, rejectUnit));
}

void mix(Engine* engine, std::vector<const Album*>& albums, std::vector<Song*>& result, GenreFilter* filter,
         int style, int variety, int size, int unit, bool store, int rejectSize, int rejectUnit) {
    groupMix(engine, albums, result,
             legacySettings(filter, style, variety, size, unit, false, store, rejectSize, rejectUnit));
}

void remix(Engine* engine, BySongs* stored, GenreFilter* filter, int variety, int size, int unit, int rejectSize,
           int rejectUnit, ScoringGap* gap) {
    SongCollector main(size, unit);
    main.preserved = stored->songs;
    if (stored->seeds.size() == 1) addVariety(main, variety);
    addReject(main, rejectSize, rejectUnit);
    addDuplicateSongFilter(main);
    MixEngine mixer(size, unit);
    mixer.add(engine);
    // With the gap, the stored mix's lists and the mix's songs are kept by
    // identity while the scoring gives the lock up: those freed leave them.
    MixEngine::LettingGo letGo(mixer, gap != nullptr && allSongsOf(*engine, *stored) ? gap : nullptr);
    for (std::vector<Song*>* list : {&stored->songs, &stored->positive, &stored->negative, &stored->excluded})
        letGo.keep(*list);
    letGo.keep(stored->seeds);
    letGo.keep(main);

    if (stored->seeds.size() == 1) {
        mixer.createMix(
            filter,
            [&]() -> std::unique_ptr<SongDistance> {
                if (stored->seeds.empty()) return nullptr;
                return storedMixDistance(engine, *stored, stored->seeds.front(), false);
            },
            main);
    } else {
        // No seed leaves every sub-mix out: the mix comes back empty. The
        // seeds still to mix (last first), kept by identity: the next is the
        // one mixing while it is still there.
        std::vector<MusicData*> pending(stored->seeds.rbegin(), stored->seeds.rend());
        letGo.keep(pending);
        std::vector<Song*> merged;
        letGo.keep(merged);
        while (!pending.empty()) {
            MusicData* seed = pending.back();
            SongCollector perSeed(size, unit);
            perSeed.preserved = stored->songs;
            addDefaultSpices(perSeed, variety, rejectSize, rejectUnit);
            letGo.keep(perSeed);
            mixer.createMix(
                filter,
                [&]() -> std::unique_ptr<SongDistance> {
                    if (pending.empty() || pending.back() != seed) return nullptr;
                    return storedMixDistance(engine, *stored, seed, true);
                },
                perSeed);
            letGo.forget(perSeed);
            merged.insert(merged.end(), perSeed.songs.begin(), perSeed.songs.end());
            if (!pending.empty() && pending.back() == seed) pending.pop_back();
        }
        offerMerged(*stored, merged, main);
    }
    stored->setSongs(main.songs);
}

void remix(Engine* engine, BySongs* stored, GenreFilter* filter, Recipe* recipe, int size, int unit, int rejectSize,
           int rejectUnit, bool keepSongs) {
    std::vector<MusicData*>& seeds = stored->seeds;
    const bool aggregate = seeds.size() > 1 && recipeAggregates(recipe);
    SongCollector main(size, unit);
    if (keepSongs) main.preserved = stored->songs;
    addReject(main, rejectSize, rejectUnit);
    addDuplicateSongFilter(main);
    MixEngine mixer(size, unit);
    mixer.add(engine);
    mixer.use(recipe);
    mixer.setSeed(seeds);
    // Without a seed nothing is near anything: the mix comes back empty.
    if (!seeds.empty()) {
        applyRecipeSetup(recipe, mixer, engine, MixType::remix, seeds);
        applyRecipeSpices(recipe, mixer, engine, main, MixType::remix,
                          aggregate ? MixLevel::merged : MixLevel::single, seeds);
        if (aggregate) {
            std::vector<Song*> merged;
            for (MusicData* seed : seeds) {
                SongCollector perSeed(size, unit);
                perSeed.preserved = stored->songs;
                addReject(perSeed, rejectSize, rejectUnit);
                addDuplicateSongFilter(perSeed);
                std::unique_ptr<SongDistance> distance(createRecipeDistance(recipe, mixer, engine, seed, stored));
                if (distance != nullptr) mixer.createMix(filter, *distance, perSeed);
                merged.insert(merged.end(), perSeed.songs.begin(), perSeed.songs.end());
            }
            offerMerged(*stored, merged, main);
        } else {
            std::unique_ptr<SongDistance> distance(createRecipeDistance(recipe, mixer, engine, seeds, stored));
            if (distance != nullptr) mixer.createMix(filter, *distance, main);
        }
    }
    stored->setSongs(main.songs);
}

namespace {

// Between pieces of a walk over artists or albums: whether one of them
// (or a genre) went while waiting changes came through.
std::function<bool()> givingWay(const Engine& engine, ScoringGap& gap) {
    return [&engine, &gap] {
        if (!gap.due()) return false;
        const uint64_t before = engine.linkGeneration.load(std::memory_order_acquire);
        gap.pause();
        return engine.linkGeneration.load(std::memory_order_acquire) != before;
    };
}

}  // namespace

std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, const Profile& profile,
                                    int count, ScoringGap& gap) {
    return nearestArtists(engine, filter, profile, count, givingWay(engine, gap));
}

std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, const Profile& profile, int count,
                                  ScoringGap& gap) {
    return nearestAlbums(engine, filter, profile, count, givingWay(engine, gap));
}

void storeAPIPlaylist(BySongs* stored) {
    // Mixes that run side by side under the shared lock store one at a
    // time, and never while a reader sharing the lock reads the old one.
    SharedLockOn guard(innerLock, apiPlaylistLockSite);
    std::lock_guard<std::mutex> one(apiPlaylistMutex());
    BySongs* previous = apiPlaylist;
    apiPlaylist = stored;
    noteApiPlaylistReplaced();
    // apiPlaylist is a fixed process-wide raw pointer that owns its mix.
    if (previous != stored) delete previous;
}

bool answeredAsMix(const Engine* engine, const std::vector<Song*>& result) {
    if (result.empty()) return false;
    EngineListener* listener = engine != nullptr ? engine->engineListener : nullptr;
    return listener == nullptr || !listener->isCanceled(nullptr);
}

void storeMixOf(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& songs, int style) {
    // The mix scored without the lock; a reload may have come in between.
    SharedLockOn guard(innerLock, apiPlaylistLockSite);
    if (engine == nullptr || !engine->replaced) storeAPIPlaylist(seeds, songs, style);
}

void storeAPIPlaylist(std::vector<MusicData*>& seeds, std::vector<Song*>& songs, int style) {
    // storeAPIPlaylist takes the raw mix over by its fixed signature.
    storeAPIPlaylist(new BySongs(seeds, songs, L"", style, nullptr));
}

void resetFilter(GenreFilter* filter, std::vector<MusicData*>& seeds) {
    std::vector<const Genre*> genres;
    for (const MusicData* seed : seeds)
        if (seed != nullptr && seed->getMusicDataType() == MusicData::songData)
            noteGenre(genres, static_cast<const Song*>(seed));
    setGenres(filter, genres);
}

void resetFilter(GenreFilter* filter, std::vector<const Album*>& albums) {
    std::vector<const Genre*> genres;
    for (const Album* album : albums)
        for (const Song* song : album->songs) noteGenre(genres, song);
    setGenres(filter, genres);
}

void resetFilter(GenreFilter* filter, std::vector<const Artist*>& artists) {
    std::vector<const Genre*> genres;
    for (const Artist* artist : artists)
        for (const Song* song : artist->getSongs(nullptr)) noteGenre(genres, song);
    setGenres(filter, genres);
}

void resetFilter(GenreFilter* filter, std::vector<Song*>& songs) {
    std::vector<const Genre*> genres;
    for (const Song* song : songs) noteGenre(genres, song);
    setGenres(filter, genres);
}

void resetFilter(GenreFilter* filter, Album* album) {
    std::vector<const Album*> albums{album};
    resetFilter(filter, albums);
}

void resetFilter(GenreFilter* filter, Artist* artist) {
    std::vector<const Artist*> artists{artist};
    resetFilter(filter, artists);
}

void resetFilter(GenreFilter* filter, Song* song) {
    std::vector<Song*> songs{song};
    resetFilter(filter, songs);
}

}  // namespace Quillwater
