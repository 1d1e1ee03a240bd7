/*
 * Runs the organising, renaming, copying and folder-clearing functions on real audio files in
 * temporary folders, then checks the disk and the library against each other. The fixture makes a
 * file, adds it to an engine as a song and keeps a digest of its decoded audio. After an operation
 * the digest is taken again from the path the song now reports, so a lost file, a swapped file or
 * a stale path shows up as a mismatch. Batches are lists of rows with a source in file and a
 * target in newValue, and done is read back from them. The tests need ffmpeg and a writable
 * /dev/shm.
 */
#include "devices/FileOrganizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

#include "library/model/AutoTagEdits.h"
#include "devices/FilePattern.h"
#include "foundation/FileMove.h"
#include "foundation/WideText.h"
#include "library/EngineTestSupport.h"
#include "library/MusicFiles.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "support/KillPoints.h"
#include "support/TestSupport.h"

namespace {

using namespace Quillwater;
using enginetest::addSong;
using enginetest::NewSong;
namespace fs = std::filesystem;

std::string narrow(const std::wstring& text) {
    return squash(text.c_str());
}

// The decoded audio, as ffmpeg hashes it: tags do not count.
std::string audioDigest(const std::string& path) {
    // -map 0:a picks the audio streams alone, so an embedded picture does not enter the hash
    // either. The closing dash sends the digest to standard output, and the text is compared as it
    // comes.
    auto result = qwtest::run("ffmpeg -v error -i " + qwtest::shellQuoted(path) + " -map 0:a -f md5 -");
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// Owns the rows of one batch and hands them to organizeFiles as base pointers. The pointer add
// returns stays valid until the Rows object goes, so a test can read done from it after the call.
// Do not copy a Rows: both copies would delete the same rows.
struct Rows {
    ~Rows() {
        for (AutoTagEdits* row : list) delete row;
    }
    AutoTagsTableRow* add(const std::wstring& file, const std::wstring& newValue) {
        auto* row = new AutoTagsTableRow();
        row->file = file;
        row->newValue = newValue;
        list.push_back(row);
        return row;
    }
    std::vector<AutoTagEdits*> list;
};

class Organizer : public ::testing::Test {
protected:
    void SetUp() override { musicfiles::registerFormats(); }

    // Makes the file under lib/ with the generator its extension picks, then adds a song with the
    // same folder, name and tags. Another extension makes no file, and the digest then fails. A
    // wav gets no tags in the file, so its title and artist exist in the song alone. Give files
    // that must be told apart different frequencies, as the tone is what the digest sees.
    Song* addFile(const std::string& relative, const musicfiles::Tags& tags, int frequency) {
        std::string path = dir.file("lib/" + relative);
        if (relative.ends_with(".mp3")) musicfiles::makeMp3(path, tags, frequency);
        if (relative.ends_with(".ogg")) musicfiles::makeOgg(path, tags, frequency);
        if (relative.ends_with(".flac")) musicfiles::makeFlac(path, tags, frequency);
        if (relative.ends_with(".wav")) musicfiles::makeWav(path, frequency);
        NewSong what;
        fs::path p(path);
        what.folder = qwtest::widen(p.parent_path().string());
        what.fileName = qwtest::widen(p.filename().string());
        what.title = qwtest::widen(tags.title);
        what.artist = qwtest::widen(tags.artist);
        what.album = qwtest::widen(tags.album);
        // std::stoi throws on an empty string, so the track tag must hold a number even where a
        // test does not care about it.
        what.track = std::stoi(tags.track);
        Song* song = addSong(engine, what);
        // Taken before any operation, as the reference for expectLibraryMatchesDisk.
        digests[song] = audioDigest(path);
        return song;
    }

    // Every song's recorded path holds a file with the song's audio.
    void expectLibraryMatchesDisk() {
        for (const auto& [song, digest] : digests) {
            std::string path = narrow(song->getFull());
            // ASSERT leaves this helper and not the calling test: the remaining songs go
            // unchecked, but the test runs on with the failure recorded.
            ASSERT_TRUE(fs::exists(path)) << path;
            EXPECT_EQ(audioDigest(path), digest) << path;
        }
    }

    // Gives the full target path for a song by filling the pattern and putting the result under
    // lib/. With "%artist/%album/%0t - %name.%ext" the song "Low Tide", track 1, becomes "Nina
    // Vale/Tides/01 - Low Tide.mp3". The const_cast is there because fillInPattern takes a plain
    // Song pointer.
    std::wstring libraryPath(const Song* song, const char* pattern) {
        bool ok = false;
        std::string filled = fillInPattern(pattern, &engine, const_cast<Song*>(song), ok, true);
        EXPECT_TRUE(ok) << pattern;
        return qwtest::widen(dir.file("lib/" + filled));
    }

    qwtest::TempDir dir;
    enginetest::RecordingListener listener;
    // Must stay below listener, whose address it takes: members are built in this order and
    // destroyed in reverse, so the listener outlives the engine.
    Engine engine{&listener, false, false};
    // Keyed by the song object and not by path, so an entry still fits after the song has moved.
    std::map<Song*, std::string> digests;
};

// Covers a batch with mixed results: four rows succeed, one meets a target an earlier row has just
// filled, and one has no target. The order of the rows decides which of the two equal songs wins.
TEST_F(Organizer, MovingByPatternKeepsEveryFileAndSong) {
    Song* mp3 = addFile("incoming/a/one.mp3", {"Low Tide", "Nina Vale", "Tides", "", "", "1", ""}, 330);
    Song* ogg = addFile("incoming/a/two.ogg", {"High Tide", "Nina Vale", "Tides", "", "", "2", ""}, 440);
    Song* flac = addFile("incoming/b/three.flac", {"What?", "AC/DC", "Live", "", "", "3", ""}, 550);
    Song* wav = addFile("incoming/b/four.wav", {"Evening", "Wave", "Calm", "", "", "4", ""}, 660);
    // Same artist, album, track and title as the first: it maps to the same path.
    Song* twin = addFile("incoming/c/twin.mp3", {"Low Tide", "Nina Vale", "Tides", "", "", "1", ""}, 770);
    qwtest::writeFile(dir.file("lib/incoming/c/cover.jpg"), "not audio");
    Album* twinAlbum = twin->album;
    // Compared again after the move, where it must be the same because as many albums appear as
    // vanish.
    size_t albumCount = engine.albums.size();

    const char* pattern = "%artist/%album/%0t - %name.%ext";
    Rows rows;
    for (Song* song : {mp3, ogg, flac, wav, twin}) rows.add(song->getFull(), libraryPath(song, pattern));
    rows.add(L"/nowhere/else.mp3", L"");  // no target: a failure row
    std::wstring twinPath = twin->getFull();

    std::vector<std::wstring> failed;
    std::vector<Song*> moved;
    // Cleared so that the check after the call shows the move itself marking the engine as
    // changed, and not the songs added above.
    engine.dirty = false;
    // False because two rows fail, although the other four files have moved. Failures are listed
    // by source path, and both lists keep the order of the rows.
    EXPECT_FALSE(organizeFiles(&engine, rows.list, false, true, failed, moved, nullptr, nullptr));
    EXPECT_TRUE(engine.isDirty());
    EXPECT_EQ(failed, (std::vector<std::wstring>{twinPath, L"/nowhere/else.mp3"}));
    EXPECT_EQ(moved, (std::vector<Song*>{mp3, ogg, flac, wav}));
    EXPECT_EQ(narrow(mp3->getFull()), dir.file("lib/Nina Vale/Tides/01 - Low Tide.mp3"));
    // A slash inside a tag value becomes an underscore and does not open a folder, and the
    // question mark is replaced too: "AC/DC" gives AC_DC and "What?" gives What_. Track 3 is
    // padded to 03.
    EXPECT_EQ(narrow(flac->getFull()), dir.file("lib/AC_DC/Live/03 - What_.flac"));
    EXPECT_EQ(twin->getFull(), twinPath);
    expectLibraryMatchesDisk();

    // Emptied folders went, up to the folder the files moved within; the
    // one still holding a file stayed.
    EXPECT_FALSE(fs::exists(dir.file("lib/incoming/a")));
    EXPECT_FALSE(fs::exists(dir.file("lib/incoming/b")));
    EXPECT_TRUE(fs::exists(dir.file("lib/incoming/c/cover.jpg")));
    EXPECT_TRUE(fs::exists(dir.file("lib")));

    // Albums follow folders: the moved songs share a new "Tides" album and
    // the twin keeps the old one.
    EXPECT_EQ(mp3->album, ogg->album);
    EXPECT_EQ(twin->album, twinAlbum);
    // Emptied albums went and new ones came, one per folder.
    EXPECT_EQ(engine.albums.size(), albumCount);
    for (const Album* album : engine.albums) EXPECT_FALSE(album->songs.empty());
    // A song whose album is missing from the engine's list would point at an album dropped while
    // still in use.
    for (const Song* song : engine.songs)
        EXPECT_NE(std::find(engine.albums.begin(), engine.albums.end(), song->album), engine.albums.end());
    for (AutoTagEdits* edits : rows.list) {
        // The cast holds because Rows::add creates nothing but AutoTagsTableRow objects.
        auto* row = static_cast<AutoTagsTableRow*>(edits);
        EXPECT_EQ(row->done, row->file != twinPath && !row->newValue.empty()) << narrow(row->file);
    }

    // Organising again onto the same paths does nothing and loses nothing.
    Rows again;
    // Source and target are the same path, which counts as success but not as a move, so moved
    // stays empty.
    for (Song* song : {mp3, ogg}) again.add(song->getFull(), song->getFull());
    failed.clear();
    moved.clear();
    EXPECT_TRUE(organizeFiles(&engine, again.list, false, true, failed, moved, nullptr, nullptr));
    EXPECT_TRUE(moved.empty());
    expectLibraryMatchesDisk();
}

TEST_F(Organizer, EmptyFolderRemovalStopsAtTheWatchFolder) {
    Song* song = addFile("deep/inside/one.flac", {"One", "A", "B", "", "", "1", ""}, 330);
    auto* watch = new WatchFolder();
    watch->path = qwtest::widen(dir.file("lib/deep"));
    engine.watchFolders.push_back(watch);
    Rows rows;
    // The target lies outside lib/deep, so the move leaves both inside and deep empty. The first
    // is removed, and the second stays because it is the watch folder.
    rows.add(song->getFull(), qwtest::widen(dir.file("elsewhere/one.flac")));
    std::vector<std::wstring> failed;
    std::vector<Song*> moved;
    EXPECT_TRUE(organizeFiles(&engine, rows.list, false, true, failed, moved, nullptr, nullptr));
    EXPECT_FALSE(fs::exists(dir.file("lib/deep/inside")));
    EXPECT_TRUE(fs::exists(dir.file("lib/deep")));
    expectLibraryMatchesDisk();
}

TEST_F(Organizer, RefusedTargetsMoveNothing) {
    Song* song = addFile("x/one.mp3", {"One", "A", "B", "", "", "1", ""}, 330);
    std::wstring original = song->getFull();
    qwtest::writeFile(dir.file("lib/taken.mp3"), "someone else's file");
    // The 300-letter name passes the 255 bytes Linux file systems allow for one name, and the
    // 4200-letter folder also passes the 4096 bytes allowed for a whole path. The climbing target
    // would resolve to lib/y.mp3, which is free, so it is the ".." that gets it refused. All cases
    // share one song, which therefore has to be back at, or still at, its original path for the
    // next one.
    struct Case {
        const char* what;
        std::wstring target;
    } cases[] = {
        {"existing", qwtest::widen(dir.file("lib/taken.mp3"))},
        {"too long", qwtest::widen(dir.file("lib/" + std::string(300, 'n') + ".mp3"))},
        {"far too long", qwtest::widen(dir.file("lib/" + std::string(4200, 'd') + "/x.mp3"))},
        {"climbing", qwtest::widen(dir.file("lib/x/../y.mp3"))},
        {"relative", L"y.mp3"},
    };
    for (const Case& c : cases) {
        Rows rows;
        rows.add(original, c.target);
        std::vector<std::wstring> failed;
        std::vector<Song*> moved;
        EXPECT_FALSE(organizeFiles(&engine, rows.list, false, true, failed, moved, nullptr, nullptr)) << c.what;
        EXPECT_EQ(failed, std::vector<std::wstring>{original}) << c.what;
        EXPECT_EQ(song->getFull(), original) << c.what;
    }
    EXPECT_EQ(qwtest::readFile(dir.file("lib/taken.mp3")), qwtest::bytesOf("someone else's file"));
    expectLibraryMatchesDisk();
}

TEST_F(Organizer, CopyingLeavesTheLibraryAlone) {
    Song* one = addFile("src/one.ogg", {"One", "A", "B", "", "", "1", ""}, 330);
    Song* two = addFile("src/two.flac", {"Two", "A", "B", "", "", "2", ""}, 440);
    Song* three = addFile("src/three.mp3", {"Three", "A", "B", "", "", "3", ""}, 550);
    Rows rows;
    AutoTagsTableRow* first = rows.add(one->getFull(), qwtest::widen(dir.file("copy/1/one.ogg")));
    // The failing row stands in the middle so that the third row shows the batch going on after a
    // failure.
    AutoTagsTableRow* second = rows.add(two->getFull(), L"");
    AutoTagsTableRow* third = rows.add(three->getFull(), qwtest::widen(dir.file("copy/3/three.mp3")));
    std::vector<std::wstring> failed;
    std::vector<Song*> moved;
    // The row without a target is the one failure.
    EXPECT_FALSE(organizeFiles(&engine, rows.list, true, true, failed, moved, nullptr, nullptr));
    EXPECT_TRUE(first->done && !second->done && third->done);
    EXPECT_EQ(failed, std::vector<std::wstring>{two->getFull()});
    // A copy does not change where the song lives, so nothing is reported as moved even though two
    // rows are done.
    EXPECT_TRUE(moved.empty());
    // Compares whole files, tags included, which is stricter than the audio digest.
    EXPECT_EQ(qwtest::readFile(dir.file("copy/1/one.ogg")), qwtest::readFile(narrow(one->getFull())));
    EXPECT_EQ(qwtest::readFile(dir.file("copy/3/three.mp3")), qwtest::readFile(narrow(three->getFull())));
    expectLibraryMatchesDisk();

    // A copy onto another file is refused and reported; the file stays.
    Rows clash;
    clash.add(two->getFull(), qwtest::widen(dir.file("copy/1/one.ogg")));
    failed.clear();
    EXPECT_FALSE(organizeFiles(&engine, clash.list, true, false, failed, moved, nullptr, nullptr));
    EXPECT_EQ(failed, std::vector<std::wstring>{two->getFull()});
    EXPECT_EQ(qwtest::readFile(dir.file("copy/1/one.ogg")), qwtest::readFile(narrow(one->getFull())));

    // So is one onto a file that only shares the song's size and time; a
    // copy made before counts as done.
    const std::string source = narrow(two->getFull());
    qwtest::Bytes lookalike = qwtest::readFile(source);
    // Flips the lowest bit of the last byte, so the size stays equal and the contents differ. With
    // both times set alike below, comparing the bytes is what is left to tell the files apart.
    lookalike.back() ^= 1;
    fs::create_directories(dir.file("copy/2"));
    qwtest::writeFile(dir.file("copy/2/two.flac"), lookalike);
    qwtest::setModificationTime(source, 1000000000);
    qwtest::setModificationTime(dir.file("copy/2/two.flac"), 1000000000);
    Rows sameSize;
    sameSize.add(two->getFull(), qwtest::widen(dir.file("copy/2/two.flac")));
    // This target was written by the first batch, so the row passes and the list of failures holds
    // the other song alone.
    sameSize.add(three->getFull(), qwtest::widen(dir.file("copy/3/three.mp3")));
    failed.clear();
    EXPECT_FALSE(organizeFiles(&engine, sameSize.list, true, false, failed, moved, nullptr, nullptr));
    EXPECT_EQ(failed, std::vector<std::wstring>{two->getFull()});
    EXPECT_EQ(qwtest::readFile(dir.file("copy/2/two.flac")), lookalike);
}

TEST_F(Organizer, RenameFileWithinItsFolderAndToANewPath) {
    Song* song = addFile("in/take.flac", {"Blue: Train?", "Nina Vale", "Tides", "", "", "4", ""}, 330);
    qwtest::writeFile(dir.file("lib/in/taken.flac"), "other");

    engine.dirty = false;
    EXPECT_TRUE(renameFile(&engine, song, "take.flac"));  // onto itself: nothing to do
    EXPECT_FALSE(engine.isDirty());
    // taken.flac belongs to another file, so the rename is refused and that file keeps its
    // contents.
    EXPECT_FALSE(renameFile(&engine, song, "taken.flac"));
    EXPECT_EQ(qwtest::readFile(dir.file("lib/in/taken.flac")), qwtest::bytesOf("other"));
    EXPECT_FALSE(renameFile(&engine, song, "%year.flac"));
    expectLibraryMatchesDisk();
    // A name longer than file systems take is cut to fit, keeping its extension.
    ASSERT_TRUE(renameFile(&engine, song, std::string(300, 'x') + ".flac"));
    // 250 letters and the 5 characters of ".flac" make 255, the longest name that fits.
    EXPECT_EQ(narrow(song->getFull()), dir.file("lib/in/" + std::string(250, 'x') + ".flac"));
    expectLibraryMatchesDisk();

    ASSERT_TRUE(renameFile(&engine, song, "%0t %name%{' /x'}.%ext"));
    // Track 4 gives "04" and "Blue: Train?" gives "Blue_ Train_". The quoted text ' /x' adds "
    // _x": a slash that comes out of an expression is replaced like one in a tag and opens no
    // folder.
    EXPECT_EQ(narrow(song->getFull()), dir.file("lib/in/04 Blue_ Train_ _x.flac"));
    EXPECT_TRUE(engine.isDirty());
    expectLibraryMatchesDisk();

    EXPECT_FALSE(renameFile(&engine, song, ".\\%name"));
    // Backslashes in the pattern itself do separate folders. The path starts from the song's
    // current folder, lib/in, and not from lib, and missing folders are made.
    ASSERT_TRUE(renameFile(&engine, song, "%artist\\%album\\%name.%ext"));
    EXPECT_EQ(narrow(song->getFull()), dir.file("lib/in/Nina Vale/Tides/Blue_ Train_.flac"));
    expectLibraryMatchesDisk();
    // Looking up the new path must give the same song object, so the engine's lookup has to follow
    // the rename.
    EXPECT_EQ(engine.getSong(song->getFull()), song);
}

// Unlike the copying done by organizeFiles, which refuses an occupied target, copyFile overwrites
// one that differs from the source.
TEST_F(Organizer, CopyFileReplacesAnyTargetButAnExactCopy) {
    std::string source = dir.file("source.bin"), target = dir.file("out/target.bin");
    qwtest::writeFile(source, "0123456789");
    qwtest::setModificationTime(source, 1000000000);
    // The same size and time with other bytes (another song saved in the same
    // second, a tag fix that kept the time), or from another time: stale.
    for (time_t when : {1000000000, 1000000001}) {
        // Ten bytes like the source, so the size gives nothing away. Written anew in each round,
        // because the round before has turned it into a true copy.
        qwtest::writeFile(dir.file("same.bin"), "abcdefghij");
        qwtest::setModificationTime(dir.file("same.bin"), when);
        EXPECT_TRUE(copyFile(qwtest::widen(source), qwtest::widen(dir.file("same.bin")), nullptr, nullptr, false));
        EXPECT_EQ(qwtest::readFile(dir.file("same.bin")), qwtest::bytesOf("0123456789")) << when;
        // The copy takes over the source's time: in the second round the target goes from
        // 1000000001 back to 1000000000.
        EXPECT_EQ(qwtest::statOf(dir.file("same.bin")).st_mtime, 1000000000);
    }
    // The copy itself is left as it is.
    const ino_t copied = qwtest::statOf(dir.file("same.bin")).st_ino;
    EXPECT_TRUE(copyFile(qwtest::widen(source), qwtest::widen(dir.file("same.bin")), nullptr, nullptr, false));
    EXPECT_EQ(qwtest::statOf(dir.file("same.bin")).st_ino, copied);

    fs::create_directories(dir.file("out"));
    qwtest::writeFile(target, "a much longer older file");
    EXPECT_TRUE(copyFile(qwtest::widen(source), qwtest::widen(target), nullptr, nullptr, false));
    EXPECT_EQ(qwtest::readFile(target), qwtest::bytesOf("0123456789"));
    EXPECT_TRUE(copyFile(qwtest::widen(source), qwtest::widen(dir.file("new/deeper/t.bin")), nullptr, nullptr, false));
    EXPECT_EQ(qwtest::readFile(dir.file("new/deeper/t.bin")), qwtest::bytesOf("0123456789"));

    // Reports a cancel from the first poll on. The copy must then return false and leave nothing
    // at the target path.
    struct Cancel : enginetest::RecordingListener {
        bool isCanceled(void*) override { return true; }
    } cancel;
    EXPECT_FALSE(copyFile(qwtest::widen(source), qwtest::widen(dir.file("c.bin")), &cancel, nullptr, false));
    EXPECT_FALSE(fs::exists(dir.file("c.bin")));
}

TEST_F(Organizer, StoringAnalysisTakenFromTheTagMakesAPlainCopy) {
    Song* song = addFile("in/a.mp3", {"A", "B", "C", "", "", "1", ""}, 330);
    // The two flags together say that the analysis was read from the file's own tag. Storing it
    // again would add nothing, so the copy has to match the source byte for byte even though
    // storing is asked for.
    song->flags |= songHasData | songDataFromTag;
    std::string target = dir.file("device/Music/a.mp3");
    ASSERT_TRUE(copyFile(song->getFull(), qwtest::widen(target), nullptr, song, true));
    EXPECT_EQ(qwtest::readFile(target), qwtest::readFile(narrow(song->getFull())));
}

// The analysis goes into the copy even when the song's own file already
// holds it; the song's file, and what the song says of it, stay as they were.
TEST_F(Organizer, StoringAnalysisAlwaysMakesTheCopy) {
    // The held files get the analysis written into their own tag first, the new ones do not. Both
    // kinds must end with a copy that carries it, for each of the three formats.
    for (const char* name : {"held.mp3", "held.ogg", "held.flac", "new.mp3", "new.ogg", "new.flac"}) {
        SCOPED_TRACE(name);
        const std::string file = name;
        Song* song = addFile("in/" + file, {"A", "B", "C", "", "", "1", ""}, 330);
        for (int i = 0; i < analysisValueCount; ++i) song->values[i] = static_cast<int16_t>(i * 11 - 200);
        song->flags |= songHasData;
        if (file.starts_with("held")) {
            ASSERT_TRUE(DataStore(engine).storeData(song));
            // With this flag set copyFile makes a plain copy, as the test before shows. Clearing
            // it makes the copy go through the writing of the analysis although the source already
            // holds it.
            song->flags &= ~static_cast<uint32_t>(songDataFromTag);
        }
        // Read after storeData, which changes the held files, so that the later comparison covers
        // copyFile alone.
        const qwtest::Bytes before = qwtest::readFile(narrow(song->getFull()));
        const std::string target = dir.file("device/" + file);
        ASSERT_TRUE(copyFile(song->getFull(), qwtest::widen(target), nullptr, song, true));
        ASSERT_TRUE(fs::exists(target));
        std::unique_ptr<TagWriter> copy(getTagWriter(qwtest::widen(target).c_str(), true));
        ASSERT_NE(copy, nullptr);
        unsigned char* data = nullptr;
        int length = 0;
        bool separator = false;
        EXPECT_TRUE(copy->getAnalysis(data, length, separator) && length > 0);
        EXPECT_EQ(qwtest::readFile(narrow(song->getFull())), before);
        // The analysis went into the copy and not into the song's file, so the song must not be
        // marked as having it from its tag.
        EXPECT_EQ(song->flags & songDataFromTag, 0u);
    }
}

TEST_F(Organizer, ACancelledBatchLeavesTheRestUndone) {
    Song* one = addFile("in/one.ogg", {"One", "A", "B", "", "", "1", ""}, 330);
    Song* two = addFile("in/two.ogg", {"Two", "A", "B", "", "", "2", ""}, 440);
    struct CancelSecond : enginetest::RecordingListener {
        int polls = 0;
        // The first poll returns false and the second true, which lets one file through and stops
        // the batch before the next.
        bool isCanceled(void*) override { return ++polls > 1; }
    } cancel;
    Rows rows;
    AutoTagsTableRow* first = rows.add(one->getFull(), qwtest::widen(dir.file("out/one.ogg")));
    AutoTagsTableRow* second = rows.add(two->getFull(), qwtest::widen(dir.file("out/two.ogg")));
    std::vector<std::wstring> failed;
    std::vector<Song*> moved;
    // A cancel is not a failure: the result is true, and the second row is told apart by its done
    // flag staying false.
    EXPECT_TRUE(organizeFiles(&engine, rows.list, false, false, failed, moved, &cancel, nullptr));
    EXPECT_TRUE(first->done);
    EXPECT_FALSE(second->done);
    EXPECT_EQ(moved, std::vector<Song*>{one});
    EXPECT_TRUE(fs::exists(dir.file("lib/in/two.ogg")));
    expectLibraryMatchesDisk();
}

// A move onto another file system killed before each of its steps, then
// the next organise into that folder: the killed move's file ends whole at
// exactly one of its paths, and nothing of the move is left.
TEST_F(Organizer, TheNextOrganiseIntoAFolderSettlesAMoveKilledThere) {
    // /dev/shm is a file system in memory on Linux. A plain rename cannot cross onto it from a
    // folder on another file system, so the move has to copy and then remove, which gives it steps
    // to be killed between.
    qwtest::TempDir other("/dev/shm");
    const std::string killed = dir.file("killed.bin"), target = other.file("killed.bin");
    std::string bytes(64 << 10, '\0');
    // Runs 0, 131, 11, 142 and so on, and repeats after 251 bytes. As 251 is a prime and fits no
    // block size, a missing or shifted block changes the contents.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    auto move = [&] { moveFileNoReplace(qwtest::widen(killed), qwtest::widen(target)); };
    qwtest::writeFile(killed, bytes);
    // With 0 the move runs to its end and its steps are counted. With a step number it is killed
    // before that step, and -1 comes back.
    const long steps = qwtest::stepsOf(move, 0);
    ASSERT_GT(steps, 0);
    Song* song = addFile("in/song.ogg", {"S", "A", "B", "", "", "1", ""}, 330);
    for (long step = 1; step <= steps; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step));
        // The counting run or an earlier round may have left a file here, and the move would then
        // stop at the occupied target instead of reaching the chosen step.
        fs::remove(target);
        qwtest::writeFile(killed, bytes);
        ASSERT_EQ(qwtest::stepsOf(move, step), -1);
        // The song goes there and back: each way is an organise into a folder.
        Rows there, back;
        const std::wstring home = song->getFull();
        there.add(home, qwtest::widen(other.file("song.ogg")));
        back.add(qwtest::widen(other.file("song.ogg")), home);
        std::vector<std::wstring> failed;
        std::vector<Song*> moved;
        EXPECT_TRUE(organizeFiles(&engine, there.list, false, false, failed, moved, nullptr, nullptr));
        const bool here = fs::exists(killed), away = fs::exists(target);
        // Both paths at once would mean a duplicate left behind, neither would mean the file is
        // lost. Either single path is accepted, as it depends on how far the killed move had come.
        ASSERT_NE(here, away) << (here ? "at both paths" : "at neither path");
        EXPECT_EQ(qwtest::readFile(here ? killed : target), qwtest::bytesOf(bytes));
        EXPECT_TRUE(organizeFiles(&engine, back.list, false, false, failed, moved, nullptr, nullptr));
        // Names that begin with ".qw" count as leftovers of a move. The search from position 0
        // matches at the start of the name and nowhere else.
        for (const auto& entry : fs::directory_iterator(other.path()))
            EXPECT_EQ(entry.path().filename().string().rfind(".qw", 0), std::string::npos) << entry.path();
        fs::remove(killed);
    }
    expectLibraryMatchesDisk();
}

