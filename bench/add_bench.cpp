// Adding a folder of real files beside a large synthetic library while a
// reader keeps asking for the library and a writer nearly always waits:
// the slowest read beside the add in pieces, beside the copy of every
// song's path under one hold (how the add began before), and beside the
// writer alone (the control). Last, the server's own add asked from its
// /server page over loopback, of a folder of files beside the library,
// while API clients read and change it; the control is the same clients
// beside no task.
//
//   add_bench [songs] [files] [files added by the server]
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ClientWaits.h"
#include "Commands.h"
#include "HoldWaits.h"
#include "LoopbackServer.h"
#include "ServerTask.h"
#include "SyntheticLibrary.h"
#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/scan/MusicAdder.h"
#include "server/HeadlessClient.h"
#include "tags/Mp3Format.h"

namespace {

// The server's add of `files` files beside a library of `songs`, from its page.
bool addThroughTheServer(int songs, int files) {
    auto library = bench::makeSyntheticLibrary(bench::shapeOf(songs), &headlessClient);
    bench::addServerPages(&headlessClient);
    bench::LoopbackServer server(library.get());
    if (!server.started()) return false;
    char pattern[] = "/tmp/add_bench.XXXXXX";
    const std::string scratch = mkdtemp(pattern);
    const std::string arriving = bench::makeMusicFolder(scratch, "arriving", "a", files);
    const std::string rated = toUTF8(library->songs.front()->getFull().c_str());
    bool done = !arriving.empty();
    const bench::ClientWaits waits = bench::clientWaitsBeside(server, rated, [&] {
        done = done && bench::runServerTask(server, "/server/add?root=" + URLEncode(arriving));
    });
    bench::settle(library.get());
    const bench::ClientWaits control = bench::controlWaits(server, rated, waits.took);
    size_t count = 0;
    {
        SharedLockOn hold(Quillwater::innerLock, 0);
        count = library->songs.size();
    }
    std::printf("%d files added through the server beside %d songs: %zu songs\n", files, songs, count);
    bench::printWaits("/server/add", waits, control);
    bench::commandOutput("rm -rf '" + scratch + "'");
    return done && count == static_cast<size_t>(songs + files) && !server.failed();
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "[songs] [files] [files added by the server]";
    const int songs = bench::positiveArgument(argc, argv, 1, 100000, usage);
    const int files = bench::positiveArgument(argc, argv, 2, 5000, usage);
    const int servedFiles = bench::positiveArgument(argc, argv, 3, 20000, usage);
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs));
    Quillwater::initializeMP3(nullptr);

    // One short real song, linked under every name: the folder takes no room.
    char pattern[] = "/tmp/add_bench.XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string folder = root + "/music";
    const std::string one = root + "/one.mp3";
    bench::commandOutput("mkdir -p '" + folder + "' && ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.3 "
                         "-b:a 64k -y '" + one + "'");
    for (int i = 0; i < files; ++i)
        if (link(one.c_str(), (folder + "/t" + std::to_string(i) + ".mp3").c_str()) != 0) {
            std::fprintf(stderr, "could not make the folder's files in %s\n", root.c_str());
            return 1;
        }

    double took = 0;
    const double control = bench::slowestReadBeside(
        [] { std::this_thread::sleep_for(std::chrono::seconds(2)); }, true, took);
    std::printf("%zu songs: control (the writer alone) %.1f ms   slowest read %8.1f ms\n", engine->songs.size(), took,
                control);
    const double oneHold = bench::slowestReadBeside(
        [&] {
            std::vector<std::wstring> paths;
            SharedLockOn hold(Quillwater::innerLock, 0);
            paths.reserve(engine->songs.size());
            for (const Quillwater::Song* song : engine->songs) paths.push_back(song->getFull());
        },
        true, took);
    std::printf("every path copied under one hold %9.1f ms   slowest read %8.1f ms\n", took, oneHold);
    size_t added = 0;
    // Each hold of the add timed from the moment it is held.
    double longest[2] = {};
    int holds[2] = {};
    const Quillwater::LibraryHold timed = [&](bool alone, const std::function<void()>& work) {
        Quillwater::MusicAdder::holdLibrary(alone, [&] {
            const auto start = std::chrono::steady_clock::now();
            work();
            const double held = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longest[alone] = std::max(longest[alone], held);
            ++holds[alone];
        });
    };
    const double pieces = bench::slowestReadBeside(
        [&] {
            Quillwater::MusicAdder(*engine).addMusicInPieces(expand(folder.c_str()).c_str(), added, nullptr, timed);
        },
        true, took);
    std::printf("add of %zu files in pieces      %9.1f ms   slowest read %8.1f ms\n", added, took, pieces);
    std::printf("  %d shared holds, longest %.1f ms; %d holds alone, longest %.1f ms\n", holds[0], longest[0], holds[1],
                longest[1]);
    std::printf("slowest read / control: paths under one hold %.2f, add in pieces %.2f\n",
                oneHold / std::max(control, 0.001), pieces / std::max(control, 0.001));
    bench::commandOutput("rm -rf '" + root + "'");
    engine.reset();
    const bool served = addThroughTheServer(songs, servedFiles);
    return added == static_cast<size_t>(files) && served ? 0 : 1;
}
