// Songs: the song record of the library cache byte for byte (current and old
// versions, custom fields, the repairs made while reading), the identifier
// text, and the small queries and changes of a song.
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/model/AutoTagEdits.h"
#include "foundation/DataStream.h"
#include "foundation/FileUtil.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/Genre.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/MusicData.h"
#include "library/distance/Profile.h"
#include "library/model/Song.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::bytesOf;
using qwtest::fromHex;
using qwtest::hex;

namespace {

// The writer takes no version argument, so whatever it writes has to be read back with this
// number. Tests of older layouts pass their own number to both OldRecord::encode and read.
constexpr int currentVersion = 33;

// The genres, artists and albums a record refers to, and what the reader
// asked it to create.
class FakeLibrary : public SongRecordLinks {
public:
    Genre* addGenre(const wchar_t* name) {
        // The number given to the constructor equals the genre's position, because size() is read
        // before the push. getSerializedGenre looks genres up by that same position, so the two
        // have to stay in step.
        genres.push_back(std::make_unique<Genre>(static_cast<int>(genres.size())));
        genres.back()->name = copyString(name);
        return genres.back().get();
    }
    Artist* addArtist(const wchar_t* name) {
        artists.push_back(std::make_unique<Artist>());
        // An Artist owns its name as an array, so the one it starts with is released before it is
        // replaced.
        delete[] artists.back()->name;
        artists.back()->name = copyString(name);
        return artists.back().get();
    }
    Album* addAlbum(const wchar_t* name) {
        albums.push_back(std::make_unique<Album>());
        albums.back()->name = copyString(name);
        return albums.back().get();
    }

    // The position in the vector is what a record stores for an artist. An artist that was not
    // added here, or a null one, gives -1, which the reader treats as having no stored artist.
    int indexOf(const Artist* artist) const override {
        for (size_t i = 0; i < artists.size(); ++i)
            if (artists[i].get() == artist) return static_cast<int>(i);
        return -1;
    }
    int indexOf(const Album* album) const override {
        for (size_t i = 0; i < albums.size(); ++i)
            if (albums[i].get() == album) return static_cast<int>(i);
        return -1;
    }
    // A stand-in lyric record: its first statistic.
    void writeLyrics(DataOutput& out, const SongLyrics* lyrics, std::map<std::wstring, int>&) const override {
        // This writes exactly two bytes, and readLyrics has to take exactly two back; otherwise
        // each later field of the record would be read from the wrong place.
        out.writeShort(lyrics->statistics[0]);
    }
    SongLyrics* readLyrics(DataInput& in, std::vector<const wchar_t*>&) override {
        auto* lyrics = new SongLyrics();
        lyrics->statistics[0] = static_cast<int16_t>(in.readShort());
        return lyrics;
    }

    Genre* getSerializedGenre(int index) override {
        // The upper bound is checked but a negative index is not, so callers must pass zero or
        // more. For a stored -1 the reader is expected to call createGenre instead, as
        // NegativePositionsGiveThePlaceholderObjects checks.
        if (index >= static_cast<int>(genres.size())) throw "Bad genre index";
        return genres[static_cast<size_t>(index)].get();
    }
    Artist* getSerializedArtist(int index) override {
        if (index >= static_cast<int>(artists.size())) throw "Bad artist index";
        return artists[static_cast<size_t>(index)].get();
    }
    Album* getSerializedAlbum(int index) override {
        // An album position past the end gives null, unlike a genre or artist position, which
        // throws its text.
        return index < static_cast<int>(albums.size()) ? albums[static_cast<size_t>(index)].get() : nullptr;
    }
    Genre* createGenre(const wchar_t* name, void* ctx) override {
        // The request is logged before the search, so created shows each call even when an
        // existing genre of that name is returned.
        created.push_back(std::wstring(L"genre ") + name);
        contexts.push_back(ctx);
        for (auto& genre : genres)
            if (wcscmp(genre->name, name) == 0) return genre.get();
        return addGenre(name);
    }
    Artist* createArtist(const wchar_t* name, void* ctx) override {
        created.push_back(std::wstring(L"artist ") + name);
        contexts.push_back(ctx);
        // Unlike createGenre, this adds a new artist on each call, even when the name is already
        // present.
        return addArtist(name);
    }
    Album* createAlbum(const wchar_t* name, Song* song, void* ctx) override {
        // The song's title is part of the log entry, so the log also shows whether the title had
        // been read before the album was asked for.
        created.push_back(std::wstring(L"album ") + name + L" for " + (song->title ? song->title : L""));
        contexts.push_back(ctx);
        return addAlbum(name);
    }

    // Positions in these three vectors are the indices stored in records, so nothing may be
    // removed or reordered between writing and reading. Growth moves the unique_ptrs but not the
    // objects, which keeps the pointers returned by the add methods valid.
    std::vector<std::unique_ptr<Genre>> genres;
    std::vector<std::unique_ptr<Artist>> artists;
    std::vector<std::unique_ptr<Album>> albums;
    std::vector<std::wstring> created;
    // This runs parallel to created: entry i is the context that came with request i.
    std::vector<void*> contexts;
};

// The strings a reader's table holds belong to the table's owner.
struct StringTable {
    // Songs read through this table share its strings for their folder and file names. A table
    // therefore has to be declared before the songs that use it, so that it is destroyed after
    // them.
    ~StringTable() {
        for (const wchar_t* text : strings) delete[] text;
    }
    std::vector<const wchar_t*> strings;
};

// A song that starts out with pooled names, as the engine gives them.
std::unique_ptr<Song> newSong(const wchar_t* folder, const wchar_t* fileName, const wchar_t* title) {
    auto song = std::make_unique<Song>();
    // The folder and file name are kept as the caller's own pointers, so those texts must outlive
    // the song. The title is copied into a new array.
    song->folder = folder;
    song->fileName = fileName;
    song->title = title == nullptr ? nullptr : copyString(title);
    return song;
}

Fingerprint sampleFingerprint() {
    Fingerprint fp;
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c) fp.print[r][c] = static_cast<int16_t>(r * 1000 - c * 37);
    fp.pitch[0] = 90;
    fp.pitch[1] = 60;
    fp.pitch[2] = 30;
    fp.pitch[3] = 3;
    return fp;
}

Bytes fingerprintRecord(const Fingerprint& fp) {
    // The stored form doubles as a way to compare two fingerprints, and as the raw bytes that
    // OldRecord puts into its records.
    BufferDataOutput out;
    fp.writeExternal(out);
    return bytesOf(out);
}

Bytes write(const Song& song, const FakeLibrary& library) {
    BufferDataOutput out;
    // A new map for each call makes the record stand alone: string numbers start again at 1 and
    // the names are spelled out. A test of shared names has to keep one map across its writes
    // instead.
    std::map<std::wstring, int> cached;
    song.writeExternal(out, static_cast<const SongRecordLinks&>(library), cached);
    return bytesOf(out);
}

// Reads one record; the stream must end exactly after it.
std::unique_ptr<Song> read(const Bytes& bytes, int version, FakeLibrary& library, StringTable& table,
                           void* ctx = nullptr, bool expectComplete = true) {
    auto song = std::make_unique<Song>();
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    song->readExternal(in, version, static_cast<SongRecordLinks&>(library), table.strings, ctx);
    // The two checks catch opposite mistakes. A reader that takes too many bytes runs out of data
    // and fails the stream; one that takes too few leaves some remaining.
    if (expectComplete) {
        EXPECT_FALSE(in.failed) << in.failMessage;
        EXPECT_EQ(in.remaining(), 0);
    }
    return song;
}

