// TiVo container requests read the library's long lists a piece per shared
// hold before the hold that answers them: a writer gets in between the
// pieces, the answer is the one a single hold of the lock alone gives, and
// songs freed between the pieces (or after the last) are left out.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "library/model/Genre.h"
#include "media/TiVo.h"
#include "media/TiVoObjectNumbers.h"
#include "support/LockProbe.h"
#include "tests/http/ApiLibrarySupport.h"

using apitest::addSong;
using Quillwater::Engine;
using Quillwater::Song;

namespace {

// Songs of 60 folders by 50 artists, each with an album of its own: over
// the 40 a list holds before it is cut into ranges.
constexpr int folderCount = 60;
constexpr int artistCount = 50;

// Takes the lock alone on another thread at each gap, which it can only
// while nobody holds it, and runs the change given for that gap (by its
// number, from 1) under it.
class WriterInGaps {
public:
    std::function<void()> between() {
        return [this] {
            const int gap = ++gaps;
            const bool in = std::async(std::launch::async, [this, gap] {
                                LockOn alone(Quillwater::innerLock, 0, 0, true);
                                if (!alone.isHeld()) return false;
                                if (change) change(gap);
                                return true;
                            }).get();
            if (!in) ++heldGaps;
        };
    }

    std::function<void(int gap)> change;
    int gaps = 0;
    int heldGaps = 0;
};

class TiVoGatheredTest : public ::testing::Test {
protected:
    TiVoGatheredTest() { rebuild(); }
    ~TiVoGatheredTest() override { serve(nullptr); }

    // A fresh library, served.
    void rebuild() {
        serve(nullptr);
        engine = std::make_unique<Engine>(&listener, false, false);
        songs.clear();
        const wchar_t* genres[] = {L"Rock", L"Jazz", L"Folk"};
        // Names that tie and differ only in punctuation or case, so the sorts'
        // tie-breaks and stability show.
        const wchar_t* prefixes[] = {L"The ", L"", L"a ", L"\"", L"Band "};
        for (int a = 0; a < folderCount; ++a) {
            const std::wstring artist = prefixes[a % 5] + std::to_wstring(a % artistCount);
            for (int s = 0; s < 2; ++s) {
                const std::wstring file = L"t" + std::to_wstring(s) + (a % 7 == s ? L".ogg" : L".mp3");
                songs.push_back(addSong(*engine, {L"/music/" + std::to_wstring(a), file,
                                                  L"Song " + std::to_wstring((a * 7 + s) % 13), artist,
                                                  L"Album " + std::to_wstring(a % artistCount), genres[a % 3], s + 1,
                                                  (a + s) % 2 == 0 ? 50 : -1}));
            }
        }
        serve(engine.get());
    }
    static void serve(Engine* library) {
        LockOn alone(Quillwater::innerLock, 0, 0);
        tivo.engine = library;
        currentMix.clear();
    }

    static TiVoQuery query(const std::string& container, bool recurse = false, const std::string& anchor = {},
                           int count = 8) {
        TiVoQuery made;
        made.command = TiVoQuery::queryContainer;
        made.container = container;
        made.recurse = recurse ? "Yes" : "";
        made.anchorItem = anchor;
        made.itemCount = count;
        return made;
    }

    // The answer made under one hold of the lock alone.
    static TiVo::ContainerReply oneHold(const TiVoQuery& asked) {
        LockOn alone(Quillwater::innerLock, 0, 0);
        return tivo.buildContainer(asked);
    }

    // Every container whose lists are gathered in pieces: by the numbers of
    // songs 0 (its genre), 10 (its artist), 20 (streamed) and 41 (anchored).
    std::vector<TiVoQuery> gatheredContainers() const {
        const std::string genre = "/TivoMusic/Genres/" + std::to_string(objectNumber(songs[0]->genre));
        const std::string anchor =
            "/TiVoConnect?Command=QueryContainer&Container=/TivoMusic/Song/" + std::to_string(objectNumber(songs[41]));
        return {
            query("/TivoMusic", true),
            query("/TivoMusic", true, anchor),
            query("/TivoMusic", true, anchor, -5),
            query("/TivoMusic/Genres"),
            query("/TivoMusic/Genres", true),
            query("/TivoMusic/Artists"),
            query("/TivoMusic/Artists", true),
            query("/TivoMusic/Artists/_3_11"),
            query("/TivoMusic/Artists/_3_11", true),
            query("/TivoMusic/Albums"),
            query("/TivoMusic/Albums", true),
            query("/TivoMusic/Albums/_2_6", true),
            query(genre),
            query(genre, true),
            query(genre + "/Artists/AllSongs"),
            query(genre + "/Artists/_0_5"),
            query(genre + "/Artists/_0_5", true),
            query("/TivoMusic/Artist/" + std::to_string(objectNumber(songs[10]->artist)) + "/All"),
            query("/TivoMusic/Song/" + std::to_string(objectNumber(songs[20]))),
        };
    }

