/*
 * Drives FLACDecoder on files in a scratch folder: a test puts a file there, opens it, sets
 * fields, saves and compares what then stands on disk. Results are read back with metaflac,
 * mutagen or a fresh decoder, so the decoder that saved does not vouch for itself. The tests pin
 * what savePendingChanges returns: 0 for done or nothing to do, 3 for a file it cannot read or
 * will not rewrite, 4 for an entry libFLAC refuses, 5 for a save to a target name. Setters reach
 * the file only through that call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>

#include "foundation/FileSystem.h"
#include "tags/flac/FLACDecoder.h"
#include "tests/tags/VorbisFixtures.h"

using namespace vorbistest;
using qwtest::readFile;
using qwtest::setModificationTime;
using qwtest::TempDir;
using qwtest::widen;
using qwtest::writeFile;

namespace {

using Comments = std::vector<std::string>;

std::unique_ptr<FLACDecoder> openFlac(const std::string& path) {
    return std::make_unique<FLACDecoder>(widen(path));
}

// The block types in file order, as metaflac names them.
Comments blockTypes(const std::string& path) {
    Comments types;
    for (const std::string& line : lines(run("metaflac --list " + shellQuoted(path)).output)) {
        // The wanted lines look like "  type: 4 (VORBIS_COMMENT)". rfind at position 0 asks
        // whether the line starts that way, and the name is cut out from between the parentheses.
        if (line.rfind("  type: ", 0) == 0)
            types.push_back(line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1));
    }
    return types;
}

// Makes a song with one title, then has metaflac take the comment block out. As it returns a value
// it can use EXPECT but not ASSERT, so it goes on after a failure.
std::string withoutCommentBlock(const TempDir& dir, int padding) {
    std::string path = makeFlac(dir, "song.flac", {"TITLE=Gone"}, padding);
    auto result = run("metaflac --remove --block-type=VORBIS_COMMENT " + shellQuoted(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return path;
}

}  // namespace

TEST(FlacDecoder, ReadsStreamInformationAndComments) {
    TempDir dir;
    // Several keys compete for one field here. The first of the two titles wins whatever its
    // letter case, and REPLAYGAIN_TRACK_PEAK wins over the RG_PEAK that stands before it.
    std::string path =
        makeFlac(dir, "song.flac",
                 {"title=First", "TITLE=Second", "ARTIST=Art", "ENSEMBLE=Ens", "ORCHESTRA=Orch", "PERFORMER=Perf",
                  "DATE=1999", "TRACKNUMBER=04", "RG_PEAK=0.5", "REPLAYGAIN_TRACK_PEAK=0.25",
                  "REPLAYGAIN_ALBUM_GAIN=-2.5 dB", "ANALYSIS=Quillwater DataAAAA", "COVERART=AAEC/w=="},
                 4096, 2.5);
    auto decoder = openFlac(path);

    EXPECT_EQ(decoder->getName(), L"First");
    EXPECT_EQ(decoder->getArtist(), L"Art");
    EXPECT_EQ(decoder->getOrchestra(), L"Ens");
    EXPECT_EQ(decoder->getYear(), 1999);
    EXPECT_EQ(decoder->getTrack(), 4);
    EXPECT_DOUBLE_EQ(decoder->getTrackPeak(), 0.25);
    EXPECT_DOUBLE_EQ(decoder->getAlbumGain(), -2.5);
    unsigned char* data = nullptr;
    int length = 0;
    // Starts as true so that the false expected below must come from the call.
    bool separator = true;
    ASSERT_TRUE(decoder->getAnalysis(data, length, separator));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "Quillwater DataAAAA");
    EXPECT_FALSE(separator);
    EXPECT_TRUE(decoder->hasImage());

    EXPECT_EQ(decoder->getSeconds(), 2);
    // The rate is the size of the whole file over whole seconds: 2.5 seconds count as 2, so 100000
    // bytes would give 400000.
    EXPECT_EQ(decoder->getBitRate(), static_cast<int>(statOf(path).st_size * 8 / 2));
    EXPECT_TRUE(decoder->isVBR());
    EXPECT_TRUE(decoder->supportsComments());
    EXPECT_EQ(decoder->kind, 3);
}

TEST(FlacDecoder, UnreadableFilesGiveEmptyFieldsAndSaveWithThree) {
    TempDir dir;
    writeFile(dir.file("text.flac"), std::string(5000, 'x'));
    // Only text.flac exists, and it holds no FLAC stream. All three names must open without an
    // exception and fail at the save.
    for (std::string name : {"missing.flac", "text.flac", "live.flac#3"}) {
        auto decoder = openFlac(dir.file(name));
        EXPECT_EQ(decoder->getName(), L"") << name;
        EXPECT_EQ(decoder->getSeconds(), 0) << name;
        EXPECT_EQ(decoder->getBitRate(), 0) << name;
        decoder->setName(L"New");
        EXPECT_EQ(decoder->savePendingChanges(false), 3) << name;
    }
    EXPECT_EQ(readFile(dir.file("text.flac")), Bytes(5000, 'x'));
}

// Found by fuzzing: libFLAC reads this damaged block list (a comment block
// first, stream information blocks of wrong lengths) but writes back one that
// neither it nor metaflac can read, which would lose every tag.
TEST(FlacDecoder, RewriteThatWouldNotReadAgainIsRefused) {
    TempDir dir;
    const std::string path = dir.file("damaged.flac");
    const Bytes original = readFile(QW_SOURCE_DIR "/fuzz/findings/tag_flac/damaged-block-list.flac");
    writeFile(path, original);
    auto decoder = openFlac(path);
    // Shows that the damaged file does open, so the 3 below comes from the save and not from the
    // reading.
    ASSERT_EQ(decoder->getName(), L"Title");
    decoder->setLyrics(std::wstring(3000, L'w'));
    EXPECT_EQ(decoder->savePendingChanges(false), 3);
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(folderNames(dir.path()), Comments{"damaged.flac"});
}

// Found by fuzzing: block lists that are no FLAC stream's. libFLAC reads them
// its own way (a stream information block of length 0 as 34 bytes) and
// writes them back where the declared sizes do not put them, moving the
// audio; the save refuses them and leaves the file alone. Two comment blocks
// are a FLAC stream's: the first is edited, the second kept as it was.
TEST(FlacDecoder, DamagedBlockListsAreRefused) {
    TempDir dir;
    const Bytes flac = readFile(makeFlac(dir, "made.flac", {"TITLE=Made"}, 64, 0.2));
    // "fLaC", the 34-byte stream information, then the other blocks.
    ASSERT_EQ(flac.at(4) & 0x7F, 0);
    // The marker's 4 bytes, a 4-byte block header and 34 bytes of content end at 42. In a header
    // the top bit marks the last block, the other 7 bits give the type, and the next three bytes
    // the length.
    const Bytes magic(flac.begin(), flac.begin() + 4), streamInfo(flac.begin() + 4, flac.begin() + 42),
        rest(flac.begin() + 42, flac.end());
    const Bytes emptyStreamInfo{0, 0, 0, 0};
    auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The blocks before the last one (the padding), and the rest.
    size_t last = 0;
    // Steps from header to header until one carries the last-block bit. With blocks of 18 and 40
    // bytes before the last one, last becomes 0 + 4 + 18 = 22, then 22 + 4 + 40 = 66. It stays 0
    // when the first block here is already the last.
    for (size_t at = 0; (rest.at(at) & 0x80) == 0; at += 4 + (rest[at + 1] << 16 | rest[at + 2] << 8 | rest[at + 3]))
        last = at + 4 + (rest[at + 1] << 16 | rest[at + 2] << 8 | rest[at + 3]);
    const Bytes before(rest.begin(), rest.begin() + static_cast<long>(last)), after(rest.begin() + static_cast<long>(last), rest.end());
    // The inserted header does not carry the last-block bit, so these lists still end at their
    // real last block.
    const std::pair<const char*, Bytes> cases[] = {
        {"stream information again, empty", joined({magic, streamInfo, before, emptyStreamInfo, after})},
        {"stream information twice", joined({magic, streamInfo, emptyStreamInfo, rest})},
        {"stream information of length 0 first", joined({magic, emptyStreamInfo, streamInfo, rest})},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("damaged.flac");
        writeFile(path, bytes);
        auto decoder = openFlac(path);
        decoder->setLyrics(std::wstring(3000, L'w'));
        EXPECT_EQ(decoder->savePendingChanges(false), 3);
        EXPECT_EQ(readFile(path), bytes);
    }

    const std::string path = dir.file("two.flac");
    // Repeats every block between the stream information and the last one, the comment block among
    // them. The last-block bit still stands only in after.
    const Bytes two = joined({magic, streamInfo, before, before, after});
    writeFile(path, two);
    auto decoder = openFlac(path);
    decoder->setLyrics(std::wstring(3000, L'w'));
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(flacAudio(path), flacAudio(dir.file("made.flac")));
    EXPECT_EQ(openFlac(path)->getLyrics(), std::wstring(3000, L'w'));
    EXPECT_EQ(openFlac(path)->getName(), L"Made");
}

TEST(FlacDecoder, SaveThatChangesNothingWritesNothing) {
    TempDir dir;
    // Values set as they read keep every entry as it stands: a second
    // artist, a key in small letters.
    std::string path =
        makeFlac(dir, "song.flac", {"title=T", "ARTIST=A", "ALBUM=Al", "ARTIST=B", "CUSTOM=c", "ENSEMBLE=E"});
    // An old time, together with a save that is not asked to keep it: had anything been written,
    // the file would show the present time.
    setModificationTime(path, 1000000000);
    Bytes before = readFile(path);
    auto decoder = openFlac(path);
    decoder->setAlbum(L"Al");
    decoder->setName(decoder->getName());
    decoder->setArtist(decoder->getArtist());
    decoder->setOrchestra(decoder->getOrchestra());
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(statOf(path).st_mtime, 1000000000);
}

TEST(FlacDecoder, TargetIsRefusedWithFive) {
    TempDir dir;
    std::string path = makeFlac(dir, "song.flac", {"TITLE=T"});
    Bytes before = readFile(path);
    auto decoder = openFlac(path);
    decoder->setName(L"New");
    EXPECT_EQ(decoder->savePendingChanges(widen(dir.file("copy.flac")), false), 5);
    EXPECT_EQ(decoder->savePendingChanges(std::wstring(), false), 5);
    EXPECT_EQ(readFile(path), before);
    // The WAV that makeFlac leaves beside the song belongs to the listing; copy.flac must not
    // appear in it.
    EXPECT_EQ(folderNames(dir.path()), (Comments{"song.flac", "song.flac.wav"}));
}

// One edit of the entries: the comments before, what the caller changes, and
// the comments after the save.
struct Edit {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Comments before;
    std::function<void(FLACDecoder&)> change;
    Comments after;
};

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of Edit.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Edit& edit, std::ostream* out) {
    *out << edit.name;
}

class FlacDecoderEdits : public ::testing::TestWithParam<Edit> {};

TEST_P(FlacDecoderEdits, EntriesWhereTheyStand) {
    TempDir dir;
    std::string path = makeFlac(dir, "song.flac", GetParam().before);
    std::string audio = flacAudio(path);
    Bytes before = readFile(path);
    auto decoder = openFlac(path);
    GetParam().change(*decoder);

    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(flacComments(path), GetParam().after);
    EXPECT_NE(readFile(path), before);

    // A second save finds everything in place and writes nothing.
    Bytes once = readFile(path);
    // The same decoder still holds the values set before the first save, so it has to notice that
    // the file now agrees with them.
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(readFile(path), once);
    EXPECT_EQ(flacAudio(path), audio);
    EXPECT_TRUE(flacIsValid(path));
    Comments seenByMutagen = mutagenComments(path);
    // The first item that mutagenComments gives is no entry of the lists in Edit, so the
    // comparison starts at the second.
    EXPECT_EQ(Comments(seenByMutagen.begin() + 1, seenByMutagen.end()), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlacDecoderEdits,
    ::testing::Values(
        Edit{"ClearedAlbumRemovesEveryAlbum",
             {"ALBUM=a", "TITLE=t", "ALBUM=b"},
             [](FLACDecoder& d) { d.setAlbum(L""); },
             {"TITLE=t"}},
        Edit{"SetArtistReplacesEveryArtist",
             {"ARTIST=a", "X=y", "ARTIST=b"},
             [](FLACDecoder& d) { d.setArtist(L"N"); },
             {"ARTIST=N", "X=y"}},
        Edit{"EnsembleKeepsItsKey",
             {"ENSEMBLE=e", "PERFORMER=p"},
             [](FLACDecoder& d) { d.setOrchestra(L"O"); },
             {"ENSEMBLE=O", "PERFORMER=p"}},
        Edit{"SmallLetterKeyOfASetValueIsRewritten",
             {"title=Old", "other=x"},
             [](FLACDecoder& d) { d.setName(L"New"); },
             {"TITLE=New", "other=x"}},
        Edit{"AnalysisReplacedWhereItStands",
             {"TITLE=t", "ANALYSIS=Quillwater DataOLD", "Z=z"},
             [](FLACDecoder& d) {
                 std::string data = "Quillwater DataNEW";
                 d.setAnalysis(payload(data), static_cast<int>(data.size()));
             },
             {"TITLE=t", "ANALYSIS=Quillwater DataNEW", "Z=z"}},
        Edit{"MissingKeysAppendedInKeyOrder",
             {"Z=z", "FINGERPRINT=Quillwater FingerprintOLD"},
             [](FLACDecoder& d) {
                 // The setters are called in another order than the entries are expected in:
                 // TITLE, ORCHESTRA, GENRE and ANALYSIS follow Z in the decoder's own order. Null
                 // with length 0 removes the FINGERPRINT entry, and without an ENSEMBLE the value
                 // goes under ORCHESTRA.
                 d.setGenre(L"G");
                 d.setName(L"N");
                 d.setOrchestra(L"O");
                 d.setFingerprint(nullptr, 0);
                 std::string data = "Quillwater DataNEW";
                 d.setAnalysis(payload(data), static_cast<int>(data.size()));
             },
             {"Z=z", "TITLE=N", "ORCHESTRA=O", "GENRE=G", "ANALYSIS=Quillwater DataNEW"}},
        Edit{"TextBeyondTheBasicPlane",
             {"TITLE=Old"},
             [](FLACDecoder& d) { d.setName(L"Song \U0001F3B5 \u00E9"); },
             {"TITLE=Song \xF0\x9F\x8E\xB5 \xC3\xA9"}}),
    [](const ::testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

TEST(FlacDecoder, RefusedEntryFailsTheSaveAndWritesNothing) {
    TempDir dir;
    std::string path = makeFlac(dir, "song.flac", {"TITLE=T", "ANALYSIS=Quillwater DataOLD"});
    Bytes before = readFile(path);
    auto decoder = openFlac(path);
    decoder->setName(L"New");
    // Not UTF-8: libFLAC will not store it as a comment value.
    std::string data = "Quillwater Data\xFF\xFE";
    decoder->setAnalysis(payload(data), static_cast<int>(data.size()));
    // The new title alone could be stored, but a save is all or nothing: one refused entry keeps
    // the title out of the file as well.
    EXPECT_EQ(decoder->savePendingChanges(false), 4);
    EXPECT_EQ(readFile(path), before);
}

TEST(FlacDecoder, FileWithoutCommentBlockGetsOne) {
    TempDir dir;
    std::string path = withoutCommentBlock(dir, 8192);
    ASSERT_EQ(blockTypes(path), (Comments{"STREAMINFO", "SEEKTABLE", "PADDING"}));
    std::string audio = flacAudio(path);
    Bytes before = readFile(path);

    auto decoder = openFlac(path);
    EXPECT_EQ(decoder->getName(), L"");
    EXPECT_EQ(decoder->getSeconds(), 1);
    // Nothing to write: the file stays as it is.
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(readFile(path), before);

    decoder->setName(L"Title");
    std::string data = "Quillwater DataNEW";
    decoder->setAnalysis(payload(data), static_cast<int>(data.size()));
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_EQ(flacComments(path), (Comments{"TITLE=Title", "ANALYSIS=Quillwater DataNEW"}));
    // The new block goes right behind the stream information, which FLAC requires to be the first
    // block.
    EXPECT_EQ(blockTypes(path), (Comments{"STREAMINFO", "VORBIS_COMMENT", "SEEKTABLE", "PADDING"}));
    EXPECT_EQ(flacAudio(path), audio);
    EXPECT_TRUE(flacIsValid(path));
    EXPECT_EQ(openFlac(path)->getName(), L"Title");
}

TEST(FlacDecoder, PaddingTakesTheChangeInPlace) {
    TempDir dir;
    std::string path = makeFlac(dir, "song.flac", {"TITLE=T"}, 8192);
    struct stat before = statOf(path);
    auto decoder = openFlac(path);
    // 3000 one-byte letters fit into the 8192 bytes of padding, which shrinks by what the comments
    // gain, so the file size stays equal.
    decoder->setLyrics(std::wstring(3000, L'w'));
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    struct stat after = statOf(path);
    // The padding takes the change, but in a new file renamed over the old one.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(openFlac(path)->getLyrics(), std::wstring(3000, L'w'));
    EXPECT_TRUE(flacIsValid(path));
}

TEST(FlacDecoder, RewriteWithoutPaddingKeepsModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Covers both ways into a rewrite: an existing comment block that grows, and a new one that is
    // added. The -1 asks for a file made without padding.
    for (bool hasCommentBlock : {true, false}) {
        std::string path = hasCommentBlock ? makeFlac(dir, "song.flac", {"TITLE=T"}, -1) : withoutCommentBlock(dir, -1);
        // New files usually get another mode, so 0640 shows that the old file's mode was carried
        // over to the one replacing it.
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        setModificationTime(path, 1000000000);
        std::string audio = flacAudio(path);

        auto decoder = openFlac(path);
        decoder->setLyrics(std::wstring(3000, L'w'));
        ASSERT_EQ(decoder->savePendingChanges(true), 0);

        EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
        EXPECT_EQ(statOf(path).st_mtime, 1000000000);
        EXPECT_EQ(flacAudio(path), audio);
        EXPECT_TRUE(flacIsValid(path));
        EXPECT_EQ(openFlac(path)->getLyrics(), std::wstring(3000, L'w'));
        EXPECT_EQ(folderNames(dir.path()), (Comments{"song.flac", "song.flac.wav"}));
    }
}

TEST(FlacDecoder, KeepTimeAlsoWhenNothingIsWritten) {
    TempDir dir;
    std::string path = makeFlac(dir, "song.flac", {"TITLE=T"});
    setModificationTime(path, 1000000000);
    auto decoder = openFlac(path);
    // With true the time is kept whether or not something is written. With false it moves only
    // when something is written, which the last two saves tell apart.
    ASSERT_EQ(decoder->savePendingChanges(true), 0);
    EXPECT_EQ(statOf(path).st_mtime, 1000000000);
    decoder->setName(L"Changed");
    ASSERT_EQ(decoder->savePendingChanges(true), 0);
    EXPECT_EQ(statOf(path).st_mtime, 1000000000);
    ASSERT_EQ(decoder->savePendingChanges(false), 0);  // nothing left to change
    EXPECT_EQ(statOf(path).st_mtime, 1000000000);
    decoder->setName(L"Again");
    ASSERT_EQ(decoder->savePendingChanges(false), 0);
    EXPECT_GT(statOf(path).st_mtime, 1000000000);
}

TEST(FlacDecoder, OpensNamesInTheConfiguredEncoding) {
    TempDir dir;
    std::string made = makeFlac(dir, "made.flac", {"TITLE=Latin"});
    // "café.flac" as an ISO-8859-1 file system stores it.
    std::string onDisk = dir.file("caf\xE9.flac");
    ASSERT_EQ(rename(made.c_str(), onDisk.c_str()), 0);
    // From here on the wide name's U+00E9 must become the single byte E9. As UTF-8 it would become
    // C3 A9, and no file has that name.
    ASSERT_TRUE(setFileEncoding("ISO-8859-1"));
    std::wstring name = widen(dir.path()) + L"/caf\u00E9.flac";
    auto decoder = std::make_unique<FLACDecoder>(name);
    EXPECT_EQ(decoder->getName(), L"Latin");
    EXPECT_GT(decoder->getBitRate(), 0);
    decoder->setName(L"Saved");
    EXPECT_EQ(decoder->savePendingChanges(false), 0);
    // Puts the process-wide encoding back for later tests. The checks made since it was set are
    // EXPECTs, which do not return, so a failed one still reaches this line.
    setFileEncoding("utf8");
    EXPECT_EQ(flacComments(onDisk), (Comments{"TITLE=Saved"}));
}