// A song record laid out for a cache version, field by field as the record
// table gives it: the oracle for records that today's writer no longer makes.
struct OldRecord {
    Bytes puid = Bytes(16, 0);
    int32_t serviceId = 0;
    // These are raw bytes: a count, then for each field its number and its value. The single 0
    // means no fields. Tests can put in sequences here that the writer would not produce.
    Bytes customFields = {0};
    int64_t dateAdded = 0;
    std::wstring title = L"Old";
    int16_t genre = 0;
    int32_t artist = 0;
    std::wstring fileName = L"old.mp3";
    std::wstring folder = L"/old";
    int32_t album = 0;
    int16_t year = 1999;
    // The track and the seconds are plain ints because their stored width depends on the version;
    // encode narrows them when it writes.
    int track = 4;
    int seconds = 200;
    int16_t bitrate = 192;
    int64_t size = 4000000;
    int64_t modified = 900000000;
    uint32_t flags = songProcessed | songHasData;
    Bytes fingerprint;  // written when flags has 0x8
    // Being last in the record, these values show whether all that came before was read with the
    // right widths.
    int16_t values[analysisValueCount] = {};

    // Only the layout depends on the version; a field the version lacks is left out silently, even
    // if the test set it. Version 16, for example, has no identifier, service id, custom fields or
    // bit rate, but has the boolean, int seconds and short flags.
    Bytes encode(int v) const {
        BufferDataOutput out;
        if (v >= 29)
            for (uint8_t byte : puid) out.writeUnsignedByte(byte);
        if (v >= 17) {
            out.writeInt(serviceId);
            for (uint8_t byte : customFields) out.writeUnsignedByte(byte);
        }
        if (v >= 7) out.writeLong(dateAdded);
        out.writeUTF(title.c_str());
        if (v <= 16) out.writeBoolean(true);
        out.writeShort(genre);
        out.writeInt(artist);
        // A string is stored as its number in the stream's table, followed by its text on first
        // use. This record stands alone, so the file name is number 1 and the folder number 2,
        // each with its text.
        out.writeInt(1);
        out.writeUTF(fileName.c_str());
        out.writeInt(2);
        out.writeUTF(folder.c_str());
        out.writeInt(album);
        out.writeShort(year);
        if (v >= 28)
            out.writeShort(static_cast<int16_t>(track));
        else
            out.writeUnsignedByte(static_cast<unsigned char>(track));
        if (v >= 17)
            out.writeShort(static_cast<int16_t>(seconds));
        else
            out.writeInt(seconds);
        if (v >= 17) out.writeShort(bitrate);
        out.writeLong(size);
        out.writeLong(modified);
        // Up to version 16 the cast keeps only the low 16 bits of the flags, so a set bit 0x8000
        // makes the stored short negative.
        if (v >= 17)
            out.writeInt(static_cast<int32_t>(flags));
        else
            out.writeShort(static_cast<int16_t>(flags));
        // The flag alone decides whether the block is written, in any version. A test that sets it
        // must also fill fingerprint, or the record comes out too short.
        if (flags & songHasFingerprint)
            for (uint8_t byte : fingerprint) out.writeUnsignedByte(byte);
        for (int16_t value : values) out.writeShort(value);
        return bytesOf(out);
    }
};

struct OldLibrary : FakeLibrary {
    // One object of each kind sits at position 0, which is what the genre, artist and album
    // defaults of OldRecord point to.
    OldLibrary() {
        addGenre(L"Rock");
        addArtist(L"Someone");
        addAlbum(L"Record");
    }
};

}  // namespace

// ---- the record at the current version ----

TEST(SongRecord, CurrentVersionBytes) {
    FakeLibrary library;
    Genre* genre = library.addGenre(L"Jazz");
    Artist* artist = library.addArtist(L"Band");
    Album* album = library.addAlbum(L"LP");
    auto song = newSong(L"/music", L"a.mp3", L"T");
    for (int i = 0; i < 16; ++i) song->puid[i] = static_cast<uint8_t>(i);
    song->serviceId = 0x01020304;
    song->setIntField(SongCustomField::rating, 4);
    song->dateAdded = int64_t{1} << 32;        // after 2038
    song->genre = genre;
    song->artist = artist;
    song->album = album;
    song->year = 2000;
    song->track = 3;
    song->seconds = 180;
    song->bitrate = 128;
    song->size = int64_t{6} << 30;             // 6 GiB
    song->modified = 0x0000000280000000;
    // Only songHasData (2) survives in the stored flags; the other four bits are masked off by the
    // writer, which is why the flags end as 00 00 00 02.
    song->flags = songHasData | songLocked | songHidden | songSeen | 0x1000;
    song->values[0] = -2;
    song->values[34] = 0x1234;

    // Numbers are big-endian and texts carry a two-byte length. The year 2000 is 07 d0, the 180
    // seconds are 00 b4, and 6 GiB is 00 00 00 01 80 00 00 00.
    Bytes expected = fromHex(
        "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"  // identifier
        "01 02 03 04"                                      // service id
        "01 05 00 00 00 04"                                // one custom field: 5 = 4
        "00 00 00 01 00 00 00 00"                          // date added
        "00 01 54"                                         // title
        "00 00"                                            // genre
        "00 00 00 00"                                      // artist
        "00 00 00 01 00 05 61 2e 6d 70 33"                 // file name, first use
        "00 00 00 02 00 06 2f 6d 75 73 69 63"              // folder, first use
        "00 00 00 00"                                      // album
        "07 d0 00 03 00 b4 00 80"                          // year, track, seconds, bit rate
        "00 00 00 01 80 00 00 00"                          // size
        "00 00 00 02 80 00 00 00"                          // modified
        "00 00 00 02");                                    // flags without 0x1000-0x8000
    Bytes values = fromHex("ff fe");
    // The 35 analysis values take two bytes each, 70 in all. Value 0 is -2, or ff fe; value 34
    // fills bytes 68 and 69; the rest are zero.
    values.resize(70, 0);
    values[68] = 0x12;
    values[69] = 0x34;
    expected.insert(expected.end(), values.begin(), values.end());
    Bytes bytes = write(*song, library);
    EXPECT_EQ(hex(bytes), hex(expected));

    StringTable table;
    auto back = read(bytes, currentVersion, library, table);
    EXPECT_EQ(Bytes(back->puid, back->puid + 16), Bytes(song->puid, song->puid + 16));
    EXPECT_EQ(back->serviceId, 0x01020304);
    EXPECT_EQ(back->getIntField(SongCustomField::rating), 4);
    EXPECT_EQ(back->dateAdded, int64_t{1} << 32);
    EXPECT_STREQ(back->title, L"T");
    EXPECT_EQ(back->genre, genre);
    EXPECT_EQ(back->artist, artist);
    EXPECT_EQ(back->album, album);
    EXPECT_STREQ(back->fileName, L"a.mp3");
    EXPECT_STREQ(back->folder, L"/music");
    EXPECT_EQ(back->year, 2000);
    EXPECT_EQ(back->track, 3);
    EXPECT_EQ(back->seconds, 180);
    EXPECT_EQ(back->bitrate, 128);
    EXPECT_EQ(back->size, int64_t{6} << 30);
    EXPECT_EQ(back->modified, 0x0000000280000000);
    EXPECT_EQ(back->flags, static_cast<uint32_t>(songHasData));
    EXPECT_EQ(back->values[0], -2);
    EXPECT_EQ(back->values[34], 0x1234);
    EXPECT_EQ(back->fingerprint, nullptr);
    // All three positions were found in the library, so the reader had no reason to ask for a
    // placeholder.
    EXPECT_TRUE(library.created.empty());
    // The album lists the song it was read for.
    ASSERT_EQ(album->songs.size(), 1u);
    EXPECT_EQ(album->songs[0], back.get());
}