    apitest::MixClient client;
    apitest::ClientListener listener{&client};
    std::unique_ptr<Engine> engine;
    std::vector<Song*> songs;
};

void expectSameAnswer(const TiVo::ContainerReply& served, const TiVo::ContainerReply& whole,
                      const std::string& container) {
    EXPECT_EQ(served.answered, whole.answered) << container;
    EXPECT_EQ(served.document, whole.document) << container;
    EXPECT_EQ(served.songPath, whole.songPath) << container;
}

TEST_F(TiVoGatheredTest, AWriterGetsInBetweenThePiecesAndTheAnswerIsTheOneHoldAnswer) {
    for (const TiVoQuery& asked : gatheredContainers()) {
        const TiVo::ContainerReply whole = oneHold(asked);
        WriterInGaps writer;
        const TiVo::ContainerReply served = tivo.containerOf(asked, nullptr, writer.between());
        EXPECT_TRUE(served.answered) << asked.container;
        expectSameAnswer(served, whole, asked.container);
        EXPECT_GT(writer.gaps, 1) << asked.container;
        EXPECT_EQ(writer.heldGaps, 0) << asked.container;
        if (whole.songPath.empty()) {
            EXPECT_NE(whole.document.find("<Item>"), std::string::npos) << asked.container;
        }
    }
}

// Songs and an artist freed at the first gap, or at the last, after which the lists are
// read no more before the answer's hold: either way the answer is the one a
// hold gives the library without them, and no freed song is read (ASan).
TEST_F(TiVoGatheredTest, SongsFreedBetweenPiecesAreLeftOut) {
    const size_t containers = gatheredContainers().size();
    for (const bool atLast : {false, true}) {
        for (size_t at = 0; at < containers; ++at) {
            rebuild();
            const TiVoQuery asked = gatheredContainers()[at];
            SCOPED_TRACE(asked.container + (atLast ? ", freed at the last gap" : ", freed at the first gap"));
            WriterInGaps counting;
            tivo.containerOf(asked, nullptr, counting.between());
            // An artist's songs (the artist and album go with them), one of
            // them the anchor, and the song streamed.
            const std::vector<Song*> gone{songs[40], songs[41], songs[20]};
            const size_t artistsBefore = engine->artists.size();
            WriterInGaps writer;
            writer.change = [&](int gap) {
                if (gap != (atLast ? counting.gaps : 1)) return;
                for (Song* song : gone) engine->remove(song, nullptr);
            };
            const TiVo::ContainerReply served = tivo.containerOf(asked, nullptr, writer.between());
            ASSERT_EQ(engine->songs.size(), songs.size() - gone.size());
            EXPECT_LT(engine->artists.size(), artistsBefore);
            EXPECT_EQ(writer.heldGaps, 0);
            expectSameAnswer(served, oneHold(asked), asked.container);
        }
    }
}

// A library that changes in every gap: after a few gathers the answer's
// hold reads the lists itself, and the answer is still the one-hold one.
TEST_F(TiVoGatheredTest, ALibraryChangingInEveryGapIsAnsweredFromOneHold) {
    for (const TiVoQuery& asked : gatheredContainers()) {
        WriterInGaps writer;
        writer.change = [this](int) { engine->setDirty(false); };
        const TiVo::ContainerReply served = tivo.containerOf(asked, nullptr, writer.between());
        expectSameAnswer(served, oneHold(asked), asked.container);
        EXPECT_EQ(writer.heldGaps, 0) << asked.container;
    }
}

// QueryItem searches for the song by its number in pieces too.
TEST_F(TiVoGatheredTest, QueryItemFindsTheSongBetweenPiecesAndNotAFreedOne) {
    const long kept = objectNumber(songs[3]);
    const long freed = objectNumber(songs[4]);
    WriterInGaps writer;
    writer.change = [this](int gap) {
        if (gap == 1) engine->remove(songs[4], nullptr);
    };
    EXPECT_EQ(tivo.itemDocument(freed, writer.between()), "");
    EXPECT_GT(writer.gaps, 0);
    EXPECT_EQ(writer.heldGaps, 0);
    const std::string document = tivo.itemDocument(kept, writer.between());
    EXPECT_NE(document.find("<Title>Song " + std::to_string((1 * 7 + 1) % 13) + "</Title>"), std::string::npos)
        << document;
    EXPECT_EQ(writer.heldGaps, 0);
}

}  // namespace
