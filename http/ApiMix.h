// The mix command: reads the request's seeds and settings on top of the
// client's mix preferences, runs the mix and answers with the song list.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/StoredParameter.h"
#include "http/ApiParameters.h"
#include "http/PlaylistFileArgument.h"
#include "library/model/MusicData.h"

namespace Quillwater {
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
    // Why the mix has fewer songs than asked, sent as the shortMixHeader
    // header; empty when it has them all.
    std::string shortBy;
};

// The reply header that says why a mix has fewer songs than asked.
inline constexpr const char* shortMixHeader = "X-Mix-Short";

// Seed kinds of a mix request: the first seed decides, seeds of another
// kind are dropped.
enum MixSeedKind : int {
    songSeeds = 0,
    artistSeeds = 1,
    albumSeeds = 2,
    genreSeeds = 3,
};

// What else a mix request names, beside its seeds, in the one list where
// their order counts.
enum MixNamed : int {
    namedPlaylist = genreSeeds + 1,
    namedMood,
    namedRecipe,
};

// The mix command's arguments as its rows read and store them. A setting
// left unset takes the client's preference.
struct MixArguments {
    // Seeds (marked with their MixSeedKind), playlists, moods and recipes,
    // in the order sent: the first seed's kind decides, a later recipe counts.
    std::vector<MarkedText> named;
    std::optional<int> size;
    std::optional<int> sizeUnit;
    std::optional<int> rejectSize;
    std::optional<int> rejectUnit;
    std::optional<int> style;
    std::optional<int> variety;
    std::optional<std::string> seedGenres;  // 0, no, off or false: beyond them
    std::string filter;
    bool store = false;
    std::string content = "text";
    std::optional<std::string> remote;
    bool showIdentifier = false;
    bool showData = false;

    // The playlists named, in order.
    std::vector<std::string> playlists() const;
};

// The mix command's rows: its arguments, the order the reference lists them.
inline constexpr StoredParameter<MixArguments> mixArgumentRows[] = {
    {apiparameter::song, &MixArguments::named, songSeeds},
    {apiparameter::artist, &MixArguments::named, artistSeeds},
    {apiparameter::album, &MixArguments::named, albumSeeds},
    {apiparameter::genre, &MixArguments::named, genreSeeds},
    {apiparameter::playlist, &MixArguments::named, namedPlaylist},
    {apiparameter::mood, &MixArguments::named, namedMood},
    {apiparameter::mixSize, &MixArguments::size},
    {apiparameter::sizeType, &MixArguments::sizeUnit},
    {apiparameter::rejectSize, &MixArguments::rejectSize},
    {apiparameter::rejectType, &MixArguments::rejectUnit},
    {apiparameter::mixRejectType, &MixArguments::rejectUnit},
    {apiparameter::style, &MixArguments::style},
    {apiparameter::variety, &MixArguments::variety},
    {apiparameter::mixGenre, &MixArguments::seedGenres},
    {apiparameter::filter, &MixArguments::filter},
    {apiparameter::recipe, &MixArguments::named, namedRecipe},
    {apiparameter::store, &MixArguments::store},
    {apiparameter::content, &MixArguments::content},
    {apiparameter::remote, &MixArguments::remote},
    {apiparameter::showPuid, &MixArguments::showIdentifier},
    {apiparameter::showData, &MixArguments::showData},
};

// A mood a request names, as the client offers it and its file gives it.
struct MoodFile {
    bool offered = false;   // the client lists it
    bool supplies = false;  // its file gave a playlist, or mood profiles
    std::vector<std::wstring> paths;                                 // of a playlist
    std::vector<std::unique_ptr<Quillwater::MusicData>> profiles;   // of a mood file
    std::string refusal;    // why its file could not be read, when it could not
};
// The moods of a request by the name sent.
using MoodFiles = std::map<std::string, MoodFile>;

// Asks the engine's client for the mood and reads its file; with no engine
// lock held, as the client may answer from Java.
MoodFile readMood(Quillwater::Engine* engine, const std::string& value);
// Every mood the request names.
MoodFiles readMoods(Quillwater::Engine* engine, const MixArguments& request);

// Reads the arguments ("key=value" texts) through the mix's rows; false,
// with a 400 naming the parameter noted, for a value its row does not read.
bool readMixArguments(const std::vector<ApiArgument>& arguments, MixArguments& request);

// Fills result with the mix the request asks for, and options (which may be
// null) with the reply choices; true when the mix has at least one song.
// A request the client got wrong is refused with its cause (ApiRefusal.h).
// Playlist files come only from `files` (readPlaylistFiles, read before the
// engine lock was taken); without it only library playlists count. Moods
// come from `moods` (readMoods, read before the lock), else are read as
// they come.
bool createMix(Quillwater::Engine* engine, const MixArguments& request, std::vector<Quillwater::Song*>& result,
               PlaylistOptions* options, const PlaylistFileSongs* files = nullptr, const MoodFiles* moods = nullptr);
// The same for the arguments as sent, read first (readMixArguments).
bool createMix(Quillwater::Engine* engine, const std::vector<ApiArgument>& arguments,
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
