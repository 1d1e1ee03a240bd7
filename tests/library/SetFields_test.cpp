// Copying tag values into a song: the mapping rules, checked with a decoder
// whose values the test sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EngineTestSupport.h"
#include "library/scan/AddMusic.h"
#include "library/lyrics/Lyrics.h"
#include "devices/itunes/StaticDecoder.h"
#include "library/scan/FieldSetter.h"
#include "library/scan/MusicAdder.h"

using namespace Quillwater;
using enginetest::RecordingListener;

namespace {

// The plain fields of a music manager's decoder, with values every test
// starts from, and the few answers the mapping rules also read.
class FakeDecoder : public StaticDecoder {
public:
    // Each field has a usable value, so a test only sets the ones it is about. The bit rate is in
    // bits per second, while the song keeps thousands: 128000 is stored as 128.
    FakeDecoder() {
        name = L"Title";
        artist = L"Artist";
        album = L"Album";
        genre = L"Genre";
        track = 1;
        year = 2000;
        seconds = 200;
        bitRate = 128000;
    }

    // Track and year text is made from the numbers, so a test that changes a number can't leave
    // the two forms disagreeing.
    std::wstring getTrackString() override { return std::to_wstring(track); }
    std::wstring getYearString() override { return std::to_wstring(year); }
    std::wstring getLyrics() override { return lyrics; }
    bool hasImage() override { return image; }
    bool isReadonly() const override { return readOnly; }
    double getTrackGain() const override { return trackGain; }

    std::wstring lyrics;
    bool image = false, readOnly = false;
    // Zero means that the file has no gain: the song then gets no gain field at all, rather than
    // one holding 0.
    double trackGain = 0;
};

class SetFields : public ::testing::Test {
protected:
    // A new song of the library, filled from the decoder.
    Song* addFrom(FakeDecoder& tags, const wchar_t* fileName = L"file.mp3") {
        // The folder and file name are set first, as a missing title is taken from the file name.
        // The song is handed to the adder only after its tags have been copied, and the caller
        // gets it back as a member of the library.
        auto* song = new Song();
        song->folder = engine.getCachedString(L"/music");
        song->fileName = engine.getCachedString(fileName);
        FieldSetter(engine).setFields((std::wstring(L"/music/") + fileName).c_str(), song, &tags, nullptr, false);
        std::vector<Song*> one{song};
        MusicAdder(engine).addTracks(one);
        return song;
    }

    // Declared before the engine, which keeps its address: members are destroyed in reverse order,
    // so the listener outlives the engine that may report to it.
    RecordingListener listener;
    Engine engine{&listener, false, false};
};

// The custom field comes back untyped, so this cast holds only for fields that store an artist,
// such as composer or conductor. Publisher holds text and trackGain a double. A role nobody fills
// gives null.
Artist* role(const Song* song, int field) {
    return static_cast<Artist*>(song->getCustomField(field));
}

}  // namespace

TEST_F(SetFields, NumbersAreMappedAsTheLibraryKeepsThem) {
    struct Case {
        int year, storedYear, bitRate, storedRate;
    };
    // Years 1 and 98 gain 1900, while 0 and 99 stay as they are, so 99 is the first year taken
    // literally. 70000 is cut to 32767, the largest 16-bit signed value. Bit rates are divided by
    // 1000 with the rest dropped: 127999 gives 127 and 999 gives 0.
    const Case cases[] = {{98, 1998, 128000, 128}, {99, 99, 127999, 127}, {0, 0, 999, 0},
                          {1, 1901, 320000, 320},   {1977, 1977, 0, 0},    {70000, 32767, 1000, 1}};
    for (const Case& c : cases) {
        FakeDecoder tags;
        tags.year = c.year;
        tags.bitRate = c.bitRate;
        Song song;
        song.folder = L"/music";
        song.fileName = L"x.mp3";
        FieldSetter(engine).setFields(L"/music/x.mp3", &song, &tags, nullptr, false);
        EXPECT_EQ(song.year, c.storedYear) << c.year;
        EXPECT_EQ(song.bitrate, c.storedRate) << c.bitRate;
        // The song is a local while its album belongs to the fixture's engine, so the two are
        // parted before the song goes out of scope.
        song.setAlbum(nullptr);
    }
}

