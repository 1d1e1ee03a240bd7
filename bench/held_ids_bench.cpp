// Reading the file of held UPnP IDs at start: rows in chains sixty deep,
// written from the top down (the floor) and deepest first, where each row
// comes before the row it hangs from. Both are read in one pass; the ratio
// of the two says what the order of the file costs.
//
//   held_ids_bench [chains]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "SyntheticLibrary.h"
#include "foundation/HomeDir.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"
#include "media/HeldIds.h"
#include "media/MenuItems.h"
#include "media/StableNumbers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int chainDepth = 60;

// The rows of the chains, each chain from the top down.
std::vector<std::string> chainRows(int chains) {
    const std::string key = upnpRootKey;
    uint64_t check = 0;
    const long top = firstNumberOf("menu\n" + std::to_string(key.size()) + ":" + key, check);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(check));
    std::vector<std::string> rows{std::to_string(top) + " 0 " + hex + " " + key + "\n"};
    long next = 1000;
    for (int chain = 0; chain < chains; ++chain) {
        long above = top;
        for (int depth = 1; depth <= chainDepth; ++depth, ++next) {
            rows.push_back(std::to_string(next) + " " + std::to_string(above) + " " + std::to_string(depth) +
                           " folder\\nChain " + std::to_string(chain) + " row " + std::to_string(depth) + "\n");
            above = next;
        }
    }
    return rows;
}

double secondsToRead(const std::wstring& path, const std::string& text) {
    if (!replaceFileContents(path, 0600, text.data(), text.size())) return -1;
    const auto start = Clock::now();
    readHeldIds(nullptr);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int chains = bench::positiveArgument(argc, argv, 1, 5000, "[chains]");
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("held-ids-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setHomeDir(expand(folder.c_str()).c_str());
    const std::wstring path = expand((folder / "upnpids.txt").c_str());
    const std::vector<std::string> rows = chainRows(chains);
    std::string forwards, backwards = rows.front();
    for (const std::string& row : rows) forwards += row;
    for (int chain = 0; chain < chains; ++chain)
        for (int depth = chainDepth; depth >= 1; --depth) backwards += rows[1 + chain * chainDepth + depth - 1];
    const double floor = secondsToRead(path, forwards);
    const double upsideDown = secondsToRead(path, backwards);
    std::printf("%zu rows (%.1f MB): top down %.3f s, deepest first %.3f s, ratio %.2f\n", rows.size(),
                static_cast<double>(forwards.size()) / 1e6, floor, upsideDown, upsideDown / floor);
    std::filesystem::remove_all(folder);
    return floor < 0 || upsideDown < 0 ? 1 : 0;
}
