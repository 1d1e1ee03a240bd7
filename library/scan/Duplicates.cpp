#include "library/scan/Duplicates.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

#include "foundation/TextCompare.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Fingerprint.h"
#include "library/model/Song.h"

namespace Quillwater {

double DuplicateThreshold = 1.0;

namespace {

bool isProcessed(const Song* song) {
    return (song->flags & songProcessed) != 0;
}

bool isHidden(const Song* song) {
    return (song->flags & songHidden) != 0;
}

const wchar_t* textOf(const wchar_t* text) {
    return text == nullptr ? L"" : text;
}

ListKeys listKeys(const Song* song) {
    return {song->artist != nullptr ? song->artist->getSortName() : std::wstring(),
            song->album != nullptr ? song->album->getSortName() : std::wstring(), song->getSortName(),
            textOf(song->folder)};
}

int compareKeys(const ListKeys& a, const ListKeys& b) {
    if (int order = compareToIgnorePunctuation(a.artist.c_str(), b.artist.c_str())) return order;
    if (int order = compareToIgnorePunctuation(a.album.c_str(), b.album.c_str())) return order;
    if (int order = compareToIgnorePunctuation(a.title.c_str(), b.title.c_str())) return order;
    return compareToIgnorePunctuation(a.folder.c_str(), b.folder.c_str());
}

int compareForList(const Song* a, const Song* b) {
    return compareKeys(listKeys(a), listKeys(b));
}

// The four keys of a fingerprint: its 3-subsets of pitch bytes in position order.
struct PitchKey {
    uint8_t k1, k2, k3;
};

void keysOf(const uint8_t* p, PitchKey (&keys)[4]) {
    keys[0] = {p[0], p[1], p[2]};
    keys[1] = {p[0], p[1], p[3]};
    keys[2] = {p[0], p[2], p[3]};
    keys[3] = {p[1], p[2], p[3]};
}

void keysOf(const Fingerprint* fp, PitchKey (&keys)[4]) {
    keysOf(fp->pitch, keys);
}

struct PrintEntry {
    const Fingerprint* print;
    bool ignored;  // songIgnoreDuplicate
};

struct FoundGroups {
    std::vector<std::vector<size_t>> groups;  // kept, members in the order they joined
    std::vector<char> marked;                 // by entry: joined a group, kept or not
};

// The groups of matching prints among the entries, seeds taken in their
// order; a group of ignored songs only is not kept. `goOn` is asked after
// each seed; false ends the search.
FoundGroups findGroups(const std::vector<PrintEntry>& entries, double threshold, const std::function<bool()>& goOn) {
    // Entries by their four three-byte pitch keys.
    std::map<uint32_t, std::vector<size_t>> index;
    auto packed = [](const PitchKey& key) { return uint32_t{key.k1} << 16 | uint32_t{key.k2} << 8 | key.k3; };
    PitchKey keys[4];
    for (size_t i = 0; i < entries.size(); ++i) {
        keysOf(entries[i].print, keys);
        for (const PitchKey& key : keys) index[packed(key)].push_back(i);
    }
    FoundGroups found;
    found.marked.assign(entries.size(), 0);
    // The members of the kept groups, so no song is a seed twice.
    std::vector<char> grouped(entries.size(), 0);
    for (size_t seed = 0; seed < entries.size(); ++seed) {
        if (grouped[seed] != 0) continue;
        std::vector<size_t> group;
        bool allIgnored = true;
        auto join = [&](size_t member) {
            if (std::find(group.begin(), group.end(), member) != group.end()) return;
            group.push_back(member);
            found.marked[member] = 1;
            if (!entries[member].ignored) allIgnored = false;
        };
        keysOf(entries[seed].print, keys);
        for (const PitchKey& key : keys) {
            auto bucket = index.find(packed(key));
            if (bucket == index.end()) continue;
            for (size_t candidate : bucket->second) {
                if (candidate == seed || !printMatches(entries[seed].print, entries[candidate].print, threshold))
                    continue;
                join(seed);
                join(candidate);
            }
        }
        if (!group.empty() && !allIgnored) {
            for (size_t member : group) grouped[member] = 1;
            found.groups.push_back(std::move(group));
        }
        if (!goOn()) break;
    }
    return found;
}

// The groups sorted as SomeAlgorithm sorts songs and SomeAlgorithm2 groups, by
// the keys of their members.
void sortGroups(std::vector<std::vector<size_t>>& groups, const std::function<int(size_t, size_t)>& compare) {
    for (std::vector<size_t>& group : groups)
        std::sort(group.begin(), group.end(), [&](size_t a, size_t b) { return compare(a, b) < 0; });
    std::sort(groups.begin(), groups.end(), [&](const std::vector<size_t>& a, const std::vector<size_t>& b) {
        if (a.empty() || b.empty()) return a.empty() && !b.empty();
        return compare(a.front(), b.front()) < 0;
    });
}

// Songs of the duplicate search per hold of the engine lock.
constexpr size_t songsPerHold = 1024;
// Prints a hold of the duplicate search compares, at most, beyond the first seed's.
constexpr size_t comparisonsPerHold = 4 * songsPerHold;

}  // namespace

void addTo(PitchIndex& index, Song* song) {
    if (song == nullptr || song->fingerprint == nullptr) return;
    PitchKey keys[4];
    keysOf(song->fingerprint, keys);
    for (const PitchKey& key : keys) index[key.k1][key.k2][key.k3].push_back(song);
}

const PitchBucket* lookup_helper(const PitchIndex& index, uint8_t k1, uint8_t k2, uint8_t k3) {
    auto first = index.find(k1);
    if (first == index.end()) return nullptr;
    auto second = first->second.find(k2);
    if (second == first->second.end()) return nullptr;
    auto third = second->second.find(k3);
    return third == second->second.end() ? nullptr : &third->second;
}

std::vector<const PitchBucket*> lookup(const PitchIndex& index, const Fingerprint* fp) {
    std::vector<const PitchBucket*> buckets;
    if (fp == nullptr) return buckets;
    PitchKey keys[4];
    keysOf(fp, keys);
    for (const PitchKey& key : keys)
        if (const PitchBucket* bucket = lookup_helper(index, key.k1, key.k2, key.k3)) buckets.push_back(bucket);
    return buckets;
}

void cleanup(PitchIndex& index) {
    index.clear();
}

bool printMatches(const Fingerprint* a, const Fingerprint* b, double threshold) {
    return a != nullptr && b != nullptr && a->printMatches(b, threshold);
}

bool songsMatch(const Song* a, const Song* b) {
    if (a == nullptr || b == nullptr) return false;
    return a->artist == b->artist && compareToIgnorePunctuation(textOf(a->title), textOf(b->title)) == 0;
}

bool contains(const std::vector<std::vector<Song*>>& groups, const Song* song) {
    for (const std::vector<Song*>& group : groups)
        if (std::find(group.begin(), group.end(), song) != group.end()) return true;
    return false;
}

bool SomeAlgorithm::operator()(const Song* a, const Song* b) const {
    return compareForList(a, b) < 0;
}

bool SomeAlgorithm2::operator()(const std::vector<Song*>& a, const std::vector<Song*>& b) const {
    if (a.empty() || b.empty()) return a.empty() && !b.empty();
    return compareForList(a.front(), b.front()) < 0;
}

void DuplicateFinder::getDuplicates(std::vector<Song*>& out, void* ctx) {
    // The marks are stored with the songs.
    engine.setDirty(false);
    // Scaled here only: other threads keep comparing with FingerprintThreshold.
    const double threshold = FingerprintThreshold * DuplicateThreshold;

    std::vector<Song*> printed;
    std::vector<PrintEntry> entries;
    for (Song* song : engine.songs) {
        if (isHidden(song)) continue;
        song->flags &= ~static_cast<uint32_t>(songHasDuplicate);
        if (song->fingerprint == nullptr) continue;
        printed.push_back(song);
        entries.push_back({song->fingerprint, (song->flags & songIgnoreDuplicate) != 0});
    }
    EngineListener* listener = engine.engineListener;
    FoundGroups found = findGroups(entries, threshold, [&] { return listener == nullptr || listener->scanFile(&engine, true, ctx); });
    for (size_t i = 0; i < printed.size(); ++i)
        if (found.marked[i] != 0) printed[i]->flags |= songHasDuplicate;
    sortGroups(found.groups, [&](size_t a, size_t b) { return compareForList(printed[a], printed[b]); });
    for (const std::vector<size_t>& group : found.groups)
        for (size_t member : group) out.push_back(printed[member]);
}

bool DuplicateSearch::readPiece() {
    if (!place) {
        // Room for every song at once: growing by doubling held the old
        // lists beside the new ones. Pages never written stay virtual.
        read.reserve(engine.songs.size());
        pitches.reserve(engine.songs.size());
        printOwners.reserve(engine.songs.size());
    }
    return walkSongs(engine, place, songsPerHold, [&](Song* song) {
        if (isHidden(song)) return;
        ReadSong entry{engine.hold(song), noPrint, (song->flags & songIgnoreDuplicate) != 0};
        if (song->fingerprint != nullptr) {
            entry.print = pitches.size();
            const uint8_t* p = song->fingerprint->pitch;
            pitches.push_back(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
            printOwners.push_back(read.size());
        }
        read.push_back(entry);
    });
}

void DuplicateSearch::find(void* ctx, const HoldRunner& shared, const std::function<void()>& betweenHolds) {
    // Scaled here only: other threads keep comparing with FingerprintThreshold.
    const double threshold = FingerprintThreshold * DuplicateThreshold;
    const size_t count = pitches.size();
    constexpr uint32_t none = static_cast<uint32_t>(-1);
    const auto keysAt = [&](size_t print, PitchKey (&into)[4]) {
        uint8_t pitch[Fingerprint::pitchCount];
        for (int i = 0; i < Fingerprint::pitchCount; ++i) pitch[i] = static_cast<uint8_t>(pitches[print] >> (24 - 8 * i));
        keysOf(pitch, into);
    };
    const auto packed = [](const PitchKey& key) { return uint64_t{key.k1} << 16 | uint64_t{key.k2} << 8 | key.k3; };
    // The prints by their four three-byte pitch keys: (key, print), sorted,
    // so a bucket is a run of the list and lists its prints in their order.
    std::vector<uint64_t> index;
    index.reserve(count * 4);
    PitchKey keys4[4];
    for (size_t i = 0; i < count; ++i) {
        keysAt(i, keys4);
        for (const PitchKey& key : keys4) index.push_back(packed(key) << 32 | i);
    }
    std::sort(index.begin(), index.end());
    index.erase(std::unique(index.begin(), index.end()), index.end());

    // A seed is compared with the prints of its buckets, each once, in
    // bucket and print order, as findGroups compares them.
    std::vector<uint32_t> listedFor(count, none);
    const auto candidatesOf = [&](uint32_t seed, std::vector<uint32_t>& into) {
        keysAt(seed, keys4);
        for (const PitchKey& key : keys4) {
            for (auto at = std::lower_bound(index.begin(), index.end(), packed(key) << 32);
                 at != index.end() && (*at >> 32) == packed(key); ++at) {
                const auto candidate = static_cast<uint32_t>(*at);
                if (candidate == seed || listedFor[candidate] == seed) continue;
                listedFor[candidate] = seed;
                into.push_back(candidate);
            }
        }
    };

    struct Seed {
        uint32_t print;
        std::vector<uint32_t> candidates;
        size_t compared = 0;  // candidates compared so far
        std::vector<uint32_t> matches;
    };
    // Seeds taken, in order, until they make their groups.
    std::deque<Seed> pending;
    size_t nextSeed = 0;
    std::vector<char> grouped(count, 0);
    std::vector<char> gone(count, 0);  // freed, or its print gone, when copied
    marked.assign(count, 0);
    groups.clear();
    // The prints one hold copies: their places, and each one's copy.
    std::vector<uint32_t> wanted;
    std::vector<uint32_t> slot(count, none);
    std::vector<Fingerprint> copies;
    // A seed grouped by one before it, or freed, is compared no further.
    const auto needsComparing = [&](const Seed& seed) {
        return grouped[seed.print] == 0 && gone[seed.print] == 0 && seed.compared < seed.candidates.size();
    };
    EngineListener* listener = engine.engineListener;
    for (bool stopped = false; !stopped;) {
        // The prints the pending seeds and the next ones need, up to a hold's worth.
        struct Planned {
            size_t seed;  // in `pending`
            size_t from, to;
        };
        std::vector<Planned> plan;
        wanted.clear();
        const auto want = [&](uint32_t print) {
            if (slot[print] != none) return true;
            if (wanted.size() >= songsPerHold) return false;
            slot[print] = static_cast<uint32_t>(wanted.size());
            wanted.push_back(print);
            return true;
        };
        // A seed may yet join the group of one before it in the same hold,
        // its comparisons wasted: a hold takes a bounded number.
        size_t comparisons = 0;
        for (size_t p = 0;; ++p) {
            if (p == pending.size()) {
                if (pending.size() >= songsPerHold || comparisons >= comparisonsPerHold) break;
                while (nextSeed < count && grouped[nextSeed] != 0) ++nextSeed;
                if (nextSeed == count) break;
                pending.push_back({static_cast<uint32_t>(nextSeed++), {}, 0, {}});
                candidatesOf(pending.back().print, pending.back().candidates);
            }
            Seed& seed = pending[p];
            if (!needsComparing(seed)) continue;
            if (!want(seed.print)) break;
            size_t to = seed.compared;
            while (to < seed.candidates.size() && want(seed.candidates[to])) ++to;
            if (to > seed.compared) plan.push_back({p, seed.compared, to});
            comparisons += to - seed.compared;
            if (to < seed.candidates.size()) break;
        }
        if (!wanted.empty()) {
            if (betweenHolds) betweenHolds();
            copies.clear();
            copies.reserve(wanted.size());
            shared([&] {
                for (uint32_t print : wanted) {
                    Song* song = engine.findSongAgainOrNull(read[printOwners[print]].held);
                    if (song == nullptr || song->fingerprint == nullptr) {
                        gone[print] = 1;
                        copies.emplace_back();
                    } else {
                        copies.emplace_back(song->fingerprint);
                    }
                }
            });
            for (const Planned& part : plan) {
                Seed& seed = pending[part.seed];
                const Fingerprint* print = &copies[slot[seed.print]];
                for (size_t i = part.from; i < part.to; ++i) {
                    const uint32_t candidate = seed.candidates[i];
                    if (gone[seed.print] == 0 && gone[candidate] == 0 &&
                        printMatches(print, &copies[slot[candidate]], threshold))
                        seed.matches.push_back(candidate);
                }
                seed.compared = part.to;
            }
            for (uint32_t print : wanted) slot[print] = none;
        }
        // The seeds compared with all their candidates make their groups, in order.
        while (!pending.empty() && !needsComparing(pending.front())) {
            const Seed& seed = pending.front();
            if (grouped[seed.print] == 0 && gone[seed.print] == 0) {
                // The seed joins with its first match, then the matches.
                std::vector<size_t> group;
                if (!seed.matches.empty()) group.push_back(seed.print);
                group.insert(group.end(), seed.matches.begin(), seed.matches.end());
                bool allIgnored = true;
                for (size_t member : group) {
                    marked[member] = 1;
                    if (!read[printOwners[member]].ignored) allIgnored = false;
                }
                if (!group.empty() && !allIgnored) {
                    for (size_t member : group) grouped[member] = 1;
                    groups.push_back(std::move(group));
                }
                if (listener != nullptr && !listener->scanFile(&engine, true, ctx)) stopped = true;
            }
            pending.pop_front();
            if (stopped) break;
        }
        if (pending.empty() && nextSeed == count) break;
    }
    // Only the pitch keys were kept for this.
    pitches = {};
    stillThere.assign(count, 0);
}

bool DuplicateSearch::markPiece() {
    // The marks are stored with the songs.
    if (nextMark == 0) engine.setDirty(false);
    for (const size_t end = std::min(read.size(), nextMark + songsPerHold); nextMark < end; ++nextMark) {
        const ReadSong& entry = read[nextMark];
        Song* song = engine.findSongAgainOrNull(entry.held);
        if (song == nullptr || isHidden(song)) continue;
        if (entry.print == noPrint || marked[entry.print] == 0) {
            song->flags &= ~static_cast<uint32_t>(songHasDuplicate);
            continue;
        }
        song->flags |= songHasDuplicate;
        stillThere[entry.print] = 1;
        keys[entry.print] = listKeys(song);
    }
    return nextMark < read.size();
}

std::vector<HeldSong> DuplicateSearch::songs() const {
    // Members freed before their marks leave their groups.
    std::vector<std::vector<size_t>> kept;
    for (const std::vector<size_t>& group : groups) {
        kept.emplace_back();
        for (size_t member : group)
            if (stillThere[member] != 0) kept.back().push_back(member);
        if (kept.back().empty()) kept.pop_back();
    }
    sortGroups(kept, [&](size_t a, size_t b) { return compareKeys(keys.at(a), keys.at(b)); });
    std::vector<HeldSong> out;
    for (const std::vector<size_t>& group : kept)
        for (size_t member : group) out.push_back(read[printOwners[member]].held);
    return out;
}

std::vector<HeldSong> DuplicateSearch::inShortHolds(void* ctx, const HoldRunner& shared, const HoldRunner& alone,
                                                   const std::function<void()>& betweenHolds) {
    auto gap = [&] {
        if (betweenHolds) betweenHolds();
    };
    bool more = true;
    for (bool first = true; more; first = false) {
        if (!first) gap();
        shared([&] { more = readPiece(); });
    }
    find(ctx, shared, gap);
    for (more = true; more;) {
        gap();
        alone([&] { more = markPiece(); });
    }
    return songs();
}

Song* Engine::getSong(const Song* self, const Fingerprint* fp, void* ctx) {
    if (fp == nullptr) return nullptr;
    const double threshold = FingerprintThreshold;
    Song* best = nullptr;
    for (Song* song : songs) {
        if (song == self || song->fingerprint == nullptr) continue;
        if (!song->fingerprint->pitchMatches(fp) || !printMatches(song->fingerprint, fp, threshold)) continue;
        if (best == nullptr || isProcessed(song) || song->hasData()) best = song;
        if (isProcessed(best)) break;
    }
    if (best == nullptr || !isProcessed(best)) {
        getArchive(ctx);
        if (archive != nullptr) {
            Song* archived = archive->getSong(nullptr, fp, ctx);
            if (archived != nullptr && (best == nullptr || isProcessed(archived))) best = archived;
        }
    }
    return best;
}

}  // namespace Quillwater
