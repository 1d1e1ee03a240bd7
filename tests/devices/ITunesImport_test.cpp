// Bringing an iTunes library file into the library: the file is written by
// each test, the tracks it names are real files made by the encoders.
#include "devices/itunes/ITunesImport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/itunes/StaticImporter.h"
#include "library/EngineTestSupport.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"
#include "support/TimeZone.h"
#include "library/scan/MusicAdder.h"

namespace {

using namespace Quillwater;
using qwtest::TempDir;
using qwtest::widen;

using Entries = std::vector<std::pair<std::string, std::string>>;

// One track dict: key names with their whole value elements.
std::string trackDict(int id, const Entries& entries) {
    // The id appears twice, as the key of the dict and as its Track ID. Entries are written in the
    // given order and without escaping, so callers pass complete value elements.
    std::string out = "\t\t<key>" + std::to_string(id) + "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" +
                      std::to_string(id) + "</integer>\n";
    for (const auto& [key, element] : entries) out += "\t\t\t<key>" + key + "</key>" + element + "\n";
    return out + "\t\t</dict>\n";
}

std::string integer(long long value) {
    return "<integer>" + std::to_string(value) + "</integer>";
}

// Nothing is escaped: a value holding "&" or "<" has to arrive already written as XML.
std::string plistString(const std::string& value) {
    return "<string>" + value + "</string>";
}

std::string date(const std::string& value) {
    return "<date>" + value + "</date>";
}

// The library file as iTunes writes it: tracks, then playlists whose items
// are dicts of a track ID only.
std::string libraryFile(const std::vector<std::string>& tracks) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Music Folder</key><string>file://localhost/nowhere/</string>\n"
        "\t<key>Tracks</key>\n\t<dict>\n";
    for (const std::string& track : tracks) out += track;
    // These items name tracks 1 and 2 whatever the caller passed in. The importer must not take
    // them for tracks; a dict holding nothing but a Track ID parses to null, as
    // ReadsTheKnownKeysOfOneDict shows.
    out +=
        "\t</dict>\n"
        "\t<key>Playlists</key>\n\t<array>\n"
        "\t\t<dict>\n\t\t\t<key>Name</key><string>Library</string>\n"
        "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n"
        "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>1</integer>\n\t\t\t\t</dict>\n"
        "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>2</integer>\n\t\t\t\t</dict>\n"
        "\t\t\t</array>\n\t\t</dict>\n"
        "\t\t<dict>\n\t\t\t<key>Name</key><string>Empty list</string>\n\t\t</dict>\n"
        "\t</array>\n</dict>\n</plist>\n";
    return out;
}

