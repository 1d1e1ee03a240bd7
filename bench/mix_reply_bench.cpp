// The reply of a long mix made into text while a reader asks for the
// library every millisecond and a change is nearly always waiting: under
// one shared hold, as the mix command once made it, and a piece of songs
// per shared hold; the control is the same reader and writer beside work
// that holds nothing, for as long. In plain text and in JSON, the longest
// form. Both forms' text must be the same. Last, the whole library listed
// in JSON by /api/songs over loopback, beside the same reader and writer,
// and its control; the same through a genre; then the genres, filters,
// artists and albums listed with counts over the whole library.
//
//   mix_reply_bench [songs in the library] [songs in the mix]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HoldWaits.h"
#include "LoopbackServer.h"
#include "SyntheticLibrary.h"
#include "foundation/Lock.h"
#include "http/APIImplementation.h"
#include "http/ApiSongLists.h"
#include "library/filters/SongFilter.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

namespace {

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: mix_reply_bench [songs in the library] [songs in the mix]";
    const int songs = bench::positiveArgument(argc, argv, 1, 100000, usage);
    const int mixed = bench::positiveArgument(argc, argv, 2, 40000, usage);
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    std::vector<Quillwater::Song*> mix(engine->songs.begin(), engine->songs.end());
    std::shuffle(mix.begin(), mix.end(), std::mt19937(7));
    mix.resize(std::min(mix.size(), static_cast<size_t>(mixed)));
    std::vector<Quillwater::HeldSong> held;
    for (Quillwater::Song* song : mix) held.push_back(engine->hold(song));
    APIImplementation api;

    bool same = true;
    for (const int type : {apiPlainText, apiJSON}) {
        const char* form = type == apiJSON ? "json" : "text";
        std::string whole;
        std::string pieces;
        double tookWhole = 0;
        double tookPieces = 0;
        double tookControl = 0;
        const double readWhole = bench::slowestReadBeside(
            [&] {
                SharedLockOn hold(Quillwater::innerLock, 0);
                whole = api.playlistResponse(mix, type, "", 0, 0);
            },
            true, tookWhole);
        const double readPieces = bench::slowestReadBeside(
            [&] { pieces = playlistResponseInPieces(*engine, held, type, "", 0, 0, 0); }, true, tookPieces);
        const double readControl = bench::slowestReadBeside(
            [&] { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(tookPieces)); }, true,
            tookControl);
        same = same && whole == pieces;
        std::printf("%d of %d songs, %s (%zu bytes): one hold %.1f ms, slowest read %.1f ms; in pieces %.1f ms, "
                    "slowest read %.1f ms; control slowest read %.1f ms; load %.2f\n",
                    mixed, songs, form, whole.size(), tookWhole, readWhole, tookPieces, readPieces, readControl,
                    loadAverage());
    }
    std::printf("replies %s\n", same ? "the same" : "DIFFER");

    // A filter of the library that lets every song through, for its count.
    auto* every = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
    every->name = L"every";
    engine->filters.push_back(every);  // the library owns it
    bench::LoopbackServer server(engine.get());
    bool answered = true;
    // The whole library, and through a genre (a filter of the library); the
    // listings that count over the whole library.
    for (const char* target :
         {"/api/songs?content=json", "/api/songs?content=json&filter=Genre%201", "/api/genres?active&showCount",
          "/api/filters?active&showCount", "/api/artists?active&showCount", "/api/albums?showCount"}) {
        std::string listed;
        double tookList = 0;
        double tookControl = 0;
        const double readList = bench::slowestReadBeside(
            [&] { listed = server.started() ? server.get(target) : std::string(); }, true, tookList);
        const double readControl = bench::slowestReadBeside(
            [&] { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(tookList)); }, true,
            tookControl);
        std::printf("%s of %d songs (%zu bytes): %.1f ms, slowest read %.1f ms; control slowest read %.1f ms; "
                    "load %.2f\n",
                    target, songs, listed.size(), tookList, readList, readControl, loadAverage());
        answered = answered && bench::LoopbackServer::answered(listed);
    }
    return same && answered ? EXIT_SUCCESS : EXIT_FAILURE;
}