TEST_F(SetFields, EmptyTagsGetDefaultsAndMarks) {
    struct Case {
        const wchar_t* title;
        const wchar_t* album;
        uint32_t marks;
        const wchar_t* storedTitle;
    };
    // The marks follow the album alone: without one both bits are set, even when a title is
    // present. Titles are trimmed, and an empty one becomes the file name without its extension,
    // "Song Name".
    const Case cases[] = {
        {L"", L"", 0x3000000, L"Song Name"},
        // A present album clears both bits, though the title was empty.
        {L"", L"Album", 0, L"Song Name"},
        {L"  Padded  ", L"", 0x3000000, L"Padded"},
        {L"Title", L"Album", 0, L"Title"},
    };
    for (const Case& c : cases) {
        FakeDecoder tags;
        tags.name = c.title;
        tags.album = c.album;
        tags.artist = L"";
        Song song;
        song.folder = L"/music";
        song.fileName = L"Song Name.flac";
        FieldSetter(engine).setFields(L"/music/Song Name.flac", &song, &tags, nullptr, false);
        EXPECT_EQ(song.flags & 0x3000000u, c.marks) << c.title << "/" << c.album;
        EXPECT_EQ(std::wstring(song.title), c.storedTitle);
        EXPECT_EQ(std::wstring(song.artist->name), L"Various Artists");
        song.setAlbum(nullptr);
    }
    FakeDecoder blank;
    blank.name = L"";
    Song dotted;
    // Nothing is left of this name once the extension is taken off, so the file name can't supply
    // a title either and the fixed "Untitled" is used.
    dotted.fileName = L".mp3";
    FieldSetter(engine).setFields(L"/music/.mp3", &dotted, &blank, nullptr, false);
    EXPECT_EQ(std::wstring(dotted.title), L"Untitled");
    dotted.setAlbum(nullptr);
}

TEST_F(SetFields, ANewArtistMovesTheSongAndTheOldOneGoesWhenLeftEmpty) {
    FakeDecoder tags;
    tags.artist = L"Old Name";
    tags.composer = L"Writer";
    Song* song = addFrom(tags);
    Artist* old = song->artist;
    Album* album = song->album;
    // An artist in a secondary role lists the album as well, so changing the composer has to
    // update that artist's albums too.
    EXPECT_EQ(role(song, SongCustomField::composer)->albums, std::vector<Album*>{album});

    // Three changes in one call: the artist is replaced, the composer is emptied and the genre is
    // replaced. Each leaves an object without songs, and the listener must hear of all three
    // removals.
    tags.artist = L"New Name";
    tags.composer = L"";
    tags.genre = L"Other";
    EXPECT_TRUE(FieldSetter(engine).setFields(L"/music/file.mp3", song, &tags, nullptr, false));
    EXPECT_EQ(std::wstring(song->artist->name), L"New Name");
    // The album tag is unchanged, so the song stays in the same album object and only the artist's
    // link to it moves.
    EXPECT_EQ(song->album, album);
    EXPECT_EQ(song->artist->albums, std::vector<Album*>{album});
    EXPECT_EQ(role(song, SongCustomField::composer), nullptr);
    EXPECT_EQ(engine.indexOf(old), -1);
    EXPECT_TRUE(listener.saw(L"removeArtist Old Name"));
    EXPECT_TRUE(listener.saw(L"removeArtist Writer"));
    EXPECT_TRUE(listener.saw(L"removeGenre Genre"));
    EXPECT_EQ(song->artist->genres, std::vector<Genre*>{song->genre});
    // A name change without analysis asks for a name lookup.
    EXPECT_NE(song->flags & songCheckName, 0u);

    // The same tags again change nothing.
    song->flags &= ~static_cast<uint32_t>(songCheckName);
    EXPECT_FALSE(FieldSetter(engine).setFields(L"/music/file.mp3", song, &tags, nullptr, false));
    EXPECT_EQ(song->flags & songCheckName, 0u);
}

