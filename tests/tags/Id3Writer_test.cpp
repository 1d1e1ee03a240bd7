// Saving ID3 tags into MP3 files: a tag of the same size, a larger one, into
// a target, and again through the same reader. Outside readers (mutagen,
// ffmpeg) check what was written, and the audio must never change.
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utime.h>

#include "TagTestSupport.h"
#include "foundation/Encoders.h"
#include "tags/FileDigest.h"
#include "tags/id3/ID3Reader.h"
#include "tags/id3/Id3ExtendedHeader.h"
#include "tags/id3/Id3Settings.h"

using namespace tagtest;
using Quillwater::ID3Reader;
using qwtest::Bytes;

namespace {

struct FileState {
    ino_t inode;
    time_t modified;
    mode_t mode;
};
FileState stateOf(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return {status.st_ino, status.st_mtime, status.st_mode & 07777};
}

uint32_t tagSizeOf(const Bytes& file) {
    return uint32_t{file[6]} << 21 | uint32_t{file[7]} << 14 | uint32_t{file[8]} << 7 | file[9];
}

// The frames of a version 3 or 4 tag as (identifier, bytes of the whole
// frame), and where the walk ended.
struct Frames {
    std::vector<std::pair<std::string, Bytes>> list;
    size_t end = 0;
};
Frames framesOf(const Bytes& file) {
    Frames frames;
    const size_t tagEnd = 10 + tagSizeOf(file);
    size_t p = 10;
    while (p + 10 <= tagEnd && file[p] != 0) {
        uint32_t size = file[3] == 4 ? tagSizeOf(Bytes(file.begin() + p - 2, file.begin() + p + 8))
                                     : uint32_t{file[p + 4]} << 24 | uint32_t{file[p + 5]} << 16 | uint32_t{file[p + 6]} << 8 | file[p + 7];
        frames.list.emplace_back(std::string(file.begin() + p, file.begin() + p + 4),
                                 Bytes(file.begin() + p, file.begin() + p + 10 + size));
        p += 10 + size;
    }
    frames.end = p;
    return frames;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Id3WriterTest : public ::testing::Test {
protected:
    void TearDown() override {
        use23Tags = true;
        readTags = true;
        createNewV2Header = true;
    }
    std::unique_ptr<ID3Reader> open(const std::string& path) {
        return std::make_unique<ID3Reader>(qwtest::widen(path), false);
    }
    void setOldTime(const std::string& path) {
        struct utimbuf times {1000000000, 1000000000};
        utime(path.c_str(), &times);
    }

    qwtest::TempDir dir;
};

TEST_F(Id3WriterTest, TitleThatFitsIsWrittenInPlace) {
    std::string path = makeMp3(dir, "padded.mp3", "-b 128 --tt Title --ta Artist --pad-id3v2-size 500 --tv TPUB=Label");
    const std::string md5 = decodedMd5(path);
    const std::string digest = audioDigest(path);
    const uint32_t tagSize = tagSizeOf(qwtest::readFile(path));
    setOldTime(path);
    const FileState before = stateOf(path);

    auto reader = open(path);
    EXPECT_EQ(reader->getName(), L"Title");
    reader->setName(L"0123456789");
    ASSERT_EQ(reader->savePendingChanges(true), 0);

    const FileState after = stateOf(path);
    // The tag keeps its size, but in a new file renamed over the old one.
    EXPECT_NE(after.inode, before.inode);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(tagSizeOf(qwtest::readFile(path)), tagSize);
    std::string frames = mutagenFrames(path);
    EXPECT_TRUE(contains(frames, "TIT2=0123456789")) << frames;
    EXPECT_TRUE(contains(frames, "TPE1=Artist")) << frames;
    EXPECT_TRUE(contains(frames, "TPUB=Label")) << frames;
    EXPECT_EQ(decodedMd5(path), md5);
    EXPECT_EQ(audioDigest(path), digest);
    EXPECT_EQ(open(path)->getName(), L"0123456789");
}

TEST_F(Id3WriterTest, GrowingTagIsRewrittenWithoutNewPadding) {
    std::string path = makeMp3(dir, "tight.mp3", "-b 128 --tt Title --ta Artist --add-id3v2");
    chmod(path.c_str(), 0640);
    const std::string md5 = decodedMd5(path);
    const FileState before = stateOf(path);

    auto reader = open(path);
    const std::wstring comment(3000, L'c');
    reader->setComments(comment);
    ASSERT_EQ(reader->savePendingChanges(false), 0);

    const Bytes file = qwtest::readFile(path);
    const Frames frames = framesOf(file);
    EXPECT_EQ(frames.end, 10 + tagSizeOf(file));  // exactly as large as its frames
    const FileState after = stateOf(path);
    EXPECT_NE(after.inode, before.inode);
    EXPECT_EQ(after.mode, 0640u);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"tight.mp3", "tight.mp3.src.wav"}));
    EXPECT_EQ(decodedMd5(path), md5);
    std::string seen = python(path, "from mutagen.id3 import ID3\nc = ID3(path).getall('COMM')[0]\n"
                                    "print(c.lang, repr(c.desc), len(c.text[0]))\n");
    EXPECT_EQ(seen, "eng '' 3000\n");
}

TEST_F(Id3WriterTest, FileWithoutVersion2TagGetsANewOneWithTheId3v1Values) {
    std::string path = makeMp3(dir, "v1.mp3",
                               "-b 128 --id3v1-only --tt V1Title --ta V1Artist --tc Note --ty 1999 --tn 7 --tg Rock");
    const std::string md5 = decodedMd5(path);
    auto reader = open(path);
    EXPECT_EQ(reader->getName(), L"V1Title");
    EXPECT_EQ(reader->getComments(), L"Note");
    reader->setAlbum(L"New Album");
    ASSERT_EQ(reader->savePendingChanges(false), 0);

    const Bytes file = qwtest::readFile(path);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 4), std::string("ID3\x03", 4));
    EXPECT_EQ(tagSizeOf(file), 2048u);
    std::string frames = mutagenFrames(path);
    for (const char* expected : {"TIT2=V1Title", "TPE1=V1Artist", "TALB=New Album", "TDRC=1999", "TRCK=7", "TCON=Rock",
                                 "COMM::eng=Note"})
        EXPECT_TRUE(contains(frames, expected)) << expected << "\n" << frames;
    // The ID3v1 tag at the end follows the fields.
    const std::string v1(file.end() - 128, file.end());
    EXPECT_EQ(v1.substr(0, 3), "TAG");
    EXPECT_EQ(v1.substr(63, 9), "New Album");
    EXPECT_EQ(decodedMd5(path), md5);
}

// Found by fuzzing: an ID3v1 year of other bytes than digits moved into the
// new ID3v2 tag as its UTF-8 bytes under the Latin-1 encoding and read back
// as other characters; a part of set with a fraction sign did the same.
TEST_F(Id3WriterTest, YearAndPartOfSetOutsideAsciiReadBack) {
    const Bytes v1 = text("TAG") + text("Title") + zeros(25) + zeros(60) + Bytes{0xAA, 0xAA, 0xAA, 0xAA} + zeros(30) +
                     Bytes{0xFF};
    const std::string path = dir.file("v1.mp3");
    qwtest::writeFile(path, mpegFrames(8) + v1);
    auto reader = open(path);
    ASSERT_EQ(reader->getYearString(), L"\u00aa\u00aa\u00aa\u00aa");
    reader->setPartOfSet(L"1\u00bd");
    ASSERT_EQ(reader->savePendingChanges(false), 0);

    auto again = open(path);
    EXPECT_EQ(again->getYearString(), L"\u00aa\u00aa\u00aa\u00aa");
    EXPECT_EQ(again->getPartOfSet(), L"1\u00bd");
    EXPECT_TRUE(contains(mutagenFrames(path), "TPOS=1\u00bd")) << mutagenFrames(path);
}

TEST_F(Id3WriterTest, FileWithoutId3v1DoesNotGetOne) {
    std::string path = makeMp3(dir, "v2only.mp3", "-b 128 --id3v2-only --tt Title --ta Artist");
    const std::string md5 = decodedMd5(path);
    auto reader = open(path);
    reader->setName(std::wstring(400, L'n'));
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Bytes file = qwtest::readFile(path);
    EXPECT_NE(std::string(file.end() - 128, file.end() - 125), "TAG");
    EXPECT_TRUE(contains(mutagenFrames(path), "TIT2=" + std::string(400, 'n'))) << mutagenFrames(path);
    EXPECT_EQ(decodedMd5(path), md5);
}

