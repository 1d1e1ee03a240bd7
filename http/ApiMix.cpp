#include "http/ApiMix.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "foundation/WorkCancel.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "http/ApiSongLists.h"
#include "http/ApiSongSelection.h"
#include "http/HeaderValue.h"
#include "http/SocketSend.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/distance/AnalysisIndex.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/MixFunctions.h"
#include "mix/MoodProfile.h"
#include "mix/RecipeBook.h"
#include "mix/RecipeSeeds.h"
#include "mix/ScoringGap.h"
#include "services/Scheduler.h"

using Quillwater::Engine;
using Quillwater::Song;

namespace {

bool refuseUnusablePlaylist(const std::string& value) {
    return refuseRequest(ApiMistake::notFound, "No such playlist: " + quoted(value) +
                                                   " is neither a playlist of the library nor a playlist file in a "
                                                   "folder of the library or in the playlists folder.");
}

// A file URL names the path after "file://"; its own "/" starts the path.
constexpr const char* fileScheme = "file://";
constexpr size_t fileSchemeLength = 7;

// A seed as the request names it, or a song of a playlist found already:
// looking it up again by its path would cost a search of the library. A
// found song is kept by identity, as the request lets go of the lock now
// and then.
struct MixSeed {
    std::string text;
    Quillwater::HeldSong song;
    bool found = false;
};

// A mix none of whose seeds the library holds, told by the first of them;
// `kind` names the kind of seed ("artist"), null for songs.
bool refuseSeeds(const std::vector<MixSeed>& seeds, const char* kind) {
    if (seeds.empty()) return false;
    const MixSeed& first = seeds.front();
    if (first.found || (first.text.empty() && kind == nullptr))
        return refuseRequest(ApiMistake::notFound, "No seed of the request is a song of the library.");
    return refuseRequest(ApiMistake::notFound, kind == nullptr ? noSongAt(first.text) : noneNamed(kind, first.text));
}

// The mix settings of one request.
struct MixRequest {
    int size = 12;
    int sizeUnit = 0;
    int rejectSize = 0;
    int rejectUnit = 0;
    int style = 20;
    int variety = 0;
    bool restrictToSeedGenres = false;
    bool store = false;
    std::string filterName;
    Quillwater::Recipe* recipe = nullptr;  // owned by the client's recipe book
    std::vector<MixSeed> seeds;
    int seedKind = songSeeds;
    // Seeds of a binary mood file: those of moods read before the request
    // (MoodFiles, the caller's) or read for it (ownMoods).
    std::vector<Quillwater::MusicData*> moods;
    std::vector<MoodFile> ownMoods;

    // Appends a seed of this kind unless the list holds another kind.
    void addSeed(int kind, std::string text) {
        if (!seeds.empty() && seedKind != kind) return;
        seeds.push_back({std::move(text), {}, false});
        seedKind = kind;
    }
    // A song of the library, kept by identity, by the same rule.
    void addSong(const Quillwater::HeldSong& song) {
        if (!seeds.empty() && seedKind != songSeeds) return;
        seeds.push_back({{}, song, true});
        seedKind = songSeeds;
    }
};

// Lets waiting changes through once the hold has lasted.
void pauseIfDue(Quillwater::ScoringGap& gap) {
    if (gap.due()) gap.pause();
}

void addPathSeeds(MixRequest& request, const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) request.addSeed(songSeeds, toUTF8(path.c_str()));
}

// A user playlist (by name or file path) or a playlist file read before: its
// songs of the library. False when the value names neither. A playlist of the
// library was loaded before the shared hold was taken; under it nothing is
// loaded. A playlist file's paths are looked up without the lock.
bool addPlaylistSeeds(Engine* engine, MixRequest& request, const std::string& value, const PlaylistFileSongs* files,
                      Quillwater::ScoringGap& gap) {
    if (Quillwater::UserPlaylist* playlist = findPlaylist(engine, value)) {
        std::vector<Song*> songs;
        playlist->getSongs(songs, engine);
        for (Song* song : songs)
            if (song != nullptr) request.addSong(engine->hold(song));
        return true;
    }
    if (files == nullptr) return false;
    auto file = files->find(value);
    if (file == files->end()) return false;
    // Only its songs of the library: a file that names none is told apart.
    std::shared_ptr<const Quillwater::SongFiles> byFile = engine->analysisIndex.songFiles(*engine);
    std::vector<Quillwater::HeldSong> found;
    gap.outside([&] { found = byFile->find(file->second); });
    for (const Quillwater::HeldSong& song : found) request.addSong(song);
    return true;
}

