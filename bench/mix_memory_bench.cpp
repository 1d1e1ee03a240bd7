// What many-seed mixes leave resident: over the synthetic library of
// 100,000 songs, through /api on a listener over loopback, 40 mixes seeded
// by a playlist file of 20,000 lines, against the process's size after a
// warm one-seed mix (the floor). The target is at most 64 MB above the
// floor on every core the process may use; the scoring threads' allocator
// arenas once made it grow with the core count. Run it again under
// taskset -c 0,1 for two cores. Beside the figures: the cores and the
// machine's load average, as a shared machine's figures depend on it.
// The allocator's arenas are capped as TervolaServer caps them, unless
// --uncapped follows the numbers (the engine alone, as in another program).
//
//   mix_memory_bench [mixes] [playlist lines] [songs] [songs a mix] [--uncapped]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "Commands.h"
#include "LoopbackServer.h"
#include "SyntheticLibrary.h"
#include "foundation/Encoders.h"
#include "foundation/ParallelTasks.h"
#include "foundation/Threads.h"
#include "foundation/WideText.h"
#include "http/ApiPlaylistFiles.h"
#include "library/distance/Calibration.h"
#include "library/model/Song.h"

namespace {

constexpr double targetMegabytes = 64;
// One-seed mixes asked before the floor is read: caches filled, the packed copy made.
constexpr int warmMixes = 3;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double residentMegabytes() {
    return static_cast<double>(bench::statusKilobytes("VmRSS:")) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "[mixes] [playlist lines] [songs] [songs a mix] [--uncapped]";
    // Before any thread, as the server's main does.
    const bool capped = !(argc > 5 && std::string(argv[5]) == "--uncapped") && capAllocatorArenas();
    const int mixes = bench::positiveArgument(argc, argv, 1, 40, usage);
    const int lines = bench::positiveArgument(argc, argv, 2, 20000, usage);
    bench::LibraryShape shape;
    shape.songs = bench::positiveArgument(argc, argv, 3, shape.songs, usage);
    const int size = bench::positiveArgument(argc, argv, 4, 20, usage);

    std::unique_ptr<Quillwater::Engine> library = bench::makeSyntheticLibrary(shape);
    Quillwater::Engine& engine = *library;
    Quillwater::calibrate(engine);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("mix_memory_bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    apiPlaylistsFolder = expandUTF8(folder.string().c_str());
    const std::filesystem::path playlist = folder / "Many.m3u";
    {
        std::mt19937 random(13);
        std::ofstream out(playlist);
        std::uniform_int_distribution<size_t> pick(0, engine.songs.size() - 1);
        for (int line = 0; line < lines; ++line) out << toUTF8(engine.songs[pick(random)]->getFull().c_str()) << "\n";
    }

    bench::LoopbackServer server(&engine);
    if (!server.started()) return 1;
    const std::string oneSeed = "/api/mix?size=20&song=" + URLEncodeB(toUTF8(engine.songs[4242]->getFull().c_str()));
    const std::string many = "/api/mix?size=" + std::to_string(size) + "&playlist=" + URLEncodeB(playlist.string());

    for (int i = 0; i < warmMixes; ++i) server.ask(oneSeed);
    const double floor = residentMegabytes();
    const std::string loadBefore = loadAverage();
    double highest = floor;
    for (int i = 0; i < mixes; ++i) {
        server.ask(many);
        highest = std::max(highest, residentMegabytes());
    }
    const double after = residentMegabytes();
    const double growth = after - floor;
    std::printf("%d mixes of %d songs seeded by %d lines over %zu songs on %zu cores: resident %.1f MB after, %.1f MB at most;"
                " floor (a warm one-seed mix) %.1f MB; growth %.1f MB, ratio to floor %.2f  (target <= %.0f MB)  %s"
                "  arenas %s  load %s -> %s\n",
                mixes, size, lines, engine.songs.size(), processorCount(), after, highest, floor, growth, after / floor,
                targetMegabytes, growth <= targetMegabytes ? "met" : "MISSED",
                capped ? ("capped at " + std::to_string(programAllocatorArenas)).c_str() : "uncapped", loadBefore.c_str(),
                loadAverage().c_str());
    std::filesystem::remove_all(folder);
    return server.failed() ? 1 : 0;
}
