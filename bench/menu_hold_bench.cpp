// The media menu tree's folders opened while a reader asks for the library
// every millisecond and a change is nearly always waiting, as a UPnP Browse
// opens them (the folder refreshed as it stands) and as the web remote's
// select lists a folder's songs: Tracks, Genres, Artists, Albums, a big
// genre, a filter's songs, and the songs of a big artist and a big playlist.
// Each first as it was done under one hold of the lock alone, then in
// pieces (MenuGathering ahead of the refresh or the select, its entries
// made a piece per hold of the lock alone, then handed over in one short
// hold, whose time is shown); the control is the same reader and writer
// beside work that holds nothing, for as long. Both ways must list the same
// entries. Tracks and a filter's select are measured too with the entries
// made in the hand-over hold, as they were before.
//
// With "teardown": the time to free a library, and to replace it as a
// reload does and then free it, after its Tracks folder was opened (one
// entry per song, its IDs handed out) and its songs selected into the web
// remote's menu; the control is the same without the folder opened.
//
// With "removal": a thousand songs taken out of the library as a refresh
// takes out those whose files went (256 to a hold of the lock), with the
// menus opened as above and a big genre's folder too: the time it takes and
// the slowest read beside it; the control is the same without the menus.
//
//   menu_hold_bench [songs in the library] [artists]
//   menu_hold_bench teardown [songs] ...
//   menu_hold_bench removal [songs] ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HoldWaits.h"
#include "SyntheticLibrary.h"
#include "foundation/Lock.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "media/MenuFolders.h"
#include "media/MenuItems.h"