// file://localhost/ form with every blank escaped.
std::string localhostURL(const std::string& path) {
    // The path has to be absolute, since its first slash is what ends the host name. Other
    // characters, "%" and "&" included, go through unchanged.
    std::string out = "file://localhost";
    for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// No count can be -1, so a 0 found after a run proves that the import wrote the field, even when
// it failed to read the file.
struct Counters {
    int added = -1, ratings = -1, playCounts = -1, playDates = -1;
};

// Asks to stop once the first new song has shown its artist.
class StopAfterFirstSong : public qwtest::QuietListener {
public:
    // The stop is raised from inside the import: adding a song announces its artist here, and the
    // next isCanceled call answers true.
    void addArtist(Engine*, Artist*, void*) override { stop = true; }
    bool isCanceled(void*) override { return stop; }
    void updateProgressBar(double percent, void* ctx) override {
        progress.push_back(percent);
        // Holds when the caller passed this listener as the context of the import; the test then
        // compares this count with the number of reports.
        if (ctx == this) ++contexts;
    }
    bool stop = false;
    std::vector<double> progress;
    size_t contexts = 0;
};

class ITunesImport : public ::testing::Test {
protected:
    // Runs before each test body, so the formats are registered before a test writes or adds a
    // music file.
    void SetUp() override { musicfiles::registerFormats(); }

    // Adds the file the ordinary way, then looks the song up by its path. A failed expectation
    // does not end the test, so callers check the returned pointer for null before using it.
    Song* addFile(const std::string& path) {
        EXPECT_TRUE(MusicAdder(engine).addMusic(widen(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)) << path;
        return engine.getSong(widen(path));
    }

    // Overwrites the same library file on each call, so a test can import a changed listing into
    // the same engine. Returns the result of the import, 1 for a file that was read; the counts
    // come back through counters.
    int sync(const std::string& text, bool addNew, Counters& counters) {
        qwtest::writeFile(dir.file("iTunes Music Library.xml"), text);
        return syncWithITunesDatabase(&engine, dir.wfile("iTunes Music Library.xml"), addNew, counters.added,
                                      counters.ratings, counters.playCounts, counters.playDates, nullptr);
    }

    TempDir dir;
    // Must stay declared before the engine, which is given its address. Members are destroyed in
    // reverse order, so the listener outlives the engine.
    qwtest::QuietListener listener;
    Engine engine{&listener, false, false};
};

int field(const Song* song, int number) {
    return song->getIntField(number);
}

TEST_F(ITunesImport, UpdatesTheSongsItSharesAndAddsTheTracksTheLibraryLacks) {
    qwtest::TimeZoneScope zone("Europe/Berlin");  // the dates are universal time wherever the library is read
    std::string played = dir.file("music/Played Often.mp3");
    std::string quiet = dir.file("music/quiet.ogg");
    std::string fresh = dir.file("music/new one.flac");
    musicfiles::makeMp3(played, {"Played Often", "The Band", "First", "Rock", "", "1", ""});
    musicfiles::makeOgg(quiet, {"Quiet", "The Band", "First", "Rock", "", "2", ""}, 550);
    musicfiles::makeFlac(fresh, {"Brand New", "Other Band", "Second", "Jazz", "", "1", ""}, 660);
    Song* often = addFile(played);
    Song* calm = addFile(quiet);
    ASSERT_NE(often, nullptr);
    ASSERT_NE(calm, nullptr);
    // Each starting value sets up one rule: 10 plays are more than the file's 3 and stay, rating 2
    // gives way to 5, the time 1000 is older than the file's date, and the disabled flag is
    // cleared.
    often->setIntField(SongCustomField::playCount, 10);
    often->setIntField(SongCustomField::rating, 2);
    often->setIntField(SongCustomField::lastPlayed, 1000);
    often->flags |= songDisabled;
    calm->setIntField(SongCustomField::rating, 4);
    engine.setDirty(false);
    // The engine still reports itself dirty after setDirty(false), so this flag cannot show here
    // what the import changed. The fast import test writes the field directly to start without it.
    ASSERT_TRUE(engine.isDirty());

    // The file rates up to 100 and twenty points make one step, rounded down: 100 gives 5, 60
    // gives 3 and 10 gives 0.
    std::string text = libraryFile({
        trackDict(1, {{"Name", plistString("Played Often")},
                      {"Location", plistString(localhostURL(played))},
                      {"Play Count", integer(3)},              // lower than the library's: kept
                      {"Play Date UTC", date("2005-03-14T21:13:52Z")},
                      {"Rating", integer(100)}}),              // no "Disabled": the song is enabled
        trackDict(2, {{"Location", plistString("file://" + quiet)},  // the form without a host name
                      {"Play Count", integer(7)},
                      {"Rating", integer(10)},                  // rounds to 0: the rating stays
                      {"Disabled", "<true/>"}}),
        trackDict(3, {{"Location", plistString(localhostURL(fresh))}, {"Play Count", integer(2)}, {"Rating", integer(60)}}),
    });

    Counters counters;
    // Without addNew the two known songs are updated, but the third track is left out.
    ASSERT_EQ(sync(text, false, counters), 1);
    EXPECT_EQ(counters.added, 0);
    EXPECT_EQ(engine.songs.size(), 2u);

    // The same text again, now allowed to add. The known songs already hold their values, so what
    // is counted comes from the third track.
    ASSERT_EQ(sync(text, true, counters), 1);
    EXPECT_EQ(counters.added, 1);
    EXPECT_EQ(counters.ratings, 1);     // only the new track: the first already took 5 in the first run
    EXPECT_EQ(counters.playCounts, 1);  // the new track; the first and second already hold theirs
    // The third track has no play date, and the first took its date in the run before.
    EXPECT_EQ(counters.playDates, 0);

    EXPECT_EQ(field(often, SongCustomField::playCount), 10);
    EXPECT_EQ(field(often, SongCustomField::rating), 5);
    // 14 March 2005 is day 12856 since 1970, which is 1110758400 seconds, and 21:13:52 adds 76432.
    // Reading the date as Berlin time would give a value 3600 lower.
    EXPECT_EQ(field(often, SongCustomField::lastPlayed), 1110834832);  // 21:13:52 UTC
    EXPECT_EQ(often->flags & songDisabled, 0u);
    EXPECT_EQ(field(calm, SongCustomField::playCount), 7);
    EXPECT_EQ(field(calm, SongCustomField::rating), 4);
    EXPECT_NE(calm->flags & songDisabled, 0u);

    ASSERT_EQ(engine.songs.size(), 3u);
    // A song added by the import has to keep the list in the order of SongFileCompare.
    EXPECT_TRUE(std::is_sorted(engine.songs.begin(), engine.songs.end(), SongFileCompare()));
    Song* added = engine.getSong(widen(fresh));
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->title, L"Brand New");  // from the file's own tags
    EXPECT_EQ(std::wstring(added->artist->name), L"Other Band");
    EXPECT_EQ(field(added, SongCustomField::playCount), 2);
    EXPECT_EQ(field(added, SongCustomField::rating), 3);
    EXPECT_TRUE(engine.isDirty());
}

TEST_F(ITunesImport, CountsBelongToOneRunAndASecondRunChangesNothing) {
    std::string path = dir.file("a.mp3");
    musicfiles::makeMp3(path, {"A", "B", "C", "Rock", "", "1", ""});
    ASSERT_NE(addFile(path), nullptr);
    std::string text = libraryFile({trackDict(1, {{"Location", plistString(localhostURL(path))},
                                                  {"Play Count", integer(4)},
                                                  {"Play Date UTC", date("2010-01-01T00:00:00Z")},
                                                  {"Rating", integer(80)}})});
    // Two sets of counters, both starting at -1, show that each run reports its own changes. The
    // song is already in the library, so the first run adds nothing but sets rating, play count
    // and date once each; the second finds them equal and counts nothing.
    Counters first, second;
    ASSERT_EQ(sync(text, true, first), 1);
    EXPECT_EQ(std::vector<int>({first.added, first.ratings, first.playCounts, first.playDates}),
              std::vector<int>({0, 1, 1, 1}));
    ASSERT_EQ(sync(text, true, second), 1);
    EXPECT_EQ(std::vector<int>({second.added, second.ratings, second.playCounts, second.playDates}),
              std::vector<int>({0, 0, 0, 0}));
    EXPECT_EQ(engine.songs.size(), 1u);
}

TEST_F(ITunesImport, AFileListedTwiceIsAddedOnce) {
    std::string path = dir.file("twice.mp3");
    musicfiles::makeMp3(path, {"Twice", "B", "C", "Rock", "", "1", ""});
    // Both forms of the location lead to the same path. The first entry adds the song, and the
    // second must find it there and raise its play count from 1 to 5 instead of adding it again.
    std::string text = libraryFile({
        trackDict(1, {{"Location", plistString(localhostURL(path))}, {"Play Count", integer(1)}}),
        trackDict(2, {{"Location", plistString("file://" + path)}, {"Play Count", integer(5)}}),
    });
    Counters counters;
    ASSERT_EQ(sync(text, true, counters), 1);
    EXPECT_EQ(counters.added, 1);
    ASSERT_EQ(engine.songs.size(), 1u);
    EXPECT_EQ(field(engine.songs.front(), SongCustomField::playCount), 5);
}

TEST_F(ITunesImport, AnUnreadableFileGivesZeroAndChangesNothing) {
    Counters counters;
    EXPECT_EQ(syncWithITunesDatabase(&engine, dir.wfile("missing.xml"), true, counters.added, counters.ratings,
                                     counters.playCounts, counters.playDates, nullptr),
              0);
    // The counters are set to 0 even though the file could not be opened.
    EXPECT_EQ(std::vector<int>({counters.added, counters.ratings, counters.playCounts, counters.playDates}),
              std::vector<int>({0, 0, 0, 0}));
    EXPECT_FALSE(engine.isDirty());

    // An empty file is read, holds no tracks and changes nothing either.
    Counters empty;
    // Success here means that the file could be read, not that it held any tracks.
    EXPECT_EQ(sync("", true, empty), 1);
    EXPECT_EQ(empty.added, 0);
    EXPECT_FALSE(engine.isDirty());
}

TEST_F(ITunesImport, AStopRequestEndsTheScanButKeepsWhatWasDone) {
    std::string first = dir.file("first.mp3");
    std::string second = dir.file("second.mp3");
    musicfiles::makeMp3(first, {"First", "One Band", "C", "Rock", "", "1", ""});
    musicfiles::makeMp3(second, {"Second", "Two Band", "D", "Rock", "", "2", ""}, 550);
    qwtest::writeFile(dir.file("lib.xml"), libraryFile({
                                               trackDict(1, {{"Location", plistString(localhostURL(first))}}),
                                               trackDict(2, {{"Location", plistString(localhostURL(second))}}),
                                           }));
    // Declared before the engine that is given its address, so it is destroyed after it. The
    // fixture's own engine would not do, because its listener is a different one.
    StopAfterFirstSong stopper;
    Engine library(&stopper, false, false);
    Counters counters;
    // The stopper is passed a second time as the context, which lets it recognise its own reports.
    // A stopped import still returns 1.
    ASSERT_EQ(syncWithITunesDatabase(&library, dir.wfile("lib.xml"), true, counters.added, counters.ratings,
                                     counters.playCounts, counters.playDates, &stopper),
              1);
    EXPECT_EQ(counters.added, 1);
    ASSERT_EQ(library.songs.size(), 1u);  // the song added before the stop is kept
    EXPECT_STREQ(library.songs.front()->title, L"First");
    EXPECT_TRUE(library.isDirty());
    ASSERT_FALSE(stopper.progress.empty());
    // Percentages may repeat but never fall. They start above 0, and since the scan ends early the
    // last stays below 100.
    EXPECT_TRUE(std::is_sorted(stopper.progress.begin(), stopper.progress.end()));
    EXPECT_GT(stopper.progress.front(), 0.0);
    EXPECT_LT(stopper.progress.back(), 100.0);
    EXPECT_EQ(stopper.contexts, stopper.progress.size());  // the caller's context reaches every report
}

TEST_F(ITunesImport, WithFastImportTheFileValuesStandInForTheTags) {
    qwtest::Setting<bool> fast(fast_iTunesImport, true);
    std::string known = dir.file("known.mp3");
    std::string fresh = dir.file("fresh.ogg");
    musicfiles::makeMp3(known, {"Tag Title", "Tag Artist", "Tag Album", "Rock", "", "1", ""});
    musicfiles::makeOgg(fresh, {"Ogg Title", "Ogg Artist", "Ogg Album", "Jazz", "", "1", ""});
    Song* song = addFile(known);
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song->bitrate, 128);
    engine.dirty = false;  // as after a save

    // Title, artist, album and genre all differ from the file's tags, so the checks can tell which
    // source was used.
    std::string knownTrack = trackDict(1, {{"Location", plistString(localhostURL(known))},
                                           {"Name", plistString("iTunes Title")},
                                           {"Artist", plistString("iTunes Artist")},
                                           {"Album", plistString("iTunes Album")},
                                           {"Genre", plistString("Blues")}});  // no bit rate: the song keeps its own
    Counters counters;
    // Fast import also replaces the texts of a song the library already has, even when no new
    // songs may be added.
    ASSERT_EQ(sync(libraryFile({knownTrack}), false, counters), 1);
    EXPECT_STREQ(song->title, L"iTunes Title");
    EXPECT_STREQ(song->artist->name, L"iTunes Artist");
    EXPECT_STREQ(song->genre->name, L"Blues");
    EXPECT_EQ(song->bitrate, 128);
    EXPECT_TRUE(engine.isDirty());  // the new values reach the next save

    std::string text = libraryFile({
        knownTrack,
        trackDict(2, {{"Location", plistString(localhostURL(fresh))},
                      {"Name", plistString("Listed Title")},
                      {"Artist", plistString("Listed Artist")},
                      {"Album", plistString("Listed Album")},
                      {"Genre", plistString("Folk")},
                      {"Size", integer(123456)},
                      {"Total Time", integer(61500)},
                      {"Bit Rate", integer(192)},
                      {"Date Added", date("2006-01-02T03:04:05Z")},
                      {"Date Modified", date("2006-01-01T00:00:00Z")}}),
    });
    ASSERT_EQ(sync(text, true, counters), 1);
    EXPECT_EQ(counters.added, 1);
    Song* added = engine.getSong(widen(fresh));
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->title, L"Listed Title");
    EXPECT_STREQ(added->album->name, L"Listed Album");
    EXPECT_EQ(added->size, 123456);
    // Total Time is in milliseconds and the rest is dropped: 61500 gives 61.
    EXPECT_EQ(added->seconds, 61);
    // The song keeps the listed 192 as it is, whereas the decoder in ReadsTheKnownKeysOfOneDict
    // reports a listed 256 as 256000. The two use different units.
    EXPECT_EQ(added->bitrate, 192);
    // Midnight on 1 January 2006 is 1136073600, the modified time below. One day and 03:04:05
    // later adds 86400 + 11045 and gives 1136171045.
    EXPECT_EQ(added->dateAdded, 1136171045);
    EXPECT_EQ(added->modified, 1136073600);
}

