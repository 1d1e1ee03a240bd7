// The mix command: reads the request's seeds and settings on top of the
// client's mix preferences, runs the mix and answers with the song list.
#pragma once

#include <string>
#include <vector>

#include "http/PlaylistFileArgument.h"

namespace Quillwater {
class MusicData;
class Engine;
class GenreFilter;
class Recipe;
class ScoringGap;
class Song;
}

// The reply choices a mix request makes.
struct PlaylistOptions {
    int options = 0;              // ApiSongOption bits
    std::string content = "text"; // for getMimeType
    std::string remote;           // host[:port] of audio locations, or empty
    bool store = false;           // the mix is to become the current playlist
};

// Seed kinds of a mix request: the first seed decides, seeds of another
// kind are dropped.
enum MixSeedKind : int {
    songSeeds = 0,
    artistSeeds = 1,
    albumSeeds = 2,
    genreSeeds = 3,
};

// Fills result with the mix the arguments ask for, and options (which may be
// null) with the reply choices; true when the mix has at least one song.
// A request the client got wrong is refused with its cause (ApiRefusal.h).
// Playlist files come only from `files` (readPlaylistFiles, read before the
// engine lock was taken); without it only library playlists count.
bool createMix(Quillwater::Engine* engine, std::vector<std::string>& arguments,
               std::vector<Quillwater::Song*>& result, PlaylistOptions* options,
               const PlaylistFileSongs* files = nullptr);

// Resolves the seed texts (UTF-8) of one kind in the library, builds the
// filter and runs the mix into result. False only when filterName names no
// filter; true also when no mix ran. With no song seed at all, one random
// song of the library (of the filter, when there is one, and one the recipe
// keeps) is the seed. The
// mix lets go of the engine lock while it scores and pauses now and then
// while it holds it (through `gap`, or a gap of its own).
bool getPlaylist(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& result, std::vector<std::string>& seeds,
                 int seedKind, int size, int sizeUnit, int style, int variety, bool restrictToSeedGenres,
                 std::string filterName, bool store, int rejectSize, int rejectUnit, Quillwater::Recipe* recipe,
                 const std::vector<Quillwater::MusicData*>& moods = {}, Quillwater::ScoringGap* gap = nullptr);

// One song of the library picked at random, among those the filter passes
// (all without a filter) and, with a recipe, that the recipe's constraints
// keep as a mix's first song; null when there is none.
Quillwater::Song* pickRandomSong(Quillwater::Engine* engine, const Quillwater::GenreFilter* filter,
                                 Quillwater::Recipe* recipe = nullptr);
