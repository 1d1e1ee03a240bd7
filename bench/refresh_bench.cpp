// Refreshing a large synthetic library while a reader keeps asking for it:
// the slowest read beside a refresh held whole under the engine lock, and
// beside the refresh in its own short holds; the calibration after a
// change, under one hold and in pieces; and a refresh beside a folder of
// real files of which some were deleted and some renamed, with the
// server's listener, so that the songs gone are searched for: once with
// the search asked under the refresh's holds (findFile), once between them,
// and once with nothing gone (the control), while a writer always waits.
// Last, the server's own refresh asked from its /server page over loopback,
// of a library of real files a tenth of them deleted and a tenth renamed,
// while API clients read and change it; the control is the same clients
// beside no task.
//
//   refresh_bench [songs] [files in the folder] [files refreshed by the server]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ClientWaits.h"
#include "HoldWaits.h"
#include "LoopbackServer.h"
#include "ServerTask.h"
#include "SyntheticLibrary.h"
#include "foundation/Encoders.h"
#include "foundation/FileHandles.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/scan/AddMusic.h"
#include "library/scan/Refresher.h"
#include "server/HeadlessClient.h"
#include "tags/Mp3Format.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The server's listener: its search asked between the refresh's holds, or
// asked under them through findFile, or nothing searched for.
class ServerListener : public HeadlessClient {
public:
    enum class Search { none, underHolds, betweenHolds };
    bool findFile(Quillwater::Engine* engine, std::wstring& path, void* ctx) override {
        return search == Search::underHolds && HeadlessClient::findFile(engine, path, ctx);
    }
    std::unique_ptr<Quillwater::RenameSearch> startRenameSearch(Quillwater::Engine* engine, void* ctx) override {
        return search == Search::betweenHolds ? HeadlessClient::startRenameSearch(engine, ctx) : nullptr;
    }
    Search search = Search::none;
};

// A folder of `count` files named as music, each of its own size (sparse,
// so they take no room), and a song for each in the library.
struct RealFolder {
    RealFolder(Quillwater::Engine& engine, int count) : engine(engine) {
        char pattern[] = "/tmp/refresh_bench.XXXXXX";
        folder = mkdtemp(pattern);
        const std::wstring wideFolder = expand(folder.c_str());
        LockOn hold(Quillwater::innerLock, 0, 0);
        for (int i = 0; i < count; ++i) {
            const std::string path = file("f", i);
            const FileDescriptor handle(open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
            if (handle.get() < 0 || ftruncate(handle.get(), 4096 + 16 * i) != 0) std::abort();
            struct stat status;
            stat(path.c_str(), &status);
            auto* song = new Quillwater::Song();
            song->folder = engine.getCachedString(wideFolder);
            song->fileName = engine.getCachedString(expand(("f" + std::to_string(i) + ".mp3").c_str()));
            song->size = static_cast<int64_t>(status.st_size);
            song->modified = static_cast<int64_t>(status.st_mtime);
            engine.songs.insert(
                std::upper_bound(engine.songs.begin(), engine.songs.end(), song, Quillwater::SongFileCompare()),
                song);
            songs.push_back(song);
        }
    }
    ~RealFolder() {
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            for (Quillwater::Song* song : songs) engine.remove(song, nullptr);
        }
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    std::string file(const char* prefix, int i) const { return folder + "/" + prefix + std::to_string(i) + ".mp3"; }

    Quillwater::Engine& engine;
    std::string folder;
    std::vector<Quillwater::Song*> songs;
};

// A tenth of the folder's files deleted and a tenth renamed.
void deleteAndRename(const RealFolder& folder, int files) {
    for (int i = 0; i < files / 5; ++i) {
        const std::string old = folder.file("f", i * 5);
        if (i % 2 == 0 ? unlink(old.c_str()) != 0 : rename(old.c_str(), folder.file("r", i * 5).c_str()) != 0)
            std::abort();
    }
}

// The server's refresh of a library of `files` real files, from its page.
bool refreshThroughTheServer(int files) {
    Quillwater::Engine library(&headlessClient, false, false);
    Quillwater::allowDeleteDuringRefresh = true;
    Quillwater::initializeMP3(nullptr);
    bench::addServerPages(&headlessClient);
    bench::LoopbackServer server(&library);
    if (!server.started()) return false;
    char pattern[] = "/tmp/refresh_bench.XXXXXX";
    const std::string scratch = mkdtemp(pattern);
    const std::string music = bench::makeMusicFolder(scratch, "music", "s", files);
    bool done = !music.empty() && bench::runServerTask(server, "/server/add?root=" + URLEncode(music));
    bench::settle(&library);
    for (int i = 0; done && i < files / 5; ++i) {
        const std::string old = music + "/s" + std::to_string(i * 5) + ".mp3";
        const std::string renamed = music + "/r" + std::to_string(i * 5) + ".mp3";
        std::error_code error;
        if (i % 2 == 0)
            std::filesystem::remove(old, error);
        else
            std::filesystem::rename(old, renamed, error);
        done = !error;
    }
    // A file neither deleted nor renamed.
    const std::string rated = music + "/s1.mp3";
    const bench::ClientWaits waits = bench::clientWaitsBeside(
        server, rated, [&] { done = done && bench::runServerTask(server, "/server/refresh"); });
    bench::settle(&library);
    const bench::ClientWaits control = bench::controlWaits(server, rated, waits.took);
    size_t left = 0;
    {
        SharedLockOn hold(Quillwater::innerLock, 0);
        left = library.songs.size();
    }
    std::printf("%d files through the server, a tenth deleted and a tenth renamed: %zu songs left\n", files, left);
    bench::printWaits("/server/refresh", waits, control);
    std::system(("rm -rf '" + scratch + "'").c_str());
    return done && left == static_cast<size_t>(files - files / 10) && !server.failed();
}

}  // namespace

