// Parse rate of typical filter texts, and one query over a synthetic library
// of 100,000 songs. After the benchmarks, text queries are timed against a
// floor measured in the same run: a plain loop over the songs that makes the
// same comparison on the stored wide text. Target: query <= 5x the floor.
#include <benchmark/benchmark.h>

#include "SyntheticLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/WideText.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

using namespace Quillwater;

namespace {

// Benchmarks pick a text by its position here, and the argument list of BM_QueryLibrary names
// positions by hand, so new texts belong at the end: an insertion higher up would shift what those
// arguments measure.
const char* const filterTexts[] = {
    "genre is 'genre 7' and not title contains 'live'",
    "year >= 1990 and year < 2000",
    "added > now - 2 weeks",
    "unplayed songs by women",
    "rating >= 4 or playcount > 10",
    "title startswith 'the' and seconds > 5 minutes",
    "artist ' - ' title contains 'remix' without vbr",
    "field 'mood' = 'calm' and track = 1",
    "abs(year - 1975) < 5 and bitrate >= 192",
    "songs by 'Beatles' or songs by groups",
};

void BM_ParseFilter(benchmark::State& state) {
    const char* text = filterTexts[state.range(0)];
    for (auto _ : state) {
        // The tree is freed at the end of each pass, so the measured time covers building and
        // destroying it.
        std::unique_ptr<Expression> tree(parseExpression(text, 0));
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetLabel(text);
    state.SetItemsProcessed(state.iterations());
}
// DenseRange includes both ends, hence the minus one: ten texts give the arguments 0 to 9.
BENCHMARK(BM_ParseFilter)->DenseRange(0, std::size(filterTexts) - 1);

void BM_ParseAllFilters(benchmark::State& state) {
    for (auto _ : state)
        for (const char* text : filterTexts) {
            std::unique_ptr<Expression> tree(parseExpression(text, 0));
            benchmark::DoNotOptimize(tree.get());
        }
    // One iteration parses the whole table, so the count is multiplied by its size to keep the
    // rate in texts per second, comparable with BM_ParseFilter.
    state.SetItemsProcessed(state.iterations() * std::size(filterTexts));
}
BENCHMARK(BM_ParseAllFilters);

// The shared 100,000-song library, with the ratings, play counts, artist
// types and live recordings that typical filters look at.
Engine& library() {
    // Built on the first call and kept until the process ends, so every caller sees the same
    // songs. Callers fetch it before they start timing, which keeps the building out of their
    // figures.
    static Engine* shared = [] {
        Engine* engine = bench::makeSyntheticLibrary().release();
        for (size_t i = 0; i < engine->artists.size(); ++i) engine->artists[i]->type = i % 4 == 0 ? 3 : 2;
        for (size_t i = 0; i < engine->songs.size(); ++i) {
            Song* song = engine->songs[i];
            if (i % 5 == 0) song->setIntField(SongCustomField::rating, static_cast<int32_t>(1 + i % 5));
            // Counts run from 0 to 16: song 33 gets 16 and passes "playcount > 10", song 36 gets 2
            // and does not.
            if (i % 3 == 0) song->setIntField(SongCustomField::playCount, static_cast<int32_t>(i % 17));
            if (i % 13 == 0) {
                // The longer title is put together before the old array is deleted, because it is
                // read from that array. The song then holds the fresh copy in its place.
                std::wstring title = std::wstring(song->title) + L" (Live)";
                delete[] song->title;
                song->title = copyString(title.c_str());
            }
        }
        return engine;
    }();
    return *shared;
}

void BM_QueryLibrary(benchmark::State& state) {
    Engine& engine = library();
    const char* text = filterTexts[state.range(0)];
    // Parsed once outside the loop, so the benchmark measures only the running of the query.
    std::unique_ptr<Expression> tree(parseExpression(text, 0));
    std::vector<Song*> out;
    for (auto _ : state) {
        runQuery(tree.get(), &engine, engine.songs, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(text) + " -> " + std::to_string(out.size()) + " songs");
    // Items are songs in the library, not matches or queries, so the rate reads as songs per
    // second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(engine.songs.size()));
}
BENCHMARK(BM_QueryLibrary)->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

// ---- query against a plain loop ----

wchar_t lowerAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// A null text counts as empty, so a song without a genre can be passed straight in; `other` must
// not be null.
bool equalIgnoringCase(const wchar_t* text, const wchar_t* other) {
    if (text == nullptr) text = L"";
    for (; *text && *other; ++text, ++other)
        if (lowerAscii(*text) != lowerAscii(*other)) return false;
    // The loop stops at the end of the shorter text, and only two texts ending together are equal:
    // "genre 7" against "genre 70" leaves a terminator against '0' and fails.
    return *text == *other;
}

// Tries `part` at each position of the text. The check of text[i] stops a match at the terminator,
// so a title ending in "liv" is never read past its end.
bool containsIgnoringCase(const wchar_t* text, const wchar_t* part) {
    if (text == nullptr) return *part == 0;
    const size_t length = std::wcslen(part);
    for (; *text; ++text) {
        size_t i = 0;
        while (i < length && text[i] && lowerAscii(text[i]) == lowerAscii(part[i])) ++i;
        if (i == length) return true;
    }
    // Reached with an empty `part` only when the text is empty too, which counts as a match.
    return length == 0;
}

const wchar_t* genreName(const Song* song) {
    return song->genre != nullptr ? song->genre->name : nullptr;
}

// Seconds one run takes.
double timed(const std::function<size_t()>& run, size_t& found) {
    const auto start = std::chrono::steady_clock::now();
    found = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A filter text and the hand-written test that must accept the same songs; if the two drift apart,
// the ratio compares different work.
struct FloorCase {
    const char* text;
    std::function<bool(const Song*)> passes;
};

void compareWithPlainLoops() {
    Engine& engine = library();
    const FloorCase cases[] = {
        {"genre is 'genre 7'", [](const Song* song) { return equalIgnoringCase(genreName(song), L"genre 7"); }},
        {"title contains 'live'", [](const Song* song) { return containsIgnoringCase(song->title, L"live"); }},
        {"genre is 'genre 7' and not title contains 'live'",
         [](const Song* song) {
             // The title is tested first, so the genre is compared only for songs without "live"
             // in the title.
             return !containsIgnoringCase(song->title, L"live") && equalIgnoringCase(genreName(song), L"genre 7");
         }},
    };
    std::printf("\nquery over %zu songs against a plain loop (target <= 5x)\n", engine.songs.size());
    for (const FloorCase& test : cases) {
        std::unique_ptr<Expression> tree(parseExpression(test.text, 0));
        std::vector<Song*> out;
        size_t queried = 0, looped = 0;
        const auto query = [&] {
            runQuery(tree.get(), &engine, engine.songs, out, nullptr);
            return out.size();
        };
        const auto loop = [&] {
            // Clearing keeps the vector's capacity, so later turns need not grow it again, and the
            // best turn is the one reported.
            out.clear();
            for (Song* song : engine.songs)
                if (test.passes(song)) out.push_back(song);
            return out.size();
        };
        // Timed by turns, best of each: load on a shared machine then slows
        // both sides alike instead of whichever ran during it.
        double best = 1e9, floor = 1e9;
        for (int turn = 0; turn < 11; ++turn) {
            best = std::min(best, timed(query, queried));
            floor = std::min(floor, timed(loop, looped));
        }
        // The match counts come from the last turn of each side; unequal counts flag the line, as
        // its ratio then means little.
        std::printf("  %-50s query %7.2f ms, loop %7.2f ms, ratio %5.2f%s\n", test.text, best * 1e3, floor * 1e3,
                    best / floor, queried == looped ? "" : "  (DIFFERENT SONGS)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over ends the run here,
    // before the library is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareWithPlainLoops();
    return 0;
}
