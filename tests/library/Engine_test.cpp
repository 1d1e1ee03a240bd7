// The engine as a library: lookups, creating and removing songs, albums,
// artists and genres with the listener calls they make, visibility, unique
// names and what the engine owns.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/DeviceThunk.h"
#include "foundation/DataStream.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"
#include "library/model/SongWalk.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/ApiPlaylist.h"
#include "services/Feed.h"
#include "support/TestSupport.h"
#include "EngineTestSupport.h"

using namespace Quillwater;
using namespace enginetest;

namespace {

using qwtest::Setting;

// Keeps the order in which the artist holds its albums, so a comparison with a list checks number
// and order as well as names.
std::vector<std::wstring> albumNamesOf(const Artist* artist) {
    std::vector<std::wstring> names;
    for (const Album* album : artist->albums) names.push_back(nameOf(album->name));
    return names;
}

// Only "/" separates: a backslash is an ordinary character of a name here.
TEST(EngineLookup, FullPathsSplitAtTheLastSlash) {
    Engine engine(nullptr, false, false);
    addSong(engine, {.folder = L"/music/rock", .fileName = L"a.mp3", .title = L"Slash"});
    addSong(engine, {.folder = L"c:\\music/rock", .fileName = L"b.mp3", .title = L"Backslash"});
    // The backslash stands once in a folder and once in a file name, so a lookup that split at it
    // would miss both of these songs.
    addSong(engine, {.folder = L"/music/rock\\live", .fileName = L"c.mp3", .title = L"Folder with a backslash"});
    addSong(engine, {.folder = L"/music/rock", .fileName = L"d\\e.mp3", .title = L"Name with a backslash"});
    struct Case {
        const wchar_t* path;
        const wchar_t* title;  // null: no song
    };
    // The path is cut at its last slash and both halves must match. "/music/rock\d/e.mp3" becomes
    // folder "/music/rock\d" and name "e.mp3", which no song has, although "/music/rock/d\e.mp3"
    // exists. "a.mp3" has no folder and "/music/rock/" no file name, so neither finds a song.
    const Case cases[] = {
        {L"/music/rock/a.mp3", L"Slash"},
        {L"/MUSIC/Rock/A.MP3", L"Slash"},
        {L"a.mp3", nullptr},
        {L"/music/rock/", nullptr},
        {L"c:\\music/rock/b.mp3", L"Backslash"},
        {L"/music/rock\\live\\c.mp3", nullptr},
        {L"/music/rock/live\\c.mp3", nullptr},
        {L"/music/rock\\live/c.mp3", L"Folder with a backslash"},
        {L"/music/rock/d\\e.mp3", L"Name with a backslash"},
        {L"/music/rock\\d/e.mp3", nullptr},
    };
    for (const Case& c : cases) {
        Song* song = engine.getSong(std::wstring(c.path));
        // A missing song is compared as "(none)" where a title is expected, so the row fails with
        // a readable text and no null song is read.
        if (c.title == nullptr)
            EXPECT_EQ(song, nullptr) << c.path;
        else
            EXPECT_EQ(song != nullptr ? nameOf(song->title) : L"(none)", c.title) << c.path;
    }
    EXPECT_NE(engine.getSongByFile(L"/Music/ROCK", L"A.Mp3"), nullptr);
    // The song is in /music/rock, and a parent folder is no match: the folder must be equal as a
    // whole, apart from letter case.
    EXPECT_EQ(engine.getSongByFile(L"/music", L"a.mp3"), nullptr);
}

TEST(EngineLookup, SongIndexesFindTheVerySongAmongEqualNames) {
    Engine engine(nullptr, false, false);
    Song* lower = addSong(engine, {.folder = L"/music", .fileName = L"a.mp3", .title = L"lower"});
    Song* upper = addSong(engine, {.folder = L"/MUSIC", .fileName = L"A.mp3", .title = L"upper"});
    EXPECT_GE(engine.indexOf(lower), 0);
    EXPECT_GE(engine.indexOf(upper), 0);
    // Folder and file differ only in case, so the two songs share one place in the sort order.
    // Different indexes show that the search goes on among equals until it meets the very object
    // asked for.
    EXPECT_NE(engine.indexOf(lower), engine.indexOf(upper));
    EXPECT_TRUE(engine.remove(upper, nullptr));
    EXPECT_EQ(engine.songs.size(), 1u);
    Song outsider;
    EXPECT_EQ(engine.indexOf(&outsider), -1);
}

// What work that let go of the engine lock kept of a song turns back into
// the song the library holds now: the same while the library freed none,
// else the song at the kept file. A kept address is never followed once a
// song was freed, so a new song at a freed one's address (as the allocator
// hands out) is not taken for it.
TEST(EngineLookup, SongsKeptAcrossAGapAreFoundAgainByTheirFileNeverByAddress) {
    Engine engine(nullptr, false, false);
    Song* kept = addSong(engine, {.fileName = L"kept.mp3", .title = L"kept"});
    Song* other = addSong(engine, {.fileName = L"other.mp3", .title = L"other"});
    Song* doomed = addSong(engine, {.fileName = L"doomed.mp3", .title = L"doomed"});
    // Both are held before any song is freed. That leaves one whose song stays and one whose song
    // goes, and the two must be told apart after the removal below.
    const HeldSong heldKept = engine.hold(kept);
    const HeldSong heldDoomed = engine.hold(doomed);
    // Nothing freed yet: the very song.
    EXPECT_EQ(engine.findSongAgainOrNull(heldKept), kept);
    EXPECT_EQ(engine.findSongAgainOrNull(HeldSong{}), nullptr);

    ASSERT_TRUE(engine.remove(doomed, nullptr));
    // From here on a song has been freed, so the answer comes from the kept file: kept.mp3 is
    // still in the library, doomed.mp3 is not.
    EXPECT_EQ(engine.findSongAgainOrNull(heldKept), kept);
    EXPECT_EQ(engine.findSongAgainOrNull(heldDoomed), nullptr);
    // The freed song's identity at a live song's address: as though the
    // other song had been made where the freed one was.
    HeldSong reused = heldDoomed;
    reused.song = other;
    // An answer by address would give the other song here. The kept file is still doomed.mp3,
    // which no song has at this moment, so the answer is null.
    EXPECT_EQ(engine.findSongAgainOrNull(reused), nullptr);
    // A new song at the freed one's file is the song kept there now.
    Song* successor = addSong(engine, {.fileName = L"doomed.mp3", .title = L"successor"});
    EXPECT_EQ(engine.findSongAgainOrNull(heldDoomed), successor);
    // Kept afresh, a song is its own again, found without a search.
    EXPECT_EQ(engine.findSongAgainOrNull(engine.hold(other)), other);
}

// A walk a few songs a hold goes on after the last song it took, whatever
// came or went between its holds: each song there throughout is taken
// once, in list order, and songs whose files differ only in case (which
// sort as one) are taken in one piece.
TEST(EngineLookup, AWalkInPiecesTakesEachSongThereThroughoutOnce) {
    struct Case {
        const char* what;
        // Called between holds with the walk's place and the gap's number.
        std::function<void(Engine&, const SongWalkPlace&, int)> change;
    };
    // Finds the last song taken by its file. The place is dereferenced unchecked, which holds
    // because the changes run after a piece was walked. Where s12 and S12 tie either may come
    // back, and both were taken by then.
    const auto songAt = [](Engine& engine, const SongWalkPlace& place) {
        return engine.getSongByFile(place->folder, place->fileName);
    };
    const Case cases[] = {
        {"nothing changes", [](Engine&, const SongWalkPlace&, int) {}},
        {"the last song taken goes",
         [&](Engine& engine, const SongWalkPlace& place, int) { engine.remove(songAt(engine, place), nullptr); }},
        {"the next song goes",
         [&](Engine& engine, const SongWalkPlace& place, int) {
             // upper_bound passes over all songs that sort like the place, so this is the first
             // song the walk has not taken yet. There may be none left, hence the check against
             // end before the removal.
             const auto next = std::upper_bound(engine.songs.begin(), engine.songs.end(), *place, SongFileCompare());
             if (next != engine.songs.end()) engine.remove(*next, nullptr);
         }},
        {"songs come before and after",
         [](Engine& engine, const SongWalkPlace&, int gap) {
             // The names with "a" sort before the walk's place and those with "z" after it. One
             // new song ahead in each gap against three taken in each piece lets the walk catch up
             // and end.
             const std::wstring n = std::to_wstring(gap);
             addSong(engine, {.folder = L"/m", .fileName = L"a" + n + L".mp3", .title = L"new"});
             addSong(engine, {.folder = L"/m", .fileName = L"z" + n + L".mp3", .title = L"new"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine(nullptr, false, false);
        // Numbers from 10 to 21 have two digits throughout, so the order of the names is the order
        // of the numbers.
        for (int i = 0; i < 12; ++i) {
            const std::wstring n = std::to_wstring(10 + i);
            addSong(engine, {.folder = L"/m", .fileName = L"s" + n + L".mp3", .title = L"s" + n});
        }
        // Sorts as s12.mp3: the first piece of three ends among them.
        addSong(engine, {.folder = L"/M", .fileName = L"S12.MP3", .title = L"S12"});
        // Compared by address after the walk. That is sound here because no case both frees and
        // adds songs, so an address found again is still the same song.
        const std::vector<Song*> before = engine.songs;
        std::vector<std::wstring> taken;
        SongWalkPlace place;
        int gap = 0;
        // False comes with the last piece, whose songs have been taken as well. The changes
        // therefore run between pieces and not after the last one.
        while (walkSongs(engine, place, 3, [&](Song* song) { taken.emplace_back(song->title); })) {
            // Three songs are asked for: s10, s11 and one of s12 and S12. The remaining one sorts
            // the same, and a place just after the third could not tell whether it was taken, so
            // the piece grows to four.
            if (gap == 0) {
                EXPECT_EQ(taken.size(), 4u) << "a piece ended between songs that sort as one";
            }
            c.change(engine, place, ++gap);
        }
        // Makes sure that the changes had gaps to work in. Unchanged, the 13 songs go as 4, 3, 3
        // and 3. With the next song removed in each gap, 8, 4 and 0 are left after the changes,
        // which is three gaps again.
        EXPECT_GE(gap, 3);
        std::vector<std::wstring> throughout;
        for (const Song* song : engine.songs)
            if (std::find(before.begin(), before.end(), song) != before.end()) throughout.emplace_back(song->title);
        // Those the change removed were taken before they went, or never.
        std::vector<std::wstring> takenOfThose;
        // Repeats and the order of taking are kept, so a song taken twice or out of turn also
        // breaks the comparison below. Titles differ for all the first songs, s12 and S12
        // included.
        for (const std::wstring& title : taken)
            if (std::find(throughout.begin(), throughout.end(), title) != throughout.end())
                takenOfThose.push_back(title);
        EXPECT_EQ(takenOfThose, throughout);
    }
}

// The library's songs by file find, without the engine lock, the song a
// lookup of the path finds, in any letter case; one the library frees
// after they were taken is found again by nobody.
TEST(EngineLookup, SongsByFileFindWhatALookupOfThePathFinds) {
    Engine engine(nullptr, false, false);
    addSong(engine, {.folder = L"/music", .fileName = L"a.mp3", .title = L"a"});
    addSong(engine, {.folder = L"/MUSIC/Rock", .fileName = L"B.mp3", .title = L"b"});
    addSong(engine, {.folder = L"/x", .fileName = L"y\\z.mp3", .title = L"backslash"});
    Song* doomed = addSong(engine, {.folder = L"/music", .fileName = L"doomed.mp3", .title = L"doomed"});
    const std::vector<std::wstring> paths{L"/music/a.mp3", L"/Music/A.MP3", L"/music/rock/b.MP3", L"/x/y\\z.mp3",
                                          L"/x/z.mp3", L"/music/none.mp3", L"/music/", L"no folder", L"",
                                          L"/music/doomed.mp3"};
    std::shared_ptr<const SongFiles> byFile = engine.analysisIndex.songFiles(engine);
    std::vector<Song*> expected;
    for (const std::wstring& path : paths)
        if (Song* song = engine.getSong(path)) expected.push_back(song);
    std::vector<Song*> found;
    // The result has one entry for each path that finds a song, in the order of the paths, and
    // nothing for the rest. That is why the expected list skips the paths without a song.
    for (const HeldSong& held : byFile->find(paths)) found.push_back(engine.findSongAgainOrNull(held));
    EXPECT_EQ(found, expected);
    // The first four paths and the last one find a song. a.mp3 counts twice, because two spellings
    // of its path are asked for.
    ASSERT_EQ(found.size(), 5u);

    ASSERT_TRUE(engine.remove(doomed, nullptr));
    // The table was taken before the removal and still answers for both paths. Only the engine can
    // tell that the first of the two songs is gone, so a result must go through
    // findSongAgainOrNull before it is used.
    const std::vector<HeldSong> gone = byFile->find({L"/music/doomed.mp3", L"/music/a.mp3"});
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(engine.findSongAgainOrNull(gone[0]), nullptr);
    EXPECT_EQ(engine.findSongAgainOrNull(gone[1]), engine.getSong(L"/music/a.mp3"));
    // A table asked for after the removal no longer lists the freed song at all.
    EXPECT_TRUE(engine.analysisIndex.songFiles(engine)->find({L"/music/doomed.mp3"}).empty());
}

// Paths looked up a few at a time are searched for, many at once through a
// table of the whole library: both find the song a lookup of the path
// finds, over a library where many songs share a file name or a folder
// and paths differ only in case.
TEST(EngineLookup, SongsByFileFoundAlikeOneByOneAndManyAtOnce) {
    Engine engine(nullptr, false, false);
    std::vector<std::wstring> paths;
    for (int folder = 0; folder < 20; ++folder)
        for (int track = 0; track < 10; ++track) {
            const std::wstring name = L"Track " + std::to_wstring(track) + L".mp3";
            const std::wstring place = L"/music/Album " + std::to_wstring(folder);
            addSong(engine, {.folder = place.c_str(), .fileName = name.c_str(), .title = name.c_str()});
            paths.push_back(place + L"/" + name);
            paths.push_back(L"/MUSIC/album " + std::to_wstring(folder) + L"/track " + std::to_wstring(track) + L".MP3");
            // No song has this ending, so a third of the paths made in the loop must find nothing,
            // although folder and track name are right.
            paths.push_back(place + L"/Track " + std::to_wstring(track) + L".ogg");
        }
    // Two more songs at a path the library holds already, in other cases.
    addSong(engine, {.folder = L"/MUSIC/ALBUM 5", .fileName = L"TRACK 5.MP3", .title = L"upper"});
    addSong(engine, {.folder = L"/music/album 5", .fileName = L"track 5.mp3", .title = L"lower"});
    paths.insert(paths.end(), {L"/music/Album 3", L"/music/Album 3/", L"/", L"", L"Track 1.mp3",
                               L"/music/Album 1/Track 1.mp3/", L"/music/Album 12/Track 3.mp3"});
    // The plain lookup sets the standard. Three songs tie at track 5 of album 5, and since
    // pointers are compared, the other ways must choose the same one of the three.
    std::vector<Song*> expected;
    for (const std::wstring& path : paths) expected.push_back(engine.getSong(path));
    const size_t foundByLookup = static_cast<size_t>(std::count_if(
        expected.begin(), expected.end(), [](const Song* song) { return song != nullptr; }));
    // 20 folders of 10 tracks, each asked for in two spellings that exist, give 400. Of the seven
    // extra paths only "/music/Album 12/Track 3.mp3" names a song, which makes 401.
    ASSERT_EQ(foundByLookup, 401u);

    std::shared_ptr<const SongFiles> byFile = engine.analysisIndex.songFiles(engine);
    // Asks for one path at a time and notes null where nothing is found, so the result lines up
    // with the expected list position by position.
    auto oneByOne = [&] {
        std::vector<Song*> found;
        for (const std::wstring& path : paths) {
            const std::vector<HeldSong> one = byFile->find({path});
            found.push_back(one.empty() ? nullptr : engine.findSongAgainOrNull(one.front()));
        }
        return found;
    };
    EXPECT_EQ(oneByOne(), expected);

    std::vector<Song*> atOnce;
    for (const HeldSong& held : byFile->find(paths)) atOnce.push_back(engine.findSongAgainOrNull(held));
    // A search for many paths leaves out those without a song, so the nulls are dropped from the
    // expected list before the two are compared.
    std::vector<Song*> expectedFound;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(expectedFound),
                 [](const Song* song) { return song != nullptr; });
    EXPECT_EQ(atOnce, expectedFound);
    // And one at a time again, now that the table is made.
    EXPECT_EQ(oneByOne(), expected);
}

TEST(EngineLookup, SongsByArtistTitleAndLength) {
    Engine engine(nullptr, false, false);
    // "The", the comma, the exclamation mark and letter case do not count in the lookups below:
    // "Beatles" and "Hey Jude" reach this song too.
    Song* plain = addSong(engine, {.fileName = L"1.mp3", .title = L"Hey, Jude!", .artist = L"The Beatles"});
    plain->seconds = 200;
    Song* processed = addSong(engine, {.fileName = L"2.mp3", .title = L"Hey Jude", .artist = L"Beatles"});
    processed->seconds = 205;
    processed->flags |= songProcessed;
    Song* far = addSong(engine, {.fileName = L"3.mp3", .title = L"Hey Jude", .artist = L"Beatles"});
    far->seconds = 230;

    // Both the plain song (200, 4 away) and the processed one (205, 9 away) are near enough to
    // 196. The processed one wins although it is further off.
    EXPECT_EQ(engine.getSong(L"beatles", L"hey jude", 196, nullptr), processed);
    // At 191 the processed song is 14 away and out of range, which leaves the plain one at 9.
    EXPECT_EQ(engine.getSong(L"Beatles", L"Hey Jude", 191, nullptr), plain);
    // The plain song is now exactly 10 away and no longer found, so the difference in length must
    // stay below 10.
    EXPECT_EQ(engine.getSong(L"Beatles", L"Hey Jude", 190, nullptr), nullptr);
    EXPECT_EQ(engine.getSong(L"Beatles", L"Let It Be", 200, nullptr), nullptr);
    EXPECT_EQ(engine.getSong(L"Nobody", L"Hey Jude", 200, nullptr), nullptr);
}

TEST(EngineLookup, SongsByIdentifierNeedTheFingerprintFlag) {
    Engine engine(nullptr, false, false);
    Song* without = addSong(engine, {.fileName = L"1.mp3"});
    Song* with = addSong(engine, {.fileName = L"2.mp3"});
    unsigned char id[16];
    for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(i + 1);
    // Both songs get the same 16 bytes, so nothing but the flag can decide which of them is found.
    std::memcpy(without->puid, id, 16);
    std::memcpy(with->puid, id, 16);
    // A matching identifier is not enough: as long as neither song is flagged as having a
    // fingerprint, the answer is null.
    EXPECT_EQ(engine.getSong(id), nullptr);
    with->flags |= songHasFingerprint;
    EXPECT_EQ(engine.getSong(id), with);
}

TEST(EngineLookup, CachedStringsArePooledInInsertionOrder) {
    Engine engine(nullptr, false, false);
    const wchar_t* first = engine.getCachedString(L"/music");
    const wchar_t* second = engine.getCachedString(L"/audio");
    // Equal text gives the same pointer, whether it comes as a wide string object or as a plain
    // pointer, and adds no second entry.
    EXPECT_EQ(engine.getCachedString(std::wstring(L"/music")), first);
    EXPECT_NE(first, second);
    // The stored value is the place in the order of arrival, counted from 1. The repeated request
    // for "/music" used up no number, so "/audio" is 2.
    EXPECT_EQ(engine.cachedStrings.at(L"/music"), 1);
    EXPECT_EQ(engine.cachedStrings.at(L"/audio"), 2);
}

TEST(EngineCreation, ArtistsAreOneBySortNameUnlessExactNamesAreAsked) {
    struct Case {
        int artistSort;
        const wchar_t* first;
        const wchar_t* second;
        bool same;
    };
    // Under 0 the names are compared by sort name, where a leading "The", letter case and the
    // signs in "AC/DC" and "ac-dc" make no difference. Under 1 "The Beatles" and "Beatles" are two
    // artists.
    const Case cases[] = {
        {0, L"The Beatles", L"Beatles", true},
        {0, L"AC/DC", L"ac-dc", true},
        {0, L"Abba", L"Blondie", false},
        {1, L"The Beatles", L"Beatles", false},
        {1, L"Beatles", L"Beatles", true},
    };
    for (const Case& c : cases) {
        Engine engine(nullptr, false, false);
        // Set while the library is still empty, so that both names are created and compared under
        // the same rule.
        engine.setArtistSort(c.artistSort);
        Artist* first = engine.createArtist(c.first, nullptr);
        Artist* second = engine.createArtist(c.second, nullptr);
        EXPECT_EQ(first == second, c.same) << c.first << " / " << c.second;
        EXPECT_EQ(engine.artists.size(), c.same ? 1u : 2u) << c.first << " / " << c.second;
        // A lookup must follow the same rule as creation: it gives back the artist that the second
        // name led to, be it shared or new.
        EXPECT_EQ(engine.getArtist(c.second, nullptr), second) << c.second;
    }
}

TEST(EngineCreation, ArtistsStayInSortNameOrder) {
    Engine engine(nullptr, false, false);
    // Created out of order, so the sorted list below can only come from the place each one is
    // inserted at. "The Alarm" is filed under A.
    for (const wchar_t* name : {L"Zappa", L"The Alarm", L"Madness", L"a-ha", L"Björk"}) engine.createArtist(name, nullptr);
    EXPECT_EQ(namesOf(engine.artists),
              (std::vector<std::wstring>{L"a-ha", L"The Alarm", L"Björk", L"Madness", L"Zappa"}));
}

TEST(EngineCreation, NewArtistsAreAnnouncedOnlyWhenVisible) {
    RecordingListener listener;
    {
        // Under mode 1 an artist that has no songs yet starts out hidden, and a hidden one is not
        // announced to the listener.
        Setting<int> mode(showInArtistList, 1);
        Engine engine(&listener, false, false);
        Artist* artist = engine.createArtist(L"Hidden", nullptr);
        EXPECT_NE(artist->flags & artistHidden, 0u);
        EXPECT_FALSE(listener.saw(L"addArtist Hidden"));
    }
    {
        Setting<int> mode(showInArtistList, -1);
        Engine engine(&listener, false, false);
        Artist* artist = engine.createArtist(L"Shown", nullptr);
        EXPECT_EQ(artist->flags & artistHidden, 0u);
        EXPECT_TRUE(listener.saw(L"addArtist Shown"));
        // Even in the mode that shows a new artist at once, a current filter makes it start hidden
        // and unannounced.
        SongFilter filter(SongFilter::userType);
        engine.currentFilter = &filter;
        EXPECT_NE(engine.createArtist(L"Filtered", nullptr)->flags & artistHidden, 0u);
        EXPECT_FALSE(listener.saw(L"addArtist Filtered"));
        // The filter is declared after the engine and so destroyed before it. Taking it out here
        // keeps the engine from holding a pointer to a filter that is gone.
        engine.currentFilter = nullptr;
    }
}

TEST(EngineCreation, GenresAreFoundIgnoringCaseAndNumberedInOrder) {
    RecordingListener listener;
    Engine engine(&listener, false, false);
    Genre* rock = engine.createGenre(L"Rock", nullptr);
    Genre* jazz = engine.createGenre(L"Jazz", nullptr);
    EXPECT_EQ(engine.createGenre(L"ROCK", nullptr), rock);
    EXPECT_EQ(rock->id, 0);
    EXPECT_EQ(jazz->id, 1);
    // The second request for "Rock", in capitals, found the existing genre: it took no number and,
    // as the calls below show, announced nothing.
    EXPECT_EQ(engine.nextGenreId, 2);
    EXPECT_EQ(engine.getGenreByName(L"jazz"), jazz);
    EXPECT_EQ(listener.calls, (std::vector<std::wstring>{L"addGenre Rock", L"addGenre Jazz"}));
}

TEST(EngineCreation, AnAlbumFoundAgainLeavesNoArtistOnTheTemporaryOne) {
    RecordingListener listener;
    Engine engine(&listener, false, false);
    // The first two songs share a folder and have album names that differ only in case, so they
    // share an album. The third has the same album name in another folder and gets its own.
    Song* first = addSong(engine, {.folder = L"/music/x", .fileName = L"1.mp3", .artist = L"Abba", .album = L"Gold"});
    Song* second = addSong(engine, {.folder = L"/music/x", .fileName = L"2.mp3", .artist = L"Abba", .album = L"gold"});
    Song* elsewhere = addSong(engine, {.folder = L"/music/y", .fileName = L"3.mp3", .artist = L"Abba", .album = L"Gold"});
    EXPECT_EQ(first->album, second->album);
    EXPECT_NE(first->album, elsewhere->album) << "albums are split by folder";
    EXPECT_EQ(engine.albums.size(), 2u);
    // Every album an artist lists is one the library keeps.
    for (const Artist* artist : engine.artists)
        for (const Album* album : artist->albums) EXPECT_NE(engine.indexOf(album), -1);
    EXPECT_EQ(first->artist->albums.size(), 2u);

    // Asking again for an album that exists hands it back with the song left out.
    Song probe;
    probe.folder = engine.getCachedString(L"/music/x");
    probe.artist = first->artist;
    Album* again = engine.createAlbum(L"Gold", &probe, nullptr);
    EXPECT_EQ(again, first->album);
    // The probe is a local object that the library never takes in. Left in the album's list, it
    // would be a dangling pointer as soon as this function ends.
    EXPECT_EQ(std::count(again->songs.begin(), again->songs.end(), &probe), 0);
    EXPECT_EQ(first->artist->albums.size(), 2u);

    // The result tells whether the setting changed. True at the first call also shows that a new
    // engine keeps albums apart by folder; the same value again changes nothing and gives false.
    EXPECT_TRUE(engine.setRestrictAlbumsToDirectories(false));
    EXPECT_FALSE(engine.setRestrictAlbumsToDirectories(false));
    EXPECT_TRUE(engine.dirty);
}

TEST(EngineRemoval, TheLastSongTakesItsAlbumArtistAndGenreAlong) {
    RecordingListener listener;
    Setting<int> mode(showInArtistList, -1);
    Engine engine(&listener, false, false);
    Song* kept = addSong(engine, {.fileName = L"1.mp3", .title = L"Kept", .artist = L"Abba", .album = L"Gold", .genre = L"Pop"});
    Song* alone = addSong(engine, {.fileName = L"2.mp3", .title = L"Alone", .artist = L"Blondie", .album = L"Parallel", .genre = L"Pop"});
    Song* last = addSong(engine, {.fileName = L"3.mp3", .title = L"Last", .artist = L"Cher", .album = L"Believe", .genre = L"Dance"});
    // The calls and the dirty mark left by the adding are cleared, so what is checked below comes
    // from the removals alone.
    listener.calls.clear();
    engine.dirty = false;

    // This song is the last of its album and its artist, but shares "Pop" with the kept one. So
    // album and artist go with it and the genre stays.
    EXPECT_TRUE(engine.remove(alone, nullptr));
    EXPECT_EQ(listener.calls, (std::vector<std::wstring>{L"removeAlbum Parallel", L"removeArtist Blondie",
                                                         L"removeSong Alone"}));
    EXPECT_TRUE(engine.dirty);
    listener.calls.clear();

    EXPECT_TRUE(engine.remove(last, nullptr));
    // The last song of "Dance" takes the genre along too. The listener hears of genre, album and
    // artist first and of the song itself at the end.
    EXPECT_EQ(listener.calls, (std::vector<std::wstring>{L"removeGenre Dance", L"removeAlbum Believe",
                                                         L"removeArtist Cher", L"removeSong Last"}));
    EXPECT_EQ(namesOf(engine.genres), (std::vector<std::wstring>{L"Pop"}));
    EXPECT_EQ(namesOf(engine.artists), (std::vector<std::wstring>{L"Abba"}));
    EXPECT_EQ(namesOf(engine.albums), (std::vector<std::wstring>{L"Gold"}));
    EXPECT_EQ(titlesOf(engine.songs), (std::vector<std::wstring>{L"Kept"}));
    EXPECT_EQ(albumNamesOf(kept->artist), (std::vector<std::wstring>{L"Gold"}));

    listener.calls.clear();
    Song stranger;
    // Objects the library does not hold are refused with false and without a listener call. These
    // are local objects, so a remove that deleted what it was given would break here.
    EXPECT_FALSE(engine.remove(&stranger, nullptr));
    EXPECT_FALSE(engine.remove(kept->genre, nullptr)) << "a genre in use stays";
    Album strangeAlbum;
    Artist strangeArtist;
    Genre strangeGenre(9);
    EXPECT_FALSE(engine.remove(&strangeAlbum, nullptr));
    EXPECT_FALSE(engine.remove(&strangeArtist, nullptr));
    EXPECT_FALSE(engine.remove(&strangeGenre, nullptr));
    EXPECT_TRUE(listener.calls.empty());
}

TEST(EngineRemoval, ARemovedGenreLeavesNoArtistListingIt) {
    Engine engine(nullptr, false, false);
    Song* pop = addSong(engine, {.fileName = L"1.mp3", .artist = L"Abba", .genre = L"Pop"});
    Song* dance = addSong(engine, {.fileName = L"2.mp3", .artist = L"Abba", .genre = L"Dance"});
    engine.resetFilter();
    ASSERT_EQ(pop->artist->genres.size(), 2u);
    // The removed song was the only one in "Dance", so the genre goes as well. The artist stays
    // because of the other song and must drop the genre from its list, or it would point at one
    // the library no longer has.
    EXPECT_TRUE(engine.remove(dance, nullptr));
    EXPECT_EQ(engine.getGenreByName(L"Dance"), nullptr);
    ASSERT_EQ(pop->artist->genres.size(), 1u);
    EXPECT_EQ(pop->artist->genres[0], pop->genre);
}

TEST(EngineRemoval, ARemovedSongIsForgottenWhereverItWasNamed) {
    Engine engine(nullptr, false, false);
    Song* gone = addSong(engine, {.fileName = L"1.mp3", .title = L"Gone"});
    Song* kept = addSong(engine, {.fileName = L"2.mp3", .title = L"Kept"});
    auto* playlist = new UserPlaylist();
    playlist->add(gone);
    playlist->add(kept);
    engine.playlists.push_back(playlist);
    std::vector<MusicData*> seeds{gone};
    std::vector<Song*> mixed{gone, kept};
    // This playlist is a global that the engine does not own, yet its songs belong to the engine.
    // A removal therefore has to reach it as well.
    apiPlaylist = new BySongs(seeds, mixed, L"", 100, nullptr);
    engine.lyrics = new Lyrics();
    engine.lyrics->addSong(gone, L"only the lonely");
    engine.lyrics->addSong(kept, L"the lonely ones");

    EXPECT_TRUE(engine.remove(gone, nullptr));
    // A user playlist keeps its length: the reference to the removed song stays with its path and
    // loses only the song pointer. The mix below is treated differently and drops the song
    // altogether.
    ASSERT_EQ(playlist->references.size(), 2u);
    EXPECT_EQ(playlist->references[0]->song, nullptr) << "the path stays, the song goes";
    EXPECT_EQ(nameOf(playlist->references[0]->path), L"/music/1.mp3");
    EXPECT_EQ(playlist->references[1]->song, kept);
    EXPECT_EQ(titlesOf(apiPlaylist->songs), (std::vector<std::wstring>{L"Kept"}));
    EXPECT_TRUE(apiPlaylist->seeds.empty());
    // The two texts have words in common, so the removal must take single hits out of a shared
    // word and leave those of the kept song.
    for (const auto& [word, hits] : engine.lyrics->words)
        for (const WordHits& hit : hits) EXPECT_EQ(hit.song, kept) << word;

    // Not freed by the engine, so it is deleted here. The null keeps later tests from meeting a
    // pointer to a mix that is gone.
    delete apiPlaylist;
    apiPlaylist = nullptr;
}

TEST(EngineRemoval, ARemovedSongLeavesEveryStoredMixWithAllItsCopies) {
    Engine engine(nullptr, false, false);
    Song* gone = addSong(engine, {.fileName = L"1.mp3", .title = L"Gone"});
    Song* kept = addSong(engine, {.fileName = L"2.mp3", .title = L"Kept"});
    // Mixes holding the song in every list, some lists twice over.
    auto heldTwice = [&] {
        std::vector<MusicData*> seeds{gone, kept, gone};
        // The copies stand on both sides of the kept song. A removal that stopped at the first hit
        // would leave the last one behind.
        std::vector<Song*> mixed{gone, kept, gone};
        auto* mix = new BySongs(seeds, mixed, L"", 20, nullptr);
        mix->positive = {gone, gone};
        mix->negative = {gone, kept, gone};
        mix->excluded = {gone, gone};
        return mix;
    };
    auto* saved = new UserPlaylist();
    saved->setName(L"Saved");
    saved->loaded = true;
    saved->update(heldTwice());
    engine.playlists.push_back(saved);
    apiPlaylist = heldTwice();

    EXPECT_TRUE(engine.remove(gone, nullptr));
    // The saved playlist has a reference for each of the three mixed songs, and both of those to
    // the removed song remain, while the mixes checked below lose all its copies.
    ASSERT_EQ(saved->references.size(), 3u);
    EXPECT_EQ(nameOf(saved->references[0]->path), L"/music/1.mp3") << "the path stays";
    for (BySongs* mix : {saved->getMix(), apiPlaylist}) {
        ASSERT_NE(mix, nullptr);
        EXPECT_EQ(mix->seeds, std::vector<MusicData*>{kept});
        EXPECT_EQ(titlesOf(mix->songs), std::vector<std::wstring>{L"Kept"});
        EXPECT_TRUE(mix->positive.empty());
        EXPECT_EQ(titlesOf(mix->negative), std::vector<std::wstring>{L"Kept"});
        EXPECT_TRUE(mix->excluded.empty());
    }
    // The cache writer reads the stored mix song by song.
    BufferDataOutput out;
    // Writing goes through the songs of the stored mix, so a pointer to the removed song left in
    // it would be followed here.
    EXPECT_TRUE(engine.writeOn(out, writtenCacheVersion));

    delete apiPlaylist;
    apiPlaylist = nullptr;
}

TEST(EngineRemoval, OnlyCachedPlaylistsMarkTheLibraryChanged) {
    RecordingListener listener;
    Engine engine(&listener, false, false);
    for (int kind : {0, 3, 5}) {
        auto* playlist = new UserPlaylist();
        playlist->kind = kind;
        engine.playlists.push_back(playlist);
    }
    // The playlist of kind 3: its removal is announced, but neither marks the library changed nor
    // moves its content number.
    UserPlaylist* device = engine.playlists[1];
    EXPECT_TRUE(engine.remove(device, nullptr));
    EXPECT_FALSE(engine.dirty);
    EXPECT_EQ(engine.contentId, 0);
    // The list has closed up, so index 1 is now the playlist of kind 5. This removal does mark the
    // library changed and raises the content number.
    EXPECT_TRUE(engine.remove(engine.playlists[1], nullptr));
    EXPECT_TRUE(engine.dirty);
    EXPECT_GT(engine.contentId, 0);
    // Both removals are announced alike. Whether the library counts as changed is decided apart
    // from the listener call.
    EXPECT_EQ(listener.calls, (std::vector<std::wstring>{L"removePlaylist", L"removePlaylist"}));
    UserPlaylist stranger;
    EXPECT_FALSE(engine.remove(&stranger, nullptr));
    EXPECT_EQ(engine.playlists.size(), 1u);
}

TEST(EngineRemoval, ContributorsLeaveWithTheirLastSong) {
    Engine engine(nullptr, false, false);
    Song* song = addSong(engine, {.fileName = L"1.mp3", .artist = L"Singer", .album = L"Songs"});
    Artist* composer = engine.createArtist(L"Composer", nullptr);
    song->setCustomField(SongCustomField::composer, composer);
    // Setting the field names the composer on the song only. The album is added by hand, so that
    // the composer also lists it, as the song's own artist does.
    composer->add(song->album);
    Song* other = addSong(engine, {.fileName = L"2.mp3", .artist = L"Other", .album = L"Others"});
    EXPECT_EQ(engine.artists.size(), 3u);
    EXPECT_TRUE(engine.remove(song, nullptr));
    // Singer and Composer were tied to the library by this one song, one as its artist and one
    // through the custom field. Both go with it, and "Other" stays because of the second song.
    EXPECT_EQ(namesOf(engine.artists), (std::vector<std::wstring>{L"Other"}));
    EXPECT_EQ(other->artist->albums.size(), 1u);
}

TEST(EngineVisibility, ArtistListModesDecideWhoIsShown) {
    Engine engine(nullptr, false, false);
    Song* plain = addSong(engine, {.fileName = L"1.mp3", .artist = L"Singer", .album = L"One", .genre = L"Pop"});
    Song* composed = addSong(engine, {.fileName = L"2.mp3", .artist = L"Band", .album = L"Two", .genre = L"Classical"});
    Artist* composer = engine.createArtist(L"Composer", nullptr);
    composed->setCustomField(SongCustomField::composer, composer);
    composer->add(composed->album);

    {
        // Under mode 14 composers are listed. A song without one is hidden together with its genre
        // and album, while "Band" is hidden although its song is shown, because it is no composer.
        Setting<int> mode(showInArtistList, 14);
        engine.resetFilter();
        EXPECT_NE(plain->flags & songHidden, 0u) << "no composer: hidden";
        EXPECT_EQ(composed->flags & songHidden, 0u);
        EXPECT_EQ(composer->flags & artistHidden, 0u);
        EXPECT_NE(composed->artist->flags & artistHidden, 0u);
        EXPECT_NE(plain->genre->hidden, 0);
        EXPECT_EQ(composed->genre->hidden, 0);
        EXPECT_NE(plain->album->hidden, 0);
        EXPECT_EQ(composed->album->hidden, 0);
    }
    {
        Setting<int> mode(showInArtistList, -1);
        // The same engine goes through all the modes, so this also checks that the hidden flags
        // set under the mode before are taken back.
        engine.resetFilter();
        for (const Artist* artist : engine.artists) EXPECT_EQ(artist->flags & artistHidden, 0u) << artist->name;
        for (const Song* song : engine.songs) EXPECT_EQ(song->flags & songHidden, 0u);
    }
    {
        Setting<int> mode(showInArtistList, 1);
        // Setting no filter must apply the new mode just as a reset does. Under mode 1 the artist
        // of a song is shown and the composer, who has no song as its artist, is hidden.
        engine.setFilter(nullptr);
        EXPECT_EQ(plain->artist->flags & artistHidden, 0u);
        EXPECT_NE(composer->flags & artistHidden, 0u);
        EXPECT_EQ(namesOf(std::vector<Genre*>(plain->artist->genres.begin(), plain->artist->genres.end())),
                  (std::vector<std::wstring>{L"Pop"}));
    }
}

TEST(EngineNames, UniqueFilterNamesCountUp) {
    Engine engine(nullptr, false, false);
    for (const wchar_t* name : {L"Mix", L"Mix 2", L"Untitled"}) {
        engine.filters.push_back(new SongFilter(SongFilter::userType));
        engine.filters.back()->name = name;
    }
    SongFilter* mix = engine.filters[0];
    struct Case {
        const wchar_t* name;
        const SongFilter* self;
        const wchar_t* reserved;
        const wchar_t* expected;
    };
    // Names are trimmed, then numbered from 2 until free: "  Mix " meets "Mix" and "Mix 2" and
    // becomes "Mix 3". The filter passed as self does not clash with its own name, a reserved name
    // counts as taken, a blank one falls back to "Untitled", and "mix" is free because letter case
    // counts.
    const Case cases[] = {
        {L"  Mix ", nullptr, L"", L"Mix 3"},
        {L"Mix", mix, L"", L"Mix"},
        {L"Rock", nullptr, L"", L"Rock"},
        {L"Rock", nullptr, L"Rock", L"Rock 2"},
        {L"   ", nullptr, L"", L"Untitled 2"},
        {L"mix", nullptr, L"", L"mix"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine.makeFilterUnique(c.name, c.self, L"Untitled", c.reserved), c.expected) << c.name;
    EXPECT_EQ(engine.getFilterByName(L"Mix 2"), engine.filters[1]);
    EXPECT_EQ(engine.getFilterByName(L"mix 2"), nullptr);
    // There are no playlists yet, and the filter called "Untitled" does not count: filters and
    // playlists have separate names.
    EXPECT_EQ(engine.makePlaylistUnique(L"", nullptr, L"Untitled"), L"Untitled");

    for (const wchar_t* name : {L"Untitled", L"Untitled 2"}) {
        engine.playlists.push_back(new UserPlaylist());
        engine.playlists.back()->setName(name);
    }
    // The search for a free name must get past a playlist that has none.
    engine.playlists.push_back(new UserPlaylist());  // no name yet
    EXPECT_EQ(engine.makePlaylistUnique(L" ", nullptr, L"Untitled"), L"Untitled 3");
    EXPECT_EQ(engine.makePlaylistUnique(L"Untitled", engine.playlists[0], L"Untitled"), L"Untitled");
    // The wanted name belongs to the second playlist, not to the one passed as self. The number is
    // added to the whole name, so the result is "Untitled 2 2" and not "Untitled 3".
    EXPECT_EQ(engine.makePlaylistUnique(L"Untitled 2", engine.playlists[0], L"Untitled"), L"Untitled 2 2");
    EXPECT_EQ(engine.getPlaylistByFile(L"/nowhere.m3u"), nullptr);
    engine.playlists[2]->setFullPath(L"/Lists/Road.m3u", false);
    EXPECT_EQ(engine.getPlaylistByFile(L"/lists/road.M3U"), engine.playlists[2]);
    // Null does not mean failure here: a file the library already knows gives null and has its
    // playlist marked as present. The missing file below gives null too, and neither adds a
    // playlist.
    EXPECT_EQ(engine.addPlaylist(L"/lists/road.m3u", true, nullptr, nullptr), nullptr) << "known: marked present";
    EXPECT_TRUE(engine.playlists[2]->present);
    EXPECT_EQ(engine.addPlaylist(L"/no/such/file.m3u", true, nullptr, nullptr), nullptr);
    EXPECT_EQ(engine.playlists.size(), 3u);
}

TEST(EngineNames, BrowseTextsBecomeEngineFilters) {
    Engine engine(nullptr, false, false);
    addSong(engine, {.genre = L"Rock"});
    engine.filters.push_back(new SongFilter(SongFilter::userType));
    engine.filters.back()->name = L"Mine";
    engine.filters.push_back(new SongFilter(SongFilter::userType));
    engine.filters.back()->name = L"?((";

    EXPECT_EQ(engine.createFilter(L""), nullptr);
    EXPECT_EQ(engine.createFilter(L"Nothing"), nullptr);

    // The caller owns the engine filter it gets, while the song filter inside is the library's own
    // object and must not be deleted with it.
    std::unique_ptr<EngineFilter> byName(engine.createFilter(L"Mine"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->songFilter, engine.filters[0]);
    EXPECT_EQ(byName->singleGenre, nullptr);

    // A text that names no filter is tried as a genre, in any letter case. Then the genre is set
    // and the song filter stays null.
    std::unique_ptr<EngineFilter> byGenre(engine.createFilter(L"rock"));
    ASSERT_NE(byGenre, nullptr);
    EXPECT_EQ(byGenre->songFilter, nullptr);
    EXPECT_EQ(byGenre->singleGenre, engine.genres[0]);

    // Text that does not parse is taken whole as a name.
    std::unique_ptr<EngineFilter> unparsed(engine.createFilter(L"?(("));
    ASSERT_NE(unparsed, nullptr);
    EXPECT_EQ(unparsed->songFilter, engine.filters[1]);

}

// Needs the expression grammar in the build.
TEST(EngineNames, QuestionMarkTextsBecomeExpressionFilters) {
    Engine engine(nullptr, false, false);
    Song* rock = addSong(engine, {.fileName = L"1.mp3", .genre = L"Rock"});
    Song* jazz = addSong(engine, {.fileName = L"2.mp3", .genre = L"Jazz"});
    std::unique_ptr<EngineFilter> expression(engine.createFilter(L"?genre is rock"));
    ASSERT_NE(expression, nullptr);
    ASSERT_NE(expression->songFilter, nullptr);
    EXPECT_TRUE(expression->songFilter->isExpression());
    EXPECT_EQ(expression->songFilter->type, SongFilter::expressionType);
    EXPECT_TRUE(expression->checkSong(*rock));
    EXPECT_FALSE(expression->checkSong(*jazz));
    // An expression gets a song filter made for it, which is not in the engine's list and is not
    // deleted by the engine filter, so it is deleted here. For a filter found by name this would
    // free one the library still holds.
    delete expression->songFilter;
}

TEST(EngineNames, CandidateFiltersLeaveOutThoseThatWouldFormACycle) {
    Engine engine(nullptr, false, false);
    for (const wchar_t* name : {L"A", L"B", L"C"}) {
        engine.filters.push_back(new SongFilter(SongFilter::userType));
        engine.filters.back()->name = name;
    }
    // B passes songs that pass A.
    int* fields = new int[1]{SongFieldId::filterReference};
    int* operators = new int[1]{0};
    // One condition, so each array has one element. The reference is by name: the value "A" stands
    // for the filter of that name.
    engine.filters[1]->setData(1, fields, operators, new std::wstring[1]{L"A"}, new std::wstring[1]{L""}, true);
    std::vector<std::wstring> names;
    engine.getCandidateFilters(engine.filters[0], names);
    // For A, the filter itself is left out, and so is B: B already refers to A, so choosing it
    // would close the circle.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"C"}));
    names.clear();
    engine.getCandidateFilters(engine.filters[1], names);
    // For B, only B itself is left out. A does not refer back to B, so it may be chosen although B
    // uses it already.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"C"}));
}

TEST(EngineReading, SerializedLookupsAnswerOnlyDuringARead) {
    Engine engine(nullptr, false, false);
    addSong(engine, {});
    const std::pair<const char*, std::function<void()>> lookups[] = {
        {"Too late to deserialize songs", [&] { engine.getSerializedSong(0, true); }},
        {"Too late to deserialize artists", [&] { engine.getSerializedArtist(0); }},
        {"Too late to deserialize genres", [&] { engine.getSerializedGenre(0); }},
        {"Too late to deserialize albums", [&] { engine.getSerializedAlbum(0); }},
    };
    // Outside a read each lookup must throw a plain text, even for index 0, which exists for
    // songs. Returning normally is reported as a failure, and the text tells which kind of lookup
    // refused.
    for (const auto& [text, lookup] : lookups) {
        try {
            lookup();
            ADD_FAILURE() << text << ": no exception";
        } catch (const char* thrown) {
            EXPECT_STREQ(thrown, text);
        }
    }
    // Opens the lookups, as during the reading of a cache. An index outside the list now decides
    // the outcome: index 5 with one song gives null when the second argument is true and throws
    // when it is false.
    engine.reading = true;
    EXPECT_EQ(engine.getSerializedSong(0, false), engine.songs[0]);
    EXPECT_EQ(engine.getSerializedSong(5, true), nullptr);
    EXPECT_THROW(engine.getSerializedSong(5, false), const char*);
    EXPECT_THROW(engine.getSerializedSong(-1, false), const char*);
    EXPECT_EQ(engine.getSerializedArtist(0), engine.artists[0]);
    // There is one artist, so index 1 is the first past the end. Artists, genres and albums have
    // no choice of null: a bad index throws.
    EXPECT_THROW(engine.getSerializedArtist(1), const char*);
    EXPECT_THROW(engine.getSerializedGenre(-1), const char*);
    EXPECT_THROW(engine.getSerializedAlbum(3), const char*);
    engine.reading = false;
}

TEST(EngineState, DirtyFollowsTheDeviceRecord) {
    Engine engine(nullptr, false, false);
    EXPECT_FALSE(engine.isDirty());
    DeviceThunk device;
    engine.diskSettings = &device;
    EXPECT_FALSE(engine.isDirty());
    // The library's own mark is still unset, so the answer can only come from the device record.
    device.changed = true;
    EXPECT_TRUE(engine.isDirty());
    // With the device record taken away, the next answer must come from the library's own mark. It
    // also leaves no pointer to the local device in the engine.
    engine.diskSettings = nullptr;
    engine.setDirty(true);
    EXPECT_TRUE(engine.isDirty());
    // Marking the library changed does more than set the mark: it also asks for work and notes the
    // time of the change.
    EXPECT_TRUE(engine.needsWork);
    EXPECT_GT(engine.lastChange, 0);
}

// Run under the leak checker: everything the library holds goes with it.
TEST(EngineState, TheLibraryFreesWhatItOwns) {
    auto engine = std::make_unique<Engine>(nullptr, false, false);
    addSong(*engine, {.fileName = L"1.mp3"});
    engine->serviceArtists.push_back(new Artist());
    engine->filters.push_back(new SongFilter(SongFilter::userType));
    engine->feedSubscriptions.push_back(new Feed());
    engine->watchFolders.push_back(new WatchFolder{L"/music", true, false});
    engine->lyrics = new Lyrics();
    engine->lyrics->addSong(engine->songs[0], L"words to index");
    auto* playlist = new UserPlaylist();
    playlist->add(engine->songs[0]);
    std::vector<Song*> listed{engine->songs[0]};
    // The new playlist is handed over to the user playlist, which goes to the engine in turn.
    // Nothing here deletes either of them, so freeing the engine must free the whole chain.
    playlist->update(new Playlist(listed));
    engine->playlists.push_back(playlist);
    // The archive is a library of its own with its own song, and must be freed along with the one
    // that holds it.
    engine->archive = std::make_unique<Engine>(nullptr, true, false);
    addSong(*engine->archive, {.fileName = L"2.mp3"});
    engine->setFile(L"/tmp/library.qwlib");
    engine->setColumnLayout(new ColumnLayout());
    engine->setMapField(Engine::userFields, L"key", L"value");
    DeviceThunk device;
    // The device record is the exception: it is lent to the engine, not owned. It is a local
    // object, so the engine must not delete it.
    engine->diskSettings = &device;
    engine.reset();
    // Read after the engine is gone: the record is still there, and the end of the library has not
    // marked it as changed.
    EXPECT_FALSE(device.changed);
}

TEST(EngineState, RandomValuesStayWithinZeroAndOne) {
    srand(7);
    for (int i = 0; i < 1000; ++i) {
        long double value = getRandom();
        ASSERT_GE(value, 0.0L);
        // The upper end is allowed, so code that turns the value into an index must allow for 1.0:
        // times a count of 10 it gives 10, one past the last index.
        ASSERT_LE(value, 1.0L);
    }
}

}  // namespace
