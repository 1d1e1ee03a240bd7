// The steps of the library that grow with it ask the cancel of the work they
// are part of, through the engine's listener: a save gives up between its
// pieces (its partial file removed, the cache saved last kept), an add's
// preparation gives up before it reads a file, and the packed analysis copy
// is made a piece per hold, following what changed between its pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "library/cache/LibraryCache.h"
#include "library/distance/AnalysisIndex.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/scan/MusicAdder.h"
#include "tests/library/MusicFiles.h"
#include "tests/support/LibraryBuilder.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/TestSupport.h"

using namespace Quillwater;

namespace cancelledwork {

// Cancels once it has been asked `patience` times.
class CancellingListener : public qwtest::QuietListener {
public:
    bool isCanceled(void*) override { return ++asked > patience; }
    int patience = 0;
    std::atomic<int> asked{0};
};

std::unique_ptr<Engine> libraryOf(EngineListener* listener, int songs, const std::string& file = "") {
    auto engine = std::make_unique<Engine>(listener, false, false);
    for (int k = 0; k < songs; ++k)
        qwtest::addSong(*engine, {.folder = L"/far",
                                  .fileName = L"s" + std::to_wstring(k) + L".mp3",
                                  .title = L"Song " + std::to_wstring(k),
                                  .artist = L"Artist " + std::to_wstring(k % 7),
                                  .album = L"Album " + std::to_wstring(k % 11),
                                  .genre = L"Rock",
                                  .track = 1});
    if (!file.empty()) engine->setFile(qwtest::widen(file).c_str());
    return engine;
}

void analyse(Song& song, int level) {
    song.flags |= songHasData | songProcessed;
    for (int16_t& value : song.values) value = static_cast<int16_t>(level);
}

// A copy's analysed songs and their first value, in library order.
std::vector<std::pair<const Song*, int>> rowsOf(const PackedAnalysis& packed) {
    std::vector<std::pair<const Song*, int>> rows;
    for (uint32_t row : *packed.libraryOrder) {
        const PackedChunk& chunk = *packed.chunks[row / PackedChunk::capacity];
        rows.emplace_back(chunk.songs[row % PackedChunk::capacity], chunk.value(row % PackedChunk::capacity, 0));
    }
    return rows;
}

}  // namespace cancelledwork

using namespace cancelledwork;

// Cancelled between pieces, a save leaves no partial file and the cache as
// it was; the library stays changed, and the next save writes it whole.
TEST(WorkCancelled, ACancelledSaveKeepsTheOldCacheAndLeavesNoPartialFile) {
    qwtest::TempDir dir;
    const std::string path = dir.file("library.qwlib");
    CancellingListener listener;
    listener.patience = 1000000;
    std::unique_ptr<Engine> engine = libraryOf(&listener, 300, path);
    engine->setDirty(false);
    ASSERT_TRUE(engine->flush(true, nullptr));
    const std::string before = qwtest::readText(path);

    qwtest::addSong(*engine, {.folder = L"/far", .fileName = L"late.mp3", .title = L"Late"});
    engine->setDirty(false);
    listener.asked = 0;
    listener.patience = 3;
    setCacheWriteHook([](const Engine&, CacheWritePoint) {}, 16);
    const bool saved = engine->flush(true, nullptr);
    setCacheWriteHook(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_GT(listener.asked.load(), listener.patience) << "the save never asked";
    EXPECT_EQ(qwtest::readText(path), before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "library.qwlib") << "left behind";
    EXPECT_TRUE(engine->dirty);

    listener.patience = 1000000;
    ASSERT_TRUE(engine->flush(true, nullptr));
    EXPECT_NE(qwtest::readText(path), before);
    EXPECT_FALSE(engine->dirty);
}

// An add cancelled while it gets ready (the library's paths copied, looked up
// and resolved, the folder walked) reads and adds no file; its cancel is
// asked before the preparation is over, not once per file after it.
TEST(WorkCancelled, AnAddCancelledWhileGettingReadyAddsNothing) {
    musicfiles::registerFormats();
    qwtest::TempDir music;
    for (int tone : {330, 440, 550}) musicfiles::makeWav(music.file("t" + std::to_string(tone) + ".wav"), tone);
    struct Case {
        const char* when;
        int patience;
    };
    for (const Case& cut : {Case{"at once", 0}, Case{"midway", 4}}) {
        CancellingListener listener;
        listener.patience = cut.patience;
        std::unique_ptr<Engine> engine = libraryOf(&listener, 4000);
        size_t songsAdded = 0;
        MusicAdder(*engine).addMusicInPieces(qwtest::widen(music.path()).c_str(), songsAdded, nullptr);
        EXPECT_EQ(songsAdded, 0u) << cut.when;
        EXPECT_EQ(engine->songs.size(), 4000u) << cut.when;
        EXPECT_EQ(listener.asked.load(), cut.patience + 1) << cut.when << ": asked on after the cancel";
    }
}

// Made ahead of a mix a piece per hold, the copy follows what changed
// between its pieces (a song gone, one new, one analysed anew): the copy a
// mix then takes holds what a copy made at once would.
TEST(WorkCancelled, APreparedCopyFollowsWhatChangedBetweenItsPieces) {
    qwtest::QuietListener listener;
    std::unique_ptr<Engine> engine = libraryOf(&listener, 6000);
    for (size_t k = 0; k < engine->songs.size(); ++k) analyse(*engine->songs[k], static_cast<int>(k % 500));
    int pieces = 0;
    engine->analysisIndex.prepare(*engine, [&] {
        // Between two pieces, with no lock held: the library changes.
        if (++pieces != 1) return false;
        Song* gone = engine->songs[10];
        engine->remove(gone, nullptr);
        Song* fresh = qwtest::addSong(*engine, {.folder = L"/far", .fileName = L"new.mp3", .title = L"New"});
        analyse(*fresh, 77);
        noteAnalysisChange(fresh);
        analyse(*engine->songs[5000], 321);
        noteAnalysisChange(engine->songs[5000]);
        return false;
    });
    ASSERT_GT(pieces, 1) << "made in one piece";
    const auto followed = rowsOf(*engine->analysisIndex.snapshot(*engine));
    AnalysisIndex fresh;
    EXPECT_EQ(followed, rowsOf(*fresh.snapshot(*engine)));
}

// Once prepared, a mix takes the copy without making anything under its hold.
TEST(WorkCancelled, APreparedCopyIsUpToDateForTheMix) {
    qwtest::QuietListener listener;
    std::unique_ptr<Engine> engine = libraryOf(&listener, 5000);
    for (Song* song : engine->songs) analyse(*song, 9);
    noteAnalysisChange();
    EXPECT_FALSE(engine->analysisIndex.upToDateWithoutBuilding(*engine));
    engine->analysisIndex.prepare(*engine);
    EXPECT_TRUE(engine->analysisIndex.upToDateWithoutBuilding(*engine));
    EXPECT_EQ(engine->analysisIndex.snapshot(*engine)->libraryOrder->size(), 5000u);
}
