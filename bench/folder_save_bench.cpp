// What a save costs in a folder of many files, against the floor of the same
// save in an empty folder measured in the same run: a save writes a small
// file beside its target and renames it into place, and reads the folder
// for leftovers of killed processes only the first time of a run. Then the
// same with threads saving at once, each in a folder of its own. Prints each
// median time and its ratio to the floor.
//
//   folder_save_bench [files] [folder]   files in the crowded folders (default
//                                         20000), under folder (default /tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int saves = 200;
constexpr int threadCount = 4;

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A folder holding `files` small files, as an album folder of a big library.
std::string makeFolder(const std::filesystem::path& under, const std::string& name, int files) {
    const std::filesystem::path folder = under / name;
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        FILE* file = std::fopen((folder / ("song " + std::to_string(i) + ".mp3")).c_str(), "wb");
        if (file == nullptr) std::exit(1);
        std::fclose(file);
    }
    return folder.string();
}

// Seconds per save of one thread's saves into its folder, one per entry.
std::vector<double> saveInto(const std::string& folder, int count) {
    const std::wstring target = expand((folder + "/playlist.m3u").c_str());
    const std::string text(4096, 'x');
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        if (!replaceFileContents(target, 0600, text.data(), text.size())) std::exit(1);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return times;
}

// The median save of threads each saving into its own folder at once.
double together(const std::vector<std::string>& folders, int count) {
    std::vector<std::vector<double>> times(folders.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < folders.size(); ++t)
        threads.emplace_back([&, t] { times[t] = saveInto(folders[t], count); });
    for (std::thread& thread : threads) thread.join();
    std::vector<double> all;
    for (const std::vector<double>& some : times) all.insert(all.end(), some.begin(), some.end());
    return median(all);
}

void report(const char* what, double floor, double measured) {
    std::printf("%-44s floor %8.3f ms  save %8.3f ms  ratio %6.2f\n", what, floor * 1e3, measured * 1e3,
                measured / floor);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::filesystem::path under =
        std::filesystem::path(argc > 2 ? argv[2] : "/tmp") / ("folder_save_bench-" + std::to_string(getpid()));
    std::vector<std::string> empty, crowded;
    for (int t = 0; t < threadCount; ++t) {
        empty.push_back(makeFolder(under, "empty" + std::to_string(t), 0));
        crowded.push_back(makeFolder(under, "crowded" + std::to_string(t), files));
    }
    // Floor and measure take turns, so a busy moment of the machine weighs on both.
    std::vector<double> floors, measured;
    for (int round = 0; round < 4; ++round) {
        const std::vector<double> a = saveInto(empty[0], saves / 4), b = saveInto(crowded[0], saves / 4);
        floors.insert(floors.end(), a.begin(), a.end());
        measured.insert(measured.end(), b.begin(), b.end());
    }
    const std::string one = "one thread, " + std::to_string(files) + " files";
    report(one.c_str(), median(floors), median(measured));
    const double floorTogether = together(empty, saves), measuredTogether = together(crowded, saves);
    const std::string many = std::to_string(threadCount) + " threads, " + std::to_string(files) + " files each";
    report(many.c_str(), floorTogether, measuredTogether);
    std::filesystem::remove_all(under);
    return 0;
}
