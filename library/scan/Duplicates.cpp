#include "library/scan/Duplicates.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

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

int compareForList(const Song* a, const Song* b) {
    std::wstring artistA = a->artist != nullptr ? a->artist->getSortName() : std::wstring();
    std::wstring artistB = b->artist != nullptr ? b->artist->getSortName() : std::wstring();
    if (int order = compareToIgnorePunctuation(artistA.c_str(), artistB.c_str())) return order;
    std::wstring albumA = a->album != nullptr ? a->album->getSortName() : std::wstring();
    std::wstring albumB = b->album != nullptr ? b->album->getSortName() : std::wstring();
    if (int order = compareToIgnorePunctuation(albumA.c_str(), albumB.c_str())) return order;
    if (int order = compareToIgnorePunctuation(a->getSortName().c_str(), b->getSortName().c_str())) return order;
    return compareToIgnorePunctuation(textOf(a->folder), textOf(b->folder));
}

// The four keys of a fingerprint: its 3-subsets of pitch bytes in position order.
struct PitchKey {
    uint8_t k1, k2, k3;
};

void keysOf(const Fingerprint* fp, PitchKey (&keys)[4]) {
    const uint8_t* p = fp->pitch;
    keys[0] = {p[0], p[1], p[2]};
    keys[1] = {p[0], p[1], p[3]};
    keys[2] = {p[0], p[2], p[3]};
    keys[3] = {p[1], p[2], p[3]};
}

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

    PitchIndex index;
    for (Song* song : engine.songs) {
        if (isHidden(song)) continue;
        song->flags &= ~static_cast<uint32_t>(songHasDuplicate);
        if (song->fingerprint != nullptr) addTo(index, song);
    }

    std::vector<std::vector<Song*>> groups;
    // The members of the kept groups, so no song is a seed twice.
    std::unordered_set<const Song*> grouped;
    for (Song* song : engine.songs) {
        if (song->fingerprint == nullptr || isHidden(song) || grouped.count(song) != 0) continue;
        std::vector<Song*> group;
        bool allIgnored = true;
        auto join = [&](Song* member) {
            if (std::find(group.begin(), group.end(), member) != group.end()) return;
            group.push_back(member);
            member->flags |= songHasDuplicate;
            if ((member->flags & songIgnoreDuplicate) == 0) allIgnored = false;
        };
        for (const PitchBucket* bucket : lookup(index, song->fingerprint)) {
            for (Song* candidate : *bucket) {
                if (candidate == song || !printMatches(song->fingerprint, candidate->fingerprint, threshold)) continue;
                join(song);
                join(candidate);
            }
        }
        if (!group.empty() && !allIgnored) {
            std::sort(group.begin(), group.end(), SomeAlgorithm());
            grouped.insert(group.begin(), group.end());
            groups.push_back(std::move(group));
        }
        if (engine.engineListener != nullptr && !engine.engineListener->scanFile(&engine, true, ctx)) break;
    }
    cleanup(index);

    std::sort(groups.begin(), groups.end(), SomeAlgorithm2());
    for (const std::vector<Song*>& group : groups) out.insert(out.end(), group.begin(), group.end());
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