TEST_F(SetFields, AnArtistThatKeepsAnotherRoleStays) {
    // The same name in two roles gives one artist object, used twice. Losing the main role must
    // not remove it or take the album off its list while the composer role still points to it.
    FakeDecoder tags;
    tags.artist = L"Both";
    tags.composer = L"Both";
    Song* song = addFrom(tags);
    Artist* both = song->artist;
    EXPECT_EQ(role(song, SongCustomField::composer), both);
    tags.artist = L"Singer";
    FieldSetter(engine).setFields(L"/music/file.mp3", song, &tags, nullptr, false);
    EXPECT_NE(engine.indexOf(both), -1);
    EXPECT_EQ(role(song, SongCustomField::composer), both);
    EXPECT_EQ(both->albums, std::vector<Album*>{song->album});
}

TEST_F(SetFields, TrackChangesResortTheAlbumWithoutCountingAsAChange) {
    FakeDecoder first;
    first.track = 1;
    Song* a = addFrom(first, L"a.mp3");
    FakeDecoder second;
    second.track = 2;
    Song* b = addFrom(second, L"b.mp3");
    ASSERT_EQ(a->album, b->album);
    EXPECT_EQ(a->album->songs, (std::vector<Song*>{a, b}));
    // Track 1 becomes 3, which puts the song behind track 2. The return value stays false, so a
    // caller can't rely on it to learn that the album's order has changed.
    first.track = 3;
    EXPECT_FALSE(FieldSetter(engine).setFields(L"/music/a.mp3", a, &first, nullptr, false));
    EXPECT_EQ(a->album->songs, (std::vector<Song*>{b, a}));
}

TEST_F(SetFields, TextsGainsFlagsAndLyrics) {
    engine.setLyrics(true);
    FakeDecoder tags;
    tags.publisher = L"Label";
    tags.partOfSet = L"1/2";
    tags.trackGain = -6.5;
    tags.vbr = true;
    tags.image = true;
    tags.readOnly = true;
    tags.lyrics = L"hello world of songs";
    tags.conductor = L"Maestro";
    tags.orchestra = L"Strings";
    tags.lyricist = L"Poet";
    Song* song = addFrom(tags);
    EXPECT_EQ(std::wstring(static_cast<wchar_t*>(song->getCustomField(SongCustomField::publisher))), L"Label");
    EXPECT_EQ(std::wstring(static_cast<wchar_t*>(song->getCustomField(SongCustomField::partOfSet))), L"1/2");
    ASSERT_NE(song->getCustomField(SongCustomField::trackGain), nullptr);
    // The field points to a double. -6.5 has an exact binary form, so comparing for equality is
    // sound.
    EXPECT_EQ(*static_cast<double*>(song->getCustomField(SongCustomField::trackGain)), -6.5);
    EXPECT_EQ(song->getCustomField(SongCustomField::trackPeak), nullptr);
    EXPECT_EQ(song->flags & (songVBR | songHasImage | songReadonly | songHasLyrics),
              songVBR | songHasImage | songReadonly | songHasLyrics);
    EXPECT_EQ(std::wstring(role(song, SongCustomField::conductor)->name), L"Maestro");
    EXPECT_EQ(std::wstring(role(song, SongCustomField::orchestra)->name), L"Strings");
    EXPECT_EQ(std::wstring(role(song, SongCustomField::lyricist)->name), L"Poet");
    EXPECT_NE(song->getCustomField(SongCustomField::lyrics), nullptr);

    // The same song is filled again from emptied tags. Each value must be removed, not left over
    // from the first pass: texts and gain go back to null and the four flags are cleared.
    tags.publisher = L"";
    tags.trackGain = 0;
    tags.vbr = tags.image = tags.readOnly = false;
    tags.lyrics = L"";
    FieldSetter(engine).setFields(L"/music/file.mp3", song, &tags, nullptr, false);
    EXPECT_EQ(song->getCustomField(SongCustomField::publisher), nullptr);
    EXPECT_EQ(song->getCustomField(SongCustomField::trackGain), nullptr);
    EXPECT_EQ(song->flags & (songVBR | songHasImage | songReadonly | songHasLyrics), 0u);
    EXPECT_EQ(song->getCustomField(SongCustomField::lyrics), nullptr);
}