// Only moods the client offers are accepted: a mood is a name from its list,
// never a path of the request's choosing. The client is asked with no lock
// held (the desktop client answers from Java), and the file read then too.
MoodFile moodOf(Engine* engine, const std::string& value) {
    MoodFile mood;
    Quillwater::Client* client = engine != nullptr ? engine->getClient() : nullptr;
    if (client == nullptr) return mood;
    const std::wstring name = expand(value.c_str());
    std::vector<std::wstring> moods;
    client->getMoods(moods);
    mood.offered = std::find(moods.begin(), moods.end(), name) != moods.end();
    if (!mood.offered) return mood;
    const std::wstring file = client->getMoodPlaylist(name);
    if (file.empty()) return mood;
    if (endsWithIgnoreCase(file.c_str(), L".qwmood"))
        mood.supplies = Quillwater::readMoodFile(file, mood.profiles, &mood.refusal) && !mood.profiles.empty();
    else if (endsWithIgnoreCase(file.c_str(), L".m3u"))
        mood.supplies = Quillwater::loadPlaylist(file.c_str(), mood.paths, &mood.refusal);
    return mood;
}

// The seeds of a mood read before, or false when it supplies none; the
// refusal is noted for a name the client does not offer.
bool addMoodSeeds(MixRequest& request, const std::string& value, const MoodFile& mood) {
    if (!mood.offered) return refuseRequest(ApiMistake::notFound, noneNamed("mood", value));
    // A file that is not there gives no mood; one that cannot be read is named.
    if (!mood.supplies)
        return mood.refusal.empty() ? false
                                    : refuseRequest(ApiMistake::conflict, "The mood " + quoted(value) +
                                                                              " cannot be read: " + mood.refusal + ".");
    if (!mood.profiles.empty()) {
        if (!request.seeds.empty() && request.seedKind != songSeeds) return true;
        for (const auto& profile : mood.profiles) request.moods.push_back(profile.get());
        return true;
    }
    addPathSeeds(request, mood.paths);
    return true;
}

// The client's recipe of exactly that name, or null.
Quillwater::Recipe* findRecipe(Engine* engine, const std::string& value) {
    Quillwater::Client* client = engine->getClient();
    if (client == nullptr) return nullptr;
    Quillwater::RecipeBook* book = client->getRecipeBook();
    if (book == nullptr) return nullptr;
    return book->getRecipe(expand(value.c_str()));
}

// The filter a mix runs over; it owns what it made.
struct MixFilter {
    std::unique_ptr<Quillwater::EngineFilter> named;
    std::unique_ptr<Quillwater::EngineFilter> combined;
    Quillwater::GenreFilter* chosen = nullptr;
    // An engine filter never owns its song filter; an expression filter made
    // for this request belongs to nobody else. Told apart when made: the
    // library's own filters may be gone by the time the mix ends.
    std::unique_ptr<Quillwater::SongFilter> madeForRequest;

    void name(Engine* engine, const std::string& filterName) {
        named.reset(engine->createFilter(expand(filterName.c_str())));
        if (named == nullptr) return;
        Quillwater::SongFilter* songFilter = named->songFilter;
        if (songFilter != nullptr && songFilter->isExpression() &&
            std::find(engine->filters.begin(), engine->filters.end(), songFilter) == engine->filters.end())
            madeForRequest.reset(songFilter);
    }
};

}  // namespace

MoodFile readMood(Engine* engine, const std::string& value) {
    return moodOf(engine, value);
}

MoodFiles readMoods(Engine* engine, const MixArguments& request) {
    MoodFiles read;
    for (const MarkedText& named : request.named)
        if (named.mark == namedMood && read.find(named.text) == read.end())
            read.emplace(named.text, readMood(engine, named.text));
    return read;
}