TEST(RemoveEmptyDirs, RemovesEmptyParentsUpToTheStop) {
    qwtest::TempDir dir;
    fs::create_directories(dir.file("a/b/c/d"));
    qwtest::writeFile(dir.file("a/b/c/file"), "x");
    // The folder given must itself be empty: c holds d and a file, so nothing goes and the result
    // is false. For d the walk upwards ends at c, which the file keeps in place.
    EXPECT_FALSE(removeEmptyDirs(qwtest::widen(dir.file("a/b/c"))));
    EXPECT_TRUE(removeEmptyDirs(qwtest::widen(dir.file("a/b/c/d"))));
    EXPECT_TRUE(fs::exists(dir.file("a/b/c")));
    fs::remove(dir.file("a/b/c/file"));
    // Removes c and then b, and ends at a, which is empty by now but named as the stop.
    EXPECT_TRUE(removeEmptyDirs(qwtest::widen(dir.file("a/b/c")), qwtest::widen(dir.file("a"))));
    EXPECT_TRUE(fs::exists(dir.file("a")));
    EXPECT_FALSE(fs::exists(dir.file("a/b")));
    // When the folder given is the stop itself it is kept, and the result is false.
    EXPECT_FALSE(removeEmptyDirs(qwtest::widen(dir.file("a")), qwtest::widen(dir.file("a"))));
    EXPECT_TRUE(fs::exists(dir.file("a")));
}