// The fixture lists one real file (named and tagged with character
// references, rated above the scale), a folder holding more music, and a
// file that is not there; only the real file may become a song.
TEST_F(ITunesImport, OnlyListedFilesThatExistAreAddedAndTheirTextAndRatingsReadRight) {
    const std::string music = dir.file("music");
    musicfiles::makeMp3(music + "/Caf\xc3\xa9.mp3", {"Tag Title", "Tag Artist", "Tag Album", "Rock", "", "1", ""});
    musicfiles::makeMp3(music + "/albums/one/a.mp3", {"A", "Folder Artist", "Folder Album", "Rock", "", "1", ""}, 550);
    musicfiles::makeOgg(music + "/albums/two/b.ogg", {"B", "Folder Artist", "Folder Album", "Rock", "", "2", ""}, 660);
    std::string text;
    // The fixture is read as unsigned bytes; the cast keeps their bits, so UTF-8 text survives
    // unchanged.
    for (unsigned char byte : qwtest::readFile(std::string(QW_FIXTURE_DIR) + "/itunes/library.xml"))
        text += static_cast<char>(byte);
    // Puts the real folder in place of each marker, which is 7 characters long. The search starts
    // over every time, so the loop ends only because the folder's path does not contain the marker
    // itself.
    for (size_t at; (at = text.find("@MUSIC@")) != std::string::npos;) text.replace(at, 7, music);

    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast import" : "tags from the files");
        qwtest::Setting<bool> fastImport(fast_iTunesImport, fast);
        // A new engine for each pass, so the second starts with an empty library and has to add
        // the song again.
        Engine library(&listener, false, false);
        qwtest::writeFile(dir.file("library.xml"), text);
        Counters counters;
        ASSERT_EQ(syncWithITunesDatabase(&library, dir.wfile("library.xml"), true, counters.added, counters.ratings,
                                         counters.playCounts, counters.playDates, nullptr),
                  1);
        EXPECT_EQ(counters.added, 1);
        EXPECT_EQ(counters.ratings, 1);
        EXPECT_EQ(counters.playCounts, 1);
        ASSERT_EQ(library.songs.size(), 1u);
        Song* song = library.getSong(widen(music + "/Caf\xc3\xa9.mp3"));
        ASSERT_NE(song, nullptr);
        // A rating above 100 is held at 5, the top of the library's scale.
        EXPECT_EQ(field(song, SongCustomField::rating), 5);
        EXPECT_EQ(field(song, SongCustomField::playCount), 3);
        // Rating and play count come from the listing in both passes. The texts do so only with
        // fast import; otherwise the file's own tags are used.
        if (fast) {
            EXPECT_EQ(std::wstring(song->title), L"Caf\u00e9 \u00d1and\u00fa \u20ac");
            EXPECT_EQ(std::wstring(song->artist->name), L"Bj\u00f6rk & Sigur R\u00f3s");
            EXPECT_EQ(std::wstring(song->album->name), L"\u00c9t\u00e9");
        } else {
            EXPECT_EQ(std::wstring(song->title), L"Tag Title");
        }
    }
}