TEST(SongRecord, FolderAndFileNamesAreWrittenOncePerStream) {
    FakeLibrary library;
    library.addGenre(L"G");
    library.addArtist(L"A");
    library.addAlbum(L"B");
    auto first = newSong(L"/music", L"a.mp3", L"One");
    auto second = newSong(L"/music", L"b.mp3", L"Two");
    for (Song* s : {first.get(), second.get()}) {
        s->genre = library.genres[0].get();
        s->artist = library.artists[0].get();
        s->album = library.albums[0].get();
    }
    BufferDataOutput out;
    std::map<std::wstring, int> cached;
    // Both writes share the cached map. This one numbers a.mp3 as 1 and /music as 2, so the next
    // can refer to the folder by number.
    first->writeExternal(out, static_cast<const SongRecordLinks&>(library), cached);
    size_t firstLength = out.getBytes().size();
    second->writeExternal(out, static_cast<const SongRecordLinks&>(library), cached);
    Bytes all = bytesOf(out);
    // The second record names b.mp3 for the first time (index 3) and the folder by index 2 alone.
    Bytes secondRecord(all.begin() + static_cast<long>(firstLength), all.end());
    std::string text = hex(secondRecord);
    // The last four zero bytes are the album position. They follow the folder number 2 directly,
    // which shows that the folder's text was not repeated.
    EXPECT_NE(text.find("00 00 00 03 00 05 62 2E 6D 70 33 00 00 00 02 00 00 00 00"), std::string::npos) << text;

    StringTable table;
    BufferDataInput in(all.data(), static_cast<int>(all.size()));
    // Both songs are declared after the table and so are destroyed before it, as their names point
    // into it. They must be read in writing order, since the second record relies on strings the
    // first one put in the table.
    Song a, b;
    a.readExternal(in, currentVersion, static_cast<SongRecordLinks&>(library), table.strings, nullptr);
    b.readExternal(in, currentVersion, static_cast<SongRecordLinks&>(library), table.strings, nullptr);
    ASSERT_FALSE(in.failed);
    EXPECT_EQ(a.folder, b.folder);  // one shared string
    EXPECT_STREQ(b.fileName, L"b.mp3");
    // The three strings are a.mp3, /music and b.mp3; the repeated folder added no entry.
    EXPECT_EQ(table.strings.size(), 3u);
}

