// Genre filters (the allowed-genre table and hidden objects) and engine
// filters (one genre or a genre set, a song filter, a further filter).
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"
#include "library/filters/SongFilter.h"

using namespace Quillwater;

namespace {

// Checks which songs, genres, albums and artists pass a plain genre filter, and how an engine
// filter combines its own genre test with a song filter and a second genre filter. Each test
// starts from eight genres whose ids equal their positions, and builds songs that the fixture
// owns, so the raw pointers put into albums and artists last until the test ends. A test then sets
// genres or changes the objects and asks the same filter again, which shows what is decided at the
// moment of asking and what waits for a rebuilt table.
class GenreFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int id = 0; id < 8; ++id) {
            genres.push_back(std::make_unique<Genre>(id));
            genres.back()->name = copyString((L"Genre " + std::to_wstring(id)).c_str());
        }
    }

    // The id doubles as the index, which holds because SetUp pushes ids 0 to 7 in order. There is
    // no range check, so a caller must not pass a negative id or one above 7.
    Genre* genre(int id) { return genres[static_cast<size_t>(id)].get(); }

    // A negative genre id gives a song without a genre. The fixture keeps the song and the caller
    // gets a plain pointer that it must not delete.
    Song* song(int genreId, int year = 2000, bool hidden = false) {
        auto& made = songs.emplace_back(std::make_unique<Song>());
        made->genre = genreId < 0 ? nullptr : genre(genreId);
        made->year = static_cast<int16_t>(year);
        if (hidden) made->flags |= songHidden;
        return made.get();
    }

    static std::vector<const Genre*> set(std::initializer_list<Genre*> list) {
        return std::vector<const Genre*>(list.begin(), list.end());
    }

    // Songs of year 1990 and later.
    std::unique_ptr<SongFilter> recentOnly() {
        auto filter = std::make_unique<SongFilter>(SongFilter::userType);
        // One condition is set: the year field, operator 2, value 1989. The engine filter test
        // shows the comparison is strict, as 1990 passes and 1989 does not.
        filter->setData(1, new int[1]{SongFieldId::year}, new int[1]{2}, new std::wstring[1]{L"1989"},
                        new std::wstring[1], true);
        return filter;
    }

    Engine engine{nullptr, false, false};
    std::vector<std::unique_ptr<Genre>> genres;
    // Declared after the genres, so the songs are destroyed first, while the genres they point at
    // still exist. Growing the deque moves the owning pointers at most, not the songs themselves.
    std::deque<std::unique_ptr<Song>> songs;
};

TEST_F(GenreFilterTest, ANewGenreFilterRefusesOnlyHiddenObjects) {
    GenreFilter filter;
    EXPECT_TRUE(filter.checkSong(*song(3)));
    EXPECT_TRUE(filter.checkSong(*song(-1)));
    EXPECT_FALSE(filter.checkSong(*song(3, 2000, true)));
    EXPECT_FALSE(filter.checkGenre(genre(3)));  // no table: no genre is in the set

    Album album;
    album.songs = {song(1)};
    EXPECT_TRUE(filter.checkAlbum(album));
    // Hidden state is kept in three ways: a number on the album, and a flag bit in the song and in
    // the artist. One switch, excludeHidden, governs all three, as the end of this test shows.
    album.hidden = 1;
    EXPECT_FALSE(filter.checkAlbum(album));

    Artist artist;
    EXPECT_TRUE(filter.checkArtist(artist));
    artist.flags |= artistHidden;
    EXPECT_FALSE(filter.checkArtist(artist));

    filter.excludeHidden = false;
    EXPECT_TRUE(filter.checkSong(*song(3, 2000, true)));
    EXPECT_TRUE(filter.checkAlbum(album));
    EXPECT_TRUE(filter.checkArtist(artist));
}

