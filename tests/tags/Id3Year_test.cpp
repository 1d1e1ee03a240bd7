// The year of ID3v2 tags: read from TYER or TDRC in every version, written
// into the frame each version defines, and checked against mutagen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TagTestSupport.h"
#include "tags/id3/ID3Reader.h"
#include "tags/id3/Id3Settings.h"

using namespace tagtest;
using Quillwater::ID3Reader;
using qwtest::Bytes;

namespace {

// Builds small MP3 files from hand-made tags or lets mutagen tag them, then checks the year that
// ID3Reader finds and the frames its saves leave behind. A reading test writes bytes into the
// fixture's temporary folder and opens them. An editing test calls setYear, then
// savePendingChanges, and only then looks at the file through yearFrames and a fresh reader, so
// that it sees what was stored and not what the first reader remembers. The version for a brand
// new tag comes from the global use23Tags, which has to be set before the file is opened and is
// put back after each test.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An ID3v1 tag whose only field is its year.
Bytes v1WithYear(const std::string& year) {
    // An ID3v1 tag is exactly 128 bytes: 3 for the marker, 90 for title, artist and album, 4 for
    // the year, 30 for the comment and 1 for the genre. The year must therefore have four
    // characters, or the fields after it shift.
    Bytes tag = text("TAG") + zeros(90) + text(year) + zeros(30);
    tag.push_back(255);  // no genre
    return tag;
}

// The year frames as the file holds them (mutagen without its version
// translation), one "ID=text" line each, then mutagen's own year.
std::string yearFrames(const std::string& path) {
    // mutagen folds TYER into TDRC when it loads a tag normally, so only the untranslated load can
    // tell which frame was written. The second load is the normal one and supplies the closing
    // year line, which is empty after the equals sign when there is no year.
    return python(path,
                  "from mutagen.id3 import ID3\n"
                  "t = ID3(path, translate=False)\n"
                  "print('v2.%d' % t.version[1])\n"
                  "for f in t.values():\n"
                  "    if f.FrameID in ('TYER', 'TDRC'): print(f.FrameID + '=' + str(f))\n"
                  "u = ID3(path)\n"
                  "print('year=' + (str(u['TDRC']) if 'TDRC' in u else ''))\n");
}

// A tag with a TYER of 1999 and a TDRC of 2004, and no padding to reuse.
Bytes bothYears(int version, bool tyerFirst) {
    const Bytes tyer = frame(version, "TYER", latin1("1999"));
    const Bytes tdrc = frame(version, "TDRC", latin1("2004"));
    return tag(version, tyerFirst ? std::vector<Bytes>{tyer, tdrc} : std::vector<Bytes>{tdrc, tyer}, 0) + mpegFrames(40);
}

class Id3Year : public ::testing::Test {
protected:
    // Tests reuse names such as w.mp3, each call replacing the previous content. The caller owns
    // the reader.
    std::unique_ptr<ID3Reader> write(const std::string& name, const Bytes& bytes) {
        qwtest::writeFile(dir.file(name), bytes);
        return std::make_unique<ID3Reader>(dir.wfile(name), true);
    }
    // The setting outlives a test, so it is restored here, which also happens when an ASSERT ends
    // the test early.
    void TearDown() override { ::use23Tags = true; }