namespace {

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

std::vector<const void*> listingOf(const FolderItem& folder) {
    return {folder.children.begin(), folder.children.end()};
}

struct Case {
    std::string name;
    std::function<void()> oneHold;
    std::function<void()> inPieces;
    std::function<std::vector<const void*>()> listed;
};

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Opens the Tracks folder as a client browses it, its IDs handed out, and
// selects every song into the web remote's menu.
void openTracks(Quillwater::Engine& engine, TracksItem& tracks) {
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    tracks.refresh(&engine);
    for (PlayerItem* entry : tracks.children) entry->getId();
    std::vector<Quillwater::Song*> selected(engine.songs.begin(), engine.songs.end());
    setPlayerMenu(selected, &tracks);
}

// Frees (or replaces, then frees) a library of `songs`, its Tracks folder
// opened first when `opened`; the times of the replacement and of the free.
std::pair<double, double> tearDown(int songs, bool opened, bool replace) {
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    TracksItem tracks(nullptr, tracksTopName);
    if (opened) openTracks(*engine, tracks);
    const double replaced = replace ? millisecondsOf([&] { Quillwater::notifyLibraryReplaced(*engine, nullptr); }) : 0;
    const double freed = millisecondsOf([&] { engine.reset(); });
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    clearPlayerMenu();
    return {replaced, freed};
}

int tearDowns(int argc, char** argv) {
    std::vector<int> sizes;
    for (int at = 2; at < argc; ++at) sizes.push_back(bench::positiveArgument(argc, argv, at, 0, "usage: menu_hold_bench teardown [songs] ..."));
    if (sizes.empty()) sizes = {10000, 30000, 100000};
    for (int songs : sizes) {
        const auto [unused, freeControl] = tearDown(songs, false, false);
        const auto [unusedToo, freeOpened] = tearDown(songs, true, false);
        const auto [replaceControl, freeAfterReplaceControl] = tearDown(songs, false, true);
        const auto [replaceOpened, freeAfterReplace] = tearDown(songs, true, true);
        (void)unused;
        (void)unusedToo;
        std::printf("teardown of %d songs: free %.1f ms (control %.1f ms, ratio %.2f); replace %.1f ms then free "
                    "%.1f ms (control %.1f + %.1f ms, ratio %.2f); load %.2f\n",
                    songs, freeOpened, freeControl, freeOpened / freeControl, replaceOpened, freeAfterReplace,
                    replaceControl, freeAfterReplaceControl,
                    (replaceOpened + freeAfterReplace) / (replaceControl + freeAfterReplaceControl), loadAverage());
        std::fflush(stdout);
    }
    return EXIT_SUCCESS;
}

struct Removal {
    double took = 0;         // ms
    double slowestRead = 0;  // ms
};

// Takes a thousand songs spread over a library of `songs` out of it, 256 to
// a hold, with Tracks, a big genre and the web remote's menu opened first
// when `opened`.
Removal removeSongs(int songs, bool opened) {
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    TracksItem tracks(nullptr, tracksTopName);
    GenreItem genre(nullptr, engine->genres.front());
    if (opened) {
        openTracks(*engine, tracks);
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        refreshAsItStands(genre, engine.get());
        for (PlayerItem* entry : genre.children) entry->getId();
    }
    std::vector<Quillwater::Song*> going;
    const size_t every = std::max<size_t>(engine->songs.size() / 1000, 1);
    for (size_t at = 0; at < engine->songs.size() && going.size() < 1000; at += every) going.push_back(engine->songs[at]);
    Removal removal;
    removal.slowestRead = bench::slowestReadBeside(
        [&] {
            for (size_t first = 0; first < going.size(); first += 256) {
                LockOn hold(Quillwater::innerLock, 0, 0);
                Quillwater::RemovalBatch batch;
                for (size_t at = first; at < std::min(going.size(), first + 256); ++at)
                    engine->remove(going[at], nullptr);
            }
        },
        false, removal.took);
    LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
    clearPlayerMenu();
    return removal;
}

int removals(int argc, char** argv) {
    std::vector<int> sizes;
    for (int at = 2; at < argc; ++at) sizes.push_back(bench::positiveArgument(argc, argv, at, 0, "usage: menu_hold_bench removal [songs] ..."));
    if (sizes.empty()) sizes = {10000, 30000, 100000};
    for (int songs : sizes) {
        const Removal control = removeSongs(songs, false);
        const Removal opened = removeSongs(songs, true);
        std::printf("removal of 1000 of %d songs: %.1f ms, slowest read %.1f ms (control %.1f ms, slowest read %.1f "
                    "ms; ratio %.2f); load %.2f\n",
                    songs, opened.took, opened.slowestRead, control.took, control.slowestRead,
                    opened.took / control.took, loadAverage());
        std::fflush(stdout);
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "teardown") == 0) return tearDowns(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "removal") == 0) return removals(argc, argv);
    const char* usage = "usage: menu_hold_bench [songs in the library] [artists]";
    const int songs = bench::positiveArgument(argc, argv, 1, 100000, usage);
    bench::LibraryShape shape = bench::shapeOf(songs);
    shape.artists = bench::positiveArgument(argc, argv, 2, songs / 10, usage);
    auto engine = bench::makeSyntheticLibrary(shape);
    Quillwater::Engine* library = engine.get();
    // A big playlist and a big artist: a fifth of the library each.
    bench::addRandomPlaylist(*engine, L"big", songs / 5, 11);
    Quillwater::UserPlaylist* playlist = engine->playlists.back();
    Quillwater::Artist* artist = engine->artists.front();
    for (size_t a = 0; a < engine->albums.size() / 5; ++a) {
        Quillwater::Album* album = engine->albums[a];
        for (Quillwater::Song* song : album->songs) song->artist = artist;
        if (std::find(artist->albums.begin(), artist->albums.end(), album) == artist->albums.end())
            artist->albums.push_back(album);
    }
    // The artists shown in the Artists folder are those the library's songs name.
    engine->resetFilter();
    // The genre with the most songs, and a filter that lets through every song.
    Quillwater::Genre* genre = engine->genres.front();
    auto* every = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
    every->name = L"every";
    engine->filters.push_back(every);  // the library owns it

    std::vector<Case> cases;
    // The last hand-over under the lock alone of a way in pieces.
    auto handOver = std::make_shared<double>(0);
    auto timeHandOver = [handOver](const std::function<void()>& step) { *handOver = millisecondsOf(step); };
    // makeAhead false: the entries are made in the hand-over hold, as before they were made in pieces.
    auto folderCase = [&](const std::string& name, FolderItem* folder, bool makeAhead = true) {
        cases.push_back({name,
                         [=] {
                             LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
                             refreshAsItStands(*folder, library);
                         },
                         [=] {
                             // As a Browse opens it: gathered first, then refreshed under the lock alone.
                             long id = 0;
                             {
                                 LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
                                 id = folder->getId();
                             }
                             MenuGathering gathering;
                             if (dynamic_cast<GatheredFolder*>(folder) != nullptr) {
                                 gathering.gather(library, nullptr, id);
                                 if (makeAhead) gathering.makeEntries(library, nullptr, [=] { return findItem(id); });
                             }
                             timeHandOver([&] {
                                 LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
                                 const auto handed = gathering.handTo(folder, library);
                                 refreshAsItStands(*folder, library);
                             });
                         },
                         [=] {
                             LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
                             return listingOf(*folder);
                         }});
    };
    auto selectCase = [&](const std::string& name, FolderItem* folder, bool makeAhead = true) {
        auto songsSelected = std::make_shared<std::vector<Quillwater::Song*>>();
        cases.push_back({name,
                         [=] {
                             LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
                             songsSelected->clear();
                             folder->getAll(library, *songsSelected);
                             setPlayerMenu(*songsSelected, folder);
                         },
                         [=] {
                             // As the web remote selects it: its songs read first, when they grow with the library.
                             MenuGathering gathering;
                             if (dynamic_cast<GatheredSongs*>(folder) != nullptr) {
                                 gathering.gather(library, nullptr, [=] { return folder; }, true);
                                 if (makeAhead) gathering.makeEntries(library, nullptr, [=] { return folder; });
                             }
                             timeHandOver([&] {
                                 LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
                                 songsSelected->clear();
                                 if (gathering.takeMenu(folder, library)) return;
                                 if (!gathering.takeSongs(folder, library, *songsSelected))
                                     folder->getAll(library, *songsSelected);
                                 setPlayerMenu(*songsSelected, folder);
                             });
                             // Read back for the comparison, outside the measured step.
                             LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
                             songsSelected->clear();
                             for (PlayerItem* entry : playerMenu)
                                 songsSelected->push_back(static_cast<SongItem*>(entry)->song);
                         },
                         [=] {
                             return std::vector<const void*>(songsSelected->begin(), songsSelected->end());
                         }});
    };
    FolderItem* top = nullptr;
    {
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        top = permanentItem<FolderItem>(nullptr, homeTopName);
        folderCase("Tracks, entries made in the hand-over hold", permanentItem<TracksItem>(top, tracksTopName), false);
        folderCase("Tracks", permanentItem<TracksItem>(top, tracksTopName));
        folderCase("Genres", permanentItem<GenresItem>(top, L"Genres"));
        folderCase("Artists", permanentItem<ArtistsItem>(top, L"Artists"));
        folderCase("Albums", permanentItem<AlbumsItem>(top, L"Albums"));
        folderCase("a genre's artists", permanentItem<GenreItem>(top, genre));
        selectCase("select a genre", permanentItem<GenreItem>(top, genre));
        selectCase("select a filter, menu made in the hand-over hold", permanentItem<FilterItem>(top, every), false);
        selectCase("select a filter", permanentItem<FilterItem>(top, every));
        selectCase("select a big artist", permanentItem<ArtistItem>(top, artist, nullptr));
        selectCase("select a big playlist", permanentItem<PlaylistItem>(top, playlist));
    }

    bool same = true;
    for (const Case& each : cases) {
        // Twice: the first opening makes the entries, the second finds them.
        for (const char* opening : {"first", "again"}) {
            double tookWhole = 0;
            double tookPieces = 0;
            double tookControl = 0;
            const double readWhole = bench::slowestReadBeside(each.oneHold, true, tookWhole);
            const std::vector<const void*> whole = each.listed();
            double readPieces = -1;
            *handOver = -1;
            if (each.inPieces) {
                readPieces = bench::slowestReadBeside(each.inPieces, true, tookPieces);
                same = same && each.listed() == whole;
            }
            const double control = each.inPieces ? tookPieces : tookWhole;
            const double readControl = bench::slowestReadBeside(
                [&] { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(control)); }, true,
                tookControl);
            std::printf("%s (%s, %zu entries) of %d songs, %d artists: one hold %.1f ms, slowest read %.1f ms; "
                        "in pieces %.1f ms, slowest read %.1f ms, hand-over hold %.1f ms; control slowest read %.1f ms; "
                        "load %.2f\n",
                        each.name.c_str(), opening, whole.size(), songs, shape.artists, tookWhole, readWhole,
                        tookPieces, readPieces, *handOver, readControl, loadAverage());
        }
    }
    std::printf("listings %s\n", same ? "the same" : "DIFFER");
    // Not freed: each object the library frees would retire its entries one
    // at a time, which says nothing of the holds measured here.
    (void)engine.release();
    return same ? EXIT_SUCCESS : EXIT_FAILURE;
}