TEST_F(GenreFilterTest, TheTableFollowsTheSet) {
    GenreFilter filter;
    auto chosen = set({genre(2), genre(5)});
    EXPECT_TRUE(filter.setGenres(chosen));
    // The table is indexed by genre id and ends at the highest chosen one: ids 2 and 5 give 5 + 1
    // = 6 entries, with a 1 at positions 2 and 5.
    ASSERT_EQ(filter.tableSize, 6);
    std::vector<int> table(filter.table.begin(), filter.table.end());
    EXPECT_EQ(table, (std::vector<int>{0, 0, 1, 0, 0, 1}));

    struct Check {
        int genreId;
        bool passes;
    };
    // Each refused id stands for another path: 3 lies inside the table but holds 0, 7 lies beyond
    // its six entries and must not be looked up there, and -1 is a song with no genre at all.
    for (Check check : {Check{2, true}, Check{5, true}, Check{3, false}, Check{7, false}, Check{-1, false}}) {
        SCOPED_TRACE(check.genreId);
        EXPECT_EQ(filter.checkSong(*song(check.genreId)), check.passes);
        if (check.genreId >= 0) {
            EXPECT_EQ(filter.checkGenre(genre(check.genreId)), check.passes);
        }
    }
    EXPECT_FALSE(filter.checkGenre(nullptr));

    // Removing leaves the table until it is rebuilt.
    filter.remove(genre(5));
    filter.remove(genre(6));  // absent: nothing
    EXPECT_TRUE(filter.checkSong(*song(5)));
    // Only now is the table built from what is left in the set. The highest id is then 2, so the
    // table shrinks from six entries to three and genre 5 falls outside it.
    filter.revalidate();
    EXPECT_FALSE(filter.checkSong(*song(5)));
    EXPECT_EQ(filter.tableSize, 3);

    filter.clearGenres();
    EXPECT_TRUE(filter.table.empty());
    EXPECT_EQ(filter.tableSize, 0);
    EXPECT_TRUE(filter.checkSong(*song(7)));
}

TEST_F(GenreFilterTest, AlbumsAndArtistsPassThroughAnyAllowedGenre) {
    GenreFilter filter;
    auto chosen = set({genre(1)});
    filter.setGenres(chosen);

    Album album;
    // An album is judged by the genres of its songs and needs one that is allowed. The artist
    // below has neither albums nor songs, so its own genre list alone decides.
    album.songs = {song(3), song(4)};
    EXPECT_FALSE(filter.checkAlbum(album));
    album.songs.push_back(song(1));
    EXPECT_TRUE(filter.checkAlbum(album));

    Artist artist;
    artist.genres = {genre(3)};
    EXPECT_FALSE(filter.checkArtist(artist));
    artist.genres.push_back(genre(1));
    EXPECT_TRUE(filter.checkArtist(artist));
}

TEST_F(GenreFilterTest, AnEngineFilterShowsHiddenSongsAndAppliesItsSongFilter) {
    EngineFilter everything(&engine, nullptr);
    EXPECT_FALSE(everything.excludeHidden);
    EXPECT_TRUE(everything.checkSong(*song(3, 1950, true)));
    EXPECT_TRUE(everything.checkGenre(genre(3)));

    auto recent = recentOnly();
    // The engine filter gets a bare pointer to the song filter. The owner is declared first and so
    // outlives it.
    EngineFilter filtered(&engine, recent.get());
    EXPECT_TRUE(filtered.checkSong(*song(3, 1990)));
    EXPECT_FALSE(filtered.checkSong(*song(3, 1989)));
}

TEST_F(GenreFilterTest, ASingleGenreAndTheSongFilterMustBothAgree) {
    auto recent = recentOnly();
    // The cast settles that the third argument is a single genre. The same place takes a whole
    // genre filter in a later test.
    EngineFilter filter(&engine, recent.get(), static_cast<const Genre*>(genre(2)));
    EXPECT_TRUE(filter.checkSong(*song(2, 1995)));
    EXPECT_FALSE(filter.checkSong(*song(2, 1980)));
    EXPECT_FALSE(filter.checkSong(*song(3, 1995)));

    // Its genre test ignores any genre set.
    auto chosen = set({genre(5)});
    filter.setGenres(chosen);
    EXPECT_TRUE(filter.genresSet);
    EXPECT_TRUE(filter.checkGenre(genre(2)));
    EXPECT_FALSE(filter.checkGenre(genre(5)));
    EXPECT_FALSE(filter.checkSong(*song(5, 1995)));
}

