/*
 * Checks how OggDecoder reads the comments of Ogg Vorbis files and writes changed ones back, using
 * small files that the fixture helpers encode into a scratch folder. A typical test makes a file,
 * opens a decoder on it, calls setters, saves with savePendingChanges, and then looks at the
 * result through a fresh decoder or through helpers such as vorbisComments and mutagenComments.
 * Tests of damaged or unusual files split the bytes into pages, edit a page, reseal it and join
 * the pages again. The save codes expected here are 0 for success, 3 for a source that cannot be
 * rewritten and 4 for a failed rename onto the target.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "tags/ogg/OggDecoder.h"
#include "tags/vorbis/vcedit.h"
#include "tests/tags/VorbisFixtures.h"

using namespace vorbistest;
using qwtest::readFile;
using qwtest::setModificationTime;
using qwtest::TempDir;
using qwtest::widen;
using qwtest::writeFile;

namespace {

using Comments = std::vector<std::string>;

// Called again after a save, this gives a decoder that has to read the file itself, so the check
// does not rest on values the first decoder still holds in memory.
std::unique_ptr<OggDecoder> openOgg(const std::string& path) {
    return std::make_unique<OggDecoder>(widen(path));
}

// Builds the string from pointer and length, so a zero byte inside a payload would not cut the
// comparison short. A false return becomes "(none)", which equals none of the payloads used here.
std::string analysisOf(OggDecoder& decoder) {
    unsigned char* data = nullptr;
    int length = 0;
    // Starts as true so that the check for false below shows the call really wrote it.
    bool separator = true;
    if (!decoder.getAnalysis(data, length, separator)) return "(none)";
    // EXPECT and not ASSERT: a fatal assertion leaves with a plain return, which a function
    // returning a string cannot do.
    EXPECT_FALSE(separator);
    return std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length));
}

// Puts exactly these comments into the file, including ones that encoders
// refuse to write (such as a comment without "=").
void setRawComments(const std::string& path, const Comments& comments) {
    // The original moves aside first because the editor reads one file while it writes the other;
    // opening the same path for writing would empty the input. The result then has the original
    // name.
    std::string copy = path + ".raw";
    ASSERT_EQ(rename(path.c_str(), copy.c_str()), 0);
    FILE* in = fopen(copy.c_str(), "rb");
    FILE* out = fopen(path.c_str(), "wb");
    vcedit_context* state = vcedit_new_state();
    ASSERT_EQ(vcedit_open(state, in), 0);
    *vcedit_comments(state) = comments;
    // Writing still draws on the input for the rest of the stream, so both files stay open until
    // this returns, and the state is cleared before they are closed.
    ASSERT_EQ(vcedit_write(state, out), 0);
    vcedit_clear(state);
    fclose(in);
    fclose(out);
    // Without this the extra copy would stay in the scratch folder beside the file under test.
    remove(copy.c_str());
}

// Bits of the audio pages (those after the header pages, which have
// position 0) over the playing time. libvorbisfile's own figure leaves out
// some pages, so it only comes near this.
int averageBitRate(const std::string& path, int sampleRate) {
    std::vector<OggPage> pages = splitPages(readFile(path));
    size_t audioBytes = 0;
    for (const OggPage& page : pages) {
        // Whole pages count, with their page headers and segment tables, so the container's
        // overhead is part of the figure.
        if (page.granule() > 0) audioBytes += page.bytes.size();
    }
    // The last page's position is the sample count at the end of the stream: 110250 samples at
    // 44100 Hz make 2.5 seconds. The file therefore needs at least one page, and a last position
    // above 0.
    double seconds = static_cast<double>(pages.back().granule()) / sampleRate;
    // Adding 0.5 before the cast rounds to the nearest whole number. As an example, 30000 bytes
    // over 2.5 seconds are 240000 bits, or 96000 bits per second.
    return static_cast<int>(audioBytes * 8 / seconds + 0.5);
}

}  // namespace

// Some keys come twice or have a rival, which pins down the value that wins: the first TITLE and
// the first ANALYSIS, and RG_RADIO's -7.25 against the -6.50 of REPLAYGAIN_TRACK_GAIN. PERFORMER
// and ENSEMBLE must leave the artist and the orchestra alone. The lower-case "artist" key has to
// match as well, since Vorbis comment keys ignore case.
TEST(OggDecoder, ReadsEveryMappedComment) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg",
                               {"TITLE=First",
                                "TITLE=Second",
                                "artist=Lower Case Key",
                                "COMPOSER=Comp",
                                "PUBLISHER=Pub",
                                "DESCRIPTION=Desc",
                                "LYRICIST=Lyr",
                                "ORCHESTRA=Orch",
                                "CONDUCTOR=Cond",
                                "LYRICS=Words",
                                "ALBUM=Alb",
                                "GENRE=Gen",
                                "DATE=2004-05-01",
                                "TRACKNUMBER=3/12",
                                "REPLAYGAIN_TRACK_GAIN=-6.50 dB",
                                "RG_RADIO=-7.25",
                                "REPLAYGAIN_TRACK_PEAK=0.9",
                                "REPLAYGAIN_ALBUM_GAIN=+1.5 dB",
                                "REPLAYGAIN_ALBUM_PEAK=0.75",
                                "ANALYSIS=Quillwater DataAAAA",
                                "ANALYSIS=Quillwater DataBBBB",
                                "FINGERPRINT=Quillwater FingerprintCCCC",
                                "COVERART=AAEC/w==",
                                "PERFORMER=Perf",
                                "ENSEMBLE=Ens"},
                               1001, 2.5);
    auto decoder = openOgg(path);

    EXPECT_EQ(decoder->getName(), L"First");
    EXPECT_EQ(decoder->getArtist(), L"Lower Case Key");
    EXPECT_EQ(decoder->getComposer(), L"Comp");
    EXPECT_EQ(decoder->getPublisher(), L"Pub");
    EXPECT_EQ(decoder->getComments(), L"Desc");
    EXPECT_EQ(decoder->getLyricist(), L"Lyr");
    EXPECT_EQ(decoder->getOrchestra(), L"Orch");
    EXPECT_EQ(decoder->getConductor(), L"Cond");
    EXPECT_EQ(decoder->getLyrics(), L"Words");
    EXPECT_EQ(decoder->getAlbum(), L"Alb");
    EXPECT_EQ(decoder->getGenre(), L"Gen");
    // The string getters give the comment whole, while the number getters take the digits it
    // begins with: "2004-05-01" yields 2004 and "3/12" yields 3.
    EXPECT_EQ(decoder->getYearString(), L"2004-05-01");
    EXPECT_EQ(decoder->getYear(), 2004);
    EXPECT_EQ(decoder->getTrackString(), L"3/12");
    EXPECT_EQ(decoder->getTrack(), 3);
    EXPECT_EQ(decoder->getPartOfSet(), L"");
    EXPECT_DOUBLE_EQ(decoder->getTrackGain(), -7.25);
    EXPECT_DOUBLE_EQ(decoder->getTrackPeak(), 0.9);
    // The text is "+1.5 dB": the plus sign must be accepted and the unit after the number ignored.
    EXPECT_DOUBLE_EQ(decoder->getAlbumGain(), 1.5);
    EXPECT_DOUBLE_EQ(decoder->getAlbumPeak(), 0.75);
    EXPECT_EQ(analysisOf(*decoder), "Quillwater DataAAAA");
    unsigned char* data = nullptr;
    int length = 0;
    bool separator = true;
    ASSERT_TRUE(decoder->getFingerprint(data, length, separator));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "Quillwater FingerprintCCCC");
    EXPECT_FALSE(separator);

    ASSERT_TRUE(decoder->hasImage());
    // Both outputs start with recognisable values. The size must change from -1, while the type
    // must keep its text, because a COVERART comment holds picture bytes and no type.
    int size = -1;
    std::string mime = "untouched";
    // The returned array belongs to the caller, hence the array form of unique_ptr, which frees it
    // with delete[].
    std::unique_ptr<unsigned char[]> image(decoder->getImage(&size, mime));
    // Fatal, because the next check reads four bytes from the array. The base64 text gives four:
    // three from "AAEC" and one from "/w==".
    ASSERT_EQ(size, 4);
    EXPECT_EQ(qwtest::hex(Bytes(image.get(), image.get() + 4)), "00 01 02 FF");
    EXPECT_EQ(mime, "untouched");
    // The held text stays whole for a second call.
    std::unique_ptr<unsigned char[]> again(decoder->getImage(&size, mime));
    EXPECT_EQ(size, 4);

    // The file is 2.5 seconds long; the fraction is dropped, not rounded up to 3.
    EXPECT_EQ(decoder->getSeconds(), 2);
    int average = averageBitRate(path, 44100);
    // The reported rate may fall short of the page sum but not exceed it, so the test takes a
    // range from half the computed average up to the average itself instead of one exact number.
    EXPECT_GT(decoder->getBitRate(), average / 2);
    EXPECT_LE(decoder->getBitRate(), average);
    EXPECT_FALSE(decoder->isVBR());
    EXPECT_TRUE(decoder->supportsComments());
    EXPECT_FALSE(decoder->isProtected());
    EXPECT_TRUE(decoder->isWriter());
    EXPECT_EQ(decoder->kind, 2);
    EXPECT_EQ(decoder->getFile(), widen(path));
}

// Opens the file while the process uses a decimal comma, then expects the full -3.25. A parser
// that follows the locale would stop at the point and give -3.
TEST(OggDecoder, ReplayGainIgnoresTheProcessLocale) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"REPLAYGAIN_ALBUM_GAIN=-3.25 dB"});
    // A host such as the Java runtime may set a locale with a decimal comma;
    // build one into the scratch folder.
    auto made = run("localedef -i de_DE -f UTF-8 " + shellQuoted(dir.file("de_DE.UTF-8")));
    // Without the locale there is nothing to test, so a machine that cannot build it skips and
    // reports the tool's output instead of failing.
    if (made.exitCode != 0) GTEST_SKIP() << "cannot build a German locale: " << made.output;
    // LOCPATH makes the C library look for locales in the scratch folder, so it has to be set
    // before setlocale asks for the new one.
    setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    // Proves that the comma is in force: strtod stops at the point and returns -3. If it did not,
    // the test would pass without showing anything.
    ASSERT_EQ(strtod("-3.25", nullptr), -3.0);
    auto decoder = openOgg(path);
    // The locale belongs to the whole process, so it goes back to "C" as soon as the decoder is
    // built, before a failing check or a later test could run under it.
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_DOUBLE_EQ(decoder->getAlbumGain(), -3.25);
}

// Neither a missing file nor 6000 bytes of plain text may make the constructor throw; the decoder
// then answers with empty strings, zeros and no payloads. The file name is added to each message
// to tell the two rounds apart.
TEST(OggDecoder, UnreadableFilesGiveEmptyFields) {
    TempDir dir;
    writeFile(dir.file("text.ogg"), std::string(6000, 'x'));
    for (std::string name : {"missing.ogg", "text.ogg"}) {
        auto decoder = openOgg(dir.file(name));
        EXPECT_EQ(decoder->getName(), L"") << name;
        EXPECT_EQ(decoder->getSeconds(), 0) << name;
        EXPECT_EQ(decoder->getBitRate(), 0) << name;
        EXPECT_FALSE(decoder->hasAnalysis()) << name;
        EXPECT_FALSE(decoder->hasImage()) << name;
    }
}

// The first ANALYSIS comment decides even when its value is empty: the second one, which does hold
// data, is not used in its place.
TEST(OggDecoder, EmptyPayloadIsNoPayload) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"ANALYSIS=", "ANALYSIS=Quillwater DataLATER"});
    auto decoder = openOgg(path);
    EXPECT_EQ(analysisOf(*decoder), "(none)");
    EXPECT_FALSE(decoder->hasAnalysis());
}

// Sets just the analysis, yet the unchanged fingerprint moves to the front with it, ahead of
// TITLE. The remaining comments keep their order and spelling, so "artist" stays in lower case and
// does not turn into "ARTIST".
TEST(OggDecoder, PayloadOnlySaveKeepsCommentsAndPutsPayloadsFirst) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {});
    setRawComments(path, {"TITLE=Kept", "NOEQUALS", "ANALYSIS=Quillwater DataOLD", "artist=lower",
                          "FINGERPRINT=Quillwater FingerprintOLD", "REPLAYGAIN_TRACK_GAIN=-1 dB"});
    // Taken after setRawComments has rewritten the file, so that the later comparison covers the
    // decoder's own saves alone.
    std::string audio = oggAudio(path);
    auto decoder = openOgg(path);
    std::string data = "Quillwater DataNEW";
    decoder->setAnalysis(payload(data), static_cast<int>(data.size()));

    ASSERT_EQ(decoder->savePendingChanges(false), 0);

    // The entry without "=" is no field, but kept as it was.
    Comments expected = {"ANALYSIS=Quillwater DataNEW", "FINGERPRINT=Quillwater FingerprintOLD", "TITLE=Kept",
                         "NOEQUALS", "artist=lower", "REPLAYGAIN_TRACK_GAIN=-1 dB"};
    EXPECT_EQ(vorbisComments(path), expected);
    // The same decoder saves again on top of its own output: the payloads must not be added a
    // second time, nor the order shift.
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(vorbisComments(path), expected);
    EXPECT_EQ(oggAudio(path), audio);
    EXPECT_TRUE(oggIsValid(path, true));
    EXPECT_EQ(analysisOf(*openOgg(path)), data);
}

// Of the eleven comments, five go: both TITLEs, both ALBUMs and the FINGERPRINT. Six stay in their
// old order behind the three newly written ones, which makes nine. The new ones follow the
// decoder's key order and not the order of the calls: setTrack runs before setComments, yet
// DESCRIPTION precedes TRACKNUMBER.
TEST(OggDecoder, ChangedFieldsAreWrittenFirstInKeyOrder) {
    TempDir dir;
    std::string path = makeOgg(
        dir, "song.ogg",
        {"TITLE=First", "TITLE=Second", "artist=lower", "CUSTOM=keep", "mixedCase=Keep", "ALBUM=Gone", "ALBUM=Gone too",
         "COVERART=AAEC/w==", "GENRE=Rock", "REPLAYGAIN_TRACK_GAIN=-3 dB", "FINGERPRINT=Quillwater FingerprintOLD"});
    std::string audio = oggAudio(path);
    // mutagenComments puts the vendor string before the comments. It is read before the save, to
    // show later that the rewrite carries it over unchanged.
    std::string vendor = mutagenComments(path).at(0);
    auto decoder = openOgg(path);
    EXPECT_TRUE(decoder->setName(L"New"));
    // An empty string removes the field: no "ALBUM=" is left behind, and both old values
    // disappear.
    EXPECT_TRUE(decoder->setAlbum(L""));
    EXPECT_TRUE(decoder->setTrack(L"7"));
    EXPECT_TRUE(decoder->setComments(L"A comment"));
    // A null payload of length 0 does for the fingerprint what the empty string does for a text
    // field.
    decoder->setFingerprint(nullptr, 0);

    ASSERT_EQ(decoder->savePendingChanges(false), 0);

    // Every value of the changed fields goes; the others stay as they were.
    Comments expected = {"TITLE=New",         "DESCRIPTION=A comment", "TRACKNUMBER=7",
                         "artist=lower",      "CUSTOM=keep",           "mixedCase=Keep",
                         "COVERART=AAEC/w==", "GENRE=Rock",            "REPLAYGAIN_TRACK_GAIN=-3 dB"};
    EXPECT_EQ(vorbisComments(path), expected);
    Comments seenByMutagen = {vendor};
    seenByMutagen.insert(seenByMutagen.end(), expected.begin(), expected.end());
    EXPECT_EQ(mutagenComments(path), seenByMutagen);
    EXPECT_EQ(oggAudio(path), audio);
    EXPECT_TRUE(oggIsValid(path));

    // A second save writes the same.
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(vorbisComments(path), expected);
    EXPECT_EQ(oggAudio(path), audio);
    EXPECT_TRUE(oggIsValid(path));
    // The listing shows that no temporary file outlives the two saves. The .wav is there from
    // making the song and not from the decoder.
    EXPECT_EQ(folderNames(dir.path()), (Comments{"song.ogg", "song.ogg.wav"}));
}

// The setter returns false because the value has no comment key here, but the decoder still holds
// it for the getter. The save must then succeed without adding a comment or changing the
// lower-case "title".
TEST(OggDecoder, PartOfSetIsNoKeyAndChangesNoComment) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"title=Same", "CUSTOM=keep"});
    auto decoder = openOgg(path);
    EXPECT_FALSE(decoder->setPartOfSet(L"1/2"));
    EXPECT_EQ(decoder->getPartOfSet(), L"1/2");
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(vorbisComments(path), (Comments{"title=Same", "CUSTOM=keep"}));
}

TEST(OggDecoder, TextBeyondTheBasicPlaneAndLongLyricsSurvive) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"TITLE=Old"});
    // U+1F3B5 lies beyond the basic plane and takes four bytes in UTF-8, F0 9F 8E B5, while U+00E9
    // takes two, C3 A9. The raw bytes are checked further down, so an error that reading and
    // writing share would still show.
    std::wstring title = L"Song \U0001F3B5 \u00E9";
    // One round of the loop adds 10 bytes of UTF-8, so with a 32-bit wchar_t the 11667 rounds make
    // 116670 bytes. An Ogg page holds at most 255 * 255 = 65025 bytes of body, so the comment
    // header has to run over several pages.
    std::wstring lyrics;
    while (lyrics.size() < 70000) lyrics += L"la \u00E9\U0001F3B6 ";
    {
        auto decoder = openOgg(path);
        decoder->setName(title);
        decoder->setLyrics(lyrics);
        ASSERT_EQ(decoder->savePendingChanges(false), 0);
    }
    EXPECT_EQ(vorbisComments(path).at(0), "TITLE=Song \xF0\x9F\x8E\xB5 \xC3\xA9");
    auto reread = openOgg(path);
    EXPECT_EQ(reread->getName(), title);
    EXPECT_EQ(reread->getLyrics(), lyrics);
}

// The folders "new" and "new/folder" do not exist beforehand, so the save has to create them. The
// source must keep both its bytes and its time, and the changed title may appear in the target
// alone.
TEST(OggDecoder, SavesIntoATargetInANewFolder) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"TITLE=Old"});
    setModificationTime(path, 1000000000);
    Bytes before = readFile(path);
    std::string target = dir.file("new/folder/copy.ogg");
    auto decoder = openOgg(path);
    decoder->setName(L"Copied");

    ASSERT_EQ(decoder->savePendingChanges(widen(target), true), 0);

    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(statOf(path).st_mtime, 1000000000);
    EXPECT_EQ(vorbisComments(target), (Comments{"TITLE=Copied"}));
    EXPECT_EQ(oggAudio(target), oggAudio(path));
}

// The second spelling names the same file by way of "/./", so comparing the two paths as text
// would not reveal it. Both rounds must act as a save in place and keep the time, the mode and the
// audio.
TEST(OggDecoder, TargetThatIsTheSourceSavesInPlace) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"TITLE=Old"});
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string audio = oggAudio(path);
    for (const std::string& spelling : {path, dir.path() + "/./song.ogg"}) {
        setModificationTime(path, 1000000000);
        auto decoder = openOgg(path);
        // The title is the spelling itself, so the second round makes a real change and cannot
        // pass on what the first one wrote.
        decoder->setName(widen(spelling));
        ASSERT_EQ(decoder->savePendingChanges(widen(spelling), true), 0) << spelling;
        EXPECT_EQ(statOf(path).st_mtime, 1000000000);
        EXPECT_EQ(vorbisComments(path), (Comments{"TITLE=" + spelling}));
        EXPECT_EQ(oggAudio(path), audio);
        EXPECT_TRUE(oggIsValid(path));
        EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
    }
    EXPECT_EQ(folderNames(dir.path()), (Comments{"song.ogg", "song.ogg.wav"}));
}

TEST(OggDecoder, InPlaceSaveKeepsModeTimeAndOtherFiles) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"TITLE=Old"});
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    // A file that happens to carry a temporary-looking name is not ours to use.
    writeFile(path + ".tmp", std::string("someone else's"));
    // Set after the song is complete, since writing to it would move the time on. The value lies
    // far in the past, so a save that does not restore it is plain to see.
    setModificationTime(path, 1000000000);

    auto decoder = openOgg(path);
    decoder->setName(L"New");
    // With true the file keeps its old modification time; with false, as in the second save below,
    // it gets a new one even though no setter has run in between.
    ASSERT_EQ(decoder->savePendingChanges(true), 0);
    EXPECT_EQ(statOf(path).st_mtime, 1000000000);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0604u);
    EXPECT_EQ(readFile(path + ".tmp"), qwtest::bytesOf("someone else's"));

    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_GT(statOf(path).st_mtime, 1000000000);
    EXPECT_EQ(vorbisComments(path), (Comments{"TITLE=New"}));
    EXPECT_EQ(folderNames(dir.path()), (Comments{"song.ogg", "song.ogg.tmp", "song.ogg.wav"}));
}

// Follows a picture both ways. The ten bytes become 16 characters of base64: three groups of three
// bytes give twelve, and the last byte gives two more and two "=" signs.
TEST(OggDecoder, ImagesAreKeptAsBase64) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"COVERART=AAEC/w=="});
    std::string picture = dir.file("cover.jpg");
    writeFile(picture, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'});
    // Read-only on purpose: taking a picture must not need write access to its file.
    ASSERT_EQ(chmod(picture.c_str(), 0444), 0);
    writeFile(dir.file("empty.jpg"), Bytes());

    auto decoder = openOgg(path);
    // A missing or an empty picture file is refused with false, and neither attempt may spoil the
    // valid one that follows.
    EXPECT_FALSE(decoder->setImage(widen(dir.file("missing.jpg"))));
    EXPECT_FALSE(decoder->setImage(widen(dir.file("empty.jpg"))));
    ASSERT_TRUE(decoder->setImage(widen(picture)));
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(vorbisComments(path), (Comments{"COVERART=/9j/4AAQSkZJRg=="}));

    auto reread = openOgg(path);
    int size = 0;
    std::string mime;
    std::unique_ptr<unsigned char[]> image(reread->getImage(&size, mime));
    EXPECT_EQ(Bytes(image.get(), image.get() + size), readFile(picture));

    // Clearing the picture changes it as any setter would: the comment goes.
    EXPECT_TRUE(reread->clearAllImages());
    EXPECT_FALSE(reread->hasImage());
    ASSERT_EQ(reread->savePendingChanges(false), 0);
    EXPECT_EQ(vorbisComments(path), Comments{});
}

// Sources that cannot be rewritten: the save fails with 3 and leaves the
// file as it was, with nothing left behind.
struct UnsavableSource {
    // Becomes part of the test's name, so it must be unique in the list and hold just letters,
    // digits and underscores.
    const char* name;
    // Puts the source at the given path, or leaves it absent. It may also leave helper files in
    // the folder, which is why the test lists the folder after this has run.
    std::function<void(const TempDir&, const std::string& path)> make;
};

// GoogleTest finds this by argument lookup, so it has to stay in the same namespace as the type.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const UnsavableSource& source, std::ostream* out) {
    *out << source.name;
}

class OggDecoderRefuses : public ::testing::TestWithParam<UnsavableSource> {};

// Sets a text field and a payload, then tries a save in place and one to another file. Both must
// give 3, and the folder listing must not change, so neither copy.ogg nor a temporary file may
// remain. The file's bytes are compared where there was a file to begin with.
TEST_P(OggDecoderRefuses, WithCodeThreeLeavingTheFile) {
    TempDir dir;
    std::string path = dir.file("song.ogg");
    GetParam().make(dir, path);
    bool exists = access(path.c_str(), F_OK) == 0;
    Bytes before = exists ? readFile(path) : Bytes();
    Comments names = folderNames(dir.path());

    auto decoder = openOgg(path);
    decoder->setName(L"New");
    std::string data = "Quillwater DataNEW";
    decoder->setAnalysis(payload(data), static_cast<int>(data.size()));
    EXPECT_EQ(decoder->savePendingChanges(false), 3);
    EXPECT_EQ(decoder->savePendingChanges(widen(dir.file("copy.ogg")), false), 3);

    if (exists) {
        EXPECT_EQ(readFile(path), before);
    }
    EXPECT_EQ(folderNames(dir.path()), names);
}

namespace {

// The segment table ends right before the body, so the byte there is the last segment size. A
// value of 255 means that the page's last packet goes on in the next page; a smaller one ends it.
uint8_t lastLacing(const OggPage& page) { return page.bytes.at(page.bodyOffset() - 1); }

void multiplexed(const TempDir& dir, const std::string& path, bool grouped) {
    writeFile(path, interleaved(dir, grouped));
}

// A page of the same stream after the last one: its flags, segment sizes
// and body; the last page loses its end mark.
void appendPage(std::vector<OggPage>& pages, uint8_t flags, const Bytes& lacing, const Bytes& body) {
    OggPage& last = pages.back();
    // Copies the 27 fixed header bytes before the end mark is cleared, so the new page takes over
    // the stream's serial number and position. The checksum is copied too and is out of date until
    // resealPage runs.
    OggPage page{Bytes(last.bytes.begin(), last.bytes.begin() + 27)};
    // Bit 4 of the flags marks the end of the stream. The page has to be resealed afterwards,
    // since its checksum covers the flags.
    last.bytes[5] &= ~4;
    resealPage(last);
    page.bytes[5] = flags;
    // The sequence number lies in bytes 18 to 21, lowest byte first. The new page gets the next
    // number, so the reader sees no gap.
    uint32_t sequence = page.bytes[18] | page.bytes[19] << 8 | page.bytes[20] << 16 | uint32_t(page.bytes[21]) << 24;
    for (int i = 0; i < 4; ++i) page.bytes[18 + i] = static_cast<uint8_t>((sequence + 1) >> (8 * i));
    // The segment count is a single byte, so the table can hold at most 255 sizes. Their sum has
    // to equal the length of the body.
    page.bytes[26] = static_cast<uint8_t>(lacing.size());
    page.bytes.insert(page.bytes.end(), lacing.begin(), lacing.end());
    page.bytes.insert(page.bytes.end(), body.begin(), body.end());
    resealPage(page);
    // Comes last because push_back may move the vector's elements, after which the reference
    // "last" would no longer be valid.
    pages.push_back(page);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Sources, OggDecoderRefuses,
    ::testing::Values(
        UnsavableSource{"Missing", [](const TempDir&, const std::string&) {}},
        UnsavableSource{"NotOgg",
                        [](const TempDir&, const std::string& path) { writeFile(path, std::string(9000, 'x')); }},
        UnsavableSource{"Multiplexed",
                        [](const TempDir& dir, const std::string& path) { multiplexed(dir, path, true); }},
        UnsavableSource{"MultiplexedByFfmpeg",
                        [](const TempDir&, const std::string& path) {
                            // Maps two sine inputs into one file, which gives two Vorbis streams
                            // that run side by side and not one after the other.
                            auto made =
                                run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 -f lavfi "
                                    "-i sine=frequency=660:duration=2 -map 0 -map 1 -c:a libvorbis " +
                                    shellQuoted(path));
                            ASSERT_EQ(made.exitCode, 0) << made.output;
                        }},
        UnsavableSource{"InterleavedAfterHeaders",
                        [](const TempDir& dir, const std::string& path) { multiplexed(dir, path, false); }},
        // The first link is whole but vorbisfile refuses the file, so none of
        // it reads: a value saved into it could never be read back.
        UnsavableSource{"CutSecondLink",
                        [](const TempDir& dir, const std::string& path) {
                            Bytes bytes = readFile(makeOgg(dir, "first.ogg", {"TITLE=First"}, 11));
                            Bytes second = readFile(makeOgg(dir, "second.ogg", {"TITLE=Second"}, 22));
                            // Stray bytes, then the next link's first page and the start of its second.
                            bytes.insert(bytes.end(), 300, 'x');
                            // A Vorbis stream's first page takes 58 bytes: 27 of header, one
                            // segment size and the 30-byte identification packet. The first 158
                            // bytes thus hold that page and 100 bytes of the second.
                            bytes.insert(bytes.end(), second.begin(), second.begin() + 158);
                            writeFile(path, bytes);
                        }},
        UnsavableSource{"BrokenCommentHeader",
                        [](const TempDir& dir, const std::string& path) {
                            auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A", "ALBUM=B"})));
                            OggPage& second = pages.at(1);
                            // The comment packet starts with a type byte and "vorbis", seven bytes
                            // in all, followed by the vendor string's length in four bytes.
                            // Setting these to 0x7F claims more than two billion bytes. The page
                            // is resealed, so the fault lies in the comment header and not in the
                            // checksum.
                            for (size_t i = 0; i < 4; ++i) second.bytes.at(second.bodyOffset() + 7 + i) = 0x7F;
                            resealPage(second);
                            writeFile(path, joinPages(pages));
                        }},
        // Bytes inside the stream that no page takes, which a rewrite of the
        // stream would leave out: between two header pages, between two
        // audio pages, after a last page without its end mark (an ID3v1 tag)
        // and a last page cut short.
        UnsavableSource{"BytesBetweenHeaderPages",
                        [](const TempDir& dir, const std::string& path) {
                            Bytes bytes = readFile(makeOgg(dir, "a.ogg", {"TITLE=A"}));
                            // The size of the first page is also the offset at which the second
                            // one starts.
                            const size_t second = splitPages(bytes).at(0).bytes.size();
                            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(second), 100, 'x');
                            writeFile(path, bytes);
                        }},
        UnsavableSource{"BytesBetweenAudioPages",
                        [](const TempDir& dir, const std::string& path) {
                            auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"}, 1, 4.0)));
                            ASSERT_GE(pages.size(), 5u);
                            // Joins the pages without the last one, so the stray bytes land right
                            // before it. Four seconds of sound and the check for five pages make
                            // sure that there is audio on both sides.
                            Bytes bytes = joinPages(std::vector<OggPage>(pages.begin(), pages.end() - 1));
                            bytes.insert(bytes.end(), 100, 'x');
                            bytes.insert(bytes.end(), pages.back().bytes.begin(), pages.back().bytes.end());
                            writeFile(path, bytes);
                        }},
        UnsavableSource{"TagAfterALastPageWithoutItsEnd",
                        [](const TempDir& dir, const std::string& path) {
                            auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"})));
                            pages.back().bytes.at(5) &= ~4;
                            resealPage(pages.back());
                            Bytes bytes = joinPages(pages);
                            Bytes tag = qwtest::bytesOf("TAG");
                            // An ID3v1 tag is 128 bytes long: "TAG" and 125 bytes of filler.
                            tag.resize(128, 'v');
                            bytes.insert(bytes.end(), tag.begin(), tag.end());
                            writeFile(path, bytes);
                        }},
        // Pages that a rewrite of the stream would leave out: one the Ogg
        // layer does not take (a later version, its checksum right) and the
        // start of a packet whose end never comes.
        UnsavableSource{"PageOfAnotherVersion",
                        [](const TempDir& dir, const std::string& path) {
                            auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"}, 1, 4.0)));
                            ASSERT_GE(pages.size(), 5u);
                            OggPage& page = pages.at(pages.size() - 2);
                            // Byte 4 is the version of the page format, which is 0 in the pages
                            // libogg accepts. Resealing keeps the checksum right, so the version
                            // is the one thing that is off.
                            page.bytes.at(4) = 1;
                            resealPage(page);
                            writeFile(path, joinPages(pages));
                        }},
        UnsavableSource{"UnterminatedLastPacket",
                        [](const TempDir& dir, const std::string& path) {
                            auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"})));
                            // Four segments of 255 bytes make the 1020 bytes of body. As the last
                            // one is full, the packet claims to go on, yet flag 4 says that the
                            // stream ends here.
                            appendPage(pages, 4, Bytes(4, 255), Bytes(1020, 0x5A));
                            writeFile(path, joinPages(pages));
                        }},
        // Bytes the Ogg layer passes over: a page marked as continuing a
        // packet after a page that ended its last one, and a page missing
        // while a packet is unfinished.
        UnsavableSource{"ContinuationOfNoPacket",
                        [](const TempDir& dir, const std::string& path) {
                            auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"}, 1, 4.0)));
                            // Looks from the fourth page on for one whose predecessor ended its
                            // last packet, and stops short of the last page. Flag 1 on such a page
                            // claims to continue a packet that is not open.
                            size_t at = 3;
                            while (at + 1 < pages.size() && lastLacing(pages.at(at - 1)) == 255) ++at;
                            ASSERT_LT(at + 1, pages.size());
                            pages.at(at).bytes.at(5) |= 1;
                            resealPage(pages.at(at));
                            writeFile(path, joinPages(pages));
                        }},
        UnsavableSource{"PageMissingInsideAPacket",
                        [](const TempDir& dir, const std::string& path) {
                            auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=A"})));
                            appendPage(pages, 0, Bytes(1, 255), Bytes(255, 0x5A));
                            appendPage(pages, 1, Bytes(1, 255), Bytes(255, 0x5B));
                            appendPage(pages, 1 | 4, Bytes(1, 10), Bytes(10, 0x5C));
                            // The three added pages carry one packet of 255 + 255 + 10 bytes.
                            // Taking out the middle one leaves a jump in the sequence numbers
                            // while the packet is still unfinished.
                            pages.erase(pages.end() - 2);
                            writeFile(path, joinPages(pages));
                        }},
        UnsavableSource{"LastPageCutShort",
                        [](const TempDir& dir, const std::string& path) {
                            Bytes bytes = readFile(makeOgg(dir, "a.ogg", {"TITLE=A"}));
                            // The last page's segment table still promises 20 bytes more than the
                            // file holds.
                            bytes.resize(bytes.size() - 20);
                            writeFile(path, bytes);
                        }}),
    [](const ::testing::TestParamInfo<UnsavableSource>& info) { return std::string(info.param.name); });

// A whole first link, stray bytes, the next link's first page and the start
// of its second, then a stray copy of the first link's first page, which the
// file's last page is read from. The rewriter's page finder takes the cut
// page to run to the end: everything after the rewritten link is copied as
// it stands, so that last page stays where readers find it.
TEST(OggDecoder, StrayPagesAndBytesAfterTheStreamAreKept) {
    // Runs with the next link directly behind the first and with 157 bytes in between. The tail to
    // be kept is 216 bytes in the first case, 158 for the cut link and 58 for the copied page, and
    // 373 in the second.
    for (size_t strayBytes : {size_t{0}, size_t{157}}) {
        SCOPED_TRACE(strayBytes);
        TempDir dir;
        const Bytes first = readFile(makeOgg(dir, "first.ogg", {"TITLE=First"}, 11));
        const Bytes second = readFile(makeOgg(dir, "second.ogg", {"TITLE=Second"}, 22));
        const Bytes firstPage = splitPages(first).at(0).bytes;
        Bytes rest(strayBytes, 'x');
        rest.insert(rest.end(), second.begin(), second.begin() + 158);
        rest.insert(rest.end(), firstPage.begin(), firstPage.end());
        Bytes bytes = first;
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        const std::string path = dir.file("song.ogg");
        writeFile(path, bytes);
        ASSERT_EQ(openOgg(path)->getName(), L"First");

        auto decoder = openOgg(path);
        decoder->setName(L"New");
        ASSERT_EQ(decoder->savePendingChanges(false), 0);
        const Bytes saved = readFile(path);
        ASSERT_GT(saved.size(), rest.size());
        EXPECT_EQ(Bytes(saved.end() - static_cast<ptrdiff_t>(rest.size()), saved.end()), rest);
        EXPECT_EQ(openOgg(path)->getName(), L"New");
        const Comments comments = mutagenComments(path);
        // The first entry is the vendor string, so the comparison starts at the second.
        EXPECT_EQ(Comments(comments.begin() + 1, comments.end()), Comments{"TITLE=New"});
    }
}

// A stream whose end mark stands on a page of its own, without audio, and
// bytes after it. After audio, the rewritten stream ends on its last audio
// page and the bytes stay after it. Right after the headers the rewrite
// would have no page for the mark, and the file without it no longer reads:
// the save is refused.
TEST(OggDecoder, AnEmptyEndPageFollowedByBytesIsKeptOrTheSaveRefused) {
    // Both cases start from the same song. For the second, the pages from the first one with a
    // position other than 0 are erased, which leaves just the headers.
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "after audio" : "right after the headers");
        TempDir dir;
        auto pages = splitPages(readFile(makeOgg(dir, "a.ogg", {"TITLE=Title", "ARTIST=Artist"})));
        if (!audio)
            pages.erase(std::find_if(pages.begin() + 1, pages.end(), [](const OggPage& p) { return p.granule() != 0; }),
                        pages.end());
        // With no segments and no body the page is 27 bytes long and carries nothing but the end
        // mark, which appendPage takes away from the page before it.
        appendPage(pages, 4, Bytes(), Bytes());
        Bytes bytes = joinPages(pages);
        const Bytes junk(300, 'j');
        bytes.insert(bytes.end(), junk.begin(), junk.end());
        const std::string path = dir.file("song.ogg");
        writeFile(path, bytes);
        ASSERT_EQ(openOgg(path)->getName(), L"Title");

        auto decoder = openOgg(path);
        decoder->setComments(L"Remark");
        EXPECT_EQ(decoder->savePendingChanges(false), audio ? 0 : 3);
        auto again = openOgg(path);
        EXPECT_EQ(again->getName(), L"Title");
        EXPECT_EQ(again->getArtist(), L"Artist");
        // After a refused save a fresh decoder must find no remark, while the title and the artist
        // still read as before.
        EXPECT_EQ(again->getComments(), audio ? L"Remark" : L"");
        const Bytes saved = readFile(path);
        if (!audio) {
            EXPECT_EQ(saved, bytes);
            continue;
        }
        ASSERT_GT(saved.size(), junk.size());
        EXPECT_EQ(Bytes(saved.end() - static_cast<ptrdiff_t>(junk.size()), saved.end()), junk);
        const Comments comments = mutagenComments(path);
        EXPECT_EQ(Comments(comments.begin() + 1, comments.end()),
                  (Comments{"DESCRIPTION=Remark", "TITLE=Title", "ARTIST=Artist"}));
    }
}

// The source is sound, so the copy gets written and the failure comes as late as the rename; hence
// 4 and not 3. The temporary file must then be removed, and the folder standing in the target's
// place must keep its contents.
TEST(OggDecoder, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"TITLE=Old"});
    // A folder in the target's place: the finished copy cannot be renamed there.
    std::string target = dir.file("target.ogg");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    writeFile(target + "/inside", std::string("kept"));
    Bytes before = readFile(path);

    auto decoder = openOgg(path);
    decoder->setName(L"New");
    EXPECT_EQ(decoder->savePendingChanges(widen(target), false), 4);
    EXPECT_EQ(readFile(target + "/inside"), qwtest::bytesOf("kept"));
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(folderNames(dir.path()), (Comments{"song.ogg", "song.ogg.wav", "target.ogg"}));
}

TEST(OggDecoder, FileWithoutAudioHasNoBitRate) {
    TempDir dir;
    std::string path = makeOgg(dir, "song.ogg", {"TITLE=Only headers"});
    // Just the two header pages, the second one ending the stream: libvorbisfile
    // answers a negative bit rate for it, which must not read as variable.
    std::vector<OggPage> pages = splitPages(readFile(path));
    pages.resize(2);
    // Once the audio is cut off, the second header page has to carry the end mark itself, or the
    // stream would not be closed. The save further down must still work on such a file.
    pages[1].bytes[5] |= 4;
    resealPage(pages[1]);
    writeFile(path, joinPages(pages));

    auto decoder = openOgg(path);
    EXPECT_EQ(decoder->getName(), L"Only headers");
    EXPECT_EQ(decoder->getSeconds(), 0);
    EXPECT_EQ(decoder->getBitRate(), 0);
    decoder->setArtist(L"Someone");
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(vorbisComments(path), (Comments{"ARTIST=Someone", "TITLE=Only headers"}));
}

// Two complete streams stand one behind the other. The name comes from the first, while the two
// seconds are the sum of both one-second links. A save rewrites the first link's comments and must
// leave the second link byte for byte at the end of the file.
TEST(OggDecoder, ChainedFileKeepsTheSecondStream) {
    TempDir dir;
    std::string first = makeOgg(dir, "first.ogg", {"TITLE=First"}, 11, 1.0, 440);
    std::string second = makeOgg(dir, "second.ogg", {"TITLE=Second"}, 22, 1.0, 660);
    Bytes bytes = readFile(first);
    Bytes secondBytes = readFile(second);
    bytes.insert(bytes.end(), secondBytes.begin(), secondBytes.end());
    std::string path = dir.file("chained.ogg");
    writeFile(path, bytes);
    std::string audio = oggAudio(path);

    auto decoder = openOgg(path);
    EXPECT_EQ(decoder->getName(), L"First");
    EXPECT_EQ(decoder->getSeconds(), 2);
    decoder->setArtist(L"Someone");
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    // The second save starts from a chain that the first one has already rewritten, so the link
    // behind it has to survive that as well.
    ASSERT_EQ(decoder->savePendingChanges(false), 0);

    Bytes written = readFile(path);
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(secondBytes.size()), written.end()), secondBytes);
    EXPECT_EQ(vorbisComments(path), (Comments{"ARTIST=Someone", "TITLE=First"}));
    EXPECT_EQ(oggAudio(path), audio);
    EXPECT_TRUE(oggIsValid(path));
}
