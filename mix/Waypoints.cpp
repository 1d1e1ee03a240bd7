/*
 * Builds a song list that leads from one waypoint song to the next within a size budget. The rigid
 * mix puts the waypoints down in order and fills each gap with songs near points interpolated
 * between its two ends. The loose mix makes a separate mix around each waypoint, joins the results
 * and smooths the order with waypoints held in place. Both count the budget in songs, seconds or
 * bytes, and both work out the next share from what has been collected so far.
 */
#include "mix/Waypoints.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "library/model/Engine.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "library/distance/SongCollector.h"
#include "library/distance/SongDistance.h"
#include "mix/MixEngine.h"
#include "mix/Rejectors.h"
#include "mix/Shuffles.h"

namespace Quillwater {

namespace {

constexpr int64_t secondsPerMinute = 60;
constexpr int64_t bytesPerMegabyte = 1048576;

bool contains(const std::vector<Song*>& songs, const Song* song) {
    return std::find(songs.begin(), songs.end(), song) != songs.end();
}

// Room for one more song in a collector counted in songs.
void makeRoom(SongCollector& collector, int64_t songs) {
    // Both mixes start their collector at capacity 0 and raise it here just before adding.
    collector.remaining += songs;
    collector.overflows = 0;
}

// Adds a waypoint with the waypoint rule switched off.
void addWaypoint(SongCollector& collector, ToggledSongRejector& toggle, Song* waypoint) {
    makeRoom(collector, 1);
    // The rule is off for this one add and on again at once, so that the filling mixes cannot use
    // up a waypoint early. The collector's other rules stay in force.
    toggle.active = false;
    collector.add(waypoint);
    toggle.active = true;
}

// A placeholder at fraction t of the way from a to b, per dimension.
void interpolate(const MusicData* a, const MusicData* b, double t, VirtualData& point) {
    for (int i = 0; i < analysisValueCount; ++i) {
        // At t = 0.25, values 100 and 200 give 125. Fractions are cut toward zero.
        double value = a->values[i] * (1 - t) + b->values[i] * t;
        point.values[i] = static_cast<int16_t>(std::trunc(value));
    }
}

}  // namespace

int64_t cvtToInternal(int amount, int unit) {
    switch (unit) {
    case sizeInSongs: return amount;
    case sizeInMinutes: return static_cast<int64_t>(amount) * secondsPerMinute;
    // Widened before multiplying: 3000 megabytes are 3145728000 bytes, more than an int holds.
    case sizeInMegabytes: return static_cast<int64_t>(amount) * bytesPerMegabyte;
    default: return 0;
    }
}

int cvtToExternal(long long value, int unit) {
    switch (unit) {
    case sizeInMinutes: value /= secondsPerMinute; break;
    case sizeInMegabytes: value /= bytesPerMegabyte; break;
    default: break;
    }
    // Whole units only, so 119 seconds become 1 minute. Clamping comes before the cast to keep
    // large values from changing sign.
    return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

int64_t getSize(int unit, std::vector<Song*>::const_iterator first, std::vector<Song*>::const_iterator last) {
    int64_t total = 0;
    for (auto it = first; it != last; ++it) {
        switch (unit) {
        case sizeInSongs: ++total; break;
        case sizeInMinutes: total += (*it)->seconds; break;
        case sizeInMegabytes: total += (*it)->size; break;
        default: return 0;
        }
    }
    return total;
}

int estimateTracksRemaining(long long remaining, int unit, std::vector<Song*>& songs) {
    long long tracks = 1;
    if (unit == sizeInSongs) {
        tracks = remaining;
    } else if (unit == sizeInMinutes || unit == sizeInMegabytes) {
        const long long count = static_cast<long long>(songs.size());
        // 1000 seconds left and three songs of 720 seconds together give an average of 240 and so
        // 4 tracks.
        const long long average = count == 0 ? 0 : getSize(unit, songs.begin(), songs.end()) / count;
        // Without an average length there is nothing to divide by.
        tracks = average > 0 ? remaining / average : 1;
    }
    // At least 1, even when the budget is used up or overdrawn.
    return static_cast<int>(std::clamp<long long>(tracks, 1, INT32_MAX));
}

bool prepareForWaypointMix(std::vector<Song*>& songs) {
    // Removes songs from the caller's own vector, and the result tells whether two or more are
    // left to mix between.
    std::erase_if(songs, [](const Song* song) { return !song->hasData(); });
    return songs.size() > 1;
}

bool ToggledSongRejector::reject(SongCollector*, Song* song, bool& defer) {
    // `defer` is written only on a rejection; otherwise it keeps the caller's value.
    if (!active || !contains(waypoints, song)) return false;
    defer = true;
    return true;
}

std::vector<Song*> rigidWaypointMix(Engine* library, std::vector<Song*>& waypoints, GenreFilter* filter, int,
                                    int, int size, int unit, int rejectSize, int rejectUnit) {
    if (library == nullptr || waypoints.empty()) return {};
    MixEngine mixer;
    mixer.add(library);
    SongCollector& collector = mixer.collector;
    collector.setCapacity(0, sizeInSongs);
    addReject(collector, rejectSize, rejectUnit);
    addDuplicateSongFilter(collector);
    auto rule = std::make_unique<ToggledSongRejector>(waypoints);
    // The collector takes over the rule below, so this plain pointer is kept to switch it and is
    // good only while the rule lives there.
    ToggledSongRejector* toggle = rule.get();
    addRule(collector, std::move(rule));

    const int64_t budget = cvtToInternal(size, unit);
    const size_t n = waypoints.size();
    // No gap can take more songs than the library holds.
    const int maxFilling = static_cast<int>(std::min<size_t>(library->songs.size(), INT32_MAX));
    for (size_t i = 0; i + 1 < n; ++i) {
        const std::vector<Song*>& collected = collector.songs;
        // What is left after the collected songs and all waypoints still to come, split over the
        // gaps left. With a budget of 20 songs and three waypoints the first gap gets (20 - 0 - 3)
        // / 2 = 8; once 9 songs are in, the second gets (20 - 9 - 2) / 1 = 9, and the last
        // waypoint makes 20. Working it out anew lets later gaps even out earlier ones. The
        // divisor is at least 1 inside this loop.
        const int64_t share = (budget - getSize(unit, collected.begin(), collected.end()) -
                               getSize(unit, waypoints.begin() + static_cast<std::ptrdiff_t>(i), waypoints.end())) /
                              static_cast<int64_t>(n - 1 - i);
        // The average length comes from the songs collected so far, or from the waypoints while
        // there are none.
        std::vector<Song*> measure = collected.empty() ? waypoints : collected;
        const int filling = std::min(estimateTracksRemaining(share, unit, measure), maxFilling);
        addWaypoint(collector, *toggle, waypoints[i]);
        for (int k = 1; k <= filling; ++k) {
            VirtualData point;
            // Dividing by filling + 1 keeps the points strictly between the waypoints: three
            // fillers sit at 0.25, 0.5 and 0.75.
            interpolate(waypoints[i], waypoints[i + 1], static_cast<double>(k) / (filling + 1), point);
            makeRoom(collector, 1);
            // Points at the local placeholder, which therefore has to live until createMix
            // returns.
            BasicSongDistance distance(&point);
            mixer.createMix(filter, distance, collector);
        }
    }
    // The loop covers gaps only, so the last waypoint is added here; a single waypoint skips the
    // loop and is added here alone.
    addWaypoint(collector, *toggle, waypoints.back());
    return collector.songs;
}

std::vector<Song*> looseWaypointMix(Engine* library, std::vector<Song*>& waypoints, GenreFilter* filter, int style,
                                    int variety, int size, int unit, int rejectSize, int rejectUnit) {
    if (library == nullptr || waypoints.empty()) return {};
    SongCollector collector(0, sizeInSongs);
    const int64_t budget = cvtToInternal(size, unit);
    const int64_t n = static_cast<int64_t>(waypoints.size());
    for (int64_t i = 0; i < n; ++i) {
        const int64_t rest = budget - getSize(unit, collector.songs.begin(), collector.songs.end()) -
                             getSize(unit, waypoints.begin() + i, waypoints.end());
        const bool last = i == n - 1;
        int64_t share;
        if (last) {
            share = rest;  // also the only waypoint
        } else if (i == 0) {
            // The first waypoint fills one side only. n - 1 gaps have 2n - 2 halves, and it gets
            // one of them: a quarter of the rest for three waypoints. n is at least 2 here, so the
            // divisor is not zero.
            share = rest / (2 * n - 2);
        } else {
            share = rest / (n - i + 1);
        }
        MixEngine mixer;
        mixer.add(library);
        std::vector<MusicData*> seeds{waypoints[static_cast<size_t>(i)]};
        mixer.mix(seeds, filter, style, variety, cvtToExternal(share, unit), unit, true, rejectSize, rejectUnit);
        const std::vector<Song*> result = mixer.collector.songs;
        const size_t m = result.size();
        // Each branch below adds exactly m songs, matching this room.
        makeRoom(collector, static_cast<int64_t>(m));
        if (m == 0) continue;
        if (i == 0 && !last) {
            for (Song* song : result) collector.add(song);
        } else if (last && n > 1) {
            // Reversed, so that the first song of the result closes the list.
            for (auto it = result.rbegin(); it != result.rend(); ++it) collector.add(*it);
        } else if (last) {
            for (Song* song : result) collector.add(song);
        } else if (m == 1) {
            collector.add(result[0]);
        } else {
            // Puts result[0] in the middle: five songs come out as 1, 2, 0, 3, 4. h lies between 1
            // and m - 1, so it is added exactly once. A single song would skip this loop, hence
            // its own branch.
            const size_t h = std::max<size_t>(m / 2, 1);
            for (size_t j = 1; j < m; ++j) {
                collector.add(result[j]);
                if (j == h) collector.add(result[0]);
            }
        }
    }
    std::vector<Song*> songs = collector.songs;
    // A plain array because smooth_shuffle takes a bool pointer, which std::vector<bool> cannot
    // give.
    auto fixed = std::make_unique<bool[]>(songs.size() + 1);
    // The flags belong to positions, so they are set only once the joined list is complete. A
    // waypoint that came in through another one's mix is held as well.
    for (size_t i = 0; i < songs.size(); ++i) fixed[i] = contains(waypoints, songs[i]);
    smooth_shuffle(songs, true, fixed.get());
    return songs;
}

}  // namespace Quillwater
