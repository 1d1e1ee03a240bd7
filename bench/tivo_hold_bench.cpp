// TiVo receivers browsing the top containers of a large library while a
// reader asks for the library every millisecond and a change is nearly
// always waiting: each request as a receiver sends it (a page of ItemCount
// entries, sorted lists, an anchored page deep in a list), answered by the
// service's own container code. For each, the slowest shared read beside it
// served (the lists gathered in short shared holds), beside the same
// answer made under one hold of the lock alone, and the control: the same
// reader and writer beside work that holds nothing, for as long. Both
// answers must be the same. Last, QueryItem of a song.
//
//   tivo_hold_bench [songs in the library] [artists]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HoldWaits.h"
#include "SyntheticLibrary.h"
#include "foundation/Lock.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "media/TiVo.h"
#include "media/TiVoObjectNumbers.h"

namespace {

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

TiVoQuery containerQuery(const std::string& container, int count, const std::string& anchor = {},
                         bool recurse = false) {
    TiVoQuery query;
    query.command = TiVoQuery::queryContainer;
    query.container = container;
    query.itemCount = count;
    query.anchorItem = anchor;
    query.recurse = recurse ? "Yes" : "";
    return query;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: tivo_hold_bench [songs in the library] [artists]";
    const int songs = bench::positiveArgument(argc, argv, 1, 100000, usage);
    bench::LibraryShape shape = bench::shapeOf(songs);
    shape.artists = bench::positiveArgument(argc, argv, 2, songs / 10, usage);
    // Every artist has albums, and a genre is a big one.
    shape.albums = shape.artists + shape.artists / 5;
    shape.genres = 20;
    auto engine = bench::makeSyntheticLibrary(shape);
    {
        LockOn alone(Quillwater::innerLock, 0, 0);
        tivo.engine = engine.get();
    }
    // A playlist of every fifth song, as long as a big one gets.
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Every fifth");
    playlist->loaded = true;
    for (size_t at = 0; at < engine->songs.size(); at += 5) playlist->add(engine->songs[at]);
    {
        LockOn alone(Quillwater::innerLock, 0, 0);
        engine->playlists.push_back(playlist);
    }
    Quillwater::Song* middle = engine->songs[engine->songs.size() / 2];
    Quillwater::Song* other = engine->songs[engine->songs.size() / 3];
    const std::string genre = std::to_string(objectNumber(engine->genres.front()));
    const std::string artist = std::to_string(objectNumber(middle->artist));
    const std::string song = std::to_string(objectNumber(middle));
    const std::string album = std::to_string(objectNumber(middle->album));
    const std::string list = std::to_string(objectNumber(playlist));
    const std::string songAnchor = "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FSong%2F" + song;

    struct Request {
        const char* what;
        TiVoQuery query;
    };
    const std::vector<Request> requests = {
        {"all songs by title", containerQuery("/TivoMusic", 50, {}, true)},
        {"all songs, page after a song", containerQuery("/TivoMusic", 50, songAnchor, true)},
        {"genres", containerQuery("/TivoMusic/Genres", 50)},
        {"all songs by genre", containerQuery("/TivoMusic/Genres", 50, {}, true)},
        {"artists (ranges)", containerQuery("/TivoMusic/Artists", 50)},
        {"all songs by artist", containerQuery("/TivoMusic/Artists", 50, {}, true)},
        {"an artist range", containerQuery("/TivoMusic/Artists/_0_100", 50)},
        {"albums (ranges)", containerQuery("/TivoMusic/Albums", 50)},
        {"all songs by album", containerQuery("/TivoMusic/Albums", 50, {}, true)},
        {"an album range", containerQuery("/TivoMusic/Albums/_0_100", 50)},
        {"albums after an album", containerQuery("/TivoMusic/Albums/" + album, 50)},
        {"a big genre", containerQuery("/TivoMusic/Genres/" + genre, 50)},
        {"a big genre's songs", containerQuery("/TivoMusic/Genres/" + genre + "/Artists/AllSongs", 50)},
        {"an artist", containerQuery("/TivoMusic/Artists/" + artist, 50)},
        {"an artist's songs", containerQuery("/TivoMusic/Artist/" + artist + "/All", 50)},
        {"a playlist", containerQuery("/TivoMusic/Playlist/" + list, 50)},
        {"a playlist, page after a song", containerQuery("/TivoMusic/Playlist/" + list, 50, songAnchor)},
        // The first mix makes the library's packed copy of the analysis,
        // which a library loaded from its cache has made already.
        {"a song's mix, copy not made", containerQuery("/TivoMusic/Song/" + song + "/Mix", 50)},
        {"a song's mix", containerQuery("/TivoMusic/Song/" + std::to_string(objectNumber(other)) + "/Mix", 50)},
        {"an instant mix", containerQuery("/TivoMusic/InstantMix", 50)},
        {"a genre's instant mix", containerQuery("/TivoMusic/Genres/" + genre + "/Artists/InstantMix", 50)},
        {"the mix paged after a song", containerQuery("/TivoMusic/InstantMix", 50, songAnchor)},
    };

    bool answered = true;
    std::printf("TiVo containers over %zu songs, %zu artists, %zu albums, %zu genres\n", engine->songs.size(),
                engine->artists.size(), engine->albums.size(), engine->genres.size());
    for (const Request& request : requests) {
        // The whole answer under one hold of the lock alone (no mix is made).
        double tookWhole = 0;
        bool same = true;
        std::string whole;
        const double slowestWhole = bench::slowestReadBeside(
            [&] {
                LockOn alone(Quillwater::innerLock, 0, 0);
                whole = tivo.buildContainer(request.query).document;
            },
            true, tookWhole);
        double took = 0;
        bool ok = false;
        const double slowest = bench::slowestReadBeside(
            [&] {
                TiVo::ContainerReply reply = tivo.containerOf(request.query);
                ok = reply.answered;
                same = request.query.container.ends_with("Mix") || reply.document == whole;
            },
            true, took);
        double tookControl = 0;
        const double control = bench::slowestReadBeside(
            [&] { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(took)); }, true,
            tookControl);
        std::printf("  %-30s one hold %7.1f ms, slowest read %7.1f ms; served %7.1f ms, slowest read %6.1f ms; "
                    "control %5.1f ms%s\n",
                    request.what, tookWhole, slowestWhole, took, slowest, control,
                    !ok ? "  NOT ANSWERED" : same ? "" : "  NOT THE SAME");
        answered = answered && ok && same;
    }
    {
        double took = 0;
        bool ok = false;
        const double slowest =
            bench::slowestReadBeside([&] { ok = !tivo.itemDocument(objectNumber(middle)).empty(); }, true, took);
        double tookControl = 0;
        const double control = bench::slowestReadBeside(
            [&] { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(took)); }, true,
            tookControl);
        std::printf("  %-30s served %7.1f ms, slowest read %6.1f ms; control %5.1f ms%s\n", "a song's item", took,
                    slowest, control, ok ? "" : "  NOT ANSWERED");
        answered = answered && ok;
    }
    std::printf("load %.2f\n", loadAverage());
    {
        LockOn alone(Quillwater::innerLock, 0, 0);
        tivo.engine = nullptr;
    }
    return answered ? EXIT_SUCCESS : EXIT_FAILURE;
}
