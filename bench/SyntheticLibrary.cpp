/*
 * Builds an engine in memory with made-up genres, artists, albums and songs, whose analysis
 * numbers come from one seeded generator. Songs go to albums in consecutive runs, and the album
 * number decides folder, artist, genre and year. A second pass then gives some songs a noisy copy
 * of another's analysis, before the list is sorted and handed to the engine. The other functions
 * scale a shape, add a playlist of random picks to a finished engine and read numbers from the
 * command line.
 */
#include "SyntheticLibrary.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Fingerprint.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

namespace bench {

using namespace Quillwater;

namespace {

std::wstring numbered(const wchar_t* stem, int number) {
    return std::wstring(stem) + L" " + std::to_wstring(number);
}

}  // namespace

// Every count but nearDuplicates must be at least 1: album numbers are taken modulo artists and
// genres, and random picks range up to songs - 1.
std::unique_ptr<Engine> makeSyntheticLibrary(const LibraryShape& shape, Quillwater::EngineListener* listener) {
    // All draws share this generator in sequence, so adding, dropping or moving one changes
    // everything drawn after it for the same seed.
    std::mt19937 random(shape.seed);
    auto engine = std::make_unique<Engine>(listener, false, false);

    std::vector<Genre*> genres;
    for (int g = 0; g < shape.genres; ++g) genres.push_back(engine->createGenre(numbered(L"Genre", g).c_str(), nullptr));
    std::vector<Artist*> artists;
    for (int a = 0; a < shape.artists; ++a)
        artists.push_back(engine->createArtist(numbered(L"Artist", a).c_str(), nullptr));

    // Each album lives in a folder of its own and belongs to one artist and genre.
    std::normal_distribution<double> spread(0.0, 4000.0);
    std::uniform_int_distribution<int> pitch(0, 99);
    // The default shape gives 100000 / 8000 = 12. The outer max keeps it at 1 when albums
    // outnumber songs, as it is a divisor below.
    const int songsPerAlbum = std::max(1, shape.songs / std::max(1, shape.albums));
    std::vector<Song*> songs;
    songs.reserve(static_cast<size_t>(shape.songs));
    for (int s = 0; s < shape.songs; ++s) {
        // Songs left over by the rounding go to the last album: at 12 each, song 95988 and all
        // after it land in album 7999.
        int albumNumber = std::min(s / songsPerAlbum, shape.albums - 1);
        auto* song = new Song();
        std::wstring folder = L"/music/" + numbered(L"Artist", albumNumber % shape.artists) + L"/" +
                              numbered(L"Album", albumNumber);
        song->folder = engine->getCachedString(folder);
        song->fileName = engine->getCachedString(numbered(L"Track", s % 1000) + L".mp3");
        song->title = copyString(numbered(L"Song", s).c_str());
        song->track = static_cast<int16_t>(s % songsPerAlbum + 1);
        song->year = static_cast<int16_t>(1960 + albumNumber % 60);
        song->seconds = static_cast<int16_t>(120 + s % 300);
        song->bitrate = 192;
        // Size, both times and serviceId each grow with s, so no two songs share one.
        song->size = 3000000 + s;
        song->dateAdded = 1600000000 + s;
        song->modified = 1500000000 + s;
        song->serviceId = s;
        song->genre = genres[static_cast<size_t>(albumNumber % shape.genres)];
        song->artist = artists[static_cast<size_t>(albumNumber % shape.artists)];
        song->flags = songProcessed | songHasData | songHasFingerprint;
        // A normal draw has no bounds, so it is clamped before the cast; a double outside the
        // range of int16_t has no defined conversion.
        for (int16_t& value : song->values) value = static_cast<int16_t>(std::clamp(spread(random), -32000.0, 32000.0));
        song->fingerprint = new Fingerprint();
        for (auto& row : song->fingerprint->print)
            for (int16_t& value : row) value = static_cast<int16_t>(std::clamp(spread(random), -32000.0, 32000.0));
        for (uint8_t& value : song->fingerprint->pitch) value = static_cast<uint8_t>(pitch(random));
        song->fingerprint->sortPitches();
        // Called after the song's folder, artist, genre and year are set, so that they are there
        // for createAlbum to read.
        song->setAlbum(engine->createAlbum(numbered(L"Album", albumNumber).c_str(), song, nullptr));
        songs.push_back(song);
    }

    // A few songs are another song's recording with a little noise.
    std::uniform_int_distribution<int> pick(0, shape.songs - 1);
    std::uniform_int_distribution<int> noise(-40, 40);
    // An upper bound: a pair that picks the same song twice is skipped without a new draw, and one
    // song can be overwritten more than once.
    for (int d = 0; d < shape.nearDuplicates && shape.songs > 1; ++d) {
        const Song* original = songs[static_cast<size_t>(pick(random))];
        Song* copy = songs[static_cast<size_t>(pick(random))];
        if (copy == original) continue;
        *copy->fingerprint = Fingerprint(original->fingerprint);
        // The sum is an int, so 32760 + 40 is clamped from 32800 to 32767; cast directly it would
        // turn negative.
        for (auto& row : copy->fingerprint->print)
            for (int16_t& value : row) value = static_cast<int16_t>(std::clamp(value + noise(random), -32768, 32767));
        // The noise goes on the print alone; these values match the original's exactly.
        std::copy(std::begin(original->values), std::end(original->values), copy->values);
    }

    // Sorting changes the positions, so from here on song number s need not be at index s.
    std::sort(songs.begin(), songs.end(), SongFileCompare());
    engine->songs = std::move(songs);
    return engine;
}

LibraryShape shapeOf(int songs) {
    LibraryShape shape;
    auto scaled = [&](int count) {
        // The product needs long long: 8000 albums times 1000000 songs overflows an int. For 1000
        // songs the result is 80 albums, and 50 near-duplicates would round to 0 but are raised to
        // 1.
        return std::max(1, static_cast<int>(static_cast<long long>(count) * songs / shape.songs));
    };
    shape.albums = scaled(shape.albums);
    shape.artists = scaled(shape.artists);
    shape.genres = scaled(shape.genres);
    shape.nearDuplicates = scaled(shape.nearDuplicates);
    // Must come last, since scaled reads shape.songs by reference as its divisor; set earlier, it
    // would leave the other counts unscaled.
    shape.songs = songs;
    return shape;
}

void addRandomPlaylist(Engine& engine, const wchar_t* name, int count, uint32_t seed) {
    std::mt19937 random(seed);
    // The library must have songs, as size() - 1 wraps around for an empty list. Picks are
    // independent, so a song can appear twice in the playlist.
    std::uniform_int_distribution<size_t> pick(0, engine.songs.size() - 1);
    auto* playlist = new UserPlaylist();
    playlist->setName(name);
    playlist->loaded = true;
    for (int i = 0; i < count; ++i) playlist->add(engine.songs[pick(random)]);
    engine.playlists.push_back(playlist);
}

int positiveArgument(int argc, char** argv, int index, int fallback, const char* usage) {
    if (argc <= index) return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(argv[index], &end, 10);
    // Turns away text without digits ("abc"), trailing characters ("10k"), numbers too large for a
    // long, which strtol reports through errno, and values outside 1 to INT_MAX.
    if (end == argv[index] || *end != '\0' || errno != 0 || value < 1 || value > INT_MAX) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
        std::exit(2);
    }
    return static_cast<int>(value);
}

}  // namespace bench