using bench::slowestReadBeside;

int main(int argc, char** argv) {
    const char* usage = "[songs] [files in the folder] [files refreshed by the server]";
    const int songs = bench::positiveArgument(argc, argv, 1, 100000, usage);
    const int files = bench::positiveArgument(argc, argv, 2, 4000, usage);
    const int served = bench::positiveArgument(argc, argv, 3, 20000, usage);
    ServerListener listener;
    auto engine = bench::makeSyntheticLibrary(bench::shapeOf(songs), &listener);
    // The synthetic songs' files do not exist: each is stated and kept.
    Quillwater::allowDeleteDuringRefresh = false;

    auto start = Clock::now();
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        Quillwater::calibrate(*engine);
    }
    const double calibrateWhole = millisecondsSince(start);
    double took = 0;
    const double calibrateRead = slowestReadBeside([&] { Quillwater::calibrateInPieces(*engine); }, false, took);
    std::printf("%zu songs: calibrate under one hold %.1f ms; in pieces %.1f ms, slowest read %.1f ms\n",
                engine->songs.size(), calibrateWhole, took, calibrateRead);

    double slowest[2] = {};
    for (int whole = 1; whole >= 0; --whole) {
        slowest[whole] = slowestReadBeside(
            [&] {
                if (whole == 1) {
                    LockOn hold(Quillwater::innerLock, 0, 0);
                    Quillwater::Refresher(*engine).refresh(false, nullptr);
                } else {
                    Quillwater::Refresher(*engine).refresh(false, nullptr);
                }
            },
            false, took);
        std::printf("%-24s refresh %9.1f ms   slowest read %8.1f ms\n", whole == 1 ? "held whole:" : "in short holds:",
                    took, slowest[whole]);
    }
    std::printf("slowest read in short holds / held whole: %.4f\n", slowest[0] / std::max(slowest[1], 0.001));

    // A tenth of the folder's files deleted and a tenth renamed.
    const char* names[] = {"nothing gone (control)", "searched under the holds", "searched between holds"};
    double reads[3] = {};
    for (int run = 0; run < 3; ++run) {
        RealFolder folder(*engine, files);
        if (run > 0) deleteAndRename(folder, files);
        listener.search = run == 2 ? ServerListener::Search::betweenHolds : ServerListener::Search::underHolds;
        reads[run] = slowestReadBeside([&] { Quillwater::Refresher(*engine).refresh(false, nullptr); }, true, took);
        std::printf("%d files, %-26s refresh %9.1f ms   slowest read %8.1f ms\n", files, names[run], took,
                    reads[run]);
    }
    std::printf("slowest read beside files gone / control: under the holds %.2f, between holds %.2f\n",
                reads[1] / std::max(reads[0], 0.001), reads[2] / std::max(reads[0], 0.001));
    return refreshThroughTheServer(served) ? 0 : 1;
}