Song* pickRandomSong(Engine* engine, const Quillwater::GenreFilter* filter, Quillwater::Recipe* recipe) {
    std::vector<Song*> candidates;
    for (Song* song : engine->songs)
        if (song != nullptr && (filter == nullptr || filter->checkSong(*song))) candidates.push_back(song);
    auto draw = [&candidates] {
        auto index = static_cast<size_t>(Quillwater::getRandom() * static_cast<long double>(candidates.size()));
        return index >= candidates.size() ? candidates.size() - 1 : index;
    };
    if (candidates.empty()) return nullptr;
    if (recipe == nullptr) return candidates[draw()];
    // Drawn until one is a song the recipe keeps, each candidate once: the
    // first such song of a random order is any of them alike.
    Quillwater::RecipeSeedCheck check(engine, recipe);
    while (!candidates.empty()) {
        const size_t index = draw();
        if (check.admits(candidates[index])) return candidates[index];
        candidates[index] = candidates.back();
        candidates.pop_back();
    }
    return nullptr;
}

namespace {

// The request's song seeds, those named by their path looked up, all kept
// by identity: a long list pauses for waiting changes now and then.
std::vector<Quillwater::HeldSong> findSongSeeds(Engine* engine, const std::vector<MixSeed>& seeds,
                                                Quillwater::ScoringGap& gap) {
    std::vector<Quillwater::HeldSong> found;
    found.reserve(seeds.size());
    for (const MixSeed& seed : seeds) {
        pauseIfDue(gap);
        if (seed.found) {
            found.push_back(seed.song);
        } else if (Song* song = ::getSong(engine, seed.text)) {
            found.push_back(engine->hold(song));
        }
    }
    return found;
}

// getPlaylist over seeds of which some may be songs found already; those
// the library freed meanwhile are left out.
bool mixSeeds(Engine* engine, std::vector<Song*>& result, const std::vector<MixSeed>& seeds, int seedKind, int size,
              int sizeUnit, int style, int variety, bool restrictToSeedGenres, const std::string& filterName,
              bool store, int rejectSize, int rejectUnit, Quillwater::Recipe* recipe,
              const std::vector<Quillwater::MusicData*>& moods, Quillwater::ScoringGap* outerGap,
              size_t* offered = nullptr) {
    if (engine == nullptr) return true;
    SharedLockOn hold(Quillwater::innerLock, mixLockSite);
    // The mix lets go of the lock while it scores and pauses while it holds
    // it, so that no change, and no reader behind one, waits for it long;
    // what it keeps meanwhile it keeps by identity.
    std::optional<Quillwater::ScoringGap> ownGap;
    if (outerGap == nullptr) ownGap.emplace(Quillwater::innerLock);
    Quillwater::ScoringGap& gap = outerGap != nullptr ? *outerGap : *ownGap;
    // The current playlist holds songs of the library in service only.
    store = store && !engine->replaced;
    // Found first, as finding them may pause: nothing read after this, the
    // filter of the library above all, waits through a pause before the mix.
    std::vector<Quillwater::HeldSong> heldSongs;
    if (seedKind == songSeeds) heldSongs = findSongSeeds(engine, seeds, gap);

    MixFilter filter;
    if (!filterName.empty()) {
        filter.name(engine, filterName);
        if (filter.named == nullptr) return refuseFilter(filterName);
    }
    Quillwater::Client* client = engine->getClient();
    Quillwater::SongFilter* mixFilter = client != nullptr ? client->getMixFilter() : nullptr;
    filter.combined = std::make_unique<Quillwater::EngineFilter>(engine, mixFilter, filter.named.get());
    filter.chosen = filter.named.get();
    if (mixFilter != nullptr && mixFilter->count > 0) filter.chosen = filter.combined.get();
    if (restrictToSeedGenres && filter.chosen == nullptr) filter.chosen = filter.combined.get();
    Quillwater::GenreFilter* chosen = filter.chosen;
    // Every kind of seed mixes by the recipe when the request named one,
    // else by style and variety.
    Quillwater::MixSettings settings;
    settings.filter = chosen;
    settings.byRecipe = recipe != nullptr;
    settings.recipe = recipe;
    settings.style = style;
    settings.variety = variety;
    settings.size = size;
    settings.unit = sizeUnit;
    settings.store = store;
    settings.rejectSize = rejectSize;
    settings.rejectUnit = rejectUnit;
    settings.gap = &gap;
    settings.offered = offered;
    auto mixGroups = [&](auto& groups) { Quillwater::mix(engine, groups, result, settings); };

    switch (seedKind) {
        case songSeeds: {
            std::vector<Quillwater::MusicData*> songs;
            for (const Quillwater::HeldSong& held : heldSongs)
                if (Song* song = engine->findSongAgainOrNull(held)) songs.push_back(song);
            if (seeds.empty() && moods.empty())
                if (Song* song = pickRandomSong(engine, chosen, recipe)) songs.push_back(song);
            songs.insert(songs.end(), moods.begin(), moods.end());
            if (songs.empty()) {
                refuseSeeds(seeds, nullptr);
                break;
            }
            if (restrictToSeedGenres) Quillwater::resetFilter(chosen, songs);
            settings.keepSeeds = songs.size() == 1;
            // The stored playlist outlives the request: it keeps only the song seeds.
            settings.store = store && moods.empty();
            Quillwater::mix(engine, songs, result, settings);
            if (store && !moods.empty() && Quillwater::answeredAsMix(engine, result)) {
                // The seeds as the mix left them: without those freed while it ran.
                std::vector<Quillwater::MusicData*> songSeedsOnly;
                for (Quillwater::MusicData* seed : songs)
                    if (seed->getMusicDataType() == Quillwater::MusicData::songData) songSeedsOnly.push_back(seed);
                Quillwater::storeMixOf(engine, songSeedsOnly, result, recipe != nullptr ? 0 : style);
            }
            break;
        }
        case artistSeeds: {
            std::vector<const Quillwater::Artist*> artists;
            for (const MixSeed& seed : seeds)
                if (const Quillwater::Artist* artist = engine->getArtist(expand(seed.text.c_str()).c_str(), nullptr))
                    artists.push_back(artist);
            if (artists.empty()) {
                refuseSeeds(seeds, "artist");
                break;
            }
            if (restrictToSeedGenres) Quillwater::resetFilter(chosen, artists);
            mixGroups(artists);
            break;
        }
        case albumSeeds: {
            std::vector<const Quillwater::Album*> albums;
            for (const MixSeed& seed : seeds) Quillwater::getAlbums(engine, expand(seed.text.c_str()), albums);
            if (albums.empty()) {
                refuseSeeds(seeds, "album");
                break;
            }
            if (restrictToSeedGenres) Quillwater::resetFilter(chosen, albums);
            mixGroups(albums);
            break;
        }
        case genreSeeds: {
            std::vector<const Quillwater::Genre*> genres;
            for (const MixSeed& seed : seeds)
                if (const Quillwater::Genre* genre = engine->getGenreByName(expand(seed.text.c_str())))
                    genres.push_back(genre);
            if (genres.empty()) {
                refuseSeeds(seeds, "genre");
                break;
            }
            if (restrictToSeedGenres) chosen->setGenres(genres);
            mixGroups(genres);
            break;
        }
        default: break;
    }
    return true;
}

// The analysis that could not run, for a refusal that asks for one.
std::string whyNotAnalysed() {
    const std::wstring problem = analysisProblem();
    return problem.empty() ? std::string() : " The last validation could not analyse: " + toUTF8(problem.c_str()) + ".";
}

// Why a mix in tracks came out shorter than asked, or nothing when it did
// not: too few songs analysed, too few near the seeds within its filter, or
// its rules turned the others away.
std::string whyShort(Engine* engine, size_t songs, int size, int sizeUnit, size_t offered) {
    if (sizeUnit != Quillwater::sizeInSongs || size <= 0 || songs >= static_cast<size_t>(size)) return {};
    const std::string counted = std::to_string(songs) + " of " + std::to_string(size) + " songs: ";
    const size_t analysed = engine->analysisIndex.snapshot(*engine)->libraryOrder->size();
    if (analysed < static_cast<size_t>(size))
        return counted + "the library holds " + std::to_string(analysed) + " analysed songs" +
               (engine->songs.size() > analysed ? "; \"Start Validation\" on the /server page analyses the others."
                                                : ".");
    if (offered <= songs)
        return counted + "no other analysed song is near enough to the seeds and passes the mix's filter.";
    return counted + std::to_string(offered - songs) +
           " more near enough were turned away by the mix's rules (a song once only, the artist spacing, the "
           "variety, the recipe).";
}

// Refuses a mix that came out empty, saying why. A song seed not analysed
// yet is the usual cause, right after its file was added.
bool refuseEmptyMix(Engine* engine, const std::vector<MixSeed>& seeds, int seedKind) {
    if (seedKind == songSeeds) {
        for (const MixSeed& seed : seeds) {
            Song* song = seed.found ? engine->findSongAgainOrNull(seed.song) : ::getSong(engine, seed.text);
            if (song != nullptr && !song->hasData())
                return refuseRequest(ApiMistake::conflict,
                                     "The seed " + quoted(toUTF8(song->getFull().c_str())) +
                                         " is not analysed yet, and a mix starts from its seed's analysis: "
                                         "analyse it first, or mix from another song." + whyNotAnalysed());
        }
    }
    return refuseRequest(ApiMistake::conflict,
                         "The mix is empty: no analysed song of the library passed it (its filter, the seeds' "
                         "genres, the songs analysed so far)." + whyNotAnalysed());
}

}  // namespace

