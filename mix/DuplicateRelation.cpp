#include "mix/DuplicateRelation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include "foundation/ParallelTasks.h"
#include "library/distance/PackedScoring.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/scan/Duplicates.h"
#include "mix/DuplicateKeys.h"

namespace Quillwater {

namespace {

// Past this many print matches a song on average the relation is not kept:
// the sub-mixes compare prints as they are offered instead.
constexpr size_t mostPrintMatchesPerSong = 32;
// Songs whose prints are compared between two chances to pause, at first
// and at most: a piece is halved when it took longer than a piece should
// and doubled when far shorter, as a song whose print has one value three
// times compares with every print and the machine may be busy. And the
// songs the other walks over the songs take between two.
constexpr uint32_t firstSongsPerPiece = 64;
constexpr uint32_t mostSongsPerPiece = 2048;
constexpr std::chrono::microseconds longestPiece{3000};
constexpr size_t songsBetweenPauses = 512;

size_t slotOfSong(const Song* song, size_t mask) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(song) >> 4) * 0x9e3779b97f4a7c15ULL >> 29) & mask;
}

using Filed = std::pair<uint32_t, uint32_t>;  // a key, a song's number

// The numbers filed under the key.
std::pair<std::vector<Filed>::const_iterator, std::vector<Filed>::const_iterator> filedUnder(
    const std::vector<Filed>& filed, uint32_t key) {
    auto byKey = [](const Filed& a, const Filed& b) { return a.first < b.first; };
    return std::equal_range(filed.begin(), filed.end(), Filed{key, 0}, byKey);
}

}  // namespace

void DuplicateRelation::number(const std::vector<std::pair<const Song*, uint32_t>>& known, size_t rowCount) {
    size_t size = 16;
    while (size < 2 * known.size()) size *= 2;
    table.assign(size, {nullptr, 0});
    byRow.assign(rowCount, unknown);
    const size_t mask = size - 1;
    for (const auto& [song, row] : known) {
        size_t slot = slotOfSong(song, mask);
        while (table[slot].second != 0 && table[slot].first != song) slot = (slot + 1) & mask;
        if (table[slot].second == 0) {
            songs.push_back(song);
            table[slot] = {song, static_cast<uint32_t>(songs.size())};
        }
        byRow[row] = table[slot].second - 1;
    }
}

uint32_t DuplicateRelation::numberOf(const Song* song) const {
    const size_t mask = table.size() - 1;
    for (size_t slot = slotOfSong(song, mask);; slot = (slot + 1) & mask) {
        if (table[slot].second == 0) return unknown;
        if (table[slot].first == song) return table[slot].second - 1;
    }
}

bool DuplicateRelation::current() const {
    for (const auto& [library, generation] : generations)
        if (library->generation.load(std::memory_order_acquire) != generation) return false;
    return true;
}