TEST(GetSong, FindsTheSongOfARow) {
    Engine engine(nullptr, false, false);
    NewSong what;
    what.folder = L"/m/x";
    what.fileName = L"a.mp3";
    Song* song = addSong(engine, what);
    AutoTagsTableRow row;
    row.file = L"/m/x/a.mp3";
    EXPECT_EQ(getSong(&engine, &row), song);
    // A backslash before the file name is taken as a separator too, so both spellings lead to the
    // same song. A bare name without its folder, tried next, finds nothing.
    row.file = L"/m/x\\a.mp3";
    EXPECT_EQ(getSong(&engine, &row), song);
    row.file = L"a.mp3";
    EXPECT_EQ(getSong(&engine, &row), nullptr);
    // Declared after row, whose address it is given, so the cluster is destroyed first.
    AutoTagsCluster cluster;
    cluster.add(&row);
    EXPECT_EQ(getSong(&engine, &cluster), nullptr);
}

TEST(MoveFileNoReplace, MovesAcrossFileSystemsWithoutReplacing) {
    qwtest::TempDir dir;
    // A writable array and not a pointer to a literal, because mkdtemp puts the name it picks in
    // place of the six X letters.
    char pattern[] = "/dev/shm/qwmove-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string other = pattern;
    qwtest::writeFile(dir.file("a"), "first");
    qwtest::writeFile(other + "/taken", "second");
    // The refused move comes first and has to leave the source where it is, since the two calls
    // below use the same file.
    EXPECT_EQ(moveFileNoReplace(qwtest::widen(dir.file("a")), qwtest::widen(other + "/taken")),
              MoveResult::targetExists);
    EXPECT_EQ(moveFileNoReplace(qwtest::widen(dir.file("a")), qwtest::widen(dir.file("a"))), MoveResult::sameFile);
    EXPECT_EQ(moveFileNoReplace(qwtest::widen(dir.file("a")), qwtest::widen(other + "/moved")), MoveResult::moved);
    EXPECT_FALSE(fs::exists(dir.file("a")));
    EXPECT_EQ(qwtest::readFile(other + "/moved"), qwtest::bytesOf("first"));
    EXPECT_EQ(qwtest::readFile(other + "/taken"), qwtest::bytesOf("second"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(other)) left.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order, so they are sorted before the
    // comparison. Exactly two names may remain, which shows that neither the refused move nor the
    // finished one left a temporary file.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"moved", "taken"}));
    fs::remove_all(other);
}

}  // namespace