bool getPlaylist(Engine* engine, std::vector<Song*>& result, std::vector<std::string>& seeds, int seedKind, int size,
                 int sizeUnit, int style, int variety, bool restrictToSeedGenres, std::string filterName, bool store,
                 int rejectSize, int rejectUnit, Quillwater::Recipe* recipe,
                 const std::vector<Quillwater::MusicData*>& moods, Quillwater::ScoringGap* outerGap) {
    std::vector<MixSeed> texts;
    texts.reserve(seeds.size());
    for (const std::string& text : seeds) texts.push_back({text, {}, false});
    return mixSeeds(engine, result, texts, seedKind, size, sizeUnit, style, variety, restrictToSeedGenres, filterName,
                    store, rejectSize, rejectUnit, recipe, moods, outerGap);
}

std::vector<std::string> MixArguments::playlists() const {
    std::vector<std::string> values;
    for (const MarkedText& value : named)
        if (value.mark == namedPlaylist) values.push_back(value.text);
    return values;
}

bool readMixArguments(const std::vector<ApiArgument>& arguments, MixArguments& request) {
    return readStoredArguments<MixArguments>(mixArgumentRows, arguments, request);
}

bool createMix(Engine* engine, const std::vector<ApiArgument>& arguments, std::vector<Song*>& result,
               PlaylistOptions* options, const PlaylistFileSongs* files) {
    MixArguments request;
    return readMixArguments(arguments, request) && createMix(engine, request, result, options, files);
}