std::shared_ptr<const DuplicateRelation> DuplicateRelation::of(const PackedRows& rows,
                                                               const std::vector<const Engine*>& libraries,
                                                               const std::function<void()>& pause,
                                                               const Outside& outside,
                                                               const std::function<bool()>& cancelled) {
    // The constructor is private to this factory, out of make_shared's reach.
    std::shared_ptr<DuplicateRelation> relation(new DuplicateRelation());
    for (const Engine* library : libraries)
        relation->generations.emplace_back(library, library->generation.load(std::memory_order_acquire));
    // False when a library freed a song in the pause, or the mix was cancelled.
    auto pauseKept = [&] {
        if (cancelled && cancelled()) return false;
        if (!pause) return true;
        pause();
        return relation->current();
    };
    // Work on the relation's own copies, without the hold when it may let
    // go of it; false as above.
    auto awayKept = [&](const std::function<void()>& work) {
        if (!outside) {
            work();
            return true;
        }
        outside(work);
        return relation->current();
    };
    auto sortedKept = [&](std::vector<Filed>& filed) {
        return awayKept([&] { std::sort(filed.begin(), filed.end()); });
    };
    // The same after every so many songs of a walk.
    auto pauseKeptAt = [&](size_t walked) { return walked % songsBetweenPauses != 0 || pauseKept(); };
    std::vector<std::pair<const Song*, uint32_t>> known;
    const auto& copies = rows.copies();
    uint32_t rowCount = 0;
    // Counted by rows walked: a filter may offer few of many.
    size_t walked = 0;
    for (size_t source = 0; source < copies.size(); ++source)
        for (uint32_t inCopy : *copies[source]->libraryOrder) {
            if (!pauseKeptAt(++walked)) return nullptr;
            const uint32_t row = rows.firstRow(source) + inCopy;
            rowCount = std::max(rowCount, row + 1);
            if (!rows.offered(row)) continue;
            if (const Song* song = rows.findSongAgainOrNull(row)) known.emplace_back(song, row);
        }
    // Numbering reads the addresses alone.
    if (!awayKept([&] { relation->number(known, rowCount); })) return nullptr;
    if (!pauseKept()) return nullptr;
    const std::vector<const Song*>& songs = relation->songs;
    const auto count = static_cast<uint32_t>(songs.size());

    // Songs that songsMatch have equal title keys; within a key, each song
    // takes the class of the first it matches.
    std::vector<Filed> byTitle;
    byTitle.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        byTitle.emplace_back(duplicateKeys::titleKey(songs[i]), i);
        if (!pauseKeptAt(i + 1)) return nullptr;
    }
    if (!sortedKept(byTitle)) return nullptr;
    relation->titleClass.assign(count, 0);
    std::vector<uint32_t> firsts;
    for (size_t begin = 0; begin < byTitle.size();) {
        size_t end = begin;
        while (end < byTitle.size() && byTitle[end].first == byTitle[begin].first) ++end;
        firsts.clear();
        for (size_t k = begin; k < end; ++k) {
            const uint32_t i = byTitle[k].second;
            auto same = std::find_if(firsts.begin(), firsts.end(),
                                     [&](uint32_t first) { return songsMatch(songs[i], songs[first]); });
            relation->titleClass[i] = same != firsts.end() ? *same : i;
            if (same == firsts.end()) firsts.push_back(i);
            // Within a title too: one artist may have many songs of one title.
            if (!pauseKeptAt(k + 1)) return nullptr;
        }
        begin = end;
    }

    if (!pauseKept()) return nullptr;
    // Every print a song's print matches, found as the rule finds it among
    // the songs of a mix: under the keys of its three values, or among all
    // prints when the three are one value.
    std::vector<Filed> byPitches;
    std::vector<uint32_t> printed;
    std::vector<std::array<uint8_t, Fingerprint::pitchCount>> printedPitches;
    for (uint32_t i = 0; i < count; ++i) {
        if (!pauseKeptAt(i + 1)) return nullptr;
        if (songs[i]->fingerprint == nullptr) continue;
        printed.push_back(i);
        printedPitches.emplace_back();
        std::copy(std::begin(songs[i]->fingerprint->pitch), std::end(songs[i]->fingerprint->pitch),
                  printedPitches.back().begin());
        uint32_t keys[duplicateKeys::keysPerPrint];
        const size_t filed = duplicateKeys::filedKeys(*songs[i]->fingerprint, keys);
        for (size_t k = 0; k < filed; ++k) byPitches.emplace_back(keys[k], i);
    }
    if (!sortedKept(byPitches)) return nullptr;
    if (!pauseKept()) return nullptr;
    relation->printStart.assign(size_t{count} + 1, 0);
    std::vector<uint32_t>& matches = relation->printMatches;
    // The prints a song's print matches, for a share of the songs.
    auto matchesOf = [&](uint32_t from, uint32_t to, std::vector<uint32_t>& found, std::vector<uint32_t>& ends) {
        std::vector<uint32_t> candidates;
        for (uint32_t i = from; i < to; ++i) {
            const Song* song = songs[i];
            if (song->fingerprint != nullptr) {
                candidates.clear();
                bool thrice = false;
                for (const auto& positions : duplicateKeys::pitchTriples) {
                    uint32_t key = 0;
                    if (duplicateKeys::pitchKey(song->fingerprint->pitch, positions, key) == 1) {
                        // One value fills three places: only prints holding
                        // it may match, found among all without reading
                        // their songs.
                        const uint8_t value = song->fingerprint->pitch[positions[0]];
                        candidates.clear();
                        for (size_t k = 0; k < printed.size(); ++k)
                            if (std::find(printedPitches[k].begin(), printedPitches[k].end(), value) !=
                                printedPitches[k].end())
                                candidates.push_back(printed[k]);
                        thrice = true;
                        break;
                    }
                    const auto [first, last] = filedUnder(byPitches, key);
                    for (auto at = first; at != last; ++at) candidates.push_back(at->second);
                }
                if (!thrice) {
                    std::sort(candidates.begin(), candidates.end());
                    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
                }
                for (uint32_t other : candidates)
                    if (other != i && duplicateKeys::fingerprintsMatch(song, songs[other])) found.push_back(other);
            }
            ends.push_back(static_cast<uint32_t>(found.size()));
        }
    };
    // A piece at a time, each shared among the cores, the lock let go of
    // between pieces when due: comparing prints takes a while.
    const size_t tasks = std::max<size_t>(1, scoringThreads());
    std::vector<std::vector<uint32_t>> found(tasks);
    std::vector<std::vector<uint32_t>> ends(tasks);
    uint32_t songsPerPiece = firstSongsPerPiece;
    for (uint32_t piece = 0, pieceEnd = 0; piece < count; piece = pieceEnd) {
        pieceEnd = std::min<uint32_t>(count, piece + songsPerPiece);
        const auto started = std::chrono::steady_clock::now();
        const uint32_t share = (pieceEnd - piece + static_cast<uint32_t>(tasks) - 1) / static_cast<uint32_t>(tasks);
        runTasks(tasks, tasks - 1, [&](size_t task) {
            found[task].clear();
            ends[task].clear();
            const uint32_t from = std::min(pieceEnd, piece + static_cast<uint32_t>(task) * share);
            matchesOf(from, std::min(pieceEnd, from + share), found[task], ends[task]);
        });
        uint32_t next = piece;
        for (size_t task = 0; task < tasks; ++task) {
            const auto base = static_cast<uint32_t>(matches.size());
            for (uint32_t end : ends[task]) relation->printStart[++next] = base + end;
            matches.insert(matches.end(), found[task].begin(), found[task].end());
        }
        if (matches.size() > mostPrintMatchesPerSong * (size_t{count} + 1)) return nullptr;
        const auto took = std::chrono::steady_clock::now() - started;
        if (took > longestPiece)
            songsPerPiece = std::max<uint32_t>(1, songsPerPiece / 2);
        else if (took < longestPiece / 4)
            songsPerPiece = std::min(mostSongsPerPiece, songsPerPiece * 2);
        if (!pauseKept()) return nullptr;
    }
    return relation;
}

}  // namespace Quillwater
