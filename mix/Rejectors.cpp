/*
 * Judges each song or profile offered to a mix against what the collector holds, a fixed list or
 * chance, and appends such rules to a collector. A rule returns true to reject and clears the
 * defer flag when the rejection is final; the artist rules leave the flag as they found it. The
 * duplicate song rule also keeps state between offers, either marks over a shared relation or an
 * index of its own, and brings it up to date with the collector's list before it judges.
 */
#include "mix/Rejectors.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <utility>

#include "foundation/TextCompare.h"
#include "library/model/Artist.h"
#include "library/scan/Duplicates.h"
#include "mix/DuplicateKeys.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/distance/ProfileCollector.h"
#include "library/model/Song.h"
#include "library/distance/SongCollector.h"

namespace Quillwater {

namespace {

constexpr int64_t secondsPerMinute = 60;
constexpr int64_t bytesPerMegabyte = int64_t{1} << 20;

// Gives wcscasecmp a string to read where a name is null.
const wchar_t* textOf(const wchar_t* text) {
    return text == nullptr ? L"" : text;
}

// The chance of a drop: variety 1 gives 0.5, 4 gives 0.8 and 9 gives 0.9. Callers return early for
// 0 or less, which keeps the divisor at 2 or more.
double varietyProbability(int variety) {
    return 1.0 - 1.0 / (variety + 1);
}

// Two artists count as one when they are the same object, or when the
// service knows both under one identifier (other than "unknown").
bool sameArtist(const Artist* a, const Artist* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    // Identifiers below 1 prove nothing either; such artists match only as the same object.
    return a->serviceId == b->serviceId && a->serviceId >= 1 &&
           a->serviceId != DuplicateArtistRejector::unknownServiceArtist;
}

}  // namespace

bool DuplicateArtistRejector::reject(SongCollector* collector, Song* song, bool&) {
    if (amount <= 0) return false;
    // Amount 3 in songs compares the last three songs, so three others must lie between two songs
    // of an artist. In minutes or megabytes each step back costs the offered song's own length or
    // size: 10 minutes are 600 seconds, and a 240-second song is compared with three songs,
    // leaving 360, 120 and then -120.
    int64_t window = amount;
    int64_t step = 1;
    if (unit == sizeInMinutes) {
        window = amount * secondsPerMinute;
        step = song->seconds;
    } else if (unit == sizeInMegabytes) {
        window = amount * bytesPerMegabyte;
        step = song->size;
    }
    const std::vector<Song*>& songs = collector->songs;
    for (auto earlier = songs.rbegin(); earlier != songs.rend(); ++earlier) {
        // The defer flag stays set: the song may fit further down the mix.
        if (sameArtist((*earlier)->artist, song->artist)) return true;
        window -= step;
        if (window <= 0) break;
    }
    return false;
}

bool RandomRejector::reject(SongCollector* collector, Song* song, bool& defer) {
    // Needed because the test below includes equality: a draw of exactly 0 would reject even at
    // probability 0.
    if (probability <= 0) return false;
    if (collector->preserve(song)) return false;
    if (getRandom() <= probability) {
        defer = false;
        return true;
    }
    return false;
}

namespace {

// A collector's room beyond this many songs is not made ahead.
constexpr int64_t mostSongsSizedFor = int64_t{1} << 16;

}  // namespace

void DuplicateSongRejector::catchUp(const SongCollector& collector) {
    const std::vector<Song*>& songs = collector.songs;
    // The index is extended only while the list looks merely grown: same collector, not shorter,
    // and the last indexed song still in its place. Otherwise it starts over from 0.
    if (&collector != indexedCollector || songs.size() < indexed ||
        (indexed > 0 && songs[indexed - 1] != lastIndexed)) {
        indexedCollector = &collector;
        indexed = 0;
        // Room for the songs the collector may still take, when counted.
        size_t room = songs.size();
        // With 10 songs held and 100 still to take, there is room for 110.
        if (collector.unit == sizeInSongs && collector.remaining > 0)
            room += static_cast<size_t>(std::min<int64_t>(collector.remaining, mostSongsSizedFor));
        byTitle.reset(room);
        byPitches.reset(room * duplicateKeys::keysPerPrint);
        printed.clear();
    }
    for (; indexed < songs.size(); ++indexed) {
        const Song* song = songs[indexed];
        // Places in the list are filed, not songs. They are turned back through songs[place] when
        // judging, so they hold only while the list keeps its order.
        byTitle.add(duplicateKeys::titleKey(song), indexed);
        if (song->fingerprint == nullptr) continue;
        printed.push_back(song);
        // Under every three and every two distinct values it has.
        uint32_t keys[duplicateKeys::keysPerPrint];
        const size_t count = duplicateKeys::filedKeys(*song->fingerprint, keys);
        for (size_t k = 0; k < count; ++k) byPitches.add(keys[k], indexed);
    }
    lastIndexed = indexed > 0 ? songs[indexed - 1] : nullptr;
}

void DuplicateSongRejector::use(std::shared_ptr<const DuplicateRelation> shared) {
    relation = std::move(shared);
    // Makes the next judgement mark the whole list again. Song numbers belong to one relation, so
    // the one remembered from the last judgement must go too.
    markedCollector = nullptr;
    lastJudged = nullptr;
}

DuplicateSongRejector::Judged DuplicateSongRejector::judgeByRelation(const SongCollector& collector,
                                                                      const Song* song) {
    if (!relation->current()) return Judged::unknown;
    const std::vector<Song*>& songs = collector.songs;
    if (&collector != markedCollector || songs.size() < marked || (marked > 0 && songs[marked - 1] != lastMarked)) {
        markedCollector = &collector;
        marked = 0;
        held.assign(relation->size(), 0);
        titleHeld.assign(relation->size(), 0);
    }
    for (; marked < songs.size(); ++marked) {
        // Most often the song judged last, taken since.
        const uint32_t number =
            songs[marked] == lastJudged ? lastJudgedNumber : relation->numberOf(songs[marked]);
        // One collected song the relation does not know makes the answer unknown, since a match
        // with that song could be missed.
        if (number == DuplicateRelation::unknown) return Judged::unknown;
        held[number] = 1;
        titleHeld[relation->titleClassOf(number)] = 1;
    }
    lastMarked = marked > 0 ? songs[marked - 1] : nullptr;
    const uint32_t number = relation->numberOf(song, collector.offeredRow);
    if (number == DuplicateRelation::unknown) return Judged::unknown;
    lastJudged = song;
    lastJudgedNumber = number;
    // The song itself matches its own title.
    if (titleHeld[relation->titleClassOf(number)] != 0) return Judged::drop;
    const auto [from, to] = relation->printMatchesOf(number);
    for (const uint32_t* other = from; other != to; ++other)
        if (held[*other] != 0) return Judged::drop;
    return Judged::keep;
}

bool DuplicateSongRejector::reject(SongCollector* collector, Song* song, bool& defer) {
    auto drop = [&defer] {
        defer = false;
        return true;
    };
    if (relation != nullptr) {
        const Judged judged = judgeByRelation(*collector, song);
        if (judged == Judged::drop) return drop();
        if (judged == Judged::keep) return false;
        // Compared song by song from here on, the mix indexed anew.
        relation = nullptr;
        held = {};
        titleHeld = {};
        // Makes catchUp index the list from its first song. The relation stays unused until use is
        // called again.
        indexedCollector = nullptr;
    }
    catchUp(*collector);
    const std::vector<Song*>& songs = collector->songs;
    if (song->fingerprint != nullptr) {
        // Three of its values found in the other's are the values of
        // a key the other is filed under, unless the three are one.
        for (const auto& positions : duplicateKeys::pitchTriples) {
            uint32_t key = 0;
            // A result of 1 means the three positions share one value, which the filed keys do not
            // cover. Every fingerprinted song is then compared in full, so the remaining triples
            // could add nothing.
            if (duplicateKeys::pitchKey(song->fingerprint->pitch, positions, key) == 1) {
                for (const Song* other : printed)
                    if (duplicateKeys::fingerprintsMatch(song, other)) return drop();
                break;
            }
            // A shared key only names candidates; the full comparison decides.
            if (byPitches.any(key, [&](size_t place) { return duplicateKeys::fingerprintsMatch(song, songs[place]); }))
                return drop();
        }
    }
    // Asked even when the fingerprints found no match, and it also catches the very same song when
    // it has no fingerprint.
    if (byTitle.any(duplicateKeys::titleKey(song), [&](size_t place) {
            const Song* other = songs[place];
            return other == song || songsMatch(song, other);
        }))
        return drop();
    return false;
}

bool SpecificSongRejector::reject(SongCollector*, Song* song, bool& defer) {
    if (song->fingerprint != nullptr) {
        // The whole list is tried by fingerprint, then again by songsMatch, so a song without a
        // fingerprint can still be caught. Either hit is final.
        for (const Song* listed : listedSongs)
            if (duplicateKeys::fingerprintsMatch(song, listed)) {
                defer = false;
                return true;
            }
    }
    for (const Song* listed : listedSongs)
        if (songsMatch(song, listed)) {
            defer = false;
            return true;
        }
    return false;
}

bool DuplicateArtistProfileRejector::reject(ProfileCollector* collector, ProfileProvider* provider, bool&) {
    if (provider->getProfileType() != Profile::artistType) return false;
    const auto* artist = static_cast<const Artist*>(provider->getProfileAssociation());
    const std::vector<ProfileProvider*>& providers = collector->providers;
    // Only the unbroken run of artists at the end of the list counts. After A, B an offered A is
    // rejected; after A, a profile of another type, B it is accepted, because the walk stops in
    // between.
    for (auto earlier = providers.rbegin(); earlier != providers.rend(); ++earlier) {
        if ((*earlier)->getProfileType() != Profile::artistType) break;
        const auto* other = static_cast<const Artist*>((*earlier)->getProfileAssociation());
        // Artists with identifier 0 are compared by name alone, or they would all count as one.
        if (artist->serviceId != 0 && other->serviceId == artist->serviceId) return true;
        if (wcscasecmp(textOf(other->name), textOf(artist->name)) == 0) return true;
    }
    return false;
}

bool RandomProfileRejector::reject(ProfileCollector* collector, ProfileProvider* provider, bool& defer) {
    if (probability <= 0) return false;
    if (collector->preserve(provider)) return false;
    if (getRandom() <= probability) {
        defer = false;
        return true;
    }
    return false;
}

// The collectors' rule lists hold raw pointers (other code fills them
// directly) and delete their entries; a rule is let go only once it is in.
void addRule(SongCollector& collector, std::unique_ptr<SongRejector> rule) {
    collector.rejectors.push_back(rule.get());
    rule.release();
}

void addRule(ProfileCollector& collector, std::unique_ptr<ProfileRejector> rule) {
    collector.rejectors.push_back(rule.get());
    rule.release();
}

void addVariety(SongCollector& collector, int variety) {
    if (variety <= 0) return;
    addRule(collector, std::make_unique<RandomRejector>(varietyProbability(variety)));
}

void addVariety(ProfileCollector& collector, int variety) {
    if (variety <= 0) return;
    addRule(collector, std::make_unique<RandomProfileRejector>(varietyProbability(variety)));
}

void addReject(SongCollector& collector, int amount, int unit) {
    if (amount <= 0) return;
    addRule(collector, std::make_unique<DuplicateArtistRejector>(amount, unit));
}

void addDuplicateSongFilter(SongCollector& collector) {
    addRule(collector, std::make_unique<DuplicateSongRejector>());
}

void addDuplicateProfileFilter(ProfileCollector& collector) {
    addRule(collector, std::make_unique<DuplicateArtistProfileRejector>());
}

void addExclusions(SongCollector& collector, std::vector<Song*>& songs) {
    // The rule copies the list but not the songs, so the vector may go while the songs must live
    // as long as the rule is asked.
    addRule(collector, std::make_unique<SpecificSongRejector>(songs));
}

// With variety and amount both 0, only the duplicate filter is added.
void addDefaultSpices(SongCollector& collector, int variety, int amount, int unit) {
    addVariety(collector, variety);
    addReject(collector, amount, unit);
    addDuplicateSongFilter(collector);
}

}  // namespace Quillwater
