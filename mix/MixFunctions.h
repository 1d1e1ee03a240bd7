// What the rest of the system calls to get a mix: seed, genre, artist and
// album mixes in a recipe form and a legacy (style and variety) form, the
// re-mix of a stored mix, the API's current playlist, and the genre filters
// made from seeds.
#pragma once

#include <vector>

#include "mix/MixSettings.h"

namespace Quillwater {

class Album;
class Artist;
class BySongs;
class Engine;
class Genre;
class GenreFilter;
class MusicData;
class Profile;
class Recipe;
class Song;

// Lock site of innerLock while the API's current playlist is replaced.
inline constexpr int apiPlaylistLockSite = 60;

// Seed mixes. `result` is replaced by the mix; with `store` the mix becomes
// the API's current playlist. The positional forms below fill in a
// MixSettings: a recipe form and a legacy (style and variety) form.
void mix(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& result, const MixSettings& settings);
void mix(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool keepSeeds, bool store, int rejectSize, int rejectUnit);
void mix(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& result, GenreFilter* filter, int style,
         int variety, int size, int unit, bool keepSeeds, bool store, int rejectSize, int rejectUnit);

// Group mixes: up to four random analysed songs of the groups are the seeds.
// Without any candidate song `result` and the API playlist are left alone.
// Without a recipe they mix with a style of at least 100 and store the
// style given. keepSeeds is not consulted.
void mix(Engine* engine, std::vector<const Genre*>& genres, std::vector<Song*>& result, const MixSettings& settings);
void mix(Engine* engine, std::vector<const Artist*>& artists, std::vector<Song*>& result,
         const MixSettings& settings);
void mix(Engine* engine, std::vector<const Album*>& albums, std::vector<Song*>& result, const MixSettings& settings);
void mix(Engine* engine, std::vector<const Genre*>& genres, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool store, int rejectSize, int rejectUnit);
void mix(Engine* engine, std::vector<const Artist*>& artists, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool store, int rejectSize, int rejectUnit);
void mix(Engine* engine, std::vector<const Album*>& albums, std::vector<Song*>& result, GenreFilter* filter,
         Recipe* recipe, int size, int unit, bool store, int rejectSize, int rejectUnit);
// The legacy forms mix with a style of at least 100 and store the style given.
void mix(Engine* engine, std::vector<const Genre*>& genres, std::vector<Song*>& result, GenreFilter* filter,
         int style, int variety, int size, int unit, bool store, int rejectSize, int rejectUnit);
void mix(Engine* engine, std::vector<const Artist*>& artists, std::vector<Song*>& result, GenreFilter* filter,
         int style, int variety, int size, int unit, bool store, int rejectSize, int rejectUnit);
void mix(Engine* engine, std::vector<const Album*>& albums, std::vector<Song*>& result, GenreFilter* filter,
         int style, int variety, int size, int unit, bool store, int rejectSize, int rejectUnit);

// Mixes a stored mix again with its own style; its songs become the new mix.
// Exceptions reach the caller. With a gap the caller holds the engine lock
// shared and no one else changes the stored mix meanwhile: when every seed
// and listed song of it is a song of the library, the scoring gives the
// lock up, and what the library frees meanwhile leaves the stored mix's
// lists and the new mix.
void remix(Engine* engine, BySongs* stored, GenreFilter* filter, int variety, int size, int unit, int rejectSize,
           int rejectUnit, ScoringGap* gap = nullptr);
void remix(Engine* engine, BySongs* stored, GenreFilter* filter, Recipe* recipe, int size, int unit, int rejectSize,
           int rejectUnit, bool keepSongs);

// The artists (albums) nearest to the profile, as library's forms give them,
// for a caller holding the engine lock shared: the walk gives it up through
// the gap between pieces, and starts over when an artist, album or genre
// went meanwhile. The profile is the caller's own copy.
std::vector<Artist*> nearestArtists(const Engine& engine, const GenreFilter* filter, const Profile& profile,
                                    int count, ScoringGap& gap);
std::vector<Album*> nearestAlbums(const Engine& engine, const GenreFilter* filter, const Profile& profile, int count,
                                  ScoringGap& gap);

// Replaces the API's current playlist (deleting the old one) holding
// innerLock shared and apiPlaylistMutex.
void storeAPIPlaylist(BySongs* stored);
void storeAPIPlaylist(std::vector<MusicData*>& seeds, std::vector<Song*>& songs, int style);
// Whether a mix is answered as one, and so may become the current playlist:
// it holds songs, and was not cancelled (its client gone, the stop) as the
// engine's listener tells for the work on the calling thread.
bool answeredAsMix(const Engine* engine, const std::vector<Song*>& result);
// Stores a mix of `engine` unless a reload replaced that library while the
// mix scored: the current playlist holds songs of the library in service.
void storeMixOf(Engine* engine, std::vector<MusicData*>& seeds, std::vector<Song*>& songs, int style);

// Sets the filter's genres to those of the items, without repeats, in order
// of first appearance. Only seeds that are songs count.
void resetFilter(GenreFilter* filter, std::vector<MusicData*>& seeds);
void resetFilter(GenreFilter* filter, std::vector<const Album*>& albums);
void resetFilter(GenreFilter* filter, std::vector<const Artist*>& artists);
void resetFilter(GenreFilter* filter, std::vector<Song*>& songs);
void resetFilter(GenreFilter* filter, Album* album);
void resetFilter(GenreFilter* filter, Artist* artist);
void resetFilter(GenreFilter* filter, Song* song);

}  // namespace Quillwater