bool createMix(Engine* engine, const MixArguments& arguments, std::vector<Song*>& result, PlaylistOptions* options,
               const PlaylistFileSongs* files, const MoodFiles* moods) {
    if (engine == nullptr) return false;
    if (arguments.remote && !allowRemoteAccess) return refuseRemoteAccessOff();
    SharedLockOn hold(Quillwater::innerLock, mixLockSite);
    Quillwater::ScoringGap gap(Quillwater::innerLock);

    MixRequest request;
    if (Quillwater::Client* client = engine->getClient()) {
        request.size = client->getPreferredMixSize();
        request.sizeUnit = client->getPreferredMixType();
        request.rejectSize = client->getPreferredRejectSize();
        request.rejectUnit = client->getPreferredRejectType();
        request.style = client->getPreferredMixStyle();
        request.variety = client->getPreferredMixVariety();
        request.restrictToSeedGenres = client->getRestrictMixGenre();
    }
    request.size = arguments.size.value_or(request.size);
    request.sizeUnit = arguments.sizeUnit.value_or(request.sizeUnit);
    request.rejectSize = arguments.rejectSize.value_or(request.rejectSize);
    request.rejectUnit = arguments.rejectUnit.value_or(request.rejectUnit);
    request.style = arguments.style.value_or(request.style);
    request.variety = arguments.variety.value_or(request.variety);
    if (arguments.seedGenres) request.restrictToSeedGenres = !isNegativeWord(*arguments.seedGenres);
    request.filterName = arguments.filter;
    request.store = arguments.store;
    if (options != nullptr) {
        options->store = arguments.store;
        options->content = arguments.content;
        options->remote = arguments.remote.value_or(std::string());
        options->options = (arguments.showIdentifier ? showIdentifierOption : 0) |
                           (arguments.showData ? showDataOption : 0);
    }
    std::string playlistNamed;  // the last playlist argument

    for (const MarkedText& named : arguments.named) {
        const std::string& value = named.text;
        switch (named.mark) {
            case songSeeds: {
                // An empty field of a form names no song.
                if (value.empty()) break;
                std::string path = value;
                if (path.compare(0, fileSchemeLength + 1, "file:///") == 0) path.erase(0, fileSchemeLength);
                request.addSeed(songSeeds, path);
                break;
            }
            case artistSeeds:
            case albumSeeds:
            case genreSeeds: request.addSeed(named.mark, value); break;
            case namedPlaylist:
                // A playlist that cannot be read must not turn into a mix
                // from a random song.
                if (!addPlaylistSeeds(engine, request, value, files, gap)) return refuseUnusablePlaylist(value);
                playlistNamed = value;
                break;
            case namedMood: {
                const MoodFile* mood = nullptr;
                if (moods != nullptr)
                    if (const auto read = moods->find(value); read != moods->end()) mood = &read->second;
                // Not read before: read now, as the caller chose.
                if (mood == nullptr) mood = &request.ownMoods.emplace_back(readMood(engine, value));
                if (!addMoodSeeds(request, value, *mood)) return false;
                break;
            }
            case namedRecipe:
                request.recipe = findRecipe(engine, value);
                if (request.recipe == nullptr) return refuseRequest(ApiMistake::notFound, noneNamed("recipe", value));
                break;
            default: break;
        }
    }

    if (!playlistNamed.empty() && request.seeds.empty() && request.moods.empty())
        return refuseRequest(ApiMistake::notFound,
                             "The playlist " + quoted(playlistNamed) + " holds no song of the library.");
    const std::vector<Quillwater::MusicData*>& moodSeeds = request.moods;
    size_t offered = 0;
    bool ran = mixSeeds(engine, result, request.seeds, request.seedKind, request.size, request.sizeUnit, request.style,
                        request.variety, request.restrictToSeedGenres, request.filterName, request.store,
                        request.rejectSize, request.rejectUnit, request.recipe, moodSeeds, &gap, &offered);
    // A mix the stop or its client's leaving cut is answered as such, not
    // read as an empty one.
    throwIfCancelled();
    if (!ran) return false;
    // A refusal noted while mixing (a seed the library does not hold) stands.
    if (result.empty()) return refuseEmptyMix(engine, request.seeds, request.seedKind);
    if (options != nullptr) options->shortBy = whyShort(engine, result.size(), request.size, request.sizeUnit, offered);
    return true;
}