TEST_F(Id3WriterTest, SavingIntoATargetLeavesTheSourceAlone) {
    std::string path = makeMp3(dir, "source.mp3", "-b 128 --tt Title --ty 2001 --add-id3v2");
    const Bytes source = qwtest::readFile(path);
    auto reader = open(path);
    reader->setArtist(L"Copied");
    const std::string target = dir.file("new/folder/target.mp3");
    ASSERT_EQ(reader->savePendingChanges(qwtest::widen(target), false), 0);

    EXPECT_EQ(qwtest::readFile(path), source);
    EXPECT_EQ(stateOf(target).mode, 0600u);
    std::string frames = mutagenFrames(target);
    EXPECT_TRUE(contains(frames, "TPE1=Copied")) << frames;
    EXPECT_TRUE(contains(frames, "TIT2=Title")) << frames;
    const Bytes copy = qwtest::readFile(target);
    EXPECT_EQ(std::string(copy.end() - 128, copy.end() - 125), "TAG");
    EXPECT_EQ(decodedMd5(target), decodedMd5(path));
}

TEST_F(Id3WriterTest, FramesThatAreNotReplacedKeepTheirBytesAndPlace) {
    const Bytes tdrc = frame(3, "TDRC", latin1("2004-05"));
    const Bytes first = frame(3, "TIT2", latin1("a"));
    const Bytes second = frame(3, "TIT2", latin1("second title"));
    const Bytes priv = frame(3, "PRIV", text(std::string("owner\0\x01\x02", 8)));
    struct Case {
        const char* name;
        std::function<void(ID3Reader&)> set;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        // The second title goes with the first: the set title is the only one.
        {"title set", [](ID3Reader& r) { r.setName(L"a much longer title"); },
         {tdrc, frame(3, "TIT2", latin1("a much longer title")), priv}},
        {"album set", [](ID3Reader& r) { r.setAlbum(L"An album"); },
         {tdrc, first, second, priv, frame(3, "TALB", latin1("An album"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("kept.mp3");
        qwtest::writeFile(path, tag(3, {tdrc, first, second, priv}, 0) + mpegFrames(60));
        auto reader = open(path);
        c.set(*reader);
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        std::vector<Bytes> frames;
        for (const auto& [id, bytes] : framesOf(qwtest::readFile(path)).list) frames.push_back(bytes);
        EXPECT_EQ(frames, c.frames);
    }
}

TEST_F(Id3WriterTest, PayloadFramesComeAndGo) {
    std::string path = makeMp3(dir, "payload.mp3", "-b 128 --tt Title --pad-id3v2-size 64");
    const std::string md5 = decodedMd5(path);
    const std::string payload = QWDATA + std::string(1, '\0') + "AQIDBAUGBwgJCgsMDQ4PEA==";
    auto reader = open(path);
    unsigned char* bytes = new unsigned char[payload.size()];
    memcpy(bytes, payload.data(), payload.size());
    reader->setAnalysis(bytes, static_cast<int>(payload.size()));
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    std::string seen = python(path, "from mutagen.id3 import ID3\nprint(ID3(path).getall('TXXX:Quillwater Data')[0].text[0])\n");
    EXPECT_EQ(seen, "AQIDBAUGBwgJCgsMDQ4PEA==\n");

    reader->setAnalysis(nullptr, 0);
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    std::string frames = mutagenFrames(path);
    EXPECT_FALSE(contains(frames, "TXXX")) << frames;
    EXPECT_TRUE(contains(frames, "TIT2=Title")) << frames;
    EXPECT_EQ(decodedMd5(path), md5);
    unsigned char* held = nullptr;
    int length = 0;
    bool separator = false;
    EXPECT_FALSE(open(path)->getAnalysis(held, length, separator));
}

TEST_F(Id3WriterTest, SecondSaveKeepsAudio) {
    std::string path = makeMp3(dir, "twice.mp3", "-b 128 --tt Title --add-id3v2");
    auto reader = open(path);
    reader->setName(L"0123456789");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const std::string once = audioDigest(path);
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    EXPECT_EQ(audioDigest(path), once);
    EXPECT_EQ(open(path)->getName(), L"0123456789");
}

TEST_F(Id3WriterTest, SecondSaveAfterARewriteWorksFromTheNewTag) {
    std::string path = makeMp3(dir, "again.mp3", "-b 128 --tt Title --ta Artist --add-id3v2");
    const std::string md5 = decodedMd5(path);
    auto reader = open(path);
    reader->setName(std::wstring(500, L'T'));  // moves every frame after the title
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    reader->setArtist(L"Second artist");
    reader->setAlbum(std::wstring(700, L'A'));
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    reader->setName(L"Short");
    ASSERT_EQ(reader->savePendingChanges(false), 0);

    const Frames frames = framesOf(qwtest::readFile(path));
    std::multiset<std::string> ids;
    for (const auto& f : frames.list) ids.insert(f.first);
    EXPECT_EQ(ids.count("TIT2"), 1u);
    EXPECT_EQ(ids.count("TPE1"), 1u);
    EXPECT_EQ(ids.count("TALB"), 1u);
    std::string seen = mutagenFrames(path);
    EXPECT_TRUE(contains(seen, "TIT2=Short\n")) << seen;
    EXPECT_TRUE(contains(seen, "TPE1=Second artist\n")) << seen;
    EXPECT_TRUE(contains(seen, "TALB=" + std::string(700, 'A'))) << seen;
    EXPECT_EQ(decodedMd5(path), md5);
    auto fresh = open(path);
    EXPECT_EQ(fresh->getArtist(), L"Second artist");
}

TEST_F(Id3WriterTest, Id3v1Fields) {
    struct Case {
        const wchar_t* title;
        const wchar_t* year;
        const wchar_t* track;
        const wchar_t* genre;
        std::string titleBytes, yearBytes;
        uint8_t trackByte, genreByte;
    };
    const Case cases[] = {
        {L"Caf\u00E9", L"1999", L"3/12", L"Jazz", "Cafe", "1999", 3, 8},
        {L"\u65E5\u672C", L"99", L"12", L"jazz", "", std::string("99\0\0", 4), 12, 8},
        {L"Plain", L"", L"", L"No such genre", "Plain", std::string(4, '\0'), 0, 255},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("v1fields.mp3");
        qwtest::writeFile(path, mpegFrames(40) + text("TAG") + zeros(125));
        auto reader = open(path);
        reader->setName(c.title);
        reader->setYear(c.year);
        reader->setTrack(c.track);
        reader->setGenre(c.genre);
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const Bytes file = qwtest::readFile(path);
        const std::string v1(file.end() - 128, file.end());
        std::string title = v1.substr(3, 30);
        EXPECT_EQ(title.substr(0, title.find('\0')), c.titleBytes);
        EXPECT_EQ(v1.substr(93, 4), c.yearBytes);
        EXPECT_EQ(static_cast<uint8_t>(v1[125]), 0);
        EXPECT_EQ(static_cast<uint8_t>(v1[126]), c.trackByte);
        EXPECT_EQ(static_cast<uint8_t>(v1[127]), c.genreByte);
    }
}

TEST_F(Id3WriterTest, Version4PlainSizesAreSavedSyncsafe) {
    const Bytes plainTitle = text("TIT2") + bigEndian(200, 4) + zeros(2) + latin1(std::string(199, 't'));
    const std::string path = dir.file("v24.mp3");
    qwtest::writeFile(path, tag(4, {plainTitle, frame(4, "TPE1", latin1("Artist"))}, 64) + mpegFrames(40));
    auto reader = open(path);
    reader->setAlbum(L"Album");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Frames frames = framesOf(qwtest::readFile(path));
    ASSERT_EQ(frames.list.size(), 3u);
    EXPECT_EQ(Bytes(frames.list[0].second.begin() + 4, frames.list[0].second.begin() + 8), syncsafe(200));
    std::string seen = mutagenFrames(path);
    EXPECT_TRUE(contains(seen, "v2.4")) << seen;
    EXPECT_TRUE(contains(seen, "TIT2=" + std::string(199, 't'))) << seen;
    EXPECT_TRUE(contains(seen, "TALB=Album")) << seen;
}

TEST_F(Id3WriterTest, UnsynchronisedTagIsWrittenPlain) {
    const Bytes picture = text(std::string("\xFF\xD8\xFF\xE0pic", 7));
    const Bytes apic = frame(3, "APIC", textBody(0, text(std::string("image/jpeg\0\3\0", 13)) + picture));
    const Bytes body = apic + frame(3, "TIT2", latin1("Old"));
    Bytes stored;
    for (size_t i = 0; i < body.size(); ++i) {
        stored.push_back(body[i]);
        if (body[i] == 0xFF) stored.push_back(0);
    }
    const std::string path = dir.file("unsync.mp3");
    qwtest::writeFile(path, text("ID3") + Bytes{3, 0, 0x80} + syncsafe(static_cast<uint32_t>(stored.size() + 20)) + stored +
                                zeros(20) + mpegFrames(40));
    auto reader = open(path);
    reader->setName(L"New");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Bytes file = qwtest::readFile(path);
    EXPECT_EQ(file[5], 0);
    const Frames frames = framesOf(file);
    ASSERT_GE(frames.list.size(), 2u);
    EXPECT_EQ(frames.list[0].second, apic);
    std::string seen = python(path, "from mutagen.id3 import ID3\nt = ID3(path)\nprint(t['TIT2'], t.getall('APIC')[0].data)\n");
    EXPECT_EQ(seen, "New b'\\xff\\xd8\\xff\\xe0pic'\n");
}

// Found by fuzzing: the bytes unsynchronisation added count in the tag's
// size but not in its frames'. A frame that fits only with them runs past
// the tag to other readers; reading it, or saving the tag plain at its old
// size, where it would fit, would show them a frame they never saw.
TEST_F(Id3WriterTest, UnsynchronisedFrameReachingIntoTheRemovedBytesRunsPastTheTag) {
    const Bytes title = frame(3, "TIT2", latin1(std::string("Old \xFF\xE0 title", 12)));
    Bytes stored;
    for (uint8_t b : title) {
        stored.push_back(b);
        if (b == 0xFF) stored.push_back(0);
    }
    const struct {
        const char* name;
        uint32_t size;  // the tag's size, counting stored bytes
        bool read;
    } cases[] = {
        {"ends where the plain bytes end", static_cast<uint32_t>(stored.size()), true},
        {"one byte longer than the plain bytes", static_cast<uint32_t>(stored.size()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = stored;
        if (!c.read) body[7] += 1;  // the frame's size, one more
        const Bytes original = text("ID3") + Bytes{3, 0, 0x80} + syncsafe(c.size) + body + mpegFrames(3);
        const std::string path = dir.file("unsync.mp3");
        qwtest::writeFile(path, original);
        const std::string seen = mutagenFrames(path);
        auto reader = open(path);
        EXPECT_EQ(reader->getName(), c.read ? std::wstring(L"Old \u00FF\u00E0 title") : std::wstring());
        reader->setAlbum(L"Album");
        if (!c.read) {
            EXPECT_EQ(reader->savePendingChanges(false), 3);
            EXPECT_EQ(qwtest::readFile(path), original);
            EXPECT_EQ(mutagenFrames(path), seen);
            continue;
        }
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const std::string now = mutagenFrames(path);
        EXPECT_TRUE(contains(now, "TALB=Album")) << now;
        EXPECT_TRUE(contains(now, "TIT2=Old \u00FF\u00E0 title")) << now;
    }
}

TEST_F(Id3WriterTest, FrameThatDoesNotFitIsAFailure) {
    // Version 2.2 frame sizes hold 24 bits.
    const std::string path = dir.file("small.mp3");
    const Bytes original = tag(2, {frame(2, "TT2", latin1("Title"))}, 32) + mpegFrames(40);
    qwtest::writeFile(path, original);
    auto reader = open(path);
    const int size = 17 * 1024 * 1024;
    reader->setImage(new unsigned char[size](), size, "image/png", 3, L"");
    EXPECT_EQ(reader->savePendingChanges(false), 3);
    EXPECT_EQ(qwtest::readFile(path), original);
}

TEST_F(Id3WriterTest, FailedRenameLeavesNoTemporaryFile) {
    std::string path = makeMp3(dir, "rename.mp3", "-b 128 --tt Title --add-id3v2");
    mkdir(dir.file("occupied").c_str(), 0755);
    qwtest::writeFile(dir.file("occupied/inside"), std::string("x"));
    const auto before = entriesOf(dir.path());
    auto reader = open(path);
    reader->setName(L"New");
    EXPECT_EQ(reader->savePendingChanges(dir.wfile("occupied"), false), 4);
    EXPECT_EQ(entriesOf(dir.path()), before);
    EXPECT_EQ(entriesOf(dir.file("occupied")), std::vector<std::string>{"inside"});
}

TEST_F(Id3WriterTest, CharactersAboveFFFFSurvive) {
    const std::wstring smile = L"Smile \U0001F600";
    std::string v23 = makeMp3(dir, "v23.mp3", "-b 128 --tt Title --add-id3v2");
    auto reader = open(v23);
    reader->setName(smile);
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    EXPECT_TRUE(contains(mutagenFrames(v23), "TIT2=Smile \xF0\x9F\x98\x80\n"));
    EXPECT_EQ(open(v23)->getName(), smile);

    use23Tags = false;
    const std::string v24 = dir.file("v24.mp3");
    qwtest::writeFile(v24, mpegFrames(40));
    auto fresh = open(v24);
    fresh->setName(smile);
    ASSERT_EQ(fresh->savePendingChanges(false), 0);
    const std::string seen = mutagenFrames(v24);
    EXPECT_TRUE(contains(seen, "v2.4\n")) << seen;
    EXPECT_TRUE(contains(seen, "TIT2=Smile \xF0\x9F\x98\x80\n")) << seen;
    EXPECT_EQ(open(v24)->getName(), smile);
}

TEST_F(Id3WriterTest, Version22PictureIsWrittenWithItsImageFormat) {
    const std::string path = dir.file("pic.mp3");
    qwtest::writeFile(path, tag(2, {frame(2, "TT2", latin1("Title"))}, 64) + mpegFrames(40));
    qwtest::writeFile(dir.file("cover.png"), std::string("PNGDATA"));
    auto reader = open(path);
    ASSERT_TRUE(reader->setImage(dir.wfile("cover.png")));
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Bytes file = qwtest::readFile(path);
    const Bytes expected = text("PIC") + bigEndian(13, 3) + Bytes{0} + text("PNG") + Bytes{0, 0} + text("PNGDATA");
    EXPECT_NE(std::search(file.begin(), file.end(), expected.begin(), expected.end()), file.end()) << qwtest::hex(file);
    int size = 0;
    std::string mime;
    std::unique_ptr<unsigned char[]> image(open(path)->getImage(&size, mime));
    EXPECT_EQ(mime, "image/png");
    std::string seen = python(path, "from mutagen.id3 import ID3\nprint(ID3(path).getall('APIC')[0].data)\n");
    EXPECT_EQ(seen, "b'PNGDATA'\n");
}

// A version 2 tag's header holds its size in four bytes like every other
// version; some writers store it plain. The whole tag is replaced when the
// plain size fits the file; when it does not, the reader takes no tag, and
// the save is refused, since other readers still find the old tag there.
TEST_F(Id3WriterTest, Version22TagSizeStoredPlainIsReadInFourBytes) {
    const Bytes frames = frame(2, "TT2", latin1("Old title")) + frame(2, "TP1", latin1("Old artist"));
    const Bytes body = frames + zeros(0x180 - frames.size());
    const Bytes header = text("ID3") + Bytes{2, 0, 0};
    struct Case {
        const char* name;
        Bytes tag;            // the bytes in front of the audio
        std::wstring title;   // as read before the save
        Bytes keptBeforeAudio;  // what the save must leave between its tag and the audio
    };
    const Bytes past = header + bigEndian(0xAE08, 4) + body;  // claims more than the file holds
    const Case cases[] = {
        {"plain size that fits", header + bigEndian(0x180, 4) + body, L"Old title", {}},
        {"plain size past the end", past, L"", past},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("plain-size.mp3");
        qwtest::writeFile(path, c.tag + mpegFrames(30));
        auto reader = open(path);
        EXPECT_EQ(reader->getName(), c.title);
        reader->setName(L"New");
        if (c.title.empty()) {
            EXPECT_EQ(reader->savePendingChanges(false), 3);
            EXPECT_EQ(qwtest::readFile(path), c.tag + mpegFrames(30));
            continue;
        }
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const Bytes file = qwtest::readFile(path);
        const size_t tagEnd = 10 + tagSizeOf(file);
        ASSERT_LE(tagEnd, file.size());
        EXPECT_EQ(Bytes(file.begin() + static_cast<ptrdiff_t>(tagEnd), file.end()), c.keptBeforeAudio + mpegFrames(30));
        EXPECT_EQ(open(path)->getName(), L"New");
        EXPECT_EQ(open(path)->getArtist(), L"Old artist");
    }
}
TEST_F(Id3WriterTest, WithoutReadingTagsASaveStillReplacesTheTag) {
    std::string path = makeMp3(dir, "unread.mp3", "-b 128 --tt Title --ta Artist --add-id3v2");
    const std::string md5 = decodedMd5(path);
    readTags = false;
    auto reader = open(path);
    EXPECT_EQ(reader->getName(), L"");
    reader->setName(L"Replaced");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Bytes file = qwtest::readFile(path);
    // No second tag: no ID3v2 header (version, revision 0, a syncsafe size)
    // past the first. "ID3" alone turns up in noisy audio now and then.
    bool secondHeader = false;
    for (size_t at = 3; at + 10 <= file.size() && !secondHeader; ++at)
        secondHeader = file[at] == 'I' && file[at + 1] == 'D' && file[at + 2] == '3' && file[at + 3] >= 2 &&
                       file[at + 3] <= 4 && file[at + 4] == 0 && (file[at + 6] | file[at + 7] | file[at + 8] | file[at + 9]) < 0x80;
    EXPECT_FALSE(secondHeader);
    std::string seen = mutagenFrames(path);
    EXPECT_TRUE(contains(seen, "TIT2=Replaced")) << seen;
    EXPECT_TRUE(contains(seen, "TPE1=Artist")) << seen;
    EXPECT_EQ(decodedMd5(path), md5);
}

TEST_F(Id3WriterTest, NoNewTagWhenNewTagsAreOff) {
    createNewV2Header = false;
    const std::string path = dir.file("plain.mp3");
    qwtest::writeFile(path, mpegFrames(40));
    auto reader = open(path);
    reader->setName(L"Nowhere");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    EXPECT_EQ(qwtest::readFile(path), mpegFrames(40));
}

// Version 3 frames in another Unicode form are written again in the form
// this system writes, and outside readers read the same text there.
TEST_F(Id3WriterTest, UnicodeFramesOfVersion3AreWrittenAgain) {
    struct Case {
        const char* name;
        Bytes read;
        Bytes written;
        std::string seen;  // by mutagen
    };
    const Case cases[] = {
        {"big-endian", frame(3, "TPE1", textBody(1, {0xFE, 0xFF, 0, 0xE9})),
         frame(3, "TPE1", textBody(1, {0xFF, 0xFE, 0xE9, 0})), "TPE1=\\xe9"},
        {"big-endian surrogate pair", frame(3, "TPE1", textBody(2, {0xD8, 0x3D, 0xDE, 0x00})),
         frame(3, "TPE1", textBody(1, {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE})), "TPE1=\\U0001f600"},
        {"UTF-8 lyrics", frame(3, "USLT", textBody(3, text("eng") + Bytes{0} + text("la \xc3\xa9"))),
         frame(3, "USLT",
               textBody(1, text("eng") + Bytes{0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'l', 0, 'a', 0, ' ', 0, 0xE9, 0})),
         "USLT::eng=la \\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bom.mp3");
        qwtest::writeFile(path, tag(3, {frame(3, "TIT2", latin1("Title")), c.read}, 64) + mpegFrames(40));
        auto reader = open(path);
        reader->setName(L"T");
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const Frames frames = framesOf(qwtest::readFile(path));
        ASSERT_EQ(frames.list.size(), 2u);
        EXPECT_EQ(frames.list[1].second, c.written);
        const std::string seen = python(path, "from mutagen.id3 import ID3\nf = list(ID3(path).values())[1]\n"
                                              "print(f.HashKey + '=' + ascii(str(f))[1:-1])\n");
        EXPECT_EQ(seen, c.seen + "\n");
    }
}

// Version 3 frames in a Unicode form whose text would not come back from
// this system's form keep their bytes, and read as before. Found by fuzzing:
// lyrics with a lone surrogate read back with U+FFFD after a title save.
TEST_F(Id3WriterTest, UnicodeFramesThatWouldNotWriteBackKeepTheirBytes) {
    auto utf16 = [](std::initializer_list<uint16_t> units) {
        Bytes bytes{0xFF, 0xFE};
        for (uint16_t unit : units)
            bytes = bytes + Bytes{static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
        return bytes;
    };
    auto wide = [](std::initializer_list<uint32_t> codes) {
        std::wstring text;
        for (uint32_t code : codes) text += static_cast<wchar_t>(code);
        return text;
    };
    const auto lyrics = [](ID3Reader& r) { return r.getLyrics(); };
    struct Case {
        const char* name;
        Bytes kept;
        std::function<std::wstring(ID3Reader&)> get;
        std::wstring value;
    };
    const Bytes noDescription = utf16({}) + Bytes{0, 0};
    const Case cases[] = {
        // A lone surrogate is read as it stands and written as U+FFFD.
        {"lyrics with a lone high surrogate",
         frame(3, "USLT", textBody(1, text("eng") + noDescription + utf16({'l', 'a', 0xD99D, 0x6432}))), lyrics,
         wide({'l', 'a', 0xD99D, 0x6432})},
        {"big-endian artist with a lone low surrogate",
         frame(3, "TPE1", textBody(1, {0xFE, 0xFF, 0, 'A', 0xDC, 0, 0, 'B'})),
         [](ID3Reader& r) { return r.getArtist(); }, wide({'A', 0xDC00, 'B'})},
        {"lyrics with a surrogate in UTF-8 form",
         frame(3, "USLT", textBody(3, text("eng") + Bytes{0} + text("la\xed\xa0\x80"))), lyrics,
         wide({'l', 'a', 0xD800})},
        // A pair cut short fails the conversion: the description reads empty.
        {"comment whose description ends in half a pair",
         frame(3, "COMM", textBody(1, text("eng") + utf16({'d', 0xD83D}) + Bytes{0, 0} + utf16({'K'}))),
         [](ID3Reader& r) { return r.getComments(); }, L"K"},
        {"lyrics with an odd last byte",
         frame(3, "USLT", textBody(1, text("eng") + noDescription + utf16({'l', 'a'}) + Bytes{'x'})), lyrics, L"la"},
        {"lyrics with text after the terminator",
         frame(3, "USLT", textBody(1, text("eng") + noDescription + utf16({'a', 0, 'b'}))), lyrics, L"a"},
        // Not UTF-8, so read as Windows-1252: a guess.
        {"lyrics in UTF-8 that is not UTF-8", frame(3, "USLT", textBody(3, text("eng") + Bytes{0} + text("caf\xe9"))),
         lyrics, L"caf\u00e9"},
        // Without a byte-order mark the order is a guess: mutagen guesses
        // little-endian, so written again the artist would read otherwise there.
        {"artist in UTF-16 without a byte-order mark",
         frame(3, "TPE1", textBody(1, {0, 'O', 0, 'n', 0, 'e', 0, ' ', 0, 'A', 0, 'r', 0, 't', 0, 'i', 0, 's', 0, 't'})),
         [](ID3Reader& r) { return r.getArtist(); }, L"One Artist"},
        {"little-endian lyrics without a byte-order mark",
         frame(3, "USLT", textBody(1, text("eng") + Bytes{0, 0} + Bytes{'l', 0, 0xE9, 0})), lyrics, L"l\u00e9"},
        // Cleaned once it reads (y)z; written so, it would clean to z.
        {"genre that cleans to another again",
         frame(3, "TCON", textBody(1, utf16({'(', 'x', ')', '(', 'y', ')', 'z'}))),
         [](ID3Reader& r) { return r.getGenre(); }, L"(y)z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("kept.mp3");
        qwtest::writeFile(path, tag(3, {frame(3, "TIT2", latin1("Title")), c.kept}, 64) + mpegFrames(40));
        const std::string keptFrame = "from mutagen.id3 import ID3\nf = list(ID3(path).values())[1]\n"
                                      "print(f.HashKey + '=' + ascii(str(f))[1:-1])\n";
        const std::string seen = python(path, keptFrame);
        auto reader = open(path);
        EXPECT_EQ(c.get(*reader), c.value);
        reader->setName(L"T");
        for (int save = 0; save < 2; ++save) {
            ASSERT_EQ(reader->savePendingChanges(false), 0);
            const Frames frames = framesOf(qwtest::readFile(path));
            ASSERT_EQ(frames.list.size(), 2u);
            EXPECT_EQ(frames.list[1].second, c.kept);
        }
        EXPECT_EQ(python(path, keptFrame), seen);
        auto again = open(path);
        EXPECT_EQ(again->getName(), L"T");
        EXPECT_EQ(c.get(*again), c.value);
    }
}

// ID3v1 values that would not read back from the ID3v2 tag (a surrogate
// or a NUL written in UTF-8 form) stay in the ID3v1 tag alone, whether the
// save makes a new ID3v2 tag or rebuilds one; the others move as ever.
TEST_F(Id3WriterTest, Id3v1ValuesThatWouldNotReadBackStayInTheId3v1Tag) {
    auto field = [](const std::string& value, size_t length) {
        Bytes f = text(value);
        f.resize(length, 0);
        return f;
    };
    const Bytes v1 = text("TAG") + field("ab\xed\xa0\x80", 30) + field("ab\xc0\x80" "cd", 30) + field("Album", 30) +
                     text("1999") + zeros(30) + Bytes{17};
    const std::wstring title{L'a', L'b', static_cast<wchar_t>(0xD800)};
    const std::wstring artist(L"ab\0cd", 5);
    const Bytes mpeg = mpegFrames(40);
    for (const bool withTag : {false, true}) {
        SCOPED_TRACE(withTag ? "ID3v2 tag rebuilt" : "new ID3v2 tag");
        const std::string path = dir.file("v1.mp3");
        qwtest::writeFile(path, (withTag ? tag(3, {frame(3, "TCOM", latin1("Composer"))}, 64) : Bytes()) + mpeg + v1);
        auto reader = open(path);
        ASSERT_EQ(reader->getName(), title);
        ASSERT_EQ(reader->getArtist(), artist);
        reader->setLyrics(L"la");
        for (int save = 0; save < 2; ++save) {
            ASSERT_EQ(reader->savePendingChanges(false), 0);
            const Bytes file = qwtest::readFile(path);
            EXPECT_EQ(Bytes(file.end() - 128, file.end()), v1);
            std::set<std::string> ids;
            for (const auto& [id, bytes] : framesOf(file).list) ids.insert(id);
            EXPECT_FALSE(ids.count("TIT2") || ids.count("TPE1"));
            EXPECT_TRUE(ids.count("TALB") && ids.count("USLT"));
        }
        auto again = open(path);
        EXPECT_EQ(again->getName(), title);
        EXPECT_EQ(again->getArtist(), artist);
        EXPECT_EQ(again->getAlbum(), L"Album");
        EXPECT_EQ(again->getLyrics(), L"la");
    }
}

// Frames a save does not set keep their bytes, whatever a rewrite in this
// system's form would lose: values after the first, a language of zeros.
TEST_F(Id3WriterTest, FramesTheSaveDoesNotSetKeepEveryValue) {
    const Bytes twoArtists24 = frame(4, "TPE1", textBody(3, text(std::string("First\0Second", 12))));
    const Bytes twoArtists23 =
        frame(3, "TPE1", textBody(1, Bytes{0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 0xE9, 0}));
    const Bytes zeroLanguage =
        frame(3, "COMM", textBody(1, Bytes{0, 0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'K', 0, 0x03, 0x26}));
    const Bytes zeroLanguageLyrics = frame(3, "USLT", textBody(0, text(std::string("\0\0\0\0words", 8))));
    struct Case {
        const char* name;
        int version;
        Bytes kept;
        std::function<void(ID3Reader&)> set;
        std::wstring comments;
    };
    const Case cases[] = {
        {"second artist when lyrics are set", 4, twoArtists24, [](ID3Reader& r) { r.setLyrics(L"la"); }, L""},
        {"second artist when the artist is set as read", 4, twoArtists24,
         [](ID3Reader& r) { r.setArtist(r.getArtist()); r.setName(L"T"); }, L""},
        {"second artist in UTF-16 of version 3", 3, twoArtists23, [](ID3Reader& r) { r.setName(L"T"); }, L""},
        {"comment with a language of zeros", 3, zeroLanguage, [](ID3Reader& r) { r.setLyrics(L"la"); },
         L"K\u2603"},
        {"lyrics with a language of zeros", 3, zeroLanguageLyrics, [](ID3Reader& r) { r.setName(L"T"); }, L""},
        // Frames without text, which a rewrite would leave out.
        {"empty composer in UTF-16 of version 3", 3, frame(3, "TCOM", textBody(1, {0xFF, 0xFE})),
         [](ID3Reader& r) { r.setName(L"T"); }, L""},
        {"empty composer without a byte-order mark", 3, frame(3, "TCOM", textBody(1, {})),
         [](ID3Reader& r) { r.setName(L"T"); }, L""},
        {"empty comment in UTF-16", 3, frame(3, "COMM", textBody(1, text("eng") + Bytes{0xFF, 0xFE, 0, 0})),
         [](ID3Reader& r) { r.setName(L"T"); }, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("kept.mp3");
        qwtest::writeFile(path, tag(c.version, {frame(c.version, "TALB", latin1("Album")), c.kept}, 64) + mpegFrames(40));
        auto reader = open(path);
        EXPECT_EQ(reader->getComments(), c.comments);
        c.set(*reader);
        for (int save = 0; save < 2; ++save) {
            ASSERT_EQ(reader->savePendingChanges(false), 0);
            const Frames frames = framesOf(qwtest::readFile(path));
            ASSERT_GE(frames.list.size(), 2u);
            EXPECT_EQ(frames.list[1].second, c.kept);
        }
        EXPECT_EQ(open(path)->getComments(), c.comments);
    }
}

// ID3v1 fields the save does not set keep their bytes: an ID3v1.0 comment
// of 30 bytes that differs from the ID3v2 one, and no track.
TEST_F(Id3WriterTest, Id3v1FieldsTheSaveDoesNotSetStay) {
    auto field = [](const std::string& value, size_t length) {
        Bytes f = text(value);
        f.resize(length, 0);
        return f;
    };
    const Bytes v1 = text("TAG") + field("V1 Title", 30) + field("V1 Artist", 30) + field("V1 Album", 30) +
                     text("1987") + field("thirty bytes of an old comment", 30) + Bytes{17};
    struct Case {
        const char* name;
        std::function<void(ID3Reader&)> set;
        std::function<void(Bytes&)> expected;  // from the old tag
    };
    const Case cases[] = {
        {"lyrics", [](ID3Reader& r) { r.setLyrics(L"la"); }, [](Bytes&) {}},
        {"artist", [](ID3Reader& r) { r.setArtist(L"New"); },
         [&](Bytes& t) { std::copy_n(field("New", 30).begin(), 30, t.begin() + 33); }},
        {"comment", [](ID3Reader& r) { r.setComments(L"Short"); },
         [&](Bytes& t) { std::copy_n(field("Short", 30).begin(), 30, t.begin() + 97); }},
        {"track", [](ID3Reader& r) { r.setTrack(L"5"); },
         [&](Bytes& t) {
             t[125] = 0;
             t[126] = 5;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("v1.mp3");
        qwtest::writeFile(path, tag(3, {frame(3, "COMM", latin1(std::string("eng\0A v2 note", 14)))}, 64) +
                                    mpegFrames(40) + v1);
        auto reader = open(path);
        EXPECT_EQ(reader->getComments(), L"A v2 note");
        c.set(*reader);
        Bytes expected = v1;
        c.expected(expected);
        for (int save = 0; save < 2; ++save) {
            ASSERT_EQ(reader->savePendingChanges(false), 0);
            const Bytes file = qwtest::readFile(path);
            EXPECT_EQ(qwtest::hex(Bytes(file.end() - 128, file.end())), qwtest::hex(expected));
        }
    }
}

// What outside readers find in the ID3v2 tag alone (mutagen lists the
// ID3v1 values too where the ID3v2 tag lacks them), one line per frame
// value, and the tags ffprobe finds.
std::string mutagenV2Frames(const std::string& path) {
    return python(path,
                  "from mutagen.id3 import ID3\n"
                  "for f in ID3(path, load_v1=False).values():\n"
                  "    print(f.HashKey + '=' + (str(f) if hasattr(f, 'text') else repr(f)))\n");
}
std::string ffprobeTags(const std::string& path) {
    return qwtest::run("ffprobe -v error -show_entries format_tags -of default=nw=1 " + shellQuoted(path)).output;
}

// iTunes keeps numbers in comment frames with a description, often first:
// the comment a save sets is the one without, and the others keep their bytes.
TEST_F(Id3WriterTest, CommentsWithADescriptionAreNotTheComment) {
    const std::string path = makeMp3(dir, "itunes.mp3", "-b 64");
    const std::string made = python(path,
                                    "from mutagen.id3 import ID3, TIT2, COMM\nt = ID3()\n"
                                    "t.add(TIT2(encoding=0, text=['Song']))\n"
                                    "t.add(COMM(encoding=0, lang='eng', desc='iTunes_CDDB_TrackNumber', text=['3']))\n"
                                    "t.add(COMM(encoding=1, lang='eng', desc='', text=['Old note, longer than the number']))\n"
                                    "t.save(path, v2_version=3)\nprint('made')\n");
    ASSERT_EQ(made, "made\n");
    ASSERT_EQ(mutagenV2Frames(path),
              "TIT2=Song\nCOMM:iTunes_CDDB_TrackNumber:eng=3\nCOMM::eng=Old note, longer than the number\n");
    ASSERT_TRUE(contains(ffprobeTags(path), "TAG:iTunes_CDDB_TrackNumber=3\n"));
    const std::string md5 = decodedMd5(path);
    const auto itunesFrame = [](const Bytes& file) {
        for (const auto& [id, bytes] : framesOf(file).list)
            if (contains(std::string(bytes.begin(), bytes.end()), "iTunes_CDDB_TrackNumber")) return bytes;
        return Bytes();
    };
    const Bytes kept = itunesFrame(qwtest::readFile(path));
    ASSERT_FALSE(kept.empty());

    std::string before = "Old note, longer than the number";
    for (const std::string comment : {"New note", "A much longer note than the one before it, rewritten"}) {
        auto reader = open(path);
        EXPECT_EQ(reader->getComments(), qwtest::widen(before));
        reader->setComments(qwtest::widen(comment));
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const std::string& expected = comment;
        before = comment;
        EXPECT_EQ(mutagenV2Frames(path),
                  "TIT2=Song\nCOMM:iTunes_CDDB_TrackNumber:eng=3\nCOMM::eng=" + expected + "\n");
        const std::string probed = ffprobeTags(path);
        EXPECT_TRUE(contains(probed, "TAG:iTunes_CDDB_TrackNumber=3\n")) << probed;
        EXPECT_TRUE(contains(probed, "TAG:comment=" + expected + "\n")) << probed;
        EXPECT_EQ(itunesFrame(qwtest::readFile(path)), kept);
        EXPECT_EQ(open(path)->getComments(), qwtest::widen(comment));
    }
    EXPECT_EQ(decodedMd5(path), md5);
}

// Found by fuzzing: the ID3v1 comment moved in beside comment frames the
// reader did not take as the comment (one with a description, one whose text
// does not parse). Other readers may take the old frame or the new one; the
// value stays in the ID3v1 tag alone and the frames keep their bytes.
TEST_F(Id3WriterTest, Id3v1CommentDoesNotStandBesideCommentsTheReaderDidNotTake) {
    Bytes v1 = text("TAG") + zeros(94) + text("The ID3v1 comment");
    v1.resize(127, 0);
    v1.push_back(255);  // no genre
    Bytes savedV1 = v1;
    std::copy_n(text("Title").begin(), 5, savedV1.begin() + 3);
    const struct {
        const char* name;
        Bytes comment;
    } cases[] = {
        {"with a description", frame(3, "COMM", latin1(std::string("engiTunes_CDDB_TrackNumber\0" "3", 29)))},
        {"UTF-16 text without its terminator", frame(3, "COMM", Bytes{1} + text("eng") + Bytes{0xFF, 0xFE, 'A', 0, 'B'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("comments.mp3");
        qwtest::writeFile(path, tag(3, {frame(3, "TALB", latin1("Album")), c.comment}, 64) + mpegFrames(40) + v1);
        const std::string seen = mutagenV2Frames(path);
        auto reader = open(path);
        ASSERT_EQ(reader->getComments(), L"The ID3v1 comment");
        reader->setName(L"Title");
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const Bytes file = qwtest::readFile(path);
        std::vector<Bytes> comments;
        for (const auto& [id, bytes] : framesOf(file).list)
            if (id == "COMM") comments.push_back(bytes);
        EXPECT_EQ(comments, std::vector<Bytes>{c.comment});
        EXPECT_EQ(mutagenV2Frames(path), seen + "TIT2=Title\n");
        EXPECT_EQ(Bytes(file.end() - 128, file.end()), savedV1);
        EXPECT_EQ(open(path)->getComments(), L"The ID3v1 comment");
    }
}

// An ID3v1.0 tag has no track byte: its comment runs over 30 bytes, and a
// year of 0 means none. A save moves them into one new ID3v2 tag whole, and
// later saves keep one comment frame.
TEST_F(Id3WriterTest, AnId3v10TagMovesIntoTheNewTagWhole) {
    const std::string path = makeMp3(dir, "v10.mp3", "-b 64");
    auto field = [](const std::string& value, size_t length) {
        Bytes f = text(value);
        f.resize(length, 0);
        return f;
    };
    const std::string comment = "a comment of thirty characters";
    ASSERT_EQ(comment.size(), 30u);
    const Bytes v1 = text("TAG") + field("V1 Title", 30) + field("V1 Artist", 30) + field("V1 Album", 30) +
                     field("0", 4) + text(comment) + Bytes{17};
    qwtest::writeFile(path, qwtest::readFile(path) + v1);
    const std::string md5 = decodedMd5(path);

    auto reader = open(path);
    EXPECT_EQ(reader->getComments(), qwtest::widen(comment));
    EXPECT_EQ(reader->getYearString(), L"");
    reader->setName(L"New Title");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const std::string tagged = "TIT2=New Title\nTPE1=V1 Artist\nTALB=V1 Album\nTCON=Rock\nCOMM::eng=" + comment + "\n";
    auto withoutLength = [](std::string frames) {
        const size_t at = frames.find("TLEN=");
        return at == std::string::npos ? frames : frames.erase(at, frames.find('\n', at) + 1 - at);
    };
    EXPECT_EQ(withoutLength(mutagenV2Frames(path)), tagged);
    const std::string probed = ffprobeTags(path);
    EXPECT_TRUE(contains(probed, "TAG:comment=" + comment + "\n")) << probed;
    EXPECT_FALSE(contains(probed, "TAG:date=")) << probed;

    auto again = open(path);
    again->setLyrics(L"la la");
    ASSERT_EQ(again->savePendingChanges(false), 0);
    EXPECT_EQ(withoutLength(mutagenV2Frames(path)), tagged + "USLT::eng=la la\n");
    const Bytes file = qwtest::readFile(path);
    // Only the title the first save set changes in the ID3v1 tag.
    Bytes v1After = v1;
    std::copy_n(field("New Title", 30).begin(), 30, v1After.begin() + 3);
    EXPECT_EQ(Bytes(file.end() - 128, file.end()), v1After);
    EXPECT_EQ(decodedMd5(path), md5);
}

// A new tag made from an ID3v1.1 tag without a track, by a reader that did
// not scan the audio, holds no track and no length; a scanned one holds the
// length it found.
TEST_F(Id3WriterTest, NewTagWritesOnlyATrackAndALengthThatAreKnown) {
    for (bool scanned : {false, true}) {
        SCOPED_TRACE(scanned ? "scanned" : "not scanned");
        const std::string path = makeMp3(dir, "v1only.mp3", "-b 128 --id3v1-only --tt Title --ta Artist");
        const Bytes before = qwtest::readFile(path);
        ASSERT_EQ(std::string(before.end() - 128, before.end() - 125), "TAG");
        ASSERT_EQ(before[before.size() - 3], 0);  // ID3v1.1 form, track 0
        ASSERT_EQ(before[before.size() - 2], 0);
        ID3Reader reader(qwtest::widen(path), !scanned);
        EXPECT_EQ(reader.getTrackString(), L"");
        reader.setLyrics(L"la la");
        ASSERT_EQ(reader.savePendingChanges(false), 0);
        const std::string frames = mutagenFrames(path);
        EXPECT_TRUE(contains(frames, "TIT2=Title\n")) << frames;
        EXPECT_FALSE(contains(frames, "TRCK")) << frames;
        EXPECT_EQ(contains(frames, "TLEN=" + std::to_string(reader.getLength()) + "\n"), scanned) << frames;
        if (!scanned) {
            EXPECT_FALSE(contains(frames, "TLEN")) << frames;
        }
    }
}

}  // namespace

// Found by fuzzing: a tag whose size runs into the ID3v1 tag. What follows
// its end is audio to a reader that trusts the size, the end of the ID3v1
// tag to one that trusts the ID3v1 tag; a save must not pick one.
TEST_F(Id3WriterTest, TagRunningIntoTheId3v1TagIsNotSaved) {
    const Bytes body = frame(3, "TIT2", latin1("Old title")) + zeros(64);
    const Bytes v1 = text("TAG") + text("V1 title") + zeros(125 - 8);
    struct Case {
        const char* name;
        uint32_t pastBody;  // how far the size reaches past the body
        Bytes audio;        // between the body and the ID3v1 tag
        int result;
    };
    const Case cases[] = {
        {"ends where the ID3v1 tag starts", 0, mpegFrames(3), 0},
        {"ends inside the ID3v1 tag", 40, {}, 3},
        {"runs past the audio into the ID3v1 tag", 2 * 417 + 40, mpegFrames(2), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("overlap.mp3");
        const Bytes original = text("ID3") + Bytes{3, 0, 0} +
                               syncsafe(static_cast<uint32_t>(body.size()) + c.pastBody) + body + c.audio + v1;
        qwtest::writeFile(path, original);
        auto reader = open(path);
        reader->setName(L"New");
        ASSERT_EQ(reader->savePendingChanges(false), c.result);
        const Bytes file = qwtest::readFile(path);
        if (c.result != 0) {
            EXPECT_EQ(file, original);
            EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"overlap.mp3"});
            continue;
        }
        const size_t tagEnd = 10 + tagSizeOf(file);
        ASSERT_LE(tagEnd + 128, file.size());
        EXPECT_EQ(Bytes(file.begin() + static_cast<ptrdiff_t>(tagEnd), file.end() - 128), c.audio);
        EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
        EXPECT_EQ(open(path)->getName(), L"New");
    }
}

// Found by fuzzing: a kept frame holding the letters "TAG", with little
// audio after the tag. A save that grows a later frame leaves the letters
// where they were while the file's end moves away from them; where they
// come to stand 128 bytes from the end, every reader takes the bytes there
// for an ID3v1 tag the file never held. That save is refused; one byte
// shorter or longer saves, and no ID3v1 tag appears.
TEST_F(Id3WriterTest, SaveThatWouldMakeKeptLettersReadAsAnId3v1TagIsRefused) {
    const Bytes label = frame(3, "TPUB", latin1("The TAG label"));
    const Bytes body = label + frame(3, "TIT2", latin1("Old"));
    const Bytes audio = Bytes(60, 0x55);
    const Bytes original = text("ID3") + Bytes{3, 0, 0} + syncsafe(static_cast<uint32_t>(body.size())) + body + audio;
    const size_t letters = 10 + 10 + 1 + 4;  // header, frame header, encoding, "The "
    ASSERT_EQ(std::string(original.begin() + letters, original.begin() + letters + 3), "TAG");
    const size_t growth = 128 - (original.size() - letters);  // the tag has no padding and grows exactly
    for (const size_t extra : {growth - 1, growth, growth + 1}) {
        SCOPED_TRACE(extra);
        const std::string path = dir.file("letters.mp3");
        qwtest::writeFile(path, original);
        auto reader = open(path);
        ASSERT_EQ(reader->getName(), L"Old");
        const std::wstring title = L"Old" + std::wstring(extra, L'n');
        reader->setName(title);
        const int result = reader->savePendingChanges(false);
        if (extra == growth) {
            EXPECT_EQ(result, 3);
            EXPECT_EQ(reader->saveRefusal(),
                      "the new tag would put the letters TAG, which the tag holds, 128 bytes from the file's end, "
                      "where readers look for an ID3v1 tag, and they would read one the file does not hold; values "
                      "of another length save");
            EXPECT_EQ(qwtest::readFile(path), original);
            EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"letters.mp3"});
            continue;
        }
        ASSERT_EQ(result, 0) << reader->saveRefusal();
        const Bytes file = qwtest::readFile(path);
        EXPECT_EQ(file.size(), original.size() + extra);
        EXPECT_EQ(Bytes(file.end() - static_cast<ptrdiff_t>(audio.size()), file.end()), audio);
        auto again = open(path);
        EXPECT_EQ(again->getName(), title);
        EXPECT_EQ(again->getAlbum(), L"");
        const std::string v1 = python(path, "from mutagen.id3 import ID3\nprint(len(ID3(path).getall('TIT2')), "
                                            "open(path, 'rb').read()[-128:-125] == b'TAG')\n");
        EXPECT_EQ(v1, "1 False\n");
    }
}

// Found by fuzzing: a tag the reader refuses (an undefined flag, a footer
// flag without its footer) is no tag to the reader. A save would put a new
// tag in front and hide the old one from every reader that reads it, so it
// is refused. The same-audio check still reckons the refused tag's bytes as
// audio, even where its size, or a tag header inside it, runs into the
// ID3v1 tag.
TEST_F(Id3WriterTest, RefusedTagMakesTheSaveRefuseAndIsAudioToTheSameAudioCheck) {
    const Bytes v1 = text("TAG") + text("V1 title") + zeros(125 - 8);
    const Bytes audio = mpegFrames(3);
    const Bytes inner = text("ID3") + Bytes{3, 0, 0} + syncsafe(static_cast<uint32_t>(audio.size()) + 80) +
                        frame(3, "TIT2", latin1("Inner"));
    for (uint8_t flags : {uint8_t{0x01}, uint8_t{0x10}}) {
        SCOPED_TRACE(static_cast<int>(flags));
        const Bytes refused =
            text("ID3") + Bytes{4, 0, flags} + syncsafe(static_cast<uint32_t>(inner.size() + audio.size()) + 40);
        const Bytes original = refused + inner + audio + v1;
        const std::string path = dir.file("refused.mp3");
        qwtest::writeFile(dir.file("original.mp3"), original);
        qwtest::writeFile(path, original);
        ASSERT_TRUE(Quillwater::holdSameAudio(dir.wfile("original.mp3"), dir.wfile("original.mp3")));

        auto reader = open(path);
        EXPECT_EQ(reader->getName(), L"V1 title");
        reader->setComments(L"New comment");
        EXPECT_EQ(reader->savePendingChanges(false), 3);
        EXPECT_EQ(qwtest::readFile(path), original);
        EXPECT_TRUE(Quillwater::holdSameAudio(dir.wfile("original.mp3"), qwtest::widen(path)));
    }
}

// Found by fuzzing: a FLAC file named .mp3 whose last 128 bytes read as an
// ID3v1 tag. To FLAC readers, and to the same-audio check, they are the
// stream's last bytes: rewritten as an ID3v1 tag they changed the audio. A
// stream of another format under an MP3 name has that format's layout, so
// an MP3 tag has no sure place in it and the save is refused.
TEST_F(Id3WriterTest, StreamOfAnotherFormatUnderAnMp3NameIsNotSaved) {
    const std::string wav = dir.file("tone.wav");
    qwtest::Tone tone;
    tone.seconds = 0.2;
    qwtest::makeTone(wav, tone);
    mustRun("flac -s -f -o " + shellQuoted(dir.file("tone.flac")) + " " + shellQuoted(wav));
    mustRun("oggenc -Q -o " + shellQuoted(dir.file("tone.ogg")) + " " + shellQuoted(wav));
    const Bytes flac = qwtest::readFile(dir.file("tone.flac"));
    const Bytes v1 = text("TAG") + text("V1 title") + zeros(125 - 8);
    const Bytes body = frame(3, "TIT2", latin1("Old title")) + zeros(64);
    const Bytes v2 = text("ID3") + Bytes{3, 0, 0} + syncsafe(static_cast<uint32_t>(body.size())) + body;
    const struct {
        const char* name;
        Bytes file;
        std::string format;
    } cases[] = {
        {"FLAC ending in what reads as an ID3v1 tag", flac + v1, "FLAC"},
        {"FLAC after an ID3v2 tag, ending in what reads as an ID3v1 tag", v2 + flac + v1, "FLAC"},
        {"FLAC", flac, "FLAC"},
        // A tag in front would hide the header from readers looking at the start.
        {"WAV", qwtest::readFile(wav), "WAV"},
        {"Ogg", qwtest::readFile(dir.file("tone.ogg")), "Ogg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("other.mp3");
        qwtest::writeFile(path, c.file);
        auto reader = open(path);
        reader->setName(L"New");
        reader->setAlbum(L"Album");
        EXPECT_EQ(reader->savePendingChanges(false), 3);
        EXPECT_EQ(qwtest::readFile(path), c.file);
        EXPECT_TRUE(contains(reader->saveRefusal(), c.format + " audio, not MP3")) << reader->saveRefusal();
    }
}

// Found by fuzzing: a version 4 frame size written as a plain number is
// written back syncsafe, and a reader takes the plain reading of a size
// when only it leads to a known frame. After a frame that is no known frame
// ("junk"), the new artist frame's text put "TALB" just where the plain
// reading of the rewritten size leads, so the walk jumped over the new
// frame and the artist read back empty though the save answered success.
// A save whose tag does not read back as written is refused, and so is
// any save that would rewrite a size leading to no frame.
TEST_F(Id3WriterTest, TagThatWouldReadBackOtherwiseIsNotSaved) {
    const Bytes title = text("TIT2") + Bytes{0, 0, 0, 0x90, 0, 0} + latin1("Title") + zeros(144 - 6);
    const Bytes junk = text("junk") + syncsafe(19) + Bytes{0, 0} + zeros(19);
    const Bytes body = title + junk + zeros(117);
    const Bytes original = text("ID3") + Bytes{4, 0, 0} + syncsafe(static_cast<uint32_t>(body.size())) + body +
                           mpegFrames(3);
    const std::string path = dir.file("damaged.mp3");
    qwtest::writeFile(path, original);
    std::wstring artist;
    for (int i = 0; i < 50; ++i) artist += L"TALB";
    {
        auto reader = open(path);
        ASSERT_EQ(reader->getName(), L"Title");
        reader->setArtist(artist);
        EXPECT_EQ(reader->savePendingChanges(false), 3);
    }
    EXPECT_EQ(qwtest::readFile(path), original);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"damaged.mp3"});

    // An artist that lands nowhere is refused too: the plain size leads to
    // no frame, so the title's bounds are a guess.
    auto reader = open(path);
    reader->setArtist(L"Artist");
    EXPECT_EQ(reader->savePendingChanges(false), 3);
    EXPECT_EQ(qwtest::readFile(path), original);
}

// A version 4 save writes plain frame sizes anew as syncsafe ones and takes
// off a frame's unsynchronisation. Where a frame's bounds were a guess (an
// identifier that is none, a size leading to no frame, padding or the tag's
// end), the rewritten header could be read other ways, and the frames after
// it may be none: the save is refused and the file stays as it was. Bounds
// that lead on save as before.
TEST_F(Id3WriterTest, FramesWhoseBoundsAreAGuessAreNotWrittenAnew) {
    const Bytes title = frame(4, "TIT2", latin1("Old"));
    const Bytes plainTitle = text("TIT2") + Bytes{0, 0, 0, 0x90, 0, 0} + latin1("Old") + zeros(144 - 4);
    const Bytes noIdentifier = Bytes{7, 0, 0, 0};
    // Not a frame: four bytes that are no identifier, with a syncsafe size.
    const Bytes junk = Bytes{0xFF, 0xFF, 0xFF, 0x05} + syncsafe(4) + Bytes{0x64, 0x64} + text("junk");
    const struct {
        const char* name;
        Bytes body;
        bool saved;
    } cases[] = {
        {"unsynchronised frame without an identifier", noIdentifier + syncsafe(5) + Bytes{0, 0x02} +
                                                           text(std::string("\xFF\0xyz", 5)) + title + zeros(32),
         false},
        {"plain size leading to no frame", plainTitle + junk + zeros(32), false},
        // Found by fuzzing: no frame written anew, but frames added or
        // replaced after one whose end is a guess.
        {"syncsafe size leading to no frame", title + junk + frame(4, "TCOM", latin1("Composer")) + zeros(32), false},
        {"frame without an identifier, its size plain, every flag set",
         noIdentifier + Bytes{0, 0, 0, 0xFF, 0xFF, 0xFF} + Bytes(255, 0xFF) + junk + title + zeros(32), false},
        // Found by fuzzing: a version 2.2 identifier (three letters and a
        // NUL) in a version 4 tag is no frame to readers that walk by size;
        // the plain size written anew, syncsafe, sent them past it.
        {"plain size leading to a version 2.2 identifier",
         plainTitle + text("COM") + Bytes{0} + syncsafe(15) + Bytes{0, 0} + text(std::string("\0eng\0A comment\0", 15)) +
             frame(4, "TCOM", latin1("Composer")) + zeros(32),
         false},
        {"plain size leading to the padding", plainTitle + zeros(32), true},
        // Found by fuzzing: a size of 256 read plain leads to a frame, read
        // syncsafe (128) to a zero byte, which readers take for the padding;
        // written anew, the size would show them frames they never saw.
        {"size whose plain and syncsafe readings both lead on",
         text("TIT2") + Bytes{0, 0, 1, 0, 0, 0} + latin1(std::string("Old") + std::string(124, ' ') + '\0' +
                                                           std::string(127, 'x')) +
             frame(4, "TPE1", latin1("Artist")) + zeros(32),
         false},
        // Found by fuzzing: read syncsafe, the size leads to "0COM", no
        // frame this reader knows but one to TagLib, which then reads no
        // artist; mutagen reads it plain. Written anew, TagLib's values change.
        {"size whose syncsafe reading leads to an identifier no frame has",
         text("TIT2") + Bytes{0, 0, 1, 0, 0, 0} + latin1(std::string("Old") + std::string(124, ' ') + "0COM" +
                                                           std::string(124, 'x')) +
             frame(4, "TPE1", latin1("Artist")) + zeros(32),
         false},
        {"unsynchronised frame before the padding",
         frame(4, "TIT2", latin1(std::string("Old \xFF\0", 6)), 0x0002) + zeros(32), true},
        // Found by fuzzing: the tag is rebuilt without the unsynchronisation
        // from the frames walked, so the walk's guess must be seen there, or
        // the empty junk frame the walk steps over is dropped and the rest
        // looks sure.
        {"unsynchronised frame, then one whose size leads to no frame",
         frame(4, "TIT2", latin1(std::string("Old \xFF\0", 6)), 0x0002) + frame(4, "TCOM", latin1("Composer")) +
             Bytes{0xFA, 0xFF, 0xFF, 0xFF} + syncsafe(0) + Bytes{0, 0} + frame(4, "TPE1", latin1("Artist")) + zeros(32),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original =
            text("ID3") + Bytes{4, 0, 0} + syncsafe(static_cast<uint32_t>(c.body.size())) + c.body + mpegFrames(3);
        const std::string path = dir.file("guessed.mp3");
        qwtest::writeFile(path, original);
        const std::string seen = mutagenFrames(path);
        auto reader = open(path);
        reader->setAlbum(L"Album");
        if (!c.saved) {
            EXPECT_EQ(reader->savePendingChanges(false), 3);
            EXPECT_EQ(qwtest::readFile(path), original);
            EXPECT_EQ(mutagenFrames(path), seen);
            continue;
        }
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const std::string now = mutagenFrames(path);
        EXPECT_TRUE(contains(now, "TIT2=Old")) << now;
        EXPECT_TRUE(contains(now, "TALB=Album")) << now;
    }
}

// The CRC both tag versions carry: the standard CRC-32 check values.
TEST(Id3Crc32, GivesTheStandardCheckValues) {
    const struct {
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1 << 16, '\0'), 0xD7978EEBu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Quillwater::id3Crc32(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.crc)
            << c.bytes.size() << " bytes";
    }
}
