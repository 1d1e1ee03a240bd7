// Requests beside a long mix: a mix seeded by a playlist of 20,000 songs runs
// through /api over the synthetic library of 100,000 songs while changes
// (setRating) and reads (getSongCount) are sent one after another beside it.
// Each request's time is set against its floor, the median time of the same
// request with no mix running, measured in the same run; the worst wait past
// the floor is the figure (target: within 100 ms).
//
//   mix_wait_bench [songs] [playlist songs] [mixes]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "SyntheticLibrary.h"
#include "foundation/Encoders.h"
#include "foundation/WideText.h"
#include "library/distance/Calibration.h"
#include "library/model/Song.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double targetMilliseconds = 100;
// Requests of each kind timed with no mix running, for the floor.
constexpr int floorRequests = 400;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

struct Kind {
    const char* name;
    std::vector<double> floor;   // with no mix running
    std::vector<double> beside;  // beside the long mix
};

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "[songs] [playlist songs] [mixes]";
    bench::LibraryShape shape;
    shape.songs = bench::positiveArgument(argc, argv, 1, shape.songs, usage);
    const int playlistSongs = bench::positiveArgument(argc, argv, 2, 20000, usage);
    const int mixes = bench::positiveArgument(argc, argv, 3, 2, usage);

    auto start = Clock::now();
    std::unique_ptr<Quillwater::Engine> engine = bench::makeSyntheticLibrary(shape);
    Quillwater::calibrate(*engine);
    std::printf("library: %zu songs, built in %.2f s\n", engine->songs.size(), millisecondsSince(start) / 1000);

    // The long mix's seeds: a playlist of the library, songs picked at random.
    bench::addRandomPlaylist(*engine, L"Long", playlistSongs, 17);
    std::mt19937 random(17);
    std::uniform_int_distribution<size_t> pick(0, engine->songs.size() - 1);

    bench::LoopbackServer server(engine.get());
    if (!server.started()) return 1;

    std::vector<std::string> paths;
    for (int i = 0; i < 64; ++i) paths.push_back(URLEncodeB(toUTF8(engine->songs[pick(random)]->getFull().c_str())));
    size_t next = 0;
    auto change = [&] {
        const size_t turn = next++;
        return server.get("/api/setRating?song=" + paths[turn % paths.size()] + "&rating=" + std::to_string(turn % 6));
    };
    auto read = [&] { return server.get("/api/getSongCount"); };
    Kind kinds[] = {{"change", {}, {}}, {"read", {}, {}}};
    auto timed = [&](Kind& kind, const auto& request, std::vector<double>& into) {
        const auto sent = Clock::now();
        const std::string reply = request();
        into.push_back(millisecondsSince(sent));
        if (!bench::LoopbackServer::answered(reply)) std::printf("%s failed: %.60s\n", kind.name, reply.c_str());
    };

    // A mix first, so that the packed copy is made before anything is timed.
    server.ask("/api/mix?song=" + paths.front() + "&size=20");
    for (int i = 0; i < floorRequests; ++i) {
        timed(kinds[0], change, kinds[0].floor);
        timed(kinds[1], read, kinds[1].floor);
    }

    double mixMilliseconds = 0;
    for (int run = 0; run < mixes; ++run) {
        std::atomic<bool> mixing{true};
        const auto mixStart = Clock::now();
        std::future<std::string> mix = std::async(std::launch::async, [&] {
            std::string reply = server.get("/api/mix?playlist=Long&size=20");
            mixing = false;
            return reply;
        });
        // One request after another, as long as the mix runs.
        while (mixing) {
            timed(kinds[0], change, kinds[0].beside);
            timed(kinds[1], read, kinds[1].beside);
        }
        const std::string reply = mix.get();
        mixMilliseconds = std::max(mixMilliseconds, millisecondsSince(mixStart));
        if (!bench::LoopbackServer::answered(reply)) std::printf("the long mix failed: %.60s\n", reply.c_str());
    }

    std::printf("mix of %d seeds: %.0f ms (longest of %d)\n", playlistSongs, mixMilliseconds, mixes);
    auto worstOf = [](const std::vector<double>& times) {
        return times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    };
    for (const Kind& kind : kinds) {
        const double floor = median(kind.floor);
        const double worst = worstOf(kind.beside);
        const double past = worst - floor;
        std::printf("%-7s %5zu beside the mix  worst %8.2f ms  floor %6.2f ms (worst alone %6.2f ms)  ratio %7.1f"
                    "  worst past floor %8.2f ms  (target <= %.0f ms)  %s\n",
                    kind.name, kind.beside.size(), worst, floor, worstOf(kind.floor), floor > 0 ? worst / floor : 0,
                    past, targetMilliseconds, past <= targetMilliseconds ? "met" : "MISSED");
    }
    std::fflush(stdout);
    return 0;
}
