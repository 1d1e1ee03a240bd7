// Parse rate of typical filter texts, and one query over a synthetic library
// of 100,000 songs.
#include <benchmark/benchmark.h>

#include "SyntheticLibrary.h"

#include <memory>
#include <string>
#include <vector>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/WideText.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

using namespace Quillwater;

namespace {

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
        std::unique_ptr<Expression> tree(parseExpression(text, 0));
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetLabel(text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFilter)->DenseRange(0, std::size(filterTexts) - 1);

void BM_ParseAllFilters(benchmark::State& state) {
    for (auto _ : state)
        for (const char* text : filterTexts) {
            std::unique_ptr<Expression> tree(parseExpression(text, 0));
            benchmark::DoNotOptimize(tree.get());
        }
    state.SetItemsProcessed(state.iterations() * std::size(filterTexts));
}
BENCHMARK(BM_ParseAllFilters);

// The shared 100,000-song library, with the ratings, play counts, artist
// types and live recordings that typical filters look at.
Engine& library() {
    static Engine* shared = [] {
        Engine* engine = bench::makeSyntheticLibrary().release();
        for (size_t i = 0; i < engine->artists.size(); ++i) engine->artists[i]->type = i % 4 == 0 ? 3 : 2;
        for (size_t i = 0; i < engine->songs.size(); ++i) {
            Song* song = engine->songs[i];
            if (i % 5 == 0) song->setIntField(SongCustomField::rating, static_cast<int32_t>(1 + i % 5));
            if (i % 3 == 0) song->setIntField(SongCustomField::playCount, static_cast<int32_t>(i % 17));
            if (i % 13 == 0) {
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
    std::unique_ptr<Expression> tree(parseExpression(text, 0));
    std::vector<Song*> out;
    for (auto _ : state) {
        runQuery(tree.get(), &engine, engine.songs, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(text) + " -> " + std::to_string(out.size()) + " songs");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(engine.songs.size()));
}
BENCHMARK(BM_QueryLibrary)->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
