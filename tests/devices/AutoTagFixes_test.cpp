/*
 * Takes tag corrections from proposal to undo and checks the rows at each stage. The suggestion
 * functions compare a song with its file name, or with text filled in from its tags, and append a
 * row for a field that differs. applyEdits writes selected rows into the files, appendToChangeLog
 * records rows as text, and getUndoHistory turns that text back into rows that applyEdits can take
 * again. The log's path is the global autofixUndoLog, so it has to be set before either log
 * function can work. The suggestion tests need only songs in an engine, while the ApplyEdits tests
 * make real audio files and read their tags back.
 */
#include "devices/AutoTagFixes.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>

#include "devices/AutoFixLog.h"
#include "library/model/AutoTagEdits.h"
#include "foundation/WideText.h"
#include "library/EngineTestSupport.h"
#include "library/MusicFiles.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using enginetest::addSong;
using enginetest::NewSong;

// Owns the rows that the suggestion and undo functions append, and deletes them at the end of the
// scope. Only rows made with new may go in, so tests that build rows on the stack pass them in
// plain vectors. One list can collect the rows of several calls.
struct Rows {
    ~Rows() {
        for (AutoTagsTableRow* row : list) delete row;
    }
    std::vector<AutoTagsTableRow*> list;
};

// The part of a row that the tests compare as a whole. The field codes used here are 0 for the
// album, 1 for the artist, 3 for the title, 4 for the track and 8 for the genre.
struct Proposal {
    int field;
    std::wstring oldValue, newValue;
    bool operator==(const Proposal&) const = default;
};

