// The profile mix: artists, albums and playlists scored by their profiles.
#include "mix/MixEngine.h"

#include <algorithm>
#include <memory>

#include "library/distance/ProfileDistance.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/MixEngineParts.h"
#include "mix/MixMerge.h"
#include "mix/Rejectors.h"

namespace Quillwater {

// The first library that has a listener provides the one used for cancelling; later ones do not
// replace it. A null library is stored too, and nextProfile steps over it.
void ProfileMixEngine::add(Engine* engine) {
    sources.push_back(engine);
    if (listener == nullptr && engine != nullptr) listener = engine->engineListener;
}

// `sources` holds only a raw pointer, so the share is kept in `lent` to hold the library alive
// while this engine refers to it.
void ProfileMixEngine::add(std::shared_ptr<Engine> engine) {
    if (engine == nullptr) return;
    add(engine.get());
    lent.push_back(std::move(engine));
}

void ProfileMixEngine::addSource(int kind) {
    sourceKinds.push_back(kind);
}

// The three cursors are the whole state of the walk. createMix resets them before each pass,
// because a mix of several seeds walks the same items once per seed.
void ProfileMixEngine::resetProfiles() {
    sourceCursor = 0;
    itemCursor = 0;
    kindCursor = 0;
}

namespace {

// The item at a position of one list of a library, or null past its end.
ProfileProvider* providerAt(const Engine& library, int kind, size_t index, bool& known) {
    known = true;
    switch (kind) {
    case Profile::artistType:
        return index < library.artists.size() ? library.artists[index] : nullptr;
    case Profile::albumType:
        return index < library.albums.size() ? library.albums[index] : nullptr;
    case Profile::playlistType:
        return index < library.playlists.size() ? library.playlists[index] : nullptr;
    default:
        known = false;
        return nullptr;
    }
}

}  // namespace

// A list of candidates replaces the libraries entirely. Otherwise the walk goes through the items
// of a kind, the kinds of a library, then the libraries: with two artists and one album, and both
// kinds asked for, it gives artist, artist, album and moves on to the next library.
ProfileProvider* ProfileMixEngine::nextProfile() {
    if (!candidates.empty()) {
        if (static_cast<size_t>(itemCursor) >= candidates.size()) return nullptr;
        return candidates[static_cast<size_t>(itemCursor++)];
    }
    while (static_cast<size_t>(sourceCursor) < sources.size()) {
        const Engine* library = sources[static_cast<size_t>(sourceCursor)];
        while (library != nullptr && static_cast<size_t>(kindCursor) < sourceKinds.size()) {
            bool known = false;
            ProfileProvider* item = providerAt(*library, sourceKinds[static_cast<size_t>(kindCursor)],
                                               static_cast<size_t>(itemCursor), known);
            if (item != nullptr) {
                ++itemCursor;
                return item;
            }
            // The end of this list (or a kind that names no list).
            itemCursor = 0;
            ++kindCursor;
        }
        // The item cursor is already 0 here, since the end of every list resets it; only the kind
        // has to start over for the next library.
        kindCursor = 0;
        ++sourceCursor;
    }
    return nullptr;
}

// Items without a profile are passed over here, so the distance is only given ones that have a
// profile to compare.
ProfileProvider* ProfileMixEngine::nextValidProfile(const GenreFilter*) {
    while (ProfileProvider* provider = nextProfile())
        if (provider->getProfile() != nullptr) return provider;
    return nullptr;
}

void ProfileMixEngine::createMix(const GenreFilter* filter, ProfileProviderDistance& distance,
                                 ProfileCollector& target) {
    resetProfiles();
    scoreAndOffer<ProfileProvider>([&] { return nextValidProfile(filter); }, distance, target, listener,
                                   cancelContext);
}

// One seed is scored straight into the collector, with variety applied. Several seeds each get a
// sub-mix of their own, and the merge draws from these lists into the collector; variety plays no
// part then.
void ProfileMixEngine::mix(std::vector<ProfileProvider*>& seeds, GenreFilter* filter, int variety, int capacity,
                           bool keepSeeds) {
    collector.setCapacity(capacity);
    if (seeds.size() == 1) addVariety(collector, variety);
    if (keepSeeds) collector.preserved = seeds;
    if (seeds.empty()) return;
    if (seeds.size() == 1) {
        std::unique_ptr<ProfileProviderDistance> distance(createDistance(seeds.front()));
        createMix(filter, *distance, collector);
        return;
    }
    // Each seed's sub-mix, made once the merge draws one of its places.
    SlotDraw draw(0);
    std::vector<std::vector<ProfileProvider*>> lists(seeds.size());
    std::vector<uint8_t> made(seeds.size(), 0);
    auto makeOne = [&](size_t i) {
        if (made[i] != 0) return;
        // Set before the work, so each seed is scored at most once however often the merge asks
        // for it.
        made[i] = 1;
        ProfileCollector perSeed(capacity);
        if (keepSeeds) perSeed.preserved = seeds;
        std::unique_ptr<ProfileProviderDistance> distance(createDistance(seeds[i]));
        createMix(filter, *distance, perSeed);
        lists[i] = std::move(perSeed.providers);
    };
    auto make = [&](const std::vector<size_t>& wanted) {
        for (size_t i : wanted) makeOne(i);
        // Cancelling is looked at only after the wanted sub-mixes are made, and false reports it
        // to the merge.
        return listener == nullptr || !listener->isCanceled(cancelContext);
    };
    // With lazy merging off, all sub-mixes are made up front, and the merge's later requests find
    // them marked as made.
    if (!lazyMergeEnabled())
        for (size_t i = 0; i < seeds.size(); ++i) makeOne(i);
    // A sub-mix holds at most `capacity` items.
    const auto perSeed = static_cast<uint64_t>(std::max(capacity, 0));
    // One place for each seed and position: 3 seeds with a capacity of 20 give 60 places, and the
    // bound passed below is 20 + 10 + 8 = 38. A list may come out shorter than its share, which is
    // why the merge also asks for its real size.
    draw.resize(seeds.size() * perSeed);
    offerDrawnAllTaken(
        draw, perSeed, perSeed + perSeed / 2 + 8, collector, make, [&](size_t i) { return lists[i].size(); },
        [&](size_t i, size_t position) { return lists[i][position]; });
}

ProfileProviderDistance* createDistance(ProfileProvider* seed) {
    return new BasicProfileDistance(seed->getProfile());  // fixed signature; the caller deletes it
}

}  // namespace Quillwater