TEST(SongRecord, RoundTripKeepsEveryStoredFieldAndSecondWriteIsIdentical) {
    FakeLibrary library;
    library.addGenre(L"Pop");
    library.addGenre(L"Jazz");
    Artist* main = library.addArtist(L"Main");
    Artist* composer = library.addArtist(L"Composer");
    Artist* lyricist = library.addArtist(L"Lyricist");
    Artist* orchestra = library.addArtist(L"Orchestra");
    Artist* conductor = library.addArtist(L"Conductor");
    library.addAlbum(L"First");
    Album* album = library.addAlbum(L"Second");

    auto song = newSong(L"/music/x", L"song.flac", L"Title \u00e9\u4e2d");
    // The song uses the second genre and the second album, so a reader that ignored the stored
    // positions and took the first entry would be noticed.
    song->genre = library.genres[1].get();
    song->artist = main;
    song->album = album;
    song->setCustomField(SongCustomField::composer, composer);
    song->setCustomField(SongCustomField::lyricist, lyricist);
    song->setCustomField(SongCustomField::orchestra, orchestra);
    song->setCustomField(SongCustomField::conductor, conductor);
    song->setIntField(SongCustomField::rating, 5);
    song->setIntField(6, -7);
    // The lyrics, digests, gains and copied texts are allocated here and not released by the test,
    // so they belong to the song once they are set.
    auto* lyrics = new SongLyrics();
    lyrics->statistics[0] = 321;
    song->setCustomField(SongCustomField::lyrics, lyrics);
    song->setIntField(SongCustomField::lastPlayed, 1700000000);
    song->setIntField(SongCustomField::playCount, 12);
    song->setCustomField(SongCustomField::publisher, copyString(L"Label"));
    song->setCustomField(SongCustomField::partOfSet, copyString(L"1/2"));
    // The engine field holds a pointer that means something only in the running process. It gets a
    // harmless address here, and the read song must have null in its place.
    int engineToken = 0;
    song->setCustomField(SongCustomField::engine, &engineToken);
    song->setIntField(14, 99);
    song->setCustomField(150, copyString(L"extra"));
    song->setMapField(SongCustomField::userFields, L"mood", L"calm");
    auto* fileDigest = new uint8_t[20];
    auto* audioDigest = new uint8_t[20];
    for (int i = 0; i < 20; ++i) {
        // The largest product is 19 * 11 = 209, so each byte fits, and the audio digest counts
        // down from 255, so the two digests cannot be mistaken for each other.
        fileDigest[i] = static_cast<uint8_t>(i * 11);
        audioDigest[i] = static_cast<uint8_t>(255 - i);
    }
    song->setCustomField(SongCustomField::fileDigest, fileDigest);
    song->setCustomField(SongCustomField::audioDigest, audioDigest);
    // The gains and peaks are compared with == further down, which holds only if all bits of a
    // double survive the trip.
    song->setCustomField(SongCustomField::trackGain, new double(-6.5));
    song->setCustomField(SongCustomField::trackPeak, new double(0.98));
    song->setCustomField(SongCustomField::albumGain, new double(-7.25));
    song->setCustomField(SongCustomField::albumPeak, new double(1.0));
    AutoTagsTableRow row;
    row.field = 3;
    row.oldValue = L"Titel";
    row.newValue = L"Title";
    song->suppress(&row);
    song->serviceId = -5;
    song->flags = songProcessed | songHasData | songHasFingerprint | songHasPUID | songVBR | songLocked;
    for (int i = 0; i < 16; ++i) song->puid[i] = static_cast<uint8_t>(0xF0 + i);
    song->fingerprint = new Fingerprint(sampleFingerprint());
    // These numbers probe the stored widths: 3000000000 does not fit a signed 32-bit int, 3 << 31
    // is 6442450944, and the -1 values need sign extension.
    song->dateAdded = 3000000000LL;
    song->modified = -1;
    song->size = 3LL << 31;
    song->year = -1;
    // A track of 300 needs more than the one byte that older versions gave it, and 32767 seconds
    // is the most a signed short can hold.
    song->track = 300;
    song->seconds = 32767;
    song->bitrate = 320;
    // The 35 values run from -17000 to 17000 in steps of 1000, so each position has its own value
    // and both signs occur.
    for (int i = 0; i < analysisValueCount; ++i) song->values[i] = static_cast<int16_t>(i * 1000 - 17000);

    Bytes bytes = write(*song, library);
    StringTable table;
    int ctx = 0;
    auto back = read(bytes, currentVersion, library, table, &ctx);

    EXPECT_EQ(back->serviceId, -5);
    EXPECT_EQ(Bytes(back->puid, back->puid + 16), Bytes(song->puid, song->puid + 16));
    EXPECT_EQ(back->getPUIDString(), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
    EXPECT_STREQ(back->title, L"Title \u00e9\u4e2d");
    EXPECT_EQ(back->genre, library.genres[1].get());
    EXPECT_EQ(back->artist, main);
    EXPECT_EQ(back->album, album);
    EXPECT_EQ(back->getCustomField(SongCustomField::composer), composer);
    EXPECT_EQ(back->getCustomField(SongCustomField::lyricist), lyricist);
    EXPECT_EQ(back->getCustomField(SongCustomField::orchestra), orchestra);
    EXPECT_EQ(back->getCustomField(SongCustomField::conductor), conductor);
    EXPECT_EQ(back->getIntField(SongCustomField::rating), 5);
    EXPECT_EQ(back->getIntField(6), -7);
    auto* backLyrics = static_cast<SongLyrics*>(back->getCustomField(SongCustomField::lyrics));
    ASSERT_NE(backLyrics, nullptr);
    EXPECT_EQ(backLyrics->statistics[0], 321);
    EXPECT_EQ(back->getIntField(SongCustomField::lastPlayed), 1700000000);
    EXPECT_EQ(back->getIntField(SongCustomField::playCount), 12);
    EXPECT_STREQ(static_cast<wchar_t*>(back->getCustomField(SongCustomField::publisher)), L"Label");
    EXPECT_STREQ(static_cast<wchar_t*>(back->getCustomField(SongCustomField::partOfSet)), L"1/2");
    EXPECT_EQ(back->getCustomField(SongCustomField::engine), nullptr);
    EXPECT_EQ(back->getIntField(14), 99);
    EXPECT_STREQ(static_cast<wchar_t*>(back->getCustomField(150)), L"extra");
    EXPECT_EQ(back->getMapField(SongCustomField::userFields, L"mood"), L"calm");
    auto* backDigest = static_cast<uint8_t*>(back->getCustomField(SongCustomField::fileDigest));
    ASSERT_NE(backDigest, nullptr);
    EXPECT_EQ(Bytes(backDigest, backDigest + 20), Bytes(fileDigest, fileDigest + 20));
    backDigest = static_cast<uint8_t*>(back->getCustomField(SongCustomField::audioDigest));
    ASSERT_NE(backDigest, nullptr);
    EXPECT_EQ(Bytes(backDigest, backDigest + 20), Bytes(audioDigest, audioDigest + 20));
    EXPECT_EQ(*static_cast<double*>(back->getCustomField(SongCustomField::trackGain)), -6.5);
    EXPECT_EQ(*static_cast<double*>(back->getCustomField(SongCustomField::trackPeak)), 0.98);
    EXPECT_EQ(*static_cast<double*>(back->getCustomField(SongCustomField::albumGain)), -7.25);
    EXPECT_EQ(*static_cast<double*>(back->getCustomField(SongCustomField::albumPeak)), 1.0);
    EXPECT_TRUE(back->isSuppressed(&row));
    // The lock is dropped on the way to the cache, while the fingerprint, identifier and variable
    // bit rate bits come back as they were.
    EXPECT_EQ(back->flags, song->flags & ~songLocked);
    ASSERT_NE(back->fingerprint, nullptr);
    // The fingerprint was copied through the stream, so its stored bytes are compared, not the
    // pointers.
    EXPECT_EQ(fingerprintRecord(*back->fingerprint), fingerprintRecord(*song->fingerprint));
    EXPECT_EQ(back->dateAdded, 3000000000LL);
    EXPECT_EQ(back->modified, -1);
    EXPECT_EQ(back->size, 3LL << 31);
    EXPECT_EQ(back->year, -1);
    EXPECT_EQ(back->track, 300);
    EXPECT_EQ(back->seconds, 32767);
    EXPECT_EQ(back->bitrate, 320);
    for (int i = 0; i < analysisValueCount; ++i) EXPECT_EQ(back->values[i], song->values[i]);
    EXPECT_TRUE(library.created.empty());

    // Written again, the read song gives the same bytes.
    EXPECT_EQ(hex(write(*back, library)), hex(bytes));
}

TEST(SongRecord, EmptyMapAndEmptySuppressedListAreNotStored) {
    FakeLibrary library;
    auto song = newSong(L"/m", L"a.mp3", L"A");
    song->setMapField(SongCustomField::userFields, L"k", L"v");
    // An empty value removes the key. This leaves the song with a map that has no entries, the
    // state the writer has to leave out of the count.
    song->setMapField(SongCustomField::userFields, L"k", L"");  // the map stays, empty
    song->setCustomField(SongCustomField::suppressedEdits, new SuppressedEdits());
    song->setIntField(SongCustomField::playCount, 1);
    Bytes bytes = write(*song, library);
    // Identifier, service id, then the count byte 1 and field 9 alone.
    EXPECT_EQ(hex(Bytes(bytes.begin() + 20, bytes.begin() + 26)), "01 09 00 00 00 01");
}

TEST(SongRecord, FingerprintIsStoredExactlyWithItsFlag) {
    FakeLibrary library;
    Fingerprint fp = sampleFingerprint();
    struct Case {
        bool hasFingerprint;
        uint32_t flags;
    };
    // Bit and fingerprint out of step would leave the reader 564 bytes off.
    for (Case c : {Case{true, songHasData | songHasFingerprint}, Case{true, songHasData},
                   Case{false, songHasData | songHasFingerprint}, Case{false, songHasData}}) {
        auto song = newSong(L"/m", L"a.mp3", L"A");
        song->flags = c.flags;
        if (c.hasFingerprint) song->fingerprint = new Fingerprint(fp);
        // This is the last value of the record, so it comes back as 77 only if the reader agreed
        // with the writer on whether the fingerprint block was there.
        song->values[34] = 77;
        Bytes bytes = write(*song, library);
        StringTable table;
        auto back = read(bytes, currentVersion, library, table);
        EXPECT_EQ(back->fingerprint != nullptr, c.hasFingerprint);
        EXPECT_EQ((back->flags & songHasFingerprint) != 0, c.hasFingerprint);
        EXPECT_EQ(back->values[34], 77);
        if (c.hasFingerprint) {
            EXPECT_EQ(fingerprintRecord(*back->fingerprint), fingerprintRecord(fp));
        }
    }
}

TEST(SongRecord, MissingTitleIsWrittenEmpty) {
    FakeLibrary library;
    auto song = newSong(nullptr, nullptr, nullptr);
    // The identifier takes 16 bytes, the service id 4, the field count 1 and the date 8, so the
    // title starts at byte 29. The 16 bytes compared are a two-byte text length, a two-byte genre
    // and three ints.
    Bytes bytes = write(*song, library);
    // After identifier, id, no custom fields and the date: an empty title,
    // genre -1, artist -1, and null names (index 0).
    EXPECT_EQ(hex(Bytes(bytes.begin() + 29, bytes.begin() + 45)),
              "00 00 FF FF FF FF FF FF 00 00 00 00 00 00 00 00");
}

// ---- older versions ----

TEST(SongRecord, Version16HasIntSecondsShortFlagsNoBitRateNoFieldsAndABoolean) {
    OldLibrary library;
    OldRecord record;
    record.seconds = 100000;  // beyond 16 bits
    // The bits add up to 0x8803. Read as a signed short and widened, that is 0xFFFF8803, and
    // dropping 0x800 leaves the 0xFFFF8003 expected below.
    record.flags = songProcessed | songHasData | songVBR | 0x8000;  // negative as a short
    record.dateAdded = 1234567;
    record.values[5] = -300;
    StringTable table;
    auto song = read(record.encode(16), 16, library, table);
    // The stored int of 100000 is held at the largest 16-bit value. Plain narrowing would have
    // given 100000 - 131072 = -31072.
    EXPECT_EQ(song->seconds, 32767);
    EXPECT_EQ(song->bitrate, 0);
    // The short is sign-extended; 0x800 is dropped for versions up to 17.
    EXPECT_EQ(song->flags, 0xFFFF8003u);
    EXPECT_EQ(song->dateAdded, 1234567);
    // The service id and custom fields begin with version 17, so here they keep the defaults of a
    // new song.
    EXPECT_EQ(song->serviceId, 0);
    EXPECT_EQ(song->getCustomFieldCount(), 0);
    EXPECT_EQ(song->track, 4);
    EXPECT_EQ(song->values[5], -300);
    EXPECT_STREQ(song->title, L"Old");
    EXPECT_EQ(song->artist, library.artists[0].get());
}

TEST(SongRecord, Version6HasNoDateAdded) {
    OldLibrary library;
    OldRecord record;
    record.dateAdded = 55;
    Bytes bytes = record.encode(6);
    StringTable table;
    auto song = read(bytes, 6, library, table);
    // The record was given 55, but encode leaves the date out below version 7. The year checked
    // next shows that the reader did not take eight bytes for it anyway.
    EXPECT_EQ(song->dateAdded, 0);
    EXPECT_EQ(song->year, 1999);
}

TEST(SongRecord, Version27HasAOneByteTrackNumber) {
    OldLibrary library;
    OldRecord record;
    record.track = 200;
    StringTable table;
    auto song = read(record.encode(27), 27, library, table);
    // The byte has to be read as unsigned: 200 taken as a signed byte would be -56.
    EXPECT_EQ(song->track, 200);
    // The seconds and bit rate follow the track directly, so they come out right only if exactly
    // one byte was taken for it.
    EXPECT_EQ(song->seconds, 200);
    EXPECT_EQ(song->bitrate, 192);
    StringTable currentTable;
    auto current = read(record.encode(28), 28, library, currentTable);
    EXPECT_EQ(current->track, 200);
}

TEST(SongRecord, NegativeBitRateMarksVariableBitRate) {
    struct Case {
        int version;
        int16_t bitrate;
        uint32_t storedFlags;
        int16_t expectedBitrate;
        bool expectedVBR;
    };
    // The sign of the stored bit rate carries the mark: -128 becomes 128 with the flag set.
    // Negating -32768 would give 32768, which a short cannot hold, so 32767 is expected. A
    // positive rate leaves the stored flag to decide from version 18 on.
    const Case cases[] = {
        {17, -128, songHasData, 128, true},
        {17, 128, songHasData | songVBR, 128, false},  // a stored 0x800 is not trusted up to 17
        {18, 128, songHasData | songVBR, 128, true},
        {33, -32768, songHasData, 32767, true},        // held at the end of the range
        {33, 256, songHasData, 256, false},
    };
    for (const Case& c : cases) {
        OldLibrary library;
        OldRecord record;
        record.bitrate = c.bitrate;
        record.flags = c.storedFlags;
        StringTable table;
        auto song = read(record.encode(c.version), c.version, library, table);
        EXPECT_EQ(song->bitrate, c.expectedBitrate) << c.version << " " << c.bitrate;
        EXPECT_EQ((song->flags & songVBR) != 0, c.expectedVBR) << c.version << " " << c.bitrate;
    }
}

TEST(SongRecord, Version28ForgetsTheAnalysisOfAACFiles) {
    Fingerprint fp = sampleFingerprint();
    // The same record is read three times with a different name or version, so each difference in
    // the results comes from the extension or the version alone.
    auto makeRecord = [&](const std::wstring& name) {
        OldRecord record;
        record.fileName = name;
        record.serviceId = 42;
        record.flags = songProcessed | songHasData | songHasFingerprint | songNeedsWork | songDataFromTag | songVBR |
                       songHasPUID;
        // The fingerprint flag is set above, so encode needs these bytes to write a complete
        // record.
        record.fingerprint = fingerprintRecord(fp);
        // Fields 201 and 202, 20 bytes each.
        record.customFields = {2, 201};
        record.customFields.insert(record.customFields.end(), 20, 0xAA);
        record.customFields.push_back(202);
        record.customFields.insert(record.customFields.end(), 20, 0xBB);
        return record;
    };
    // These five bits describe analysis results. The variable bit rate and identifier bits are
    // left out because they have to survive the repair.
    const uint32_t dropped = songProcessed | songHasData | songHasFingerprint | songNeedsWork | songDataFromTag;
    {
        OldLibrary library;
        StringTable table;
        auto song = read(makeRecord(L"song.M4A").encode(28), 28, library, table);
        // The digests and the fingerprint are in the stream and must be read past before they are
        // dropped; otherwise the read helper would report bytes left over.
        EXPECT_EQ(song->fingerprint, nullptr);
        EXPECT_EQ(song->getCustomField(SongCustomField::fileDigest), nullptr);
        EXPECT_EQ(song->getCustomField(SongCustomField::audioDigest), nullptr);
        EXPECT_EQ(song->flags & dropped, 0u);
        EXPECT_EQ(song->flags, songVBR | songHasPUID);
        EXPECT_EQ(song->serviceId, 0);  // identifiers come with version 29
    }
    {
        OldLibrary library;
        StringTable table;
        // The same name with the same contents is kept whole one version later, so the repair
        // depends on the version as well as on the extension.
        auto song = read(makeRecord(L"song.M4A").encode(29), 29, library, table);
        EXPECT_NE(song->fingerprint, nullptr);
        EXPECT_NE(song->getCustomField(SongCustomField::fileDigest), nullptr);
        EXPECT_NE(song->getCustomField(SongCustomField::audioDigest), nullptr);
        EXPECT_EQ(song->flags & dropped, dropped);
        EXPECT_EQ(song->serviceId, 42);
    }
    {
        // Other files keep everything at version 28.
        OldLibrary library;
        StringTable table;
        auto song = read(makeRecord(L"song.mp3").encode(28), 28, library, table);
        EXPECT_NE(song->fingerprint, nullptr);
        EXPECT_EQ(song->flags & dropped, dropped);
    }
}

TEST(SongRecord, OldCachesConsumeNothingForUnknownFieldNumbers) {
    // Field 14 (an int elsewhere) reads as absent without consuming its
    // value; field 5 follows directly.
    OldRecord record;
    // The bytes mean two fields: number 14 without a value, then number 5 with the int 3. If four
    // bytes were taken for 14, number 5 would be swallowed and the rest of the record shifted.
    record.customFields = {2, 14, 5, 0, 0, 0, 3};
    {
        OldLibrary library;
        StringTable table;
        auto song = read(record.encode(28), 28, library, table);
        EXPECT_EQ(song->getCustomField(14), nullptr);
        EXPECT_EQ(song->getIntField(SongCustomField::rating), 3);
        // Only the rating counts; the skipped number leaves no entry, although the stored count
        // was 2.
        EXPECT_EQ(song->getCustomFieldCount(), 1);
    }
    {
        // From version 29 the same number holds an int.
        OldRecord current;
        current.customFields = {2, 14, 0, 0, 0, 9, 5, 0, 0, 0, 3};
        OldLibrary library;
        StringTable table;
        auto song = read(current.encode(29), 29, library, table);
        EXPECT_EQ(song->getIntField(14), 9);
        EXPECT_EQ(song->getIntField(SongCustomField::rating), 3);
    }
}

TEST(SongRecord, NegativePositionsGiveThePlaceholderObjects) {
    // The library starts empty, so the names checked below can only come from objects the reader
    // asked it to create.
    FakeLibrary library;
    OldRecord record;
    record.title = L"Lost";
    record.genre = -1;
    record.artist = -1;
    record.album = -1;
    StringTable table;
    int ctx = 0;
    auto song = read(record.encode(currentVersion), currentVersion, library, table, &ctx);
    ASSERT_NE(song->genre, nullptr);
    EXPECT_STREQ(song->genre->name, L"Miscellaneous");
    ASSERT_NE(song->artist, nullptr);
    EXPECT_STREQ(song->artist->name, L"Various Artists");
    ASSERT_NE(song->album, nullptr);
    EXPECT_STREQ(song->album->name, L"Miscellaneous");
    // The order of the requests matters too: the album request already knows the title Lost, so
    // the title has to be read and set before the album is resolved.
    EXPECT_EQ(library.created, (std::vector<std::wstring>{L"genre Miscellaneous", L"artist Various Artists",
                                                         L"album Miscellaneous for Lost"}));
    // The address of ctx is passed through unchanged to all three requests.
    EXPECT_EQ(library.contexts, (std::vector<void*>{&ctx, &ctx, &ctx}));
    ASSERT_EQ(song->album->songs.size(), 1u);
    EXPECT_EQ(song->album->songs[0], song.get());
}

TEST(SongRecord, NegativeRoleArtistPositionsReadAsAbsent) {
    OldLibrary library;
    OldRecord record;
    // Composer at -1, conductor at 0.
    record.customFields = {2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 0};
    StringTable table;
    // The four bytes of the -1 are consumed even though no composer is set. Without that, the
    // conductor's number 4 would be looked for in the wrong place.
    auto song = read(record.encode(currentVersion), currentVersion, library, table);
    EXPECT_EQ(song->getCustomField(SongCustomField::composer), nullptr);
    EXPECT_EQ(song->getCustomField(SongCustomField::conductor), library.artists[0].get());
    EXPECT_EQ(song->getCustomFieldCount(), 1);
}

TEST(SongRecord, NeverStoredNumbersAreSkippedNotTakenAsPointers) {
    OldLibrary library;
    OldRecord record;
    record.customFields = {3, 12, 0, 0, 0, 1, 13, 0, 0, 0, 2, 9, 0, 0, 0, 5};
    StringTable table;
    // Numbers 12 and 13 carry the ints 1 and 2. Storing those as field values would leave the song
    // with pointers to addresses 1 and 2, so they are read and discarded, and the play count
    // behind them still arrives as 5.
    auto song = read(record.encode(currentVersion), currentVersion, library, table);
    EXPECT_EQ(song->getCustomField(SongCustomField::engine), nullptr);
    EXPECT_EQ(song->getCustomField(SongCustomField::unused), nullptr);
    EXPECT_EQ(song->getIntField(SongCustomField::playCount), 5);
}

TEST(SongRecord, UnsupportedVersionsAndNumbersThrowTheirTexts) {
    struct Case {
        Bytes customFields;
        const char* message;
    };
    // For 200 and 207 the byte after the number is a format version, and 2 is not supported.
    // Number 208 is rejected as a field. The errors are thrown as plain C strings, so the handler
    // below has to catch const char*.
    const Case cases[] = {
        {{1, 200, 2, 0, 0, 0, 0}, "Unsupported version"},
        {{1, 207, 2, 0, 0, 0, 0}, "Unsupported version (suppressed edits)"},
        {{1, 208, 0}, "Unsupported custom field"},
    };
    for (const Case& c : cases) {
        OldLibrary library;
        OldRecord record;
        record.customFields = c.customFields;
        Bytes bytes = record.encode(currentVersion);
        StringTable table;
        Song song;
        // The stream is built here instead of through the read helper, since the record is not
        // expected to be read to its end.
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        try {
            song.readExternal(in, currentVersion, static_cast<SongRecordLinks&>(library), table.strings, nullptr);
            ADD_FAILURE() << "no throw for " << c.message;
        } catch (const char* message) {
            EXPECT_STREQ(message, c.message);
        }
    }
}

TEST(SongRecord, ImpossibleSuppressedEditCountFailsTheStream) {
    OldLibrary library;
    OldRecord record;
    // After field 207 and its format version 1 comes the count 0x7FFFFFFF, or 2147483647 edits,
    // far more than the remaining bytes could hold.
    record.customFields = {1, 207, 1, 0x7F, 0xFF, 0xFF, 0xFF};
    Bytes bytes = record.encode(currentVersion);
    StringTable table;
    Song song;
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    song.readExternal(in, currentVersion, static_cast<SongRecordLinks&>(library), table.strings, nullptr);
    // Unlike an unsupported version, an impossible count does not throw: the stream is marked as
    // failed and the call returns. Callers therefore have to check failed as well as catch the
    // thrown texts.
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(in.failMessage, "Bad count");
    EXPECT_EQ(song.getCustomField(SongCustomField::suppressedEdits), nullptr);
}

TEST(SongRecord, TruncatedRecordFailsTheStreamWithoutHarm) {
    OldLibrary library;
    auto song = newSong(L"/m", L"a.mp3", L"A");
    song->genre = library.genres[0].get();
    song->artist = library.artists[0].get();
    song->album = library.albums[0].get();
    song->flags = songHasFingerprint;
    song->fingerprint = new Fingerprint(sampleFingerprint());
    song->setMapField(SongCustomField::userFields, L"k", L"v");
    Bytes bytes = write(*song, library);
    // This record ends with 564 bytes of fingerprint and 70 of values. Cutting 600 therefore stops
    // inside the fingerprint, cutting 1 splits the last value, and 10 stops inside the 16-byte
    // identifier.
    for (size_t cut : {size_t{10}, size_t{30}, bytes.size() - 600, bytes.size() - 1}) {
        Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        OldLibrary readInto;  // its album lists the song, which dies with the loop
        StringTable table;
        Song back;
        BufferDataInput in(part.data(), static_cast<int>(part.size()));
        back.readExternal(in, currentVersion, static_cast<SongRecordLinks&>(readInto), table.strings, nullptr);
        EXPECT_TRUE(in.failed) << cut;
        // Even after a failed read the flag and the pointer have to agree, so that code trusting
        // the flag does not meet a null fingerprint.
        EXPECT_EQ(back.fingerprint != nullptr, (back.flags & songHasFingerprint) != 0) << cut;
    }
}

// ---- identifier text ----

TEST(SongPUID, TextFormAndParsing) {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(getPUIDString(bytes), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    // A null identifier gives an empty text and is not read.
    EXPECT_EQ(getPUIDString(nullptr), "");

    // Both the 36-character form with dashes and the 32-character form without them are accepted,
    // and the hex digits may be in either case.
    for (const char* text : {"00010203-0405-0607-0809-0a0b0c0d0e0f", "000102030405060708090A0B0C0D0E0F"}) {
        unsigned char parsed[16] = {};
        EXPECT_EQ(parsePUID(text, parsed), 0);
        EXPECT_EQ(Bytes(parsed, parsed + 16), Bytes(bytes, bytes + 16)) << text;
    }
    // Any other length leaves the bytes alone; non-digits count as 0.
    unsigned char kept[16];
    std::memset(kept, 0x55, sizeof kept);
    // This text has one digit too few, 35 characters, so the 0x55 pattern must survive in all 16
    // bytes.
    parsePUID("00010203-0405-0607-0809-0a0b0c0d0e0", kept);
    EXPECT_EQ(Bytes(kept, kept + 16), Bytes(16, 0x55));
    parsePUID("zz0102030405060708090a0b0c0d0e0f", kept);
    EXPECT_EQ(kept[0], 0);
    EXPECT_EQ(kept[15], 0x0f);

    // This is the overload that turns one character into its digit value, not the test helper of
    // the same name that formats a list of bytes.
    EXPECT_EQ(hex('7'), 7);
    EXPECT_EQ(hex('b'), 11);
    EXPECT_EQ(hex('F'), 15);
    EXPECT_EQ(hex('g'), 0);

    Song song;
    std::memcpy(song.puid, bytes, 16);
    // The bytes are filled in but the flag is still clear, so the song reports no identifier. The
    // flag decides, not the contents.
    EXPECT_EQ(song.getPUIDString(), "");
    song.flags = songHasPUID;
    EXPECT_EQ(song.getPUIDString(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
}

// ---- queries ----

TEST(Song, NewSongIsEmpty) {
    Song song;
    EXPECT_EQ(song.getMusicDataType(), 2);
    EXPECT_EQ(song.getProfileType(), 0);
    EXPECT_EQ(song.getProviderType(), 0);
    // A song stands for itself as profile and as provider; the same address must come back, not a
    // copy.
    EXPECT_EQ(song.getProfileAssociation(), &song);
    EXPECT_EQ(song.getProviderAssociation(), &song);
    EXPECT_FALSE(song.hasData());
    EXPECT_EQ(Bytes(song.puid, song.puid + 16), Bytes(16, 0));
    for (int16_t value : song.values) EXPECT_EQ(value, 0);
    EXPECT_EQ(song.getCustomFieldCount(), 0);
    song.flags = songHasData;
    EXPECT_TRUE(song.hasData());

    // The placeholder claims to have data although it has no profile, so hasData alone does not
    // promise that getProfile returns something.
    VirtualData placeholder;
    EXPECT_TRUE(placeholder.hasData());
    EXPECT_EQ(placeholder.getMusicDataType(), 1);
    EXPECT_EQ(placeholder.getProfileType(), 100);
    EXPECT_EQ(placeholder.getProfile(), nullptr);
    EXPECT_EQ(placeholder.getProfileAssociation(), &placeholder);
}

TEST(Song, FullPathAndStreams) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* fileName;
        const wchar_t* full;
        bool stream;
    };
    // A slash is added only when the folder does not already end in one. The stream check looks
    // for the lower-case schemes http and https at the start, so HTTP in capitals counts as an
    // ordinary folder.
    const Case cases[] = {
        {L"/music/", L"a.mp3", L"/music/a.mp3", false},
        {L"/music", L"a.mp3", L"/music/a.mp3", false},
        {L"http://host/radio", L"live", L"http://host/radio/live", true},
        {L"https://host", L"x", L"https://host/x", true},
        {L"HTTP://host", L"x", L"HTTP://host/x", false},
    };
    for (const Case& c : cases) {
        auto song = newSong(c.folder, c.fileName, L"t");
        EXPECT_EQ(song->getFull(), c.full);
        EXPECT_EQ(song->isStream(), c.stream) << c.folder;
    }
    // Longer than any fixed buffer.
    std::wstring folder(5000, L'f');
    auto song = newSong(folder.c_str(), L"end.mp3", L"t");
    EXPECT_EQ(song->getFull(), folder + L"/end.mp3");
}

TEST(Song, SortNameDropsTheLeadingArticle) {
    auto song = newSong(L"/m", L"a.mp3", L"The Wall");
    EXPECT_EQ(song->getSortName(), L"Wall");
    // A song without a title gives an empty sort name; the null title must not be read.
    Song untitled;
    EXPECT_EQ(untitled.getSortName(), L"");
}

TEST(Song, IsAACLooksAfterTheLastDot) {
    struct Case {
        std::wstring name;
        bool aac;
    };
    // Only the text after the last dot counts, ignoring case. So x.mp4.mp3 is not AAC while
    // x.mp3.m4a is, and mp4 without a dot has no extension at all.
    const Case cases[] = {
        {L"x.MP4", true}, {L"x.m4a", true}, {L"x.M4p", true}, {L"x.aac", true},  {L"mp4", false},
        {L"x.mp3", false}, {L"x.mp4.mp3", false}, {L"x.mp3.m4a", true}, {L"x.m4", false}, {L"x.", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAAC(c.name), c.aac) << std::string(c.name.begin(), c.name.end());
        auto song = newSong(L"/m", c.name.c_str(), L"t");
        EXPECT_EQ(isAAC(song.get()), c.aac);
    }
    // The cast picks the overload for songs, as a bare nullptr could also mean the one for edits.
    // No song counts as not AAC.
    EXPECT_FALSE(isAAC(static_cast<const Song*>(nullptr)));

    AutoTagsTableRow mp3;
    mp3.fileName = L"a.mp3";
    AutoTagsTableRow m4a;
    m4a.fileName = L"b.M4A";
    EXPECT_FALSE(isAAC(static_cast<const AutoTagEdits*>(&mp3)));
    EXPECT_TRUE(isAAC(static_cast<const AutoTagEdits*>(&m4a)));
    // A cluster answers for its rows: one AAC file among them is enough, so adding the m4a row
    // changes the result.
    AutoTagsCluster cluster;
    cluster.rows = {&mp3};
    EXPECT_FALSE(isAAC(static_cast<const AutoTagEdits*>(&cluster)));
    cluster.rows.push_back(&m4a);
    EXPECT_TRUE(isAAC(static_cast<const AutoTagEdits*>(&cluster)));
}

TEST(Song, ReadonlyByFlagOrProcessWideSettings) {
    auto mp3 = newSong(L"/m", L"a.mp3", L"t");
    auto m4a = newSong(L"/m", L"a.m4a", L"t");
    EXPECT_FALSE(isReadonly(mp3.get()));
    EXPECT_FALSE(isReadonly(m4a.get()));
    mp3->flags = songReadonly;
    EXPECT_TRUE(isReadonly(mp3.get()));
    // The flag is cleared so that the process-wide settings below are the only remaining reason
    // for a song to be readonly.
    mp3->flags = 0;

    aacTracksAreReadonly = true;
    EXPECT_TRUE(isReadonly(m4a.get()));
    EXPECT_FALSE(isReadonly(mp3.get()));
    // Both settings are globals shared by the whole test program, so each is put back; a value
    // left true would change the results of later tests.
    aacTracksAreReadonly = false;
    allTracksAreReadonly = true;
    EXPECT_TRUE(isReadonly(mp3.get()));
    allTracksAreReadonly = false;
}

TEST(Song, ProfileComesFromTheAlbumElseANamedArtist) {
    Album album;
    Artist artist;
    auto song = newSong(L"/m", L"a.mp3", L"t");
    song->album = &album;
    song->artist = &artist;
    // The album and the artist are both set but neither has a profile yet, so there is nothing to
    // return.
    EXPECT_EQ(song->getProfile(), nullptr);

    artist.profile = new Profile();
    delete[] artist.name;
    // The collective name is recognised whatever its case, and its profile is passed over although
    // it exists: it would describe many unrelated artists.
    artist.name = copyString(L"vARIOUS aRTISTS");
    EXPECT_EQ(song->getProfile(), nullptr);
    delete[] artist.name;
    artist.name = copyString(L"Someone");
    EXPECT_EQ(song->getProfile(), artist.profile);

    album.profile = new Profile();
    // The artist still has a usable profile here, so this shows that the album's comes first and
    // not merely that it is found.
    EXPECT_EQ(song->getProfile(), album.profile);
}

TEST(Song, ArtistsInTheirRoles) {
    // The artists live on the stack, so the song may only refer to them and must not delete them
    // when it is destroyed.
    Artist main, composer, lyricist, orchestra, conductor, stranger;
    Song song;
    song.artist = &main;
    song.setCustomField(SongCustomField::composer, &composer);
    song.setCustomField(SongCustomField::lyricist, &lyricist);
    song.setCustomField(SongCustomField::orchestra, &orchestra);
    song.setCustomField(SongCustomField::conductor, &conductor);

    struct Case {
        Artist* artist;
        int mode;
        bool expected;
    };
    // Mode 1 asks for the main artist, 14 for the composer, 15 for the conductor, 16 for the
    // orchestra and 17 for the lyricist; -1 and 0 accept a match in some role. A null artist does
    // not match.
    const Case cases[] = {
        {&main, 1, true},       {&composer, 1, false},  {&composer, 14, true}, {&main, 14, false},
        {&conductor, 15, true}, {&orchestra, 15, false}, {&orchestra, 16, true}, {&lyricist, 17, true},
        {&conductor, 17, false}, {&lyricist, -1, true},  {&orchestra, 0, true},  {&stranger, -1, false},
        {nullptr, -1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(song.containsArtist(c.artist, c.mode), c.expected) << c.mode;
    EXPECT_TRUE(song.containsArtist(&conductor));
    EXPECT_FALSE(song.containsArtist(&stranger));

    // The list starts with an unrelated artist, which has to be gone afterwards: getArtists
    // replaces the contents and does not append.
    std::vector<Artist*> artists = {&stranger};
    song.getArtists(artists);
    // The order is fixed by the method, not by the order of setting: the conductor was set last
    // but comes third.
    EXPECT_EQ(artists, (std::vector<Artist*>{&main, &composer, &conductor, &lyricist, &orchestra}));

    // No repeats, and absent roles are left out.
    song.setCustomField(SongCustomField::composer, &main);
    song.clearCustomField(SongCustomField::lyricist);
    song.getArtists(artists);
    // The main artist is now also the composer and appears once, at its first place.
    EXPECT_EQ(artists, (std::vector<Artist*>{&main, &conductor, &orchestra}));
}

TEST(Song, FileOrderIgnoresCaseAndFallsBackToTheFolder) {
    auto a = newSong(L"/b", L"Song.mp3", L"t");
    auto b = newSong(L"/a", L"song.MP3", L"t");
    auto c = newSong(L"/a", L"track.mp3", L"t");
    SongFileCompare less;
    EXPECT_TRUE(less(b.get(), a.get()));   // equal names: /a before /b
    EXPECT_FALSE(less(a.get(), b.get()));
    // The file name outweighs the folder: song comes before track although /b comes after /a.
    EXPECT_TRUE(less(a.get(), c.get()));
    EXPECT_FALSE(less(a.get(), a.get()));
}

// The file order answers as wcscasecmp on the name, then the folder, over
// shared starts, case differences at and after them, prefixes and beyond ASCII.
TEST(Song, FileOrderAnswersAsWcscasecmp) {
    // The underscore (0x5F) lies between the capitals and the small letters, so its place against
    // A shows which way case is folded: a (0x61) is above it, while A (0x41) is below. The other
    // names cover an empty text, prefixes and differences late in a long shared start.
    const wchar_t* names[] = {L"",           L"a",           L"A",           L"ab",
                              L"Track 01.mp3", L"track 01.MP3", L"Track 02.mp3", L"Track 01.mp3x",
                              L"Track 1.mp3",  L"\u00c9t\u00e9.mp3", L"\u00e9t\u00e9.mp3", L"_x"};
    // wcscasecmp promises a sign but no particular size, so both results are reduced to -1, 0 or 1
    // before they are compared.
    auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const wchar_t* x : names) {
        for (const wchar_t* y : names) {
            const std::wstring copy(y);  // a separate array of the same text
            // Each text is tried once as the same array and once as a copy, so a shortcut for
            // equal pointers cannot hide a wrong comparison of equal texts.
            for (const wchar_t* other : {y, copy.c_str()}) {
                EXPECT_EQ(sign(SongFileCompare::compare({L"/f", x}, {L"/f", other})), sign(wcscasecmp(x, y)))
                    << "names " << std::wstring(x).size() << "/" << std::wstring(y).size();
                // With equal file names the folders decide, so the same pairs now test the second
                // stage of the comparison.
                EXPECT_EQ(sign(SongFileCompare::compare({x, L"same.mp3"}, {other, L"same.mp3"})),
                          sign(wcscasecmp(x, y)));
            }
        }
    }
    // Null parts count as empty texts: two nulls equal two empty strings, and they come before a
    // file named a.
    EXPECT_EQ(SongFileCompare::compare({nullptr, nullptr}, {L"", L""}), 0);
    EXPECT_LT(SongFileCompare::compare({nullptr, nullptr}, {L"", L"a"}), 0);
}

TEST(Song, FileKeysSortExactlyAsTheirSongs) {
    auto unnamed = newSong(L"/a", L"x.mp3", L"t");
    // This song has neither name, so the mixed comparisons below also run with null pointers on
    // each side.
    unnamed->folder = nullptr;
    unnamed->fileName = nullptr;
    std::vector<std::unique_ptr<Song>> songs;
    songs.push_back(newSong(L"/b", L"Song.mp3", L"t"));
    songs.push_back(newSong(L"/a", L"song.MP3", L"t"));
    songs.push_back(newSong(L"/A", L"SONG.mp3", L"t"));
    songs.push_back(newSong(L"/a", L"track.mp3", L"t"));
    songs.push_back(newSong(L"", L"a.mp3", L"t"));
    songs.push_back(std::move(unnamed));
    SongFileCompare less;
    for (const auto& x : songs) {
        for (const auto& y : songs) {
            // The key only borrows the song's pointers, so it is usable while those texts exist.
            const SongFileKey key{y->folder, y->fileName};
            const bool expected = less(x.get(), y.get());
            // Comparing a song with a bare key has to agree with comparing two songs; otherwise a
            // search by key in a list sorted by songs could miss its entry.
            EXPECT_EQ(less(x.get(), key), expected);
            EXPECT_EQ(less(SongFileKey{x->folder, x->fileName}, y.get()), expected);
            // The three-way result must be 0 exactly when neither song comes before the other, as
            // with song.MP3 in /a and SONG.mp3 in /A.
            EXPECT_EQ(SongFileCompare::compare({x->folder, x->fileName}, key) == 0,
                      !expected && !less(y.get(), x.get()));
        }
    }
}

TEST(Song, SuppressedEditsMatchIgnoringCaseAndSpace) {
    Song song;
    AutoTagsTableRow row;
    row.field = 1;
    row.oldValue = L"beatles";
    row.newValue = L"The Beatles";
    EXPECT_FALSE(song.isSuppressed(&row));
    song.suppress(&row);
    row.oldValue = L"something else";  // the song kept its own copy

    AutoTagsTableRow probe;
    probe.field = 1;
    probe.oldValue = L" BEATLES ";
    probe.newValue = L"the beatles";
    EXPECT_TRUE(song.isSuppressed(&probe));
    // The texts still match, so this shows that the field number is part of the comparison as
    // well.
    probe.field = 0;
    EXPECT_FALSE(song.isSuppressed(&probe));
    // The probe now names a different field, so it is stored as a second entry beside the first
    // and not merged with it.
    song.suppress(&probe);
    auto* edits = static_cast<SuppressedEdits*>(song.getCustomField(SongCustomField::suppressedEdits));
    ASSERT_NE(edits, nullptr);
    EXPECT_EQ(edits->size(), 2u);
}

TEST(Song, SetLastPlayedStoresTheCurrentTime) {
    Song song;
    // The exact time cannot be predicted, so the stored value is held between a reading before the
    // call and one after it.
    int64_t before = currentTime();
    song.setLastPlayed();
    int64_t after = currentTime();
    EXPECT_GE(song.getIntField(SongCustomField::lastPlayed), before);
    EXPECT_LE(song.getIntField(SongCustomField::lastPlayed), after);
}

TEST(Song, SetAlbumMovesTheSongBetweenAlbumLists) {
    Album first, second;
    Artist artist;
    Song song;
    song.artist = &artist;
    song.setAlbum(&first);
    EXPECT_EQ(song.album, &first);
    EXPECT_EQ(first.songs, (std::vector<Song*>{&song}));
    // Setting the same album again must not list the song a second time.
    song.setAlbum(&first);  // no change
    EXPECT_EQ(first.songs.size(), 1u);
    song.setAlbum(&second);
    EXPECT_TRUE(first.songs.empty());
    EXPECT_EQ(second.songs, (std::vector<Song*>{&song}));
    // Passing null takes the song out of its album's list without adding it to another one.
    song.setAlbum(nullptr);
    EXPECT_TRUE(second.songs.empty());
    EXPECT_EQ(song.album, nullptr);
}