    qwtest::TempDir dir;
};

TEST_F(Id3Year, TheYearOfATDRCFrameIsReadInEveryVersionAsMutagenReadsIt) {
    struct Case {
        int version;
        const char* v1Year;  // null: no ID3v1 tag
    };
    // The ID3v1 year differs from the TDRC year on purpose: a reader that passed over TDRC in a
    // v2.3 tag and fell back to ID3v1 would report 1990 instead of 2004.
    for (const Case& c : {Case{3, nullptr}, Case{3, "1990"}, Case{4, nullptr}, Case{4, "1990"}}) {
        SCOPED_TRACE("v2." + std::to_string(c.version) + (c.v1Year ? " with ID3v1" : ""));
        Bytes file = tag(c.version, {frame(c.version, "TIT2", latin1("Song")), frame(c.version, "TDRC", latin1("2004-05-06"))}, 32) +
                     mpegFrames(40);
        // An ID3v1 tag is found by its place in the last 128 bytes, so it has to follow the audio.
        if (c.v1Year != nullptr) file = file + v1WithYear(c.v1Year);
        const std::string name = "tdrc" + std::to_string(c.version) + (c.v1Year ? "v1" : "") + ".mp3";
        auto reader = write(name, file);
        // The number is only the leading year, while the string keeps the whole date.
        EXPECT_EQ(reader->getYear(), 2004);
        EXPECT_EQ(reader->getYearString(), L"2004-05-06");
        EXPECT_EQ(reader->getName(), L"Song");
        EXPECT_TRUE(contains(yearFrames(dir.file(name)), "year=2004-05-06\n")) << yearFrames(dir.file(name));
    }
}

TEST_F(Id3Year, FilesTaggedByMutagenKeepTheirYear) {
    for (int version : {3, 4}) {
        for (bool v1 : {false, true}) {
            SCOPED_TRACE("v2." + std::to_string(version) + (v1 ? " with ID3v1" : ""));
            const std::string name = "mutagen" + std::to_string(version) + (v1 ? "v1" : "") + ".mp3";
            qwtest::writeFile(dir.file(name), mpegFrames(40));
            // Saving with v2_version=3 does not by itself turn TDRC into TYER, so this produces
            // v2.3 tags that hold a TDRC. The v1 argument 2 creates an ID3v1 tag, 0 leaves none.
            std::string out = python(dir.file(name),
                                     "from mutagen.id3 import ID3, TIT2, TDRC\n"
                                     "t = ID3()\n"
                                     "t.add(TIT2(encoding=3, text='Tagged'))\n"
                                     "t.add(TDRC(encoding=3, text='1987'))\n"
                                     "t.save(path, v2_version=" + std::to_string(version) +
                                         ", v1=" + (v1 ? "2" : "0") + ")\n");
            // The script prints nothing when it succeeds, so any output is an error worth showing.
            ASSERT_TRUE(out.empty()) << out;
            ID3Reader reader(dir.wfile(name), true);
            EXPECT_EQ(reader.getName(), L"Tagged");
            EXPECT_EQ(reader.getYear(), 1987);
        }
    }
}

TEST_F(Id3Year, TYERWinsOverTDRCWhereverItStands) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const Bytes tyer = frame(version, "TYER", latin1("1999"));
        const Bytes tdrc = frame(version, "TDRC", latin1("2004"));
        // Both orders are needed: a reader taking the first year frame would fail here, one taking
        // the last would fail on the next line.
        EXPECT_EQ(write("a.mp3", tag(version, {tdrc, tyer}, 16) + mpegFrames(20))->getYear(), 1999);
        EXPECT_EQ(write("b.mp3", tag(version, {tyer, tdrc}, 16) + mpegFrames(20))->getYear(), 1999);
    }
}

