#include "library/distance/Calibration.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "foundation/Lock.h"

#include "library/distance/AnalysisIndex.h"
#include "library/distance/DistanceSums.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/MusicData.h"
#include "library/distance/ProfileDistance.h"
#include "library/model/Numbers.h"
#include "library/model/Song.h"
#include "library/model/SongWalk.h"
#include "library/distance/SongDistance.h"

namespace Quillwater {

static_assert(calibrationDimensions == analysisValueCount);

namespace {

template <typename Item>
int sumValues(const std::vector<Item*>& items, double* sums) {
    int count = 0;
    for (int d = 0; d < analysisValueCount; ++d) sums[d] = 0;
    for (const Item* item : items) {
        if (item == nullptr || !item->hasData()) continue;
        ++count;
        for (int d = 0; d < analysisValueCount; ++d) sums[d] += item->values[d];
    }
    return count;
}

template <typename Item>
bool rawProfile(int16_t* out, const std::vector<Item*>& items, int minCount) {
    double sums[analysisValueCount];
    int count = sumValues(items, sums);
    if (count < minCount || count == 0) return false;
    for (int d = 0; d < analysisValueCount; ++d) out[d] = clampToInt16(static_cast<long long>(sums[d] / count));
    return true;
}

double zScore(double value, int d, const double* means, const double* stdDevs) {
    return stdDevs[d] == 0 ? 0.0 : (value - means[d]) / stdDevs[d];
}

template <typename Item>
Profile* aggregateProfile(const std::vector<Item*>& items, int minCount, const double* means,
                          const double* stdDevs) {
    double sums[analysisValueCount];
    int count = sumValues(items, sums);
    if (count < minCount || count == 0) return nullptr;
    RawStyleScore scores[analysisValueCount];
    bool any = false;
    for (int d = 0; d < analysisValueCount; ++d) {
        scores[d] = zScore(sums[d] / count, d, means, stdDevs);
        if (scores[d] != 0) any = true;
    }
    // The profile functions hand the caller a new Profile it owns (albums and artists keep it in a raw field).
    return any ? new Profile(scores, count) : nullptr;
}

}  // namespace

bool getRawProfile(int16_t* out, const std::vector<MusicData*>& items, int minCount) {
    return rawProfile(out, items, minCount);
}

bool getRawProfile(int16_t* out, const std::vector<Song*>& items, int minCount) {
    return rawProfile(out, items, minCount);
}

Profile* getAggregateProfile(const std::vector<MusicData*>& items, int minCount, const double* means,
                             const double* stdDevs) {
    return aggregateProfile(items, minCount, means, stdDevs);
}

Profile* getAggregateProfile(const std::vector<Song*>& items, int minCount, const double* means,
                             const double* stdDevs) {
    return aggregateProfile(items, minCount, means, stdDevs);
}

Profile* getBorrowedProfile(const double* values, int count, const double* means, const double* stdDevs) {
    if (values == nullptr) return nullptr;
    RawStyleScore scores[analysisValueCount];
    for (int d = 0; d < analysisValueCount; ++d) scores[d] = zScore(values[d], d, means, stdDevs);
    // Handed to the caller as a new Profile it owns, like the aggregate profiles.
    return new Profile(scores, count);
}

long double distanceSquared(const MusicData* a, const MusicData* b) {
    return weightedSquares(a->values, [b](int d) { return b->values[d]; }, defaultScale);
}

namespace {

// Mean and sample deviation over the rows `each` hands out, in its order.
template <typename EachRow>
int calibrationOf(const EachRow& each, double* means, double* stdDevs) {
    int count = 0;
    double sums[analysisValueCount] = {};
    each([&](const int16_t* values) {
        ++count;
        for (int d = 0; d < analysisValueCount; ++d) sums[d] += values[d];
    });
    double squares[analysisValueCount] = {};
    for (int d = 0; d < analysisValueCount; ++d) means[d] = count == 0 ? 0.0 : sums[d] / count;
    each([&](const int16_t* values) {
        for (int d = 0; d < analysisValueCount; ++d) {
            double deviation = values[d] - means[d];
            squares[d] += deviation * deviation;
        }
    });
    for (int d = 0; d < analysisValueCount; ++d) stdDevs[d] = count < 2 ? 0.0 : std::sqrt(squares[d] / (count - 1));
    return count;
}

// Where calibrateInPieces takes the engine lock, in the lock log.
constexpr int calibrationLockSite = 99;
// Songs whose values one shared hold copies.
constexpr size_t songsPerHold = 4096;
// How long, and for how many artists or albums, one hold alone may make profiles.
constexpr auto mostHeld = std::chrono::milliseconds(10);
constexpr size_t groupsPerHold = 256;

bool takesDefaults(const Engine& engine, int analysed) {
    return analysed < minCalibrationSongs || engine.artists.size() < 2 || engine.albums.size() < 2;
}

// Runs `work` on each item of the list, in holds of the lock alone that
// end after mostHeld. The list may change between holds: the walk goes on
// after the last item it did where that is found again, else as far in as
// the list shrank allows; an item done twice or one that came meanwhile is
// no harm, as a calibration follows every change of groups.
template <typename Item>
bool eachInHolds(std::vector<Item*>& list, const std::function<void(Item*)>& work,
                 const std::function<void()>& betweenHolds, const std::function<bool()>& cancelled) {
    size_t next = 0;
    const Item* last = nullptr;
    size_t sizeBefore = 0;
    for (bool more = true; more;) {
        if (next > 0 && betweenHolds) betweenHolds();
        if (next > 0 && cancelled && cancelled()) return false;
        LockOn hold(innerLock, calibrationLockSite, 0);
        if (next > 0 && (next > list.size() || list[next - 1] != last)) {
            const auto found = std::find(list.begin(), list.end(), last);
            if (found != list.end()) {
                next = static_cast<size_t>(found - list.begin()) + 1;
            } else {
                const size_t shrunk = sizeBefore > list.size() ? sizeBefore - list.size() : 0;
                next = std::min(next, list.size());
                next -= std::min(shrunk, next);
            }
        }
        const auto until = std::chrono::steady_clock::now() + mostHeld;
        for (size_t done = 0; next < list.size() && done < groupsPerHold; ++done) {
            last = list[next];
            work(list[next++]);
            if (std::chrono::steady_clock::now() >= until) break;
        }
        sizeBefore = list.size();
        more = next < list.size();
    }
    return true;
}

}  // namespace

int computeCalibration(const std::vector<Song*>& songs, double* means, double* stdDevs) {
    return calibrationOf(
        [&](const auto& use) {
            for (const Song* song : songs)
                if (song != nullptr && song->hasData()) use(song->values);
        },
        means, stdDevs);
}

void calibrate(Engine& engine) {
    // The means and deviations reach every profile.
    noteAnalysisChange();
    int analysed = computeCalibration(engine.songs, engine.means, engine.stdDevs);
    if (takesDefaults(engine, analysed)) {
        std::copy(defaultMeans, defaultMeans + analysisValueCount, engine.means);
        std::copy(defaultStdDevs, defaultStdDevs + analysisValueCount, engine.stdDevs);
    }
    for (Artist* artist : engine.artists) artist->calibrate(engine, true);
    for (Album* album : engine.albums) album->calibrate(engine);
}

bool calibrateInPieces(Engine& engine, const std::function<void()>& betweenHolds,
                       const std::function<bool()>& cancelled) {
    const auto cut = [&cancelled] { return cancelled && cancelled(); };
    // The analysed songs' values, copied a piece a shared hold, are summed with no lock held.
    using Row = std::array<int16_t, analysisValueCount>;
    std::vector<Row> rows;
    for (SongWalkPlace place;;) {
        bool more;
        {
            SharedLockOn hold(innerLock, calibrationLockSite);
            more = walkSongs(engine, place, songsPerHold, [&](const Song* song) {
                if (!song->hasData()) return;
                Row& row = rows.emplace_back();
                std::copy(song->values, song->values + analysisValueCount, row.begin());
            });
        }
        if (betweenHolds) betweenHolds();
        // Cut while reading, the calibration leaves the library as it was.
        if (cut()) return false;
        if (!more) break;
    }
    double means[analysisValueCount];
    double stdDevs[analysisValueCount];
    const int analysed = calibrationOf(
        [&](const auto& use) {
            for (const Row& row : rows) use(row.data());
        },
        means, stdDevs);
    rows = {};
    {
        LockOn hold(innerLock, calibrationLockSite, 0);
        noteAnalysisChange();
        const bool defaults = takesDefaults(engine, analysed);
        std::copy(defaults ? defaultMeans : means, (defaults ? defaultMeans : means) + analysisValueCount,
                  engine.means);
        std::copy(defaults ? defaultStdDevs : stdDevs, (defaults ? defaultStdDevs : stdDevs) + analysisValueCount,
                  engine.stdDevs);
    }
    if (betweenHolds) betweenHolds();
    if (cut() || !eachInHolds<Artist>(
                     engine.artists, [&](Artist* artist) { artist->calibrate(engine, true); }, betweenHolds, cancelled))
        return false;
    if (betweenHolds) betweenHolds();
    return !cut() &&
           eachInHolds<Album>(engine.albums, [&](Album* album) { album->calibrate(engine); }, betweenHolds, cancelled);
}

namespace {

template <typename Item>
std::vector<Item*> nearestOf(std::vector<std::pair<long double, Item*>>& scored, int count) {
    size_t wanted = static_cast<size_t>(std::max(count, 0));
    // NaN scores (possible in the profile form) go last, so the ordering stays strict.
    auto byScore = [](const std::pair<long double, Item*>& a, const std::pair<long double, Item*>& b) {
        if (std::isnan(a.first)) return false;
        return std::isnan(b.first) || a.first < b.first;
    };
    if (scored.size() > wanted)
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(wanted), scored.end(), byScore);
    else
        std::sort(scored.begin(), scored.end(), byScore);
    std::vector<Item*> result;
    for (size_t i = 0; i < std::min(wanted, scored.size()); ++i) result.push_back(scored[i].second);
    return result;
}

bool isUsableScore(long double score) {
    return !std::isnan(score) && score >= 0;
}

bool passesFilter(const GenreFilter* filter, const Artist& artist) {
    return filter == nullptr || filter->checkArtist(artist);
}

bool passesFilter(const GenreFilter* filter, const Album& album) {
    return filter == nullptr || filter->checkAlbum(album);
}

bool isHidden(const Artist& artist) { return (artist.flags & artistHidden) != 0; }
bool isHidden(const Album& album) { return album.hidden != 0; }

// The items with a profile that pass the filter, nearest by the distance first.
template <typename Item>
std::vector<Item*> nearestByDistance(const std::vector<Item*>& items, const GenreFilter* filter, int count,
                                     ProfileDistance& distance) {
    std::vector<std::pair<long double, Item*>> scored;
    for (Item* item : items) {
        const Profile* profile = item->getProfile();
        if (profile == nullptr || !passesFilter(filter, *item)) continue;
        long double score = distance(profile);
        if (isUsableScore(score)) scored.emplace_back(score, item);
    }
    return nearestOf(scored, count);
}

// The shown items with a profile that pass the filter, nearest to the
// profile first, a piece of items at a time: `between` runs between pieces and
// answers whether an item may have gone meanwhile, which starts the scoring
// over, as one added does (a few times at most, then it is no longer asked).
template <typename Item>
std::vector<Item*> nearestToProfileInPieces(const std::vector<Item*>& items, const GenreFilter* filter,
                                            const Profile& profile, int count, const std::function<bool()>& between) {
    constexpr size_t itemsPerPiece = 512;
    constexpr int mostRestarts = 3;
    std::vector<std::pair<long double, Item*>> scored;
    int restarts = 0;
    for (size_t at = 0; at < items.size(); ++at) {
        if (at % itemsPerPiece == 0 && at > 0 && restarts < mostRestarts) {
            // An item added moves those after it along the list.
            const size_t before = items.size();
            if (between() || items.size() != before) {
                ++restarts;
                scored.clear();
                at = 0;
                if (items.empty()) break;
            }
        }
        Item* item = items[at];
        const Profile* own = item->getProfile();
        if (own == nullptr || isHidden(*item) || !passesFilter(filter, *item)) continue;
        scored.emplace_back(profile.distanceSq(*own), item);
    }
    return nearestOf(scored, count);
}

// The shown items with a profile that pass the filter, nearest to the profile first.
template <typename Item>
std::vector<Item*> nearestToProfile(const std::vector<Item*>& items, const GenreFilter* filter,
                                    const Profile* profile, int count) {
    if (profile == nullptr) return {};
    return nearestToProfileInPieces(items, filter, *profile, count, [] { return false; });
}

}  // namespace

