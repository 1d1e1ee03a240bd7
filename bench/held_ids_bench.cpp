// Reading the file of held UPnP IDs at start:
// - rows in chains sixty deep, written from the top down (the floor) and
//   deepest first, where each row comes before the row it hangs from. Both
//   are read in one pass; the ratio of the two says what the order of the
//   file costs.
// - megabytes of junk rows hanging from the true top and the rows below it,
//   their checks not their places': the time against one plain pass over the
//   file's lines, and the peak memory against a file of the true rows alone.
//
//   held_ids_bench [chains] [junk megabytes]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "Commands.h"
#include "SyntheticLibrary.h"
#include "foundation/HomeDir.h"
#include "foundation/LineReader.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"
#include "media/HeldIds.h"
#include "media/MenuItems.h"
#include "media/StableNumbers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int chainDepth = 60;

// A row as the program writes it for an entry with the key at `place`,
// below the row `above`; the key holds no line feed or backslash.
struct Row {
    long id;
    std::string place;
    std::string line;
};

Row rowBelow(const Row* above, const std::string& key) {
    Row row{0, placeBelow(above != nullptr ? above->place : std::string(), key), {}};
    uint64_t check = 0;
    row.id = firstNumberAt(row.place, 1, check);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(check));
    std::string written = key;
    for (size_t at; (at = written.find('\n')) != std::string::npos;) written.replace(at, 1, "\\n");
    row.line = std::to_string(row.id) + " " + std::to_string(above != nullptr ? above->id : 0) + " " + hex + " " +
               written + "\n";
    return row;
}

// The rows of the chains, each chain from the top down.
std::vector<Row> chainRows(int chains) {
    std::vector<Row> rows{rowBelow(nullptr, upnpRootKey)};
    for (int chain = 0; chain < chains; ++chain) {
        const Row* above = &rows.front();
        std::vector<Row> made;
        made.reserve(chainDepth);
        for (int depth = 1; depth <= chainDepth; ++depth) {
            made.push_back(rowBelow(above, "folder\nChain " + std::to_string(chain) + " row " + std::to_string(depth)));
            above = &made.back();
        }
        rows.insert(rows.end(), made.begin(), made.end());
    }
    return rows;
}

double secondsToRead(const std::wstring& path, const std::string& text) {
    if (!replaceFileContents(path, 0600, text.data(), text.size())) return -1;
    const auto start = Clock::now();
    readHeldIds(nullptr);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The true rows of a small tree, then `megabytes` of junk hanging from them.
void writeJunkBelowTheTop(const std::filesystem::path& file, const std::vector<Row>& told, int megabytes) {
    std::ofstream out(file, std::ios::binary);
    for (const Row& row : told) out << row.line;
    uint64_t state = 97;
    const size_t size = static_cast<size_t>(megabytes) << 20;
    std::string piece;
    char line[128];
    for (size_t k = 0, written = 0; written < size; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const Row& above = told[k % told.size()];
        const int length = std::snprintf(line, sizeof line, "%zu %ld %llx folder\\nJunk %zu\n", 1000 + k, above.id,
                                         static_cast<unsigned long long>(state >> 11), k);
        piece.append(line, static_cast<size_t>(length));
        written += static_cast<size_t>(length);
        if (piece.size() >= (1u << 20)) {
            out << piece;
            piece.clear();
        }
    }
    out << piece;
}

void junkFigures(const std::filesystem::path& folder, const std::wstring& path, int megabytes) {
    std::vector<Row> told{rowBelow(nullptr, upnpRootKey)};
    for (int k = 0; k < 20; ++k) told.push_back(rowBelow(&told.front(), "artist\nBand " + std::to_string(k)));
    std::string trueRows;
    for (const Row& row : told) trueRows += row.line;
    // The floor of memory: the true rows alone.
    if (!replaceFileContents(path, 0600, trueRows.data(), trueRows.size())) return;
    const double floorMegabytes = bench::peakGrowthMegabytes([] { readHeldIds(nullptr); });

    const std::filesystem::path file = folder / "upnpids.txt";
    writeJunkBelowTheTop(file, told, megabytes);
    // The floor of time: one plain pass over the lines.
    auto start = Clock::now();
    size_t lines = 0;
    if (FILE* opened = std::fopen(file.c_str(), "re")) {
        LineReader reader(opened);
        for (std::string line; reader.next(line);) ++lines;
        std::fclose(opened);
    }
    const double pass = secondsSince(start);
    double read = 0;
    const double junkMegabytes = bench::peakGrowthMegabytes([&] {
        start = Clock::now();
        readHeldIds(nullptr);
        read = secondsSince(start);
    });
    const bool dropped = std::filesystem::file_size(file) == trueRows.size();
    std::printf("%d MB of junk below the top (%zu lines): read %.3f s, one pass %.3f s, ratio %.2f; "
                "peak +%.1f MB, true rows alone +%.1f MB; junk %s\n",
                megabytes, lines, read, pass, read / pass, junkMegabytes, floorMegabytes,
                dropped ? "dropped" : "KEPT");
}

}  // namespace

int main(int argc, char** argv) {
    const int chains = bench::positiveArgument(argc, argv, 1, 5000, "[chains] [junk megabytes]");
    const int junk = bench::positiveArgument(argc, argv, 2, 100, "[chains] [junk megabytes]");
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("held-ids-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setHomeDir(expand(folder.c_str()).c_str());
    const std::wstring path = expand((folder / "upnpids.txt").c_str());
    const std::vector<Row> rows = chainRows(chains);
    std::string forwards, backwards = rows.front().line;
    for (const Row& row : rows) forwards += row.line;
    for (int chain = 0; chain < chains; ++chain)
        for (int depth = chainDepth; depth >= 1; --depth) backwards += rows[1 + chain * chainDepth + depth - 1].line;
    const double floor = secondsToRead(path, forwards);
    const double upsideDown = secondsToRead(path, backwards);
    std::printf("%zu rows (%.1f MB): top down %.3f s, deepest first %.3f s, ratio %.2f\n", rows.size(),
                static_cast<double>(forwards.size()) / 1e6, floor, upsideDown, upsideDown / floor);
    junkFigures(folder, path, junk);
    std::filesystem::remove_all(folder);
    return floor < 0 || upsideDown < 0 ? 1 : 0;
}