bool APIImplementation::mix(Engine* engine, Arguments& arguments, unsigned int socket) {
    MixArguments request;
    if (!readMixArguments(arguments, request)) return false;
    PlaylistOptions options;
    std::vector<Song*> result;
    std::vector<Quillwater::HeldSong> mixed;
    const std::vector<std::string> playlists = request.playlists();
    const PlaylistFileSongs files = readPlaylistFiles(engine, playlists);
    const MoodFiles moods = readMoods(engine, request);
    loadPlaylistValuesFirst(engine, playlists);
    // The library's packed copy, when it must be made anew, is made before
    // the mix holds the lock, a piece per hold of its own.
    engine->analysisIndex.prepare(*engine, [] { return Quillwater::workCancelled(); });
    {
        CommandLock hold(mixLockSite);
        const bool made = createMix(engine, request, result, &options, &files, &moods);
        // The stop or the client's leaving cancelled it: what came out is no
        // mix the client asked for.
        throwIfCancelled();
        if (!made) return false;
        // A reload replaced the library while the mix scored: the mix was
        // not kept, as no change is in a library out of service.
        if (options.store && engine->replaced) throw LibraryOutOfService{};
        mixed = holdSongs(*engine, result);
    }
    // A long mix's text is made a piece at a time, so no change waits for it.
    std::string reply = playlistResponseInPieces(*engine, mixed, getMimeType(options.content), options.remote, 0,
                                                 options.options, mixLockSite);
    if (!options.shortBy.empty() && isHeaderValue(options.shortBy))
        reply.insert(reply.find("\r\n\r\n") + 2, std::string(shortMixHeader) + ": " + options.shortBy + "\r\n");
    sendText(static_cast<int>(socket), reply);
    return true;
}
