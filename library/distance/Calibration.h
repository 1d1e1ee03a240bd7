// The library calibration (mean and standard deviation of every analysis
// dimension), raw, aggregate and borrowed profiles against it, the weighted
// squared distance of two songs' raw values, and the artists and albums
// nearest to a profile.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "library/distance/Profile.h"
#include "library/distance/CalibrationTable.h"

namespace Quillwater {

class Album;
class Artist;
class Engine;
class GenreFilter;
class MusicData;
class ProfileDistance;
class Song;

// Below this many analysed songs (or with fewer than 2 artists or albums)
// the built-in calibration stands in for the computed one.
inline constexpr int minCalibrationSongs = 100;

// The built-in calibration (defaultMeans, defaultStdDevs, defaultScale in
// CalibrationTable.h) stands in for small libraries.

// Per-dimension mean raw values (truncated to 16 bits) of the items with
// analysis data; false, `out` untouched, when fewer than minCount have data.
bool getRawProfile(int16_t* out, const std::vector<MusicData*>& items, int minCount);
bool getRawProfile(int16_t* out, const std::vector<Song*>& items, int minCount);
// A new profile of z-scores, or null (too few items, or all z-scores 0).
Profile* getAggregateProfile(const std::vector<MusicData*>& items, int minCount, const double* means,
                             const double* stdDevs);
Profile* getAggregateProfile(const std::vector<Song*>& items, int minCount, const double* means,
                             const double* stdDevs);
// A new profile of stored mean raw values against a calibration; null for null values.
Profile* getBorrowedProfile(const double* values, int count, const double* means, const double* stdDevs);
// The same against the library's own calibration.
Profile* getAggregateProfile(const Engine& engine, const std::vector<MusicData*>& items, int minCount);
Profile* getAggregateProfile(const Engine& engine, const std::vector<Song*>& items, int minCount);
Profile* getBorrowedProfile(const Engine& engine, const double* values, int count);
// Weighted squared difference over dimensions 0-32, stopping above 1.6e10.
long double distanceSquared(const MusicData* a, const MusicData* b);

// Mean and sample standard deviation per dimension over the songs with
// analysis data (0 without enough songs); returns how many songs counted.
int computeCalibration(const std::vector<Song*>& songs, double* means, double* stdDevs);
// The engine's calibration, then every artist's and every album's profile.
void calibrate(Engine& engine);
// The same for a caller that holds nothing, in short holds of the engine
// lock: the songs' values copied a piece a shared hold and summed with none,
// then the profiles made a few at a time under the lock held alone.
// `betweenHolds` runs after each hold, with none held; `cancelled` is asked
// there too, and once it answers true the calibration ends: false then.
// Cut while the songs are read it changed nothing; cut later, the library's
// means are new and the profiles not reached yet are those made last.
bool calibrateInPieces(Engine& engine, const std::function<void()>& betweenHolds = {},
                       const std::function<bool()>& cancelled = {});

// Artists (albums) with a profile that pass the filter (when given), the
// nearest `count` first. The distance form drops negative and NaN scores;
// the profile form skips hidden ones and scores by Profile::distanceSq.
std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, int count,
                                    ProfileDistance& distance);
std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, const Profile* profile,
                                    int count);
std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, int count,
                                  ProfileDistance& distance);
std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, const Profile* profile,
                                  int count);

// The profile form a piece at a time: `between` runs between pieces (it may
// let go of the engine lock; the profile is then the caller's own copy) and
// answers whether an artist or album may have gone meanwhile, which starts
// the scoring over; asked a few times at most.
std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, const Profile& profile,
                                    int count, const std::function<bool()>& between);
std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, const Profile& profile, int count,
                                  const std::function<bool()>& between);

// A new genre-model version clears every genre's and artist's core genre
// and marks the library changed; the same version does nothing.
void setCoreGenreVersion(Engine& engine, int version);

}  // namespace Quillwater