TEST(ITunesTrack, ReadsTheKnownKeysOfOneDict) {
    // The text given is a temporary that is gone once the statement ends, while the result is
    // examined afterwards. The importer must therefore hold its own copies and no pointers into
    // the text. The unique_ptr takes over the object returned.
    auto parse = [](const std::string& text) {
        return std::unique_ptr<StaticImporter>(parseITunesTrack(text.data(), text.data() + text.size()));
    };
    // Several values sit where a mistake would show: the size does not fit 32 bits, 215999
    // milliseconds would round to 216 but must give 215, and the lower-case "name" comes after
    // "Name", so matching without regard to case would overwrite the title.
    auto track = parse(
        "<key>Track ID</key><integer>7</integer>"
        "<key>Name</key><string>Rock &amp; Roll</string>"
        "<key>Artist</key><string>Bj\xc3\xb6rk</string>"
        "<key>Composer</key><string>Writer</string>"
        "<key>Kind</key><string>Protected AAC audio file</string>"
        "<key>Size</key><integer>5000000000</integer>"
        "<key>Total Time</key><integer>215999</integer>"
        "<key>Disc Number</key><integer>1</integer>"
        "<key>Disc Count</key><integer>2</integer>"
        "<key>Track Number</key><integer>3</integer>"
        "<key>Year</key><integer>1999</integer>"
        "<key>Bit Rate</key><integer>256</integer>"
        "<key>Play Count</key><integer>12</integer>"
        "<key>Rating</key><integer>100</integer>"
        "<key>name</key><string>wrong case, skipped</string>"
        "<key>Disabled</key><true/>"
        "<key>Location</key><string>file://localhost/home/me/Music/A%20B.mp3</string>");
    ASSERT_NE(track, nullptr);
    // A reference into the track, usable only while the track is alive.
    StaticDecoder& tags = track->decoder;
    EXPECT_EQ(tags.getName(), L"Rock & Roll");
    EXPECT_EQ(tags.getArtist(), L"Bj\u00f6rk");
    EXPECT_EQ(tags.getComposer(), L"Writer");
    EXPECT_TRUE(tags.isProtected());
    EXPECT_EQ(track->getSize(), 5000000000LL);
    EXPECT_EQ(tags.getSeconds(), 215);
    // Joined from two keys: the number first, then the count that follows it.
    EXPECT_EQ(tags.getPartOfSet(), L"1/2");
    EXPECT_EQ(tags.getTrack(), 3);
    EXPECT_EQ(tags.getYear(), 1999);
    EXPECT_EQ(tags.getBitRate(), 256000);
    EXPECT_EQ(track->playCount, 12);
    EXPECT_EQ(track->rating, 5);
    EXPECT_TRUE(track->disabled);
    EXPECT_EQ(track->location, "/home/me/Music/A B.mp3");

    // The count before the number gives no part of set; ratings round down.
    auto reversed = parse(
        "<key>Disc Count</key><integer>2</integer><key>Disc Number</key><integer>1</integer>"
        "<key>Rating</key><integer>10</integer>");
    ASSERT_NE(reversed, nullptr);
    EXPECT_EQ(reversed->decoder.getPartOfSet(), L"1");
    EXPECT_EQ(reversed->rating, 0);
    EXPECT_FALSE(reversed->disabled);
    EXPECT_FALSE(reversed->decoder.isProtected());

    // A playlist item holds no known key.
    EXPECT_EQ(parse("<key>Track ID</key><integer>1</integer>"), nullptr);
    EXPECT_EQ(parse(""), nullptr);
}

