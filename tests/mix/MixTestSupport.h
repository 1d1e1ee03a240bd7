// A small library whose analysis values each test sets, and a few helpers
// to read mixes back by title.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/EngineTestSupport.h"
#include "support/LibraryBuilder.h"
#include "library/distance/Profile.h"
#include "library/distance/Rejector.h"
#include "library/model/Song.h"
#include "library/distance/SongCollector.h"
#include "library/distance/SongDistance.h"

namespace mixtest {

using namespace Quillwater;

// A song linked to its genre, artist and album and kept in the library's
// sorted song list, as adding a file leaves it.
inline Song* addSong(Engine& engine, const std::wstring& title, const std::wstring& artist = L"Artist",
                     const std::wstring& album = L"Album", const std::wstring& genre = L"Rock", int track = 1) {
    return qwtest::addSong(engine, {L"/music", title + L".mp3", title, artist, album, genre, track});
}

// Fixed scores by title; songs not listed score 1.
class TableDistance : public SongDistance {
public:
    explicit TableDistance(std::map<std::wstring, long double> scores) : scores(std::move(scores)) {}
    long double operator()(const Song* song) override {
        ++calls;
        auto found = scores.find(song->title);
        return found == scores.end() ? 1 : found->second;
    }
    std::string debug() override { return "TableDistance"; }
    std::map<std::wstring, long double> scores;
    int calls = 0;
};

inline std::vector<std::wstring> titlesOf(const std::vector<Song*>& songs) {
    std::vector<std::wstring> titles;
    for (const Song* song : songs) titles.push_back(song->title == nullptr ? L"(null)" : song->title);
    return titles;
}

struct Track {
    std::wstring title;
    int position = 0;                 // analysis value 0 = position * 100
    std::wstring artist = L"Artist";
    std::wstring album = L"Album";
    std::wstring genre = L"Rock";
    int seconds = 200;
    int64_t bytes = 4000000;
    bool analysed = true;
};

// Songs on a line: the acoustic distance between two grows with the
// difference of their positions, so a mix comes out in position order.
class Library {
public:
    explicit Library(EngineListener* listener = nullptr)
        : engine(std::make_unique<Engine>(listener, false, false)) {}

    Song* add(const Track& track) {
        Song* song = addSong(*engine, track.title, track.artist, track.album, track.genre, ++tracks);
        song->values[0] = static_cast<int16_t>(track.position * 100);
        song->seconds = static_cast<int16_t>(track.seconds);
        song->size = track.bytes;
        if (track.analysed) song->flags |= songHasData | songProcessed;
        return song;
    }

    // Songs "s0".."s<count-1>" at positions 0..count-1, one artist each.
    std::vector<Song*> line(int count) {
        std::vector<Song*> songs;
        for (int i = 0; i < count; ++i)
            songs.push_back(add({L"s" + std::to_wstring(i), i, L"Artist " + std::to_wstring(i)}));
        return songs;
    }

    Song* byTitle(const std::wstring& title) const {
        for (Song* song : engine->songs)
            if (title == song->title) return song;
        return nullptr;
    }

    Album* album(const std::wstring& name) const {
        for (Album* album : engine->albums)
            if (name == album->name) return album;
        return nullptr;
    }

    Artist* artist(const std::wstring& name) const {
        for (Artist* artist : engine->artists)
            if (name == artist->name) return artist;
        return nullptr;
    }

    std::unique_ptr<Engine> engine;
    int tracks = 0;
};

// A profile with the given first values, the rest 0.
inline Profile* profileOf(std::vector<double> values, int samples = 10) {
    double all[analysisValueCount] = {};
    for (size_t i = 0; i < values.size() && i < analysisValueCount; ++i) all[i] = values[i];
    return new Profile(all, samples);
}

inline std::vector<MusicData*> seedsOf(std::vector<Song*> songs) {
    return std::vector<MusicData*>(songs.begin(), songs.end());
}

inline std::vector<std::wstring> ruleNames(const SongCollector& collector) {
    std::vector<std::wstring> names;
    for (SongRejector* rule : collector.rejectors) names.push_back(rule->getDescription());
    return names;
}

// Answers isCanceled from a countdown: true once `allowed` calls have passed.
class CancellingListener : public enginetest::RecordingListener {
public:
    bool isCanceled(void* ctx) override {
        contexts.push_back(ctx);
        return allowed >= 0 && ++calls > allowed;
    }
    int allowed = -1;
    int calls = 0;
    std::vector<void*> contexts;
};

}  // namespace mixtest
