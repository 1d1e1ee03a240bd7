// TiVo container requests read the library's long lists a piece per shared
// hold before the hold that answers them: a writer gets in between the
// pieces, the answer is the one a single hold of the lock alone gives, and
// songs freed between the pieces (or after the last) are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Lock.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/RandomStream.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/UserPlaylist.h"
#include "media/TiVo.h"
#include "media/TiVoObjectNumbers.h"
#include "media/MediaLibrary.h"
#include "support/LockProbe.h"
#include "support/TestSupport.h"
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
        // A playlist longer than a piece, each song in it many times over.
        playlist = mediatest::addPlaylist(*engine, L"Long List", {});
        for (size_t k = 0; k < playlistLength; ++k) playlist->add(songs[(k * 37) % songs.size()]);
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
            query("/TivoMusic/Playlist/" + std::to_string(objectNumber(playlist))),
            query("/TivoMusic/Playlist/" + std::to_string(objectNumber(playlist)), true, anchor, 30),
        };
    }

    // Every kind of mix the tree makes, seeded by song 4 (analysed, an MP3
    // file), its album, its artist, or drawn from a genre or the library.
    std::vector<TiVoQuery> mixContainers() const {
        const Song* seed = songs[4];
        return {
            query("/TivoMusic/Song/" + std::to_string(objectNumber(seed)) + "/Mix", false, {}, 20),
            query("/TivoMusic/Album/" + std::to_string(objectNumber(seed->album)) + "/Mix", false, {}, 20),
            query("/TivoMusic/Artist/" + std::to_string(objectNumber(seed->artist)) + "/Mix", false, {}, 20),
            query("/TivoMusic/Genres/" + std::to_string(objectNumber(seed->genre)) + "/Artists/InstantMix", false,
                  {}, 20),
            query("/TivoMusic/InstantMix", false, {}, 20),
        };
    }

    static constexpr size_t playlistLength = 2500;
    apitest::MixClient client;
    apitest::ClientListener listener{&client};
    std::unique_ptr<Engine> engine;
    std::vector<Song*> songs;
    Quillwater::UserPlaylist* playlist = nullptr;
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

// A playlist changed between two pieces of its read moves none of the
// library's marks: emptied and filled again to as many entries, the
// answer's hold sees its entries are not those read and lists it as it is
// now; freed (ASan), it is answered as gone.
TEST_F(TiVoGatheredTest, APlaylistChangedBetweenPiecesIsListedAsItIsNow) {
    const std::function<void()> changes[] = {
        [this] {
            playlist->clear();
            for (size_t k = 0; k < playlistLength; ++k) playlist->add(songs[(k * 11 + 5) % songs.size()]);
        },
        [this] { engine->remove(playlist, nullptr); },
    };
    for (const auto& change : changes) {
        rebuild();
        const TiVoQuery asked = query("/TivoMusic/Playlist/" + std::to_string(objectNumber(playlist)), false, {}, 50);
        const TiVo::ContainerReply before = oneHold(asked);
        // Gap 1 follows the hold that finds what the request names, gap 2
        // the first piece of the playlist.
        WriterInGaps writer;
        writer.change = [&](int gap) {
            if (gap == 2) change();
        };
        const TiVo::ContainerReply served = tivo.containerOf(asked, nullptr, writer.between());
        EXPECT_GE(writer.gaps, 2);
        EXPECT_EQ(writer.heldGaps, 0);
        EXPECT_NE(served.document, before.document);
        expectSameAnswer(served, oneHold(asked), asked.container);
    }
}

// The songs a document lists, by the numbers in their addresses; sorted
// for an artist's mix, which lists the same songs in another order when its
// own scoring pauses, with or without reading ahead.
std::vector<long> songNumbersIn(const std::string& document, const std::string& container);
// The songs a document lists, by the numbers in their addresses.
std::vector<long> songNumbersIn(const std::string& document) {
    std::vector<long> numbers;
    const std::string mark = "%2FSong%2F";
    for (size_t at = document.find(mark); at != std::string::npos; at = document.find(mark, at + 1))
    {
        const size_t from = at + mark.size();
        const size_t end = document.find_first_not_of("0123456789", from);
        numbers.push_back(numberNamed(std::string_view(document).substr(from, end - from)));
    }
    return numbers;
}