TEST(ITunesTrack, LocationsBecomePaths) {
    // A file URL loses its scheme and host, its percent escapes are decoded and a trailing slash
    // is dropped. A plus sign stays a plus, and %C3%A9 becomes the two bytes of one UTF-8 letter.
    struct Case {
        std::string value;
        std::string path;
    } cases[] = {
        {"file://localhost/home/me/Music/A%20B.mp3", "/home/me/Music/A B.mp3"},
        {"file:///home/me/Music/A%20B.mp3", "/home/me/Music/A B.mp3"},
        {"file://localhost/home/me/Caf%C3%A9.mp3", "/home/me/Caf\xc3\xa9.mp3"},
        {"file://localhost/home/me/a+b.mp3", "/home/me/a+b.mp3"},
        {"file://localhost/home/me/Music/", "/home/me/Music"},
        {"/plain/R&amp;B/x.mp3", "/plain/R&B/x.mp3"},  // another form: entities decoded, no URL decoding
        {"/plain/A%20B.mp3", "/plain/A%20B.mp3"},
        {"file://localhost/etc/passwd%00.mp3", ""},    // an escaped NUL would name another file
    };
    for (const Case& test : cases) {
        std::string text = "<key>Location</key><string>" + test.value + "</string>";
        std::unique_ptr<StaticImporter> track(parseITunesTrack(text.data(), text.data() + text.size()));
        // Holds for the escaped NUL as well: the location comes out empty, but Location is a known
        // key, so there is still a track.
        ASSERT_NE(track, nullptr) << test.value;
        EXPECT_EQ(track->location, test.path) << test.value;
    }
}