TEST_F(Id3Year, AYearIsWrittenIntoTheFrameOfTheTagsVersion) {
    struct Case {
        const char* name;
        Bytes file;
        const char* frames;  // what the file holds afterwards
    };
    // The third member is the version line and the single year line expected after the save. A
    // v2.3 tag that came with TDRC has to end up with TYER, so the save must replace the frame and
    // not just its text.
    const Case cases[] = {
        {"v24 with TDRC", tag(4, {frame(4, "TDRC", latin1("2004"))}, 64) + mpegFrames(40), "v2.4\nTDRC=2011\n"},
        {"v24 without a year", tag(4, {frame(4, "TIT2", latin1("x"))}, 64) + mpegFrames(40), "v2.4\nTDRC=2011\n"},
        {"v23 with TYER", tag(3, {frame(3, "TYER", latin1("2004"))}, 64) + mpegFrames(40), "v2.3\nTYER=2011\n"},
        {"v23 with TDRC", tag(3, {frame(3, "TDRC", latin1("2004"))}, 64) + mpegFrames(40), "v2.3\nTYER=2011\n"},
        // Both year frames: the edited tag keeps one, of its version's kind.
        {"v24 with TYER before TDRC", bothYears(4, true), "v2.4\nTDRC=2011\n"},
        {"v24 with TDRC before TYER", bothYears(4, false), "v2.4\nTDRC=2011\n"},
        {"v23 with TYER before TDRC", bothYears(3, true), "v2.3\nTYER=2011\n"},
        {"v23 with TDRC before TYER", bothYears(3, false), "v2.3\nTYER=2011\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = write("w.mp3", c.file);
        ASSERT_TRUE(reader->setYear(L"2011"));
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const std::string seen = yearFrames(dir.file("w.mp3"));
        // The expected frames run straight into the year line. A leftover TYER=1999 would stand
        // between the version line and the year line and break the match, so this also proves that
        // no second year frame survived.
        EXPECT_TRUE(contains(seen, std::string(c.frames) + "year=2011\n")) << seen;
        EXPECT_EQ(ID3Reader(dir.wfile("w.mp3"), true).getYear(), 2011);
    }
}

TEST_F(Id3Year, AVersion4TagFromMutagenWithBothYearFramesKeepsOneTDRCAcrossSaves) {
    const std::string path = makeMp3(dir, "both.mp3", "-b 128", 1);
    // Taken before tagging, so this is everything that must follow the tag unchanged after every
    // save.
    const Bytes audio = qwtest::readFile(path);
    std::string out = python(path,
                             "from mutagen.id3 import ID3, TIT2, TYER, TDRC\n"
                             "t = ID3()\n"
                             "t.add(TIT2(encoding=3, text='Both'))\n"
                             "t.add(TDRC(encoding=3, text='2004-05-06'))\n"
                             "t.add(TYER(encoding=3, text='1999'))\n"
                             "t.save(path, v2_version=4, v1=0)\n");
    ASSERT_TRUE(out.empty()) << out;
    const std::string before = yearFrames(path);
    // Without both frames in the file the rest of the test would prove nothing, so it stops here.
    ASSERT_TRUE(contains(before, "TDRC=2004-05-06\n") && contains(before, "TYER=1999\n")) << before;

    // Compares the whole output of yearFrames, so an extra year frame or another version fails. An
    // ASSERT inside ends only this lambda, not the test.
    auto check = [&](const std::string& year) {
        EXPECT_EQ(yearFrames(path), "v2.4\nTDRC=" + year + "\nyear=" + year + "\n");
        ID3Reader reader(qwtest::widen(path), true);
        EXPECT_EQ(reader.getYearString(), qwtest::widen(year));
        EXPECT_EQ(reader.getName(), L"Both");
        const Bytes file = qwtest::readFile(path);
        ASSERT_GE(file.size(), 10u);
        // The tag size is stored with 7 bits per byte and leaves out the 10-byte header. Size
        // bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the audio would start at 267.
        const size_t tagEnd = 10 + (size_t{file[6]} << 21 | size_t{file[7]} << 14 | size_t{file[8]} << 7 | file[9]);
        ASSERT_LE(tagEnd, file.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes of both buffers.
        EXPECT_TRUE(Bytes(file.begin() + static_cast<ptrdiff_t>(tagEnd), file.end()) == audio) << "audio changed";
    };
    {
        ID3Reader reader(qwtest::widen(path), true);
        EXPECT_EQ(reader.getYear(), 1999);
        ASSERT_TRUE(reader.setYear(L"2011"));
        ASSERT_EQ(reader.savePendingChanges(false), 0);
        check("2011");
        // A second save by the same reader, with no edit in between, must neither bring the TYER
        // back nor move the audio.
        ASSERT_EQ(reader.savePendingChanges(false), 0);
        check("2011");
    }
    // A new reader starts from the saved file, where only the TDRC is left.
    ID3Reader again(qwtest::widen(path), true);
    ASSERT_TRUE(again.setYear(L"2012"));
    ASSERT_EQ(again.savePendingChanges(false), 0);
    check("2012");
}

TEST_F(Id3Year, ANewVersion4TagHoldsItsYearInTDRC) {
    ::use23Tags = false;
    // The file holds audio alone, so the save has to create the tag instead of editing one.
    auto reader = write("new.mp3", mpegFrames(40));
    ASSERT_TRUE(reader->setYear(L"1975"));
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const std::string seen = yearFrames(dir.file("new.mp3"));
    EXPECT_TRUE(contains(seen, "v2.4\nTDRC=1975\nyear=1975\n")) << seen;
    EXPECT_EQ(ID3Reader(dir.wfile("new.mp3"), true).getYear(), 1975);
}

}  // namespace