std::vector<long> songNumbersIn(const std::string& document, const std::string& container) {
    std::vector<long> numbers = songNumbersIn(document);
    if (container.starts_with("/TivoMusic/Artist/")) std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A mix reads the songs its filters pass a piece at a time, the lock let go
// between pieces as while it scores: a writer gets in at every pause, and
// the mix, drawn from the same random numbers, is the one made with no
// pause, with or without the restriction to the seed's genres.
// A playlist's file is read before the answer's hold, never under it: the
// Playlists folder answered under the lock alone loads none, and the
// request, which reads the files of the playlists it lists first, lists
// their songs.
TEST_F(TiVoGatheredTest, PlaylistFilesAreReadBeforeTheAnswersHoldNeverUnderIt) {
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("Listed.m3u"), "/music/0/t1.mp3\n/music/1/t0.mp3\n");
    auto* listed = new Quillwater::UserPlaylist();
    listed->setFullPath(dir.wfile("Listed.m3u").c_str(), true);
    {
        LockOn alone(Quillwater::innerLock, 0, 0);
        engine->playlists.push_back(listed);  // the library owns it
    }
    for (const bool recurse : {false, true}) {
        {
            LockOn alone(Quillwater::innerLock, 0, 0);
            EXPECT_TRUE(tivo.buildContainer(query("/TivoMusic/Playlists", recurse, {}, 50)).answered);
            EXPECT_FALSE(listed->loaded) << recurse;
        }
        const TiVo::ContainerReply reply = tivo.containerOf(query("/TivoMusic/Playlists", recurse, {}, 50));
        EXPECT_TRUE(reply.answered);
        ASSERT_TRUE(listed->loaded) << recurse;
        ASSERT_EQ(listed->references.size(), 2u);
        EXPECT_EQ(listed->references[0]->getSong(engine.get()), songs[1]);
        EXPECT_EQ(listed->references[1]->getSong(engine.get()), songs[2]);
        if (!recurse) {
            EXPECT_NE(reply.document.find("<Title>Listed</Title>"), std::string::npos);
            LockOn alone(Quillwater::innerLock, 0, 0);
            listed->unload();
        }
    }
}

TEST_F(TiVoGatheredTest, AMixReadsAheadBetweenPiecesAndIsTheUnbrokenMix) {
    for (const bool restrict : {false, true}) {
        client.restrictGenre = restrict;
        for (const TiVoQuery& asked : mixContainers()) {
            SCOPED_TRACE(asked.container + (restrict ? ", restricted to the seed's genres" : ""));
            TiVo::ContainerReply unbroken;
            {
                Quillwater::RandomStream draws(11);
                unbroken = tivo.containerOf(asked);
            }
            ASSERT_TRUE(unbroken.answered);
            ASSERT_GE(songNumbersIn(unbroken.document).size(), 4u) << unbroken.document;
            WriterInGaps writer;
            TiVo::ContainerReply served;
            {
                Quillwater::RandomStream draws(11);
                served = tivo.containerOf(asked, nullptr, writer.between());
            }
            EXPECT_EQ(songNumbersIn(served.document, asked.container),
                      songNumbersIn(unbroken.document, asked.container));
            if (!asked.container.starts_with("/TivoMusic/Artist/")) {
                EXPECT_TRUE(served.document == unbroken.document);
            }
            // 60 analysed songs, 32 looked at per piece: two pauses reading
            // ahead, and more while the mix scores.
            EXPECT_GT(writer.gaps, 2);
            EXPECT_EQ(writer.heldGaps, 0);
        }
    }
}

// Songs the unbroken mix lists, freed at the mix's first pause (while it
// reads ahead): the mix leaves them out and reads none of them (ASan); a mix
// whose seed is not drawn is the one the library without them gives.
TEST_F(TiVoGatheredTest, SongsFreedWhileAMixReadsAheadAreLeftOut) {
    const size_t mixes = mixContainers().size();
    for (size_t at = 0; at < mixes; ++at) {
        rebuild();
        const TiVoQuery asked = mixContainers()[at];
        SCOPED_TRACE(asked.container);
        const bool drawn = asked.container.ends_with("InstantMix");
        TiVo::ContainerReply unbroken;
        {
            Quillwater::RandomStream draws(5);
            unbroken = tivo.containerOf(asked);
        }
        // Three songs of the mix, none of them the seed or a song of its album.
        std::vector<Song*> gone;
        std::vector<long> goneNumbers;
        for (long number : songNumbersIn(unbroken.document))
            for (Song* song : songs)
                if (objectNumber(song) == number && song->album != songs[4]->album && gone.size() < 3 &&
                    std::find(gone.begin(), gone.end(), song) == gone.end()) {
                    gone.push_back(song);
                    goneNumbers.push_back(number);
                }
        ASSERT_EQ(gone.size(), 3u) << unbroken.document;
        WriterInGaps writer;
        writer.change = [&](int gap) {
            if (gap != 1) return;
            for (Song* song : gone) engine->remove(song, nullptr);
        };
        TiVo::ContainerReply served;
        {
            Quillwater::RandomStream draws(5);
            served = tivo.containerOf(asked, nullptr, writer.between());
        }
        ASSERT_EQ(engine->songs.size(), songs.size() - gone.size());
        EXPECT_EQ(writer.heldGaps, 0);
        ASSERT_TRUE(served.answered);
        const std::vector<long> listed = songNumbersIn(served.document);
        EXPECT_FALSE(listed.empty());
        for (long number : goneNumbers) EXPECT_EQ(std::count(listed.begin(), listed.end(), number), 0) << number;
        if (!drawn) {
            Quillwater::RandomStream draws(5);
            EXPECT_EQ(songNumbersIn(served.document, asked.container),
                      songNumbersIn(tivo.containerOf(asked).document, asked.container));
        }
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