TEST(ITunesTrack, PercentEscapesNeedTwoMoreBytes) {
    // A percent sign with fewer than two bytes after it stays as it is. With two bytes it is
    // always replaced: "%4g" takes the leading 4, and "%zz" becomes a zero byte. That expected
    // value needs its length of 2 spelled out, or the string would end at the zero.
    struct Case {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"A%20B", "A B"},
        {"%41%4a%4A", "AJJ"},
        {"50%", "50%"},
        {"50%4", "50%4"},
        {"%4g", "\x04"},                // the number the two bytes start with
        {"%zz!", std::string("\0!", 2)},  // not hexadecimal: 0
        {"a+b", "a+b"},
    };
    for (const Case& test : cases) EXPECT_EQ(PartialURLDecode(test.text), test.decoded) << test.text;
}

// iTunes writes XML: hexadecimal references are characters too, and a
// reference to no character stands as U+FFFD without cutting the rest off.
TEST(ITunesTrack, CharacterReferencesOfEitherBaseDecode) {
    // Hexadecimal 263A is decimal 9786, so the first row names one character three ways. Zero,
    // D800 and numbers above 10FFFF become U+FFFD, even when the digits overflow an integer, while
    // leading zeros do no harm. A reference without digits stays as text, but a missing semicolon
    // after the digits is accepted.
    struct Case {
        std::string value;
        std::wstring name;
    } cases[] = {
        {"&#x263A; &#X263a; &#9786;", L"\u263A \u263A \u263A"},
        {"&#x1F600;!", L"\U0001F600!"},
        {"&#65;&#x42;&#x43", L"ABC"},
        {"Bad ref &#xD800; &#0; &#99999999;", L"Bad ref \uFFFD \uFFFD \uFFFD"},
        {"&#x0;kept &#x110000;kept", L"\uFFFDkept \uFFFDkept"},
        {"&#x00000000000000000041;", L"A"},
        {"&#xFFFFFFFFFFFFFFFFFF;", L"\uFFFD"},
        {"&#x; &#xG1; &#; x&#", L"&#x; &#xG1; &#; x&#"},
    };
    for (const Case& test : cases) {
        // Wrapped as a track name because the decoding is observed through the decoder's getName.
        const std::string text = "<key>Name</key><string>" + test.value + "</string>";
        std::unique_ptr<StaticImporter> track(parseITunesTrack(text.data(), text.data() + text.size()));
        ASSERT_NE(track, nullptr) << test.value;
        EXPECT_EQ(track->decoder.getName(), test.name) << test.value;
    }
}

}  // namespace
