// Writing analysis and fingerprint records into audio files: real files
// checked with outside readers, failures counted and retried, and the exact
// steps of a write seen through a writer the test controls.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "MusicFiles.h"
#include "foundation/Encoders.h"
#include "foundation/Log.h"
#include "library/scan/AddMusic.h"
#include "library/cache/AnalysisRecord.h"
#include "library/model/Fingerprint.h"
#include "library/lyrics/Lyrics.h"
#include "library/scan/StoreData.h"
#include "library/scan/TagDecoder.h"
#include "library/scan/MusicAdder.h"

using namespace Quillwater;
using enginetest::RecordingListener;
using musicfiles::Tags;
using qwtest::TempDir;
using qwtest::hexOf;
using qwtest::widen;

namespace {

namespace fs = std::filesystem;

// Gives the song analysis values and a fingerprint, as an analysis would.
void analyse(Song* song, int seed) {
    // Every index moves by 100 per seed, so songs with different seeds get different records. Seed
    // 1 starts at 1 * 100 + 0 - 3000 = -2900 and rises by 7 per value.
    for (int i = 0; i < analysisValueCount; ++i) song->values[i] = static_cast<int16_t>(seed * 100 + i * 7 - 3000);
    // The function may run again on a song that already has a fingerprint, so the old one is freed
    // first; on a fresh song this deletes null, which does nothing.
    delete song->fingerprint;
    song->fingerprint = new Fingerprint();
    // The factor seed + 1 keeps the slope from being zero for seed 0. With seed 1, row 1, column 2
    // gives 2 * 42 - 5000 = -4916.
    for (int r = 0; r < Fingerprint::rows; ++r)
        for (int c = 0; c < Fingerprint::columns; ++c)
            song->fingerprint->print[r][c] = static_cast<int16_t>((seed + 1) * (r * 40 + c) - 5000);
    // For a small seed such as 1 the bytes run 1, 40, 30, 20, which is neither rising nor falling,
    // so sortPitches has work to do. It must follow the raw copy.
    uint8_t pitches[] = {static_cast<uint8_t>(seed), 40, 30, 20};
    std::memcpy(song->fingerprint->pitch, pitches, sizeof pitches);
    song->fingerprint->sortPitches();
    // songWriteTags is the request that autoburn looks for. Tests that need a song with tentative
    // data clear songProcessed again after this call.
    song->flags |= songHasData | songProcessed | songHasFingerprint | songWriteTags;
}

// The expected bytes come from the library's own record builder, so comparisons with it check that
// a record travels through the file intact, not how the record is laid out.
std::string expectedAnalysisHex(const Song* song) {
    return hexOf(makeAnalysisRecord(true, song->serviceId, song->values, nullptr));
}

// getBytes fills a buffer supplied by the caller, which therefore has to hold
// Fingerprint::byteCount bytes beforehand.
std::string expectedFingerprintHex(const Song* song) {
    std::vector<uint8_t> bytes(Fingerprint::byteCount);
    song->fingerprint->getBytes(bytes.data());
    return hexOf(bytes);
}

// The two records as an outside reader finds them: "analysis <hex>" and
// "fingerprint <hex>" lines, hex of the decoded base64 after the owner text.
std::string outsideRecords(const std::string& path) {
    // ID3 tags offer getall and keep the owner text as the frame's description; in the other tags
    // the value itself starts with the owner text, which is cut off before decoding. The last loop
    // fixes the output order as analysis, then fingerprint, and prints nothing for an absent
    // record, so a file with neither yields an empty string.
    const char* script = R"PY(
import base64, sys, mutagen
f = mutagen.File(sys.argv[1])
found = {}
if hasattr(f.tags, 'getall'):
    for frame in f.tags.getall('TXXX'):
        found[frame.desc] = frame.text[0]
else:
    for key, owner in (('ANALYSIS', 'Quillwater Data'), ('FINGERPRINT', 'Quillwater Fingerprint')):
        for value in f.tags.get(key, []):
            assert value.startswith(owner), value
            found[owner] = value[len(owner):]
for owner, name in (('Quillwater Data', 'analysis'), ('Quillwater Fingerprint', 'fingerprint')):
    if owner in found:
        print(name, base64.b64decode(found[owner]).hex())
)PY";
    TempDir scratch;
    qwtest::writeFile(scratch.file("read.py"), script);
    qwtest::CommandResult result =
        qwtest::run(std::string(qwtest::systemPython) + " " + scratch.file("read.py") + " " +
                    qwtest::shellQuoted(path));
    // An ASSERT cannot be used here because it returns without a value. After a failure the
    // function still returns the output, which then includes whatever the script printed.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// A failed ffprobe run becomes -1, a length no real file has, so the caller's range check fails
// instead of parsing an error text.
double outsideSeconds(const std::string& path) {
    qwtest::CommandResult result = qwtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                               qwtest::shellQuoted(path));
    return result.exitCode == 0 ? std::stod(result.output) : -1;
}