// Keeps the order of the rows, so comparing the result also checks the order in which fields are
// proposed. Selection, path and song number are left out and need checks of their own.
std::vector<Proposal> proposalsOf(const std::vector<AutoTagsTableRow*>& rows) {
    std::vector<Proposal> out;
    for (const AutoTagsTableRow* row : rows) out.push_back({row->field, row->oldValue, row->newValue});
    return out;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Proposal. The values are converted because a narrow stream can't print a
// std::wstring.
void PrintTo(const Proposal& p, std::ostream* os) {
    *os << p.field << ":" << utf8Of(p.oldValue) << "->" << utf8Of(p.newValue);
}

// The last two folders of each song repeat the default artist and the album, so patterns that
// reach into the folders read values that already agree with the tags unless a test changes them.
class Suggestions : public ::testing::Test {
protected:
    Song* song(const wchar_t* fileName, int track, const wchar_t* artist = L"Nina Vale",
               const wchar_t* title = L"Low Tide") {
        NewSong what;
        what.folder = L"/music/Nina Vale/Tides";
        what.fileName = fileName;
        what.artist = artist;
        what.title = title;
        what.album = L"Tides";
        what.track = track;
        return addSong(engine, what);
    }

    // Returns what is proposed for one song, after checking that each row arrives selected and
    // names the song's file. With ignoreCase on, a value that differs from the tag only in case
    // gives no row.
    std::vector<Proposal> byFile(Song* s, const char* pattern, bool ignoreCase = true) {
        Rows rows;
        getAutoFixSuggestionsByFile(&engine, s, pattern, rows.list, ignoreCase, true);
        for (AutoTagsTableRow* row : rows.list) {
            EXPECT_TRUE(row->isSelected());
            EXPECT_EQ(row->file, s->getFull());
            EXPECT_EQ(row->fileName, s->fileName);
        }
        return proposalsOf(rows.list);
    }

    Engine engine{nullptr, false, false};
};

TEST_F(Suggestions, ReadFileNamesBackwards) {
    // %artist reads the underscore as a blank and %_artist keeps it. The title read from the name
    // equals the tag, so only the artist is proposed, and the extension takes no part in the
    // match.
    Song* underscores = song(L"The_Band - Low Tide.mp3", 1, L"Nina Vale");
    EXPECT_EQ(byFile(underscores, "%artist - %name"), (std::vector<Proposal>{{1, L"Nina Vale", L"The Band"}}));
    EXPECT_EQ(byFile(underscores, "%_artist - %name"), (std::vector<Proposal>{{1, L"Nina Vale", L"The_Band"}}));

    // Tracks are compared as numbers: 07 in the name agrees with track 7 and gives no row. Against
    // track 5, %t proposes 7 for 5, while %0t writes both sides with two digits, 07 for 05. Track
    // 0 means none and appears as an empty old value.
    Song* seven = song(L"07 Low Tide.mp3", 7);
    Song* five = song(L"07 Low Tide.ogg", 5);
    Song* none = song(L"07 Low Tide.flac", 0);
    EXPECT_EQ(byFile(seven, "%t %name"), std::vector<Proposal>{});
    EXPECT_EQ(byFile(five, "%t %name"), (std::vector<Proposal>{{4, L"5", L"7"}}));
    EXPECT_EQ(byFile(five, "%0t %name"), (std::vector<Proposal>{{4, L"05", L"07"}}));
    EXPECT_EQ(byFile(none, "%t %name"), (std::vector<Proposal>{{4, L"", L"7"}}));

    // Nothing between two fields tells where the first one ends, so the name can't be split and
    // nothing is proposed. The next pattern fails because its literal x isn't in the name.
    EXPECT_EQ(byFile(seven, "%artist%name"), std::vector<Proposal>{});
    EXPECT_EQ(byFile(seven, "%t x%name"), std::vector<Proposal>{});
}

TEST_F(Suggestions, FolderSeparatorsReadTheLastComponents) {
    Song* s = song(L"01 low tide.mp3", 1, L"Someone");
    // The backslash in a pattern stands for the folder separator, though the path has slashes.
    // Three components are matched from the end: Nina Vale, Tides and the file name. Album and
    // track agree, and the title differs only in case, so it appears only in the second call,
    // which compares case.
    EXPECT_EQ(byFile(s, "%artist\\%album\\%0t %name"),
              (std::vector<Proposal>{{1, L"Someone", L"Nina Vale"}}));
    EXPECT_EQ(byFile(s, "%artist\\%album\\%0t %name", false),
              (std::vector<Proposal>{{1, L"Someone", L"Nina Vale"}, {3, L"Low Tide", L"low tide"}}));
    // Six components are asked for and the path has four, /music/Nina Vale/Tides and the file, so
    // nothing matches.
    EXPECT_EQ(byFile(s, "%a\\%b\\%c\\%d\\%e\\%t %name"), std::vector<Proposal>{});

    Song* dash = song(L"Ünï – Low Tide.mp3", 1);
    // The pattern is UTF-8 in a narrow string, and these three bytes are the en dash of the wide
    // file name. Both have to be decoded to the same character for the match to succeed.
    EXPECT_EQ(byFile(dash, "%artist \xE2\x80\x93 %name"), (std::vector<Proposal>{{1, L"Nina Vale", L"Ünï"}}));

    Song* percent = song(L"100% - Low Tide.mp3", 1);
    // %% matches a percent sign and %. matches no text here, so 100% - Low Tide splits into track
    // 100 and an unchanged title.
    EXPECT_EQ(byFile(percent, "%t%%%. - %name"), (std::vector<Proposal>{{4, L"1", L"100"}}));
}

TEST_F(Suggestions, ByPatternReadsTheFilledInText) {
    // The first pattern is filled in from the song and the second one reads the result. %name
    // gives Nina Vale - Low Tide, which splits into an artist that already agrees and the shorter
    // title.
    Song* s = song(L"x.mp3", 3, L"Nina Vale", L"Nina Vale - Low Tide");
    Rows rows;
    getAutoFixSuggestionsByPattern(&engine, s, "%name", "%artist - %name", rows.list, true, true);
    EXPECT_EQ(proposalsOf(rows.list), (std::vector<Proposal>{{3, L"Nina Vale - Low Tide", L"Low Tide"}}));
    Rows none;
    getAutoFixSuggestionsByPattern(&engine, s, "%year", "%name", none.list, true, true);
    EXPECT_TRUE(none.list.empty());
}

TEST(ClusterSuggestions, GroupsExactlyEqualRows) {
    AutoTagsTableRow a, b, c, d;
    for (AutoTagsTableRow* row : {&a, &b, &c}) {
        row->field = 1;
        row->oldValue = L"nina vale";
        row->newValue = L"Nina Vale";
    }
    // One capital letter keeps this row out of the cluster of a and b, and d has another field.
    // Neither finds an equal row, and a group of one makes no cluster, so c keeps a null cluster
    // pointer.
    c.oldValue = L"Nina vale";
    d.field = 3;
    std::vector<AutoTagsTableRow*> rows{&a, &b, &c, &d};
    std::vector<AutoTagsCluster*> clusters;
    clusterSuggestions(rows, clusters);
    ASSERT_EQ(clusters.size(), 1u);
    // The caller owns the clusters it gets back. The rows live on the stack and are only pointed
    // to, so the cluster must not delete them.
    std::unique_ptr<AutoTagsCluster> cluster(clusters[0]);
    EXPECT_EQ(cluster->rows, (std::vector<AutoTagsTableRow*>{&a, &b}));
    EXPECT_EQ(c.cluster, nullptr);
    cluster->setSelected(true);
    EXPECT_TRUE(a.isSelected() && b.isSelected() && !c.isSelected());
    // remove takes the row off the list but leaves the row's own pointer to the cluster. clear
    // also resets that pointer in the rows still listed, here only a.
    cluster->remove(&b);
    EXPECT_EQ(b.cluster, cluster.get());
    cluster->clear();
    EXPECT_EQ(a.cluster, nullptr);
    EXPECT_TRUE(cluster->rows.empty());
}

// The flag decides whether punctuation counts: AC/DC and ACDC are two names without it and one
// name with it. A leading article and case are ignored even with the flag off.
TEST(SortNames, IgnoreArticlesAndOptionallyPunctuation) {
    EXPECT_TRUE(autoFixSortNamesAreEqual(L"The Beatles", L"beatles", false));
    EXPECT_FALSE(autoFixSortNamesAreEqual(L"AC/DC", L"ACDC", false));
    EXPECT_TRUE(autoFixSortNamesAreEqual(L"AC/DC", L"ACDC", true));
}

// Real files: proposals applied to the tags, logged, and undone from the log.
class ApplyEdits : public ::testing::Test {
protected:
    void SetUp() override { musicfiles::registerFormats(); }

    // Makes the audio file and the library's song for it. Folder and name have to give the same
    // path as the file, since an edit row finds its song by path. Title, artist and track follow
    // the tags, and the song's other fields keep the defaults of NewSong.
    Song* addFile(const std::string& name, const musicfiles::Tags& tags) {
        std::string path = dir.file("music/" + name);
        if (name.ends_with(".mp3")) musicfiles::makeMp3(path, tags);
        if (name.ends_with(".ogg")) musicfiles::makeOgg(path, tags);
        if (name.ends_with(".flac")) musicfiles::makeFlac(path, tags);
        NewSong what;
        what.folder = qwtest::widen(dir.file("music"));
        what.fileName = qwtest::widen(name);
        what.title = qwtest::widen(tags.title);
        what.artist = qwtest::widen(tags.artist);
        // std::stoi throws on empty text, so a missing track is turned into 0 first.
        what.track = std::stoi(tags.track.empty() ? "0" : tags.track);
        return addSong(engine, what);
    }

    // Opens the file again for each call, so the answer comes from the disk and not from a row or
    // the engine. A TagDecoder getter can be called on the writer because TagWriter derives from
    // it. The marker text makes a file without a writer fail the comparison instead of crashing.
    std::wstring tagOf(const std::string& name, std::wstring (TagDecoder::*get)()) {
        std::unique_ptr<TagWriter> writer(getTagWriter(qwtest::widen(dir.file("music/" + name)).c_str(), false));
        if (writer == nullptr) return L"<no writer>";
        return (writer.get()->*get)();
    }

    // Members are destroyed in reverse order: the engine goes before the listener whose address it
    // was given, and the directory with the files goes last.
    qwtest::TempDir dir;
    enginetest::RecordingListener listener;
    Engine engine{&listener, false, false};
};

TEST_F(ApplyEdits, FixesByFileNameAndByPatternReachTheTagsAndAreUndone) {
    Song* mp3 = addFile("Nina Vale - Low Tide.mp3", {"low_tide", "nina vale", "", "", "", "1", ""});
    Song* ogg = addFile("Ogg Band - Morning.ogg", {"Ogg Band - Morning", "", "", "", "", "2", ""});
    Song* flac = addFile("Flac Trio - Evening.flac", {"Evening", "Flac Trio", "", "", "", "3", ""});
    mp3->serviceId = 11;
    ogg->serviceId = 12;
    flac->serviceId = 13;

    Rows suggestions;
    // Case counts for this song, so nina vale is proposed as Nina Vale. The FLAC file's tags
    // already agree with its name, so its call below adds no row to the shared list.
    getAutoFixSuggestionsByFile(&engine, mp3, "%artist - %name", suggestions.list, false, true);
    getAutoFixSuggestionsByPattern(&engine, ogg, "%name", "%artist - %name", suggestions.list, true, true);
    getAutoFixSuggestionsByFile(&engine, flac, "%artist - %name", suggestions.list, true, true);
    ASSERT_EQ(proposalsOf(suggestions.list),
              (std::vector<Proposal>{{1, L"nina vale", L"Nina Vale"},
                                     {3, L"low_tide", L"Low Tide"},
                                     {1, L"", L"Ogg Band"},
                                     {3, L"Ogg Band - Morning", L"Morning"}}));
    std::vector<AutoTagEdits*> rows;
    for (AutoTagsTableRow* row : suggestions.list) {
        row->songNumber = row->file == mp3->getFull() ? 11 : 12;
        rows.push_back(row);
    }
    // This row holds a real change to a valid file, so only its missing selection can keep it from
    // being written.
    AutoTagsTableRow unselected;
    unselected.file = flac->getFull();
    unselected.field = 3;
    unselected.newValue = L"Not Wanted";
    unselected.songNumber = 13;
    rows.push_back(&unselected);

    std::vector<std::wstring> failed;
    std::vector<Song*> changed;
    ASSERT_TRUE(applyEdits(&engine, rows, failed, changed, nullptr, nullptr));
    EXPECT_TRUE(failed.empty());
    // Each song is listed once, although two of its fields were written.
    EXPECT_EQ(changed, (std::vector<Song*>{mp3, ogg}));
    for (AutoTagsTableRow* row : suggestions.list) EXPECT_TRUE(row->done);
    EXPECT_FALSE(unselected.done);
    EXPECT_EQ(tagOf("Nina Vale - Low Tide.mp3", &TagDecoder::getArtist), L"Nina Vale");
    EXPECT_EQ(tagOf("Nina Vale - Low Tide.mp3", &TagDecoder::getName), L"Low Tide");
    EXPECT_EQ(tagOf("Ogg Band - Morning.ogg", &TagDecoder::getArtist), L"Ogg Band");
    EXPECT_EQ(tagOf("Ogg Band - Morning.ogg", &TagDecoder::getName), L"Morning");
    EXPECT_EQ(tagOf("Flac Trio - Evening.flac", &TagDecoder::getName), L"Evening");
    // Reads the artist frame with a separate tag library, so a mistake shared by the engine's own
    // writer and reader would still show.
    auto mutagen = qwtest::run(std::string(qwtest::systemPython) +
                               " -c \"import mutagen,sys; print(mutagen.File(sys.argv[1])['TPE1'])\" " +
                               qwtest::shellQuoted(dir.file("music/Nina Vale - Low Tide.mp3")));
    EXPECT_EQ(mutagen.output, "Nina Vale\n");

    // The log: a second fix of the title, then the song as the library now has it.
    std::string logPath = dir.file("changes.log");
    qwtest::Setting<std::wstring> log(autofixUndoLog, qwtest::widen(logPath));
    ASSERT_TRUE(appendToChangeLog(rows));
    AutoTagsTableRow second;
    second.selected = true;
    second.songNumber = 11;
    second.field = 3;
    second.file = mp3->getFull();
    second.oldValue = L"Low Tide";
    second.newValue = L"Low Tide (Live)";
    ASSERT_TRUE(appendToChangeLog({&second}));
    // The song owns its title as an array, so the old one is freed before a copy takes its place.
    // The undo compares the log with these fields and not with the file, whose title is still Low
    // Tide.
    delete[] mp3->title;
    mp3->title = copyString(L"Low Tide (Live)");
    mp3->artist = engine.createArtist(L"Nina Vale", nullptr);

    // The log now has two title changes, low_tide to Low Tide and Low Tide to Low Tide (Live).
    // They become one row that goes back to the oldest value, low_tide, and not to the step
    // between.
    Rows undo;
    ASSERT_TRUE(getUndoHistory(mp3, undo.list));
    // The artist already has its logged old value (ignoring case): no row.
    EXPECT_EQ(proposalsOf(undo.list), (std::vector<Proposal>{{3, L"Low Tide (Live)", L"low_tide"}}));
    ASSERT_EQ(undo.list.size(), 1u);
    // Undo rows arrive unselected, unlike suggestions, so a caller has to select them before
    // applying them.
    EXPECT_FALSE(undo.list[0]->isSelected());
    EXPECT_EQ(undo.list[0]->songNumber, 11);

    // Undoing is applying the undo rows.
    undo.list[0]->setSelected(true);
    // A vector of derived pointers doesn't convert to a vector of base pointers, so the pointers
    // are copied. The rows still belong to undo.
    std::vector<AutoTagEdits*> undoRows(undo.list.begin(), undo.list.end());
    ASSERT_TRUE(applyEdits(&engine, undoRows, failed, changed, nullptr, nullptr));
    EXPECT_TRUE(undo.list[0]->done);
    EXPECT_EQ(tagOf("Nina Vale - Low Tide.mp3", &TagDecoder::getName), L"low_tide");
}

TEST_F(ApplyEdits, ACancelledRunWritesNoFurtherGroups) {
    addFile("a.flac", {"A", "X", "", "", "", "1", ""});
    addFile("b.flac", {"B", "X", "", "", "", "2", ""});
    AutoTagsTableRow first, second;
    first.file = qwtest::widen(dir.file("music/a.flac"));
    second.file = qwtest::widen(dir.file("music/b.flac"));
    for (AutoTagsTableRow* row : {&first, &second}) {
        row->selected = true;
        row->field = 8;
        row->newValue = L"Jazz";
    }
    struct CancelAfterFirst : enginetest::RecordingListener {
        int polls = 0;
        // The first two polls answer no and the third yes, which lets the first file be written
        // and stops the run before the second.
        bool isCanceled(void*) override { return ++polls > 2; }
    } canceling;
    std::vector<AutoTagEdits*> rows{&first, &second};
    std::vector<std::wstring> failed;
    std::vector<Song*> changed;
    // A cancelled run still returns true, so the done flags are what tells which rows were
    // written.
    ASSERT_TRUE(applyEdits(&engine, rows, failed, changed, &canceling, nullptr));
    EXPECT_TRUE(first.done);
    EXPECT_FALSE(second.done);
    EXPECT_EQ(tagOf("a.flac", &TagDecoder::getGenre), L"Jazz");
    EXPECT_EQ(tagOf("b.flac", &TagDecoder::getGenre), L"");
}

// Not carried out, so each has its failure row.
TEST_F(ApplyEdits, ReadOnlySongsAndUnknownFilesAreFailureRows) {
    Song* locked = addFile("locked.flac", {"A", "X", "", "", "", "1", ""});
    // The refusal comes from this flag in the library. The file itself stays writable.
    locked->flags |= songReadonly;
    AutoTagsTableRow lockedRow, unknownRow;
    lockedRow.file = locked->getFull();
    unknownRow.file = qwtest::widen(dir.file("music/unknown.flac"));
    for (AutoTagsTableRow* row : {&lockedRow, &unknownRow}) {
        row->selected = true;
        row->field = 3;
        row->newValue = L"Changed";
    }
    std::vector<AutoTagEdits*> rows{&lockedRow, &unknownRow};
    std::vector<std::wstring> failed;
    std::vector<Song*> changed;
    // Rows that can't be carried out don't make the call fail. Their paths are put in failed, in
    // row order, and done stays false.
    ASSERT_TRUE(applyEdits(&engine, rows, failed, changed, nullptr, nullptr));
    EXPECT_FALSE(lockedRow.done || unknownRow.done);
    EXPECT_EQ(failed, (std::vector<std::wstring>{lockedRow.file, unknownRow.file}));
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(tagOf("locked.flac", &TagDecoder::getName), L"A");
}

// A field code no writer knows is a failure row of its own; the good row of
// the same file is still written, once, and only it.
TEST_F(ApplyEdits, UnknownFieldCodesAreFailureRowsBesideAGoodRow) {
    Song* song = addFile("codes.flac", {"Before", "X", "", "", "", "1", ""});
    const int codes[] = {-1, 99, 200, INT_MIN, INT_MAX};
    // Sized in full before any address is taken, because growing the vector later would leave the
    // pointers in rows dangling.
    std::vector<AutoTagsTableRow> bad(std::size(codes));
    AutoTagsTableRow good;
    std::vector<AutoTagEdits*> rows;
    // Runs one step past the codes: the first five rounds fill the bad rows and the last one fills
    // the good row, so the good row comes after all the failures.
    for (size_t i = 0; i <= std::size(codes); ++i) {
        AutoTagsTableRow& row = i < std::size(codes) ? bad[i] : good;
        row.selected = true;
        row.file = song->getFull();
        row.field = i < std::size(codes) ? codes[i] : 3;
        row.newValue = L"After";
        rows.push_back(&row);
    }
    std::vector<std::wstring> failed;
    std::vector<Song*> changed;
    ASSERT_TRUE(applyEdits(&engine, rows, failed, changed, nullptr, nullptr));
    // Failures are counted by row and not by file, so the same path appears five times.
    EXPECT_EQ(failed, std::vector<std::wstring>(std::size(codes), song->getFull()));
    EXPECT_EQ(changed, std::vector<Song*>{song});
    EXPECT_TRUE(good.done);
    for (const AutoTagsTableRow& row : bad) EXPECT_FALSE(row.done) << row.field;
    EXPECT_EQ(tagOf("codes.flac", &TagDecoder::getName), L"After");
}

// The library's song of /m/a.mp3, known to the service by the number.
Song* loggedSong(Engine& engine, int serviceNumber, const wchar_t* title, const wchar_t* artist) {
    NewSong what;
    what.folder = L"/m";
    what.fileName = L"a.mp3";
    what.title = title;
    what.artist = artist;
    Song* song = addSong(engine, what);
    // The log names songs by this number: an entry that starts with #5 belongs to the song whose
    // serviceId is 5.
    song->serviceId = serviceNumber;
    return song;
}

TEST(ChangeLog, KeepsOneEntryPerThreeLinesAndSkipsOtherSongs) {
    qwtest::TempDir dir;
    std::string logPath = dir.file("changes.log");
    AutoTagsTableRow row;
    row.songNumber = 5;
    row.field = 1;
    EXPECT_FALSE(appendToChangeLog({&row}));  // no log path

    qwtest::Setting<std::wstring> log(autofixUndoLog, qwtest::widen(logPath));
    // An entry is a header, the old value and the new value. The three groups here are another
    // song's entry, one whose field code 45 is out of range, and one whose header can't be read.
    // Each has to be passed over without hiding the good entry appended after them.
    qwtest::writeFile(logPath,
                      "#9 *100 @3 : /m/other.mp3\nother old\nother new\n"
                      "#5 *100 @45 : /m/a.mp3\nbeyond\nfields\n"
                      "not an entry\nx\ny\n");
    row.selected = true;
    row.file = L"/m/a.mp3";
    // A line break inside a value would break the three-line layout, so each break character is
    // written as a blank. The pair in the new value therefore leaves two blanks, New  Artist.
    row.oldValue = L"Two\nLines";
    row.newValue = L"New\r\nArtist";
    ASSERT_TRUE(appendToChangeLog({&row}));
    std::string text(reinterpret_cast<const char*>(qwtest::readFile(logPath).data()), qwtest::readFile(logPath).size());
    EXPECT_NE(text.find(" @1 : /m/a.mp3\nTwo Lines\nNew  Artist\n"), std::string::npos) << text;

    Engine engine(nullptr, false, false);
    Song* song = loggedSong(engine, 5, L"A", L"Someone");
    Rows undo;
    ASSERT_TRUE(getUndoHistory(song, undo.list));
    EXPECT_EQ(proposalsOf(undo.list), (std::vector<Proposal>{{1, L"Someone", L"Two Lines"}}));

    // A song with number 0 has no history to look for, so the missing log doesn't matter and the
    // call succeeds with no rows. With number 5 the log is needed, and failing to open it is
    // reported.
    song->serviceId = 0;
    autofixUndoLog = qwtest::widen(dir.file("missing/none.log"));
    EXPECT_TRUE(getUndoHistory(song, undo.list));
    song->serviceId = 5;
    EXPECT_FALSE(getUndoHistory(song, undo.list));
}

// The undo log is appended to, never written through a link in its place,
// dangling or not: that would append to any file its user may write.
TEST(ChangeLog, ALinkInItsPlaceIsNotFollowed) {
    qwtest::TempDir dir;
    const std::string logPath = dir.file("changes.log"), other = dir.file("other.txt");
    qwtest::Setting<std::wstring> log(autofixUndoLog, qwtest::widen(logPath));
    AutoTagsTableRow row;
    row.selected = true;
    row.songNumber = 5;
    row.field = 1;
    row.file = L"/m/a.mp3";
    qwtest::writeFile(other, std::string("kept\n"));
    // The first target exists and must keep its text. The second doesn't exist and must not be
    // created through the link.
    for (const std::string& target : {other, dir.file("missing.txt")}) {
        SCOPED_TRACE(target);
        // Removes the link left by the round before and not its target. In the first round there
        // is nothing to remove, which isn't an error.
        std::filesystem::remove(logPath);
        std::filesystem::create_symlink(target, logPath);
        EXPECT_FALSE(appendToChangeLog({&row}));
        EXPECT_EQ(qwtest::readText(other), "kept\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("missing.txt")));
    }
    std::filesystem::remove(logPath);
    // The same row is accepted once the link is gone, which shows that the link alone caused the
    // refusals.
    EXPECT_TRUE(appendToChangeLog({&row}));
    EXPECT_NE(qwtest::readText(logPath).find(" @1 : /m/a.mp3\n"), std::string::npos);
}

}  // namespace

// Lines are read by their line feeds alone: a NUL byte in a line neither
// joins it with the next nor shifts the entries after it, and a value keeps
// the blanks around it.
TEST(ChangeLog, ReadsEveryLineWholeWhateverItHolds) {
    qwtest::TempDir dir;
    const std::string logPath = dir.file("changes.log");
    qwtest::Setting<std::wstring> log(autofixUndoLog, qwtest::widen(logPath));
    using namespace std::string_literals;
    // The s suffix at the end keeps the NUL bytes, since a plain literal converted to std::string
    // would stop at the first one.
    qwtest::writeFile(logPath, "#5 *100 @3 : /m/a.mp3\n"
                               "\0\n"
                               "next\n"
                               "#5 *100 @1 : /m/a.mp3\n"
                               "Old\0 Artist\n"
                               "New Artist\n"
                               "#5 *100 @0 : /m/a.mp3\r\n"
                               "  Spaced Album \r\n"
                               "Album\r\n"
                               "#5 *100 @8 : /m/a.mp3\n"
                               "\tJazz\n"
                               "Rock\n"s);
    Engine engine(nullptr, false, false);
    Song* song = loggedSong(engine, 5, L"Title", L"New Artist");
    Rows undo;
    ASSERT_TRUE(getUndoHistory(song, undo.list));
    // The old value of each row is what the song has now, so the first one shows Title and not the
    // logged next. A logged value ends at its NUL: the first becomes empty and Old\0 Artist
    // becomes Old. The carriage return is dropped from the album line, but its blanks stay.
    EXPECT_EQ(proposalsOf(undo.list), (std::vector<Proposal>{{3, L"Title", L""},
                                                             {1, L"New Artist", L"Old"},
                                                             {0, L"Album", L"  Spaced Album "},
                                                             {8, L"Rock", L"\tJazz"}}));
}

// What the log is given comes back from the undo as it was: blanks around
// it, characters of every plane, and a length past any limit of a text
// conversion.
TEST(ChangeLog, ValuesComeBackAsTheyWereLogged) {
    qwtest::TempDir dir;
    qwtest::Setting<std::wstring> log(autofixUndoLog, qwtest::widen(dir.file("changes.log")));
    std::wstring huge;
    while (huge.size() < 40000) huge += L"\u00e9\u65e5\U0001F600 ";
    // Written as the undo should return them: the current value first, then the value to go back
    // to. The loop below swaps the two, because in the log the value to go back to is the old one.
    const std::vector<Proposal> logged = {{AutoFixField::name, L"Now", L"  Padded Title "},
                                          {AutoFixField::artist, L"Now", huge},
                                          {AutoFixField::album, L"Now", L"\u00c9t\u00e9 \U0001D11E"}};
    std::vector<std::unique_ptr<AutoTagsTableRow>> rows;
    std::vector<AutoTagEdits*> edits;
    for (const Proposal& p : logged) {
        auto row = std::make_unique<AutoTagsTableRow>();
        row->songNumber = 4;
        row->field = p.field;
        row->file = L"/m/a.mp3";
        row->oldValue = p.newValue;
        row->newValue = p.oldValue;
        row->selected = true;
        // The plain pointer stays good after the move below, since moving a unique_ptr doesn't
        // move the row it owns.
        edits.push_back(row.get());
        rows.push_back(std::move(row));
    }
    ASSERT_TRUE(appendToChangeLog(edits));

    Engine engine(nullptr, false, false);
    Song* song = loggedSong(engine, 4, L"Now", L"Now");
    Rows undo;
    ASSERT_TRUE(getUndoHistory(song, undo.list));
    EXPECT_EQ(proposalsOf(undo.list), (std::vector<Proposal>{{AutoFixField::name, L"Now", L"  Padded Title "},
                                                             {AutoFixField::artist, L"Now", huge},
                                                             {AutoFixField::album, L"Album", logged[2].newValue}}));
}

TEST(ChangeLog, UndoesAChangeOfAValueLongerThanAnyReadBuffer) {
    qwtest::TempDir dir;
    qwtest::Setting<std::wstring> log(autofixUndoLog, qwtest::widen(dir.file("changes.log")));
    // About 10 KB of text whose two-byte characters straddle every likely
    // buffer edge, and a path of another song longer than a line buffer.
    std::wstring longValue;
    while (longValue.size() < 5000) longValue += L"\u00e9t\u00e9 ";
    // A value cut short at a buffer edge would lose this ending and fail the comparison.
    longValue += L"end";
    const std::wstring longPath = L"/m/" + std::wstring(3000, L'p') + L".mp3";

    auto row = [](int number, int field, std::wstring file, std::wstring oldValue, std::wstring newValue) {
        auto made = std::make_unique<AutoTagsTableRow>();
        made->songNumber = number;
        made->field = field;
        made->file = std::move(file);
        made->oldValue = std::move(oldValue);
        made->newValue = std::move(newValue);
        made->selected = true;
        return made;
    };
    auto title = row(7, AutoFixField::name, L"/m/a.mp3", longValue, L"Short");
    // Stands between the two entries of song 7. If its long path were read as more than one line,
    // the three-line count would shift and the artist entry after it would be lost.
    auto other = row(8, AutoFixField::name, longPath, longValue, L"Other");
    auto artist = row(7, AutoFixField::artist, L"/m/a.mp3", L"Old Artist", L"New Artist");
    ASSERT_TRUE(appendToChangeLog({title.get(), other.get(), artist.get()}));

    Engine engine(nullptr, false, false);
    Song* song = loggedSong(engine, 7, L"Short", L"New Artist");
    Rows undo;
    ASSERT_TRUE(getUndoHistory(song, undo.list));
    EXPECT_EQ(proposalsOf(undo.list), (std::vector<Proposal>{{AutoFixField::name, L"Short", longValue},
                                                             {AutoFixField::artist, L"New Artist", L"Old Artist"}}));
}