TEST_F(GenreFilterTest, AnEngineFilterUsesItsTableOnlyOnceGenresWereSet) {
    EngineFilter filter(&engine, nullptr);
    auto chosen = set({genre(2)});
    // The qualified name calls the base class's method and so bypasses the engine filter's own
    // setGenres. The table is filled, but genresSet stays false and the table is not consulted.
    filter.GenreFilter::setGenres(chosen);  // a table, but not through the engine filter
    EXPECT_FALSE(filter.genresSet);
    EXPECT_TRUE(filter.checkSong(*song(4)));
    EXPECT_TRUE(filter.checkGenre(genre(4)));

    filter.setGenres(chosen);
    EXPECT_FALSE(filter.checkSong(*song(4)));
    EXPECT_TRUE(filter.checkSong(*song(2)));
    EXPECT_FALSE(filter.checkGenre(genre(4)));
    EXPECT_TRUE(filter.checkSong(*song(2, 2000, true)));  // hidden songs still show
}

TEST_F(GenreFilterTest, AFurtherGenreFilterMustPassToo) {
    GenreFilter further;
    auto chosen = set({genre(1)});
    further.setGenres(chosen);
    // A song must satisfy both filters, while checkGenre does not ask the further one: genre 2
    // passes there although a song of genre 2 is refused.
    EngineFilter filter(&engine, nullptr, &further);
    EXPECT_TRUE(filter.checkSong(*song(1)));
    EXPECT_FALSE(filter.checkSong(*song(2)));
    EXPECT_FALSE(filter.checkSong(*song(1, 2000, true)));  // the further filter hides hidden songs
    EXPECT_TRUE(filter.checkGenre(genre(2)));              // genres were not set on the engine filter
}

TEST_F(GenreFilterTest, EngineFilterAlbumsNeedOnePassingSong) {
    auto recent = recentOnly();
    EngineFilter filter(&engine, recent.get());
    Album album;
    album.songs = {song(1, 1970), song(2, 1980)};
    EXPECT_FALSE(filter.checkAlbum(album));
    album.songs.push_back(song(3, 1999));
    EXPECT_TRUE(filter.checkAlbum(album));
    album.hidden = 1;
    EXPECT_TRUE(filter.checkAlbum(album));  // hidden objects show through an engine filter

    // With a genre set the album's genres must pass first.
    auto chosen = set({genre(1)});
    filter.setGenres(chosen);
    // One and the same song has to meet both conditions. The 1970 song has the right genre and the
    // 1999 song the right year, yet neither has both, so the album fails until the 2005 song of
    // genre 1 arrives.
    EXPECT_FALSE(filter.checkAlbum(album));  // the 1999 song is of genre 3
    album.songs.push_back(song(1, 2005));
    EXPECT_TRUE(filter.checkAlbum(album));
}

TEST_F(GenreFilterTest, EngineFilterArtistsNeedOnePassingSong) {
    Artist artist;
    Album album;
    Song* old = song(1, 1970);
    Song* newer = song(2, 2001);
    // No library builds these links, so the song, album and artist are tied together by hand in
    // both directions.
    for (Song* s : {old, newer}) {
        s->artist = &artist;
        s->album = &album;
        album.songs.push_back(s);
    }
    artist.albums = {&album};
    artist.genres = {genre(1), genre(2)};

    auto recent = recentOnly();
    EngineFilter filter(&engine, recent.get());
    EXPECT_TRUE(filter.checkArtist(artist));
    // The year changes under a filter that has already answered, and the next answer follows it:
    // no verdict is remembered.
    newer->year = 1971;
    EXPECT_FALSE(filter.checkArtist(artist));
    newer->year = 2001;

    auto chosen = set({genre(4)});
    filter.setGenres(chosen);
    EXPECT_FALSE(filter.checkArtist(artist));  // none of the artist's genres is in the set
    chosen = set({genre(1)});
    filter.setGenres(chosen);
    EXPECT_FALSE(filter.checkArtist(artist));  // genre 1 passes, but its only song is too old
    chosen = set({genre(1), genre(2)});
    filter.setGenres(chosen);
    EXPECT_TRUE(filter.checkArtist(artist));
}

}  // namespace