class StoreData : public ::testing::Test {
protected:
    // Formats are registered before each test body, ahead of the first addFile or getTagWriter
    // call.
    void SetUp() override { musicfiles::registerFormats(); }

    // The song is looked up by path after the add, so a file that was not taken shows up as null.
    // Callers assert on that before they use the pointer.
    Song* addFile(const std::string& path) {
        std::wstring wide = widen(path);
        MusicAdder(engine).addMusic(wide.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        return engine.getSong(wide);
    }

    // Order matters: the engine is given the listener's address, and members are destroyed in
    // reverse, so the engine goes first, then the listener, then the directory.
    TempDir dir;
    RecordingListener listener;
    Engine engine{&listener, false, false};
};

}  // namespace

TEST_F(StoreData, RecordsReachRealFilesThatOutsideReadersRead) {
    const std::string files[] = {dir.file("music/a.mp3"), dir.file("music/b.ogg"), dir.file("music/c.flac")};
    Tags tags{"Title", "Artist", "Album", "Genre", "", "", ""};
    musicfiles::makeMp3(files[0], tags);
    musicfiles::makeOgg(files[1], tags);
    musicfiles::makeFlac(files[2], tags);
    // Each file gets its own seed, so records that ended up in the wrong file would not match.
    int seed = 1;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Song* song = addFile(path);
        ASSERT_NE(song, nullptr);
        analyse(song, seed++);
        // Cleared after the add so that the later check on dirty can only be satisfied by
        // storeData itself.
        engine.dirty = false;

        EXPECT_TRUE(DataStore(engine).storeData(song));
        // Success takes back both the write request and the lock held during the save.
        EXPECT_EQ(song->flags & (songWriteTags | songLocked), 0u);
        EXPECT_NE(song->flags & songDataFromTag, 0u);
        EXPECT_TRUE(engine.dirty);
        EXPECT_EQ(outsideRecords(path), "analysis " + expectedAnalysisHex(song) + "\nfingerprint " +
                                            expectedFingerprintHex(song) + "\n");
        // The duration is read from the rewritten file, which shows that the audio still parses
        // after the tags changed size.
        EXPECT_NEAR(outsideSeconds(path), 1.0, 0.1);

        // The file holds the records now: a second write leaves it alone.
        qwtest::Bytes once = qwtest::readFile(path);
        // The first write cleared the request, so it is set again by hand. The call must still
        // report success although the bytes on disk stay the same.
        song->flags |= songWriteTags;
        EXPECT_TRUE(DataStore(engine).storeData(song));
        EXPECT_EQ(qwtest::readFile(path), once);

        // Another library adding the file takes the data from the tags.
        Engine other(nullptr, false, false);
        std::wstring wide = widen(path);
        ASSERT_TRUE(MusicAdder(other).addMusic(wide.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        Song* read = other.getSong(wide);
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->hasData());
        EXPECT_NE(read->flags & songDataFromTag, 0u);
        EXPECT_EQ(std::vector<int16_t>(read->values, read->values + analysisValueCount),
                  std::vector<int16_t>(song->values, song->values + analysisValueCount));
        ASSERT_NE(read->fingerprint, nullptr);
        // print is an array member, so sizeof covers the whole table; the pitch bytes are not
        // compared here.
        EXPECT_EQ(std::memcmp(read->fingerprint->print, song->fingerprint->print, sizeof read->fingerprint->print), 0);

        // Unless the setting says not to.
        readArchivedData = false;
        // The global switch is off only for the one add and is restored before the assertions,
        // because a failing ASSERT would leave the function and keep it off for later tests.
        Engine ignoring(nullptr, false, false);
        MusicAdder(ignoring).addMusic(wide.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        readArchivedData = true;
        // The song is still added without its archived data; only the values are left out.
        ASSERT_NE(ignoring.getSong(wide), nullptr);
        EXPECT_FALSE(ignoring.getSong(wide)->hasData());
    }
}

TEST_F(StoreData, FilesThatCannotBeWrittenCountAsFailuresAndAreTriedAgain) {
    Tags tags{"Title", "Artist", "Album", "Genre", "", "", ""};
    const std::string good = dir.file("music/good.ogg");
    const std::string vanishingOgg = dir.file("music/vanishing.ogg");
    const std::string vanishingMp3 = dir.file("music/vanishing.mp3");
    const std::string locked = dir.file("music/locked.flac");
    musicfiles::makeOgg(good, tags);
    musicfiles::makeOgg(vanishingOgg, tags, 500);
    musicfiles::makeMp3(vanishingMp3, tags, 520);
    musicfiles::makeFlac(locked, tags, 540);
    std::vector<Song*> songs;
    for (const std::string& path : {good, vanishingOgg, vanishingMp3, locked}) {
        songs.push_back(addFile(path));
        ASSERT_NE(songs.back(), nullptr) << path;
        // size() is read after the push, so the seeds are 1 to 4 in list order, and songs[0] to
        // songs[3] are good, vanishingOgg, vanishingMp3 and locked.
        analyse(songs.back(), static_cast<int>(songs.size()));
    }
    Song* readOnly = songs[3];
    // Only the song is marked; the file on disk remains writable. The later look into the file
    // thus shows that the flag alone stops the write.
    readOnly->flags |= songReadonly;
    // The bytes are kept before the files are removed, so that the same files can be put back for
    // the second pass.
    qwtest::Bytes vanishedOgg = qwtest::readFile(vanishingOgg);
    qwtest::Bytes vanishedMp3 = qwtest::readFile(vanishingMp3);
    fs::remove(vanishingOgg);
    fs::remove(vanishingMp3);

    // The result counts files written. Four songs carry a request, but two files are gone and one
    // song is read-only, which leaves 1.
    EXPECT_EQ(autoburn(&engine, 0, nullptr), 1);
    EXPECT_EQ(songs[0]->flags & songWriteTags, 0u);
    // A failed write keeps the request for the next pass but must release the lock and must not
    // claim that the data is in the file.
    for (Song* failed : {songs[1], songs[2]}) {
        EXPECT_NE(failed->flags & songWriteTags, 0u) << failed->fileName;
        EXPECT_EQ(failed->flags & (songDataFromTag | songLocked), 0u) << failed->fileName;
    }
    // A read-only song is not written, says so, and keeps its request.
    EXPECT_FALSE(DataStore(engine).storeData(readOnly));
    EXPECT_NE(readOnly->flags & songWriteTags, 0u);
    EXPECT_EQ(outsideRecords(locked), "");

    // Back again, the files are written by the next pass; done songs are not redone.
    qwtest::writeFile(vanishingOgg, vanishedOgg);
    qwtest::writeFile(vanishingMp3, vanishedMp3);
    // The two restored files make 2. The good song has no request left, and the read-only song
    // still has one but is not counted, which is also why the pass after this returns 0.
    EXPECT_EQ(autoburn(&engine, 0, nullptr), 2);
    // rfind with position 0 matches only at the start, so this is a prefix test: the analysis line
    // is compared and the fingerprint line after it is left open.
    EXPECT_EQ(outsideRecords(vanishingOgg).rfind("analysis " + expectedAnalysisHex(songs[1]), 0), 0u);
    EXPECT_EQ(outsideRecords(vanishingMp3).rfind("analysis " + expectedAnalysisHex(songs[2]), 0), 0u);
    EXPECT_EQ(autoburn(&engine, 0, nullptr), 0);

    // A file no format takes can never be written: reported, and not asked for again.
    Song stray;
    // This song belongs to no engine. Its extension has no writer, unlike the missing files above,
    // so the request is dropped where theirs was kept.
    stray.folder = L"/music";
    stray.fileName = L"notes.txt";
    stray.flags = songWriteTags | songHasData;
    EXPECT_FALSE(DataStore(engine).storeData(&stray));
    EXPECT_EQ(stray.flags & songWriteTags, 0u);
}

TEST_F(StoreData, AutoburnModesWaitForProcessedSongsAndCompleteAlbums) {
    Tags tags{"Title", "Artist", "Album", "Genre", "", "", ""};
    std::vector<Song*> songs;
    for (int i = 0; i < 3; ++i) {
        std::string path = dir.file("music/" + std::to_string(i) + ".ogg");
        // Titles differ while artist and album stay the same, which puts the songs into one album,
        // as the assertion below confirms.
        tags.title = "Song " + std::to_string(i);
        musicfiles::makeOgg(path, tags, 400 + 20 * i);
        songs.push_back(addFile(path));
        ASSERT_NE(songs.back(), nullptr);
        analyse(songs.back(), i + 1);
    }
    ASSERT_EQ(songs[0]->album, songs[2]->album);
    // Song 1 has tentative data only; song 2 is still to do.
    songs[1]->flags &= ~static_cast<uint32_t>(songProcessed);

    // Mode 2 writes nothing yet: songs 0 and 2 are processed, but song 1 holds their album back.
    EXPECT_EQ(autoburn(&engine, 2, nullptr), 0);
    EXPECT_EQ(songs[1]->flags & songWriteTags, 0u);  // not processed: dropped
    EXPECT_NE(songs[0]->flags & songWriteTags, 0u);  // album incomplete: kept
    // A song that cannot be analysed no longer holds the album back. Songs 0 and 2 are now
    // written, giving 2; song 1 lost its request in the previous pass.
    songs[1]->flags |= songUnanalyzable;
    EXPECT_EQ(autoburn(&engine, 2, nullptr), 2);

    // Mode 1 drops unprocessed songs but does not wait for albums.
    analyse(songs[0], 7);
    // Song 1 asks again but counts as unprocessed, so the album is incomplete once more. Song 0
    // has new values from seed 7 and a new request, so it alone makes the result 1.
    songs[1]->flags = (songs[1]->flags | songWriteTags) & ~static_cast<uint32_t>(songProcessed | songUnanalyzable);
    EXPECT_EQ(autoburn(&engine, 1, nullptr), 1);
    EXPECT_EQ(songs[1]->flags & songWriteTags, 0u);

    // Any other mode writes tentative data too; the listener can cancel between files.
    class Canceler : public RecordingListener {
    public:
        bool isCanceled(void*) override { return true; }
    } canceler;
    // The canceler is declared before the engine that points to it and so outlives it.
    Engine cancelled(&canceler, false, false);
    for (int i = 0; i < 2; ++i) {
        std::wstring path = widen(dir.file("music/" + std::to_string(i) + ".ogg"));
        MusicAdder(cancelled).addMusic(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Seed 9 was not used for these files before, so their records differ from the song's and a
    // write is really due.
    for (Song* song : cancelled.songs) {
        analyse(song, 9);
        song->flags &= ~static_cast<uint32_t>(songProcessed);
    }
    // Two songs are waiting and the listener cancels at every question, yet the result is 1: the
    // first file is finished before the cancellation takes effect.
    EXPECT_EQ(autoburn(&cancelled, 0, nullptr), 1);
}

namespace {

// A writer whose held records, accepted payloads and save results the test sets.
class ScriptedWriter : public TagWriter {
public:
    ScriptedWriter() : TagWriter(oggKind) {}

    // The descriptive getters and setters give fixed answers; the tests look only at the records
    // and the saves.
    std::wstring getName() override { return L""; }
    std::wstring getArtist() override { return L""; }
    std::wstring getAlbum() override { return L""; }
    std::wstring getGenre() override { return L""; }
    int getTrack() override { return 0; }
    int getYear() override { return 0; }
    std::wstring getTrackString() override { return L""; }
    std::wstring getYearString() override { return L""; }
    int getSeconds() override { return 0; }
    std::wstring getLyrics() override { return L""; }
    std::wstring getComposer() override { return L""; }
    std::wstring getLyricist() override { return L""; }
    std::wstring getOrchestra() override { return L""; }
    std::wstring getConductor() override { return L""; }
    std::wstring getPublisher() override { return L""; }
    std::wstring getPartOfSet() override { return L""; }
    std::wstring getComments() override { return L""; }
    bool supportsComments() override { return false; }
    int getBitRate() override { return 0; }
    bool isVBR() override { return false; }
    bool isProtected() override { return false; }
    // The pointer handed out refers to the string inside this writer, so it is borrowed: it stays
    // valid while that string is unchanged and must not be freed.
    bool getAnalysis(unsigned char*& data, int& length, bool& separator) override {
        return held(analysisHeld, data, length, separator);
    }
    bool getFingerprint(unsigned char*& data, int& length, bool& separator) override {
        return held(fingerprintHeld, data, length, separator);
    }
    unsigned char* getImage(int* size, std::string&) override {
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    bool hasImage() override { return false; }
    double getTrackGain() const override { return 0; }
    double getTrackPeak() const override { return 0; }
    double getAlbumGain() const override { return 0; }
    double getAlbumPeak() const override { return 0; }
    std::wstring getFile() override { return L"/scripted.ogg"; }
    bool setName(std::wstring) override { return true; }
    bool setArtist(std::wstring) override { return true; }
    bool setAlbum(std::wstring) override { return true; }
    bool setGenre(std::wstring) override { return true; }
    bool setTrack(std::wstring) override { return true; }
    bool setYear(std::wstring) override { return true; }
    bool setLyrics(std::wstring) override { return true; }
    bool setComposer(std::wstring) override { return true; }
    bool setLyricist(std::wstring) override { return true; }
    bool setOrchestra(std::wstring) override { return true; }
    bool setConductor(std::wstring) override { return true; }
    bool setPublisher(std::wstring) override { return true; }
    bool setPartOfSet(std::wstring) override { return true; }
    bool setComments(std::wstring) override { return true; }
    int savePendingChanges(bool keep) override { return save(L"", keep); }
    int savePendingChanges(std::wstring target, bool keep) override { return save(target, keep); }
    // The writer takes over the array, which must come from new[], and frees it after copying. The
    // copy goes by length because a payload may contain NUL bytes.
    bool setAnalysis(unsigned char* data, int length) override {
        analysisSet.assign(data, data + length);
        delete[] data;
        return true;
    }
    bool setFingerprint(unsigned char* data, int length) override {
        fingerprintSet.assign(data, data + length);
        delete[] data;
        return true;
    }
    bool setImage(std::wstring) override { return true; }
    bool clearAllImages() override { return true; }

    std::string analysisHeld, fingerprintHeld;  // empty: none held
    // The separator form reported to the caller, also when no record is held.
    bool withNul = true;
    std::string analysisSet, fingerprintSet;
    // 0 means the save succeeded; the failure test uses 5.
    int saveResult = 0;
    bool throws = false;
    // One entry per save attempt: the target, which is empty for the file itself, followed by "
    // keep" if the timestamp is to be kept.
    std::vector<std::wstring> saves;
    // The lock is gone again by the time storeData returns, so it can only be observed from inside
    // the save.
    uint32_t flagsDuringSave = 0;
    Song* song = nullptr;

private:
    bool held(std::string& bytes, unsigned char*& data, int& length, bool& separator) {
        // Set before the early return, so a file without a record still tells which form to write.
        separator = withNul;
        if (bytes.empty()) return false;
        data = reinterpret_cast<unsigned char*>(bytes.data());
        length = static_cast<int>(bytes.size());
        return true;
    }
    int save(const std::wstring& target, bool keep) {
        // The attempt is noted before a possible throw, so failed saves appear in the list too.
        saves.push_back(target + (keep ? L" keep" : L""));
        if (song != nullptr) flagsDuringSave = song->flags;
        // The thrown value is a plain string pointer, not a std::exception, so a handler for
        // std::exception alone would miss it.
        if (throws) throw "disk on fire";
        return saveResult;
    }
};

std::string payloadOf(const Song& song, bool analysis, bool withNul) {
    int size = 0;
    // The song returns a new array that the caller must free. The string is built with the
    // reported size, since stopping at the first NUL would lose everything after the separator.
    std::unique_ptr<char[]> bytes(analysis ? song.getDataString(&size, withNul) : song.getFPString(&size, withNul));
    return std::string(bytes.get(), static_cast<size_t>(size));
}

class StoreDataSteps : public ::testing::Test {
protected:
    // The song is not added to the engine; storeData receives song, writer and engine separately,
    // so no real file is involved.
    StoreDataSteps() {
        analyse(&song, 3);
        writer.song = &song;
    }
    Song song;
    ScriptedWriter writer;
    Engine engine{nullptr, false, false};
};

}  // namespace

TEST_F(StoreDataSteps, NewRecordsAreSavedIntoTheFileItself) {
    EXPECT_TRUE(storeData(&engine, &writer, &song, L""));
    EXPECT_EQ(writer.analysisSet, payloadOf(song, true, true));
    EXPECT_EQ(writer.fingerprintSet, payloadOf(song, false, true));
    // Both records go out in a single save rather than one save each.
    EXPECT_EQ(writer.saves, std::vector<std::wstring>{L""});
    EXPECT_NE(writer.flagsDuringSave & songLocked, 0u);
    EXPECT_EQ(song.flags & songLocked, 0u);
    EXPECT_NE(song.flags & songDataFromTag, 0u);
    EXPECT_TRUE(engine.dirty);
}

TEST_F(StoreDataSteps, RecordsTheFileHoldsAreNotWrittenAgain) {
    // A trailing NUL counted by the reader does not make the records differ.
    writer.analysisHeld = payloadOf(song, true, true) + std::string(1, '\0');
    // The fingerprint is held exactly as the song would write it. Both records have to match for
    // the save to be skipped.
    writer.fingerprintHeld = payloadOf(song, false, true);
    EXPECT_TRUE(storeData(&engine, &writer, &song, L""));
    EXPECT_TRUE(writer.saves.empty());
    EXPECT_TRUE(writer.analysisSet.empty());
    // The file holds the data: the song learns it, and the library is changed.
    EXPECT_NE(song.flags & songDataFromTag, 0u);
    EXPECT_TRUE(engine.dirty);
}

TEST_F(StoreDataSteps, TheFilesSeparatorFormIsKept) {
    writer.withNul = false;
    // The held text is the owner followed directly by "old", with no NUL between. It differs from
    // the song's record, so a write is due, and its form decides the new one.
    writer.analysisHeld = "Quillwater Dataold";
    // A null engine is accepted: the records are written, and there is no library to mark as
    // changed.
    EXPECT_TRUE(storeData(nullptr, &writer, &song, L""));
    EXPECT_EQ(writer.analysisSet, payloadOf(song, true, false));
    EXPECT_EQ(writer.analysisSet.find('\0'), std::string::npos);
    // No fingerprint was held, yet it follows the same form as the analysis record.
    EXPECT_EQ(writer.fingerprintSet, payloadOf(song, false, false));
}

TEST_F(StoreDataSteps, ACopyIsSavedToTheTargetWithoutMarkingTheSong) {
    preserveTimestampOnModify = true;
    // The global timestamp setting arrives at the writer as the keep argument, seen below as "
    // keep" after the target.
    EXPECT_TRUE(storeData(&engine, &writer, &song, L"/copies/song.ogg"));
    preserveTimestampOnModify = false;
    EXPECT_EQ(writer.saves, std::vector<std::wstring>{L"/copies/song.ogg keep"});
    // The flag speaks of the song's own file, which a copy elsewhere leaves without the records.
    EXPECT_EQ(song.flags & songDataFromTag, 0u);
}

TEST_F(StoreDataSteps, FailedSavesReportFailure) {
    writer.saveResult = 5;
    EXPECT_FALSE(storeData(&engine, &writer, &song, L""));
    EXPECT_EQ(song.flags & (songDataFromTag | songLocked), 0u);
    EXPECT_FALSE(engine.dirty);

    TempDir dir;
    std::wstring logPath = widen(dir.file("log.txt"));
    wchar_t* previous = logFile;
    // logFile is an owned array, so the test installs its own copy, frees it afterwards and puts
    // the previous pointer back for later tests.
    logFile = copyString(logPath.c_str());
    writer.throws = true;
    // The exception must not escape storeData: it becomes a false result and a log entry, and the
    // lock is released on this path too.
    EXPECT_FALSE(storeData(&engine, &writer, &song, L""));
    delete[] logFile;
    logFile = previous;
    EXPECT_EQ(song.flags & (songDataFromTag | songLocked), 0u);
    qwtest::Bytes logged = qwtest::readFile(dir.file("log.txt"));
    EXPECT_NE(std::string(logged.begin(), logged.end()).find("Error in storeData::savePendingChanges"),
              std::string::npos);

    // Read-only songs are never written.
    writer.throws = false;
    // The two failed attempts above are still listed, so the list is emptied before checking that
    // a read-only song causes none.
    writer.saves.clear();
    song.flags |= songReadonly;
    EXPECT_FALSE(storeData(&engine, &writer, &song, L""));
    EXPECT_TRUE(writer.saves.empty());
}

TEST_F(StoreData, WritersByFileName) {
    // Only the FLAC file is created. The mp3, wav and ogg names get their writers from the
    // extension with no file on disk.
    musicfiles::makeFlac(dir.file("x.flac"), {"T", "", "", "", "", "", ""});
    struct Case {
        const char* name;
        int kind;          // 0: no writer
        bool canCopy;
    };
    const Case cases[] = {{"x.mp3", TagWriter::id3Kind, true},  {"x.wav", TagWriter::id3Kind, true},
                          {"x.ogg", TagWriter::oggKind, true},  {"x.flac", TagWriter::flacKind, false},
                          {"x.txt", 0, false},                  {"x", 0, false}};
    for (const Case& c : cases) {
        std::wstring path = widen(dir.file(c.name));
        // The caller owns the writer it gets, and null is a normal answer for a name without a
        // known extension.
        std::unique_ptr<TagWriter> writer(getTagWriter(path.c_str(), true));
        EXPECT_EQ(writer == nullptr ? 0 : writer->kind, c.kind) << c.name;
        // Having a writer is not enough to create a copy: FLAC has one but answers false here.
        EXPECT_EQ(tagWriterCanCreateNewFile(path.c_str()), c.canCopy) << c.name;
    }
}

TEST_F(StoreData, LyricsIndexFollowsTheFiles) {
    std::string path = dir.file("music/sung.flac");
    musicfiles::makeFlac(path, {"Sung", "Singer", "Album", "Pop", "", "", ""});
    musicfiles::mustRun("metaflac --set-tag=" + qwtest::shellQuoted("LYRICS=moonlight shadows falling") + " " +
                        qwtest::shellQuoted(path));
    // The index is switched on before the file is added, so adding the song also indexes its
    // words.
    engine.setLyrics(true);
    ASSERT_NE(engine.lyrics, nullptr);
    EXPECT_TRUE(engine.dirty);
    Song* song = addFile(path);
    ASSERT_NE(song, nullptr);
    EXPECT_NE(song->flags & songHasLyrics, 0u);
    std::vector<Song*> found;
    engine.lyrics->findSongs(found, L"moonlight");
    EXPECT_EQ(found, std::vector<Song*>{song});

    // The file's lyrics change: updateLyrics takes the new words.
    musicfiles::mustRun("metaflac --remove-tag=LYRICS --set-tag=" +
                        qwtest::shellQuoted("LYRICS=thunder rolling") + " " + qwtest::shellQuoted(path));
    engine.updateLyrics();
    // The vector still holds the song from the first search, so it is emptied to keep that hit
    // from being taken for a new one.
    found.clear();
    engine.lyrics->findSongs(found, L"moonlight");
    EXPECT_TRUE(found.empty());
    engine.lyrics->findSongs(found, L"thunder");
    EXPECT_EQ(found, std::vector<Song*>{song});

    // Lyrics gone from the file: the song leaves the index.
    musicfiles::mustRun("metaflac --remove-tag=LYRICS " + qwtest::shellQuoted(path));
    engine.updateLyrics();
    // The mark and the stored text must go together, or the song would claim lyrics that it no
    // longer has.
    EXPECT_EQ(song->flags & songHasLyrics, 0u);
    EXPECT_EQ(song->getCustomField(SongCustomField::lyrics), nullptr);

    // Switching off clears every song's mark and the index.
    song->flags |= songHasLyrics;
    // The mark was just set by hand because the previous step had removed it; without that, the
    // check that switching off clears it would prove nothing.
    engine.dirty = false;
    engine.setLyrics(false);
    EXPECT_EQ(engine.lyrics, nullptr);
    EXPECT_EQ(song->flags & songHasLyrics, 0u);
    EXPECT_TRUE(engine.dirty);
    engine.dirty = false;
    // Switching off what is already off changes nothing, so the library must not be marked for
    // saving.
    engine.setLyrics(false);
    EXPECT_FALSE(engine.dirty);
}