std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, const Profile& profile,
                                    int count, const std::function<bool()>& between) {
    return nearestToProfileInPieces(engine.artists, filter, profile, count, between);
}

std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, const Profile& profile, int count,
                                  const std::function<bool()>& between) {
    return nearestToProfileInPieces(engine.albums, filter, profile, count, between);
}

std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, int count,
                                    ProfileDistance& distance) {
    return nearestByDistance(engine.artists, filter, count, distance);
}

std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, const Profile* profile,
                                    int count) {
    return nearestToProfile(engine.artists, filter, profile, count);
}

std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, int count,
                                  ProfileDistance& distance) {
    return nearestByDistance(engine.albums, filter, count, distance);
}

std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, const Profile* profile,
                                  int count) {
    return nearestToProfile(engine.albums, filter, profile, count);
}

void setCoreGenreVersion(Engine& engine, int version) {
    if (engine.coreGenreVersion == version) return;
    engine.coreGenreVersion = version;
    for (Genre* genre : engine.genres) genre->coreGenre = 0;
    for (Artist* artist : engine.artists) artist->coreGenre = 0;
    engine.setDirty(false);
}

// Profiles against the library's own calibration.
Profile* getAggregateProfile(const Engine& engine, const std::vector<MusicData*>& items, int minCount) {
    return getAggregateProfile(items, minCount, engine.means, engine.stdDevs);
}

Profile* getAggregateProfile(const Engine& engine, const std::vector<Song*>& items, int minCount) {
    return getAggregateProfile(items, minCount, engine.means, engine.stdDevs);
}

Profile* getBorrowedProfile(const Engine& engine, const double* values, int count) {
    return getBorrowedProfile(values, count, engine.means, engine.stdDevs);
}

}  // namespace Quillwater
