// The built-in mix rules (artist spacing, random dropping, duplicate songs,
// listed songs, and their profile-mix twins) and the functions that add the
// default rules to a collector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/distance/Rejector.h"
#include "mix/DuplicateRelation.h"
#include "mix/KeyedSongs.h"

namespace Quillwater {

class ProfileCollector;
class ProfileProvider;
class Song;
class SongCollector;

// An artist may not come back within a window of the mix, counted in songs,
// minutes or megabytes. A rejected song stays deferred and may return later.
class DuplicateArtistRejector : public SongRejector {
public:
    // Artists whose service identifier is this are not told apart by it.
    static constexpr int unknownServiceArtist = 3799;

    DuplicateArtistRejector(int amount, int unit) : amount(amount), unit(unit) {}
    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    std::wstring getDescription() override { return L"DuplicateArtistRejector"; }
    void selfDestruct(void*) const override {}
    bool judgesByMixAlone() const override { return true; }

    int amount;
    int unit;  // 0 songs, 1 minutes, 2 megabytes
};

// Drops songs for good with a fixed probability, sparing preserved ones.
class RandomRejector : public SongRejector {
public:
    explicit RandomRejector(double probability) : probability(probability) {}
    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    std::wstring getDescription() override { return L"RandomRejector"; }
    void selfDestruct(void*) const override {}
    // A draw, and the collector's list of songs kept, by address.
    bool readsSongs() const override { return false; }

    double probability;
};

// Drops a song already in the mix, a second copy of it (same artist, same
// title) or one whose fingerprint matches a song of the mix.
class DuplicateSongRejector : public SongRejector {
public:
    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    std::wstring getDescription() override { return L"DuplicateSongRejector"; }
    void selfDestruct(void*) const override {}
    bool judgesByMixAlone() const override { return true; }
    // By the relation, a song is found by its row or its address.
    bool readsSongs() const override { return relation == nullptr; }

    // Judges by the relation while it is current and knows every song
    // offered and collected; from the first it does not, as without it.
    void use(std::shared_ptr<const DuplicateRelation> relation);

private:
    enum class Judged { keep, drop, unknown };
    // By the relation: which songs of it the collector holds, and which
    // title classes, kept up with its list as the index below is.
    Judged judgeByRelation(const SongCollector& collector, const Song* song);
    std::shared_ptr<const DuplicateRelation> relation;
    const SongCollector* markedCollector = nullptr;
    size_t marked = 0;
    const Song* lastMarked = nullptr;
    const Song* lastJudged = nullptr;
    uint32_t lastJudgedNumber = 0;
    std::vector<uint8_t> held;
    std::vector<uint8_t> titleHeld;

    // The collector's songs by artist and title, and those with a
    // fingerprint by the pitches they have, kept up with its list as it
    // grows: a walk over the whole mix for every offer made a mix of tens
    // of thousands of songs take minutes. Made anew when the list changed
    // otherwise.
    void catchUp(const SongCollector& collector);
    const SongCollector* indexedCollector = nullptr;
    size_t indexed = 0;
    const Song* lastIndexed = nullptr;
    KeyedSongs byTitle;
    KeyedSongs byPitches;
    // The fingerprinted songs, for an offered print whose values repeat.
    std::vector<const Song*> printed;
};

// Drops the listed songs and their copies for good.
class SpecificSongRejector : public SongRejector {
public:
    explicit SpecificSongRejector(std::vector<Song*>& songs) : listedSongs(songs) {}
    bool reject(SongCollector* collector, Song* song, bool& defer) override;
    std::wstring getDescription() override { return L"SpecificSongRejector"; }
    void selfDestruct(void*) const override {}
    bool judgesByMixAlone() const override { return true; }

    std::vector<Song*> listedSongs;  // not owned
};

// An artist of a profile mix may not follow an earlier run of artists with
// the same service identifier or the same name.
class DuplicateArtistProfileRejector : public ProfileRejector {
public:
    bool reject(ProfileCollector* collector, ProfileProvider* provider, bool& defer) override;
    std::wstring getDescription() override { return L"DuplicateArtistProfileRejector"; }
    void selfDestruct(void*) const override {}
};

class RandomProfileRejector : public ProfileRejector {
public:
    explicit RandomProfileRejector(double probability) : probability(probability) {}
    bool reject(ProfileCollector* collector, ProfileProvider* provider, bool& defer) override;
    std::wstring getDescription() override { return L"RandomProfileRejector"; }
    void selfDestruct(void*) const override {}

    double probability;
};

// Appends a rule to the end of the collector's rules; the collector deletes
// it with itself.
void addRule(SongCollector& collector, std::unique_ptr<SongRejector> rule);
void addRule(ProfileCollector& collector, std::unique_ptr<ProfileRejector> rule);

// Each appends to the end of the collector's rules.
// Variety 0 or less adds nothing.
void addVariety(SongCollector& collector, int variety);
void addVariety(ProfileCollector& collector, int variety);
// Amount 0 or less adds nothing.
void addReject(SongCollector& collector, int amount, int unit);
void addDuplicateSongFilter(SongCollector& collector);
void addDuplicateProfileFilter(ProfileCollector& collector);
void addExclusions(SongCollector& collector, std::vector<Song*>& songs);
// Variety, artist spacing and duplicate filter, in this order.
void addDefaultSpices(SongCollector& collector, int variety, int amount, int unit);

}  // namespace Quillwater
