/*
 * Turns the seeds and filter of a request into a mix. The filter's name becomes an EngineFilter,
 * the seeds are looked up in the engine according to their kind, and what was found goes with the
 * settings to Quillwater::mix, which is given out for the result. A seed that finds nothing is
 * dropped silently. If none is left, no mix is run and the call still returns true, so true does
 * not promise any songs.
 */
#include "media/PlayerImplementation.h"

#include <memory>

#include "foundation/WideText.h"
#include "http/ApiMix.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "mix/MixFunctions.h"
#include "mix/MixSettings.h"

bool PlayerImplementation::getPlaylist(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& out,
                                       std::vector<std::string>& seeds, int kind, int size, int sizeUnit,
                                       int style, int variety, std::string filter, Quillwater::ScoringGap* gap) {
    if (engine == nullptr) return false;
    // Owns the filter for the whole call, because the settings hold only a plain pointer to it; it
    // must outlive the mix. It stays null when no filter is named.
    std::unique_ptr<Quillwater::EngineFilter> browse;
    if (!filter.empty()) {
        std::wstring name = expand(filter.c_str());
        // Song filters are tried first, so a name that fits both a filter and a genre means the
        // filter.
        if (Quillwater::SongFilter* songFilter = engine->getFilterByName(name))
            browse = std::make_unique<Quillwater::EngineFilter>(engine, songFilter);
        else if (Quillwater::Genre* genre = engine->getGenreByName(name))
            browse = std::make_unique<Quillwater::EngineFilter>(engine, nullptr, genre);
        else
            return false;
    }
    Quillwater::MixSettings settings;
    settings.filter = browse.get();
    settings.style = style;
    settings.variety = variety;
    settings.size = size;
    settings.unit = sizeUnit;
    settings.gap = gap;
    switch (kind) {
        case menuSongSeeds: {
            std::vector<Quillwater::MusicData*> songs;
            for (const std::string& seed : seeds)
                if (Quillwater::Song* song = engine->getSong(expand(seed.c_str()))) songs.push_back(song);
            bool picked = false;
            // Tests the seeds as given, not the songs found: a request whose paths are all unknown
            // gets no random mix in their place.
            if (seeds.empty()) {
                if (Quillwater::Song* song = pickRandomSong(engine, browse.get())) {
                    songs.push_back(song);
                    picked = true;
                }
            }
            if (songs.empty()) break;
            // True only for the song picked here; songs the request named itself set it to false.
            settings.keepSeeds = picked;
            Quillwater::mix(engine, songs, out, settings);
            break;
        }
        case menuArtistSeeds: {
            std::vector<const Quillwater::Artist*> artists;
            for (const std::string& seed : seeds)
                if (Quillwater::Artist* artist = engine->getArtist(expand(seed.c_str()).c_str(), nullptr))
                    artists.push_back(artist);
            if (artists.empty()) break;
            Quillwater::mix(engine, artists, out, settings);
            break;
        }
        case menuAlbumSeeds: {
            // A name may fit several albums; each of them is a seed.
            std::vector<const Quillwater::Album*> albums;
            for (const std::string& seed : seeds) Quillwater::getAlbums(engine, expand(seed.c_str()), albums);
            if (albums.empty()) break;
            Quillwater::mix(engine, albums, out, settings);
            break;
        }
        // An unknown kind runs no mix and leaves out as it was.
        default:
            break;
    }
    return true;
}
