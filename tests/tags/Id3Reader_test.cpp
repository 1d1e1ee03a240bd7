// Reading ID3v2 and ID3v1 tags from files built byte by byte.
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include "TagTestSupport.h"
#include "foundation/Encoders.h"
#include "tags/id3/ID3Reader.h"
#include "tags/id3/Id3Settings.h"
#include "tags/id3/Id3Tables.h"

using namespace tagtest;
using Quillwater::ID3Reader;
using qwtest::Bytes;

namespace {

// Every test gets its own temporary directory, but within a test read() overwrites the same x.mp3.
// A reader made earlier then names a file whose bytes have changed, so tests finish checking one
// reader before they build the next.
class Id3ReaderTest : public ::testing::Test {
protected:
    // Writes tag + audio as x.mp3 and reads it without the frame scan.
    std::unique_ptr<ID3Reader> read(const Bytes& bytes, bool scan = false) {
        qwtest::writeFile(dir.file("x.mp3"), bytes);
        // The constructor's second argument is the inverse of scan: true leaves the frame scan
        // out. Tests that check getLength() must pass scan = true.
        return std::make_unique<ID3Reader>(dir.wfile("x.mp3"), !scan);
    }
    // The 40 audio frames give the tag something to stand in front of, as in a real file. No ID3v1
    // tag follows, so whatever a getter returns can only come from the version 2 tag.
    std::unique_ptr<ID3Reader> readTag(const Bytes& tagBytes) { return read(tagBytes + mpegFrames(40)); }

    // Builds the 128 bytes of an ID3v1 tag: 3 + 30 + 30 + 30 + 4 + 30 + 1. A negative track gives
    // ID3v1.0; zero or more gives ID3v1.1, with the track number inside the comment field. The
    // result must be the last thing in the file to be found.
    static Bytes v1Tag(const std::string& title, const std::string& artist, const std::string& year,
                       const std::string& comment, int track, uint8_t genre) {
        Bytes t = text("TAG");
        // Cuts longer values and pads shorter ones with zeros, so later fields keep their fixed
        // offsets. A value that fills its field has no closing NUL, and the reader must stop at
        // the field's width.
        auto field = [&](const std::string& value, size_t length) {
            Bytes f = text(value.substr(0, length));
            f.resize(length, 0);
            t = t + f;
        };
        field(title, 30);
        field(artist, 30);
        field("Album", 30);
        field(year, 4);
        // With a track the comment shrinks to 28 bytes; the zero byte and the track byte appended
        // next bring the field back to 30. That zero is what marks the tag as ID3v1.1.
        field(comment, track >= 0 ? 28 : 30);
        if (track >= 0) t = t + Bytes{0, static_cast<uint8_t>(track)};
        return t + Bytes{genre};
    }

    qwtest::TempDir dir;
};

TEST_F(Id3ReaderTest, TextFramesOfEveryVersionFillTheirFields) {
    struct Case {
        int version;
        std::vector<std::string> ids;
    };
    // Parallel to the id lists below: values[i] is the text of ids[i] in each version, so an entry
    // added here needs one in all three lists. The values differ from one another, so two swapped
    // fields would show.
    const std::vector<std::wstring> values = {L"T", L"A", L"Al", L"Rock", L"C", L"L", L"O", L"Co", L"P", L"1999", L"3/12", L"2:00"};
    for (const Case& c : {Case{3, {"TIT2", "TPE1", "TALB", "TCON", "TCOM", "TEXT", "TPE2", "TPE3", "TPUB", "TYER", "TRCK", "TPOS"}},
                          Case{4, {"TIT2", "TPE1", "TALB", "TCON", "TCOM", "TEXT", "TPE2", "TPE3", "TPUB", "TYER", "TRCK", "TPOS"}},
                          Case{2, {"TT2", "TP1", "TAL", "TCO", "TCM", "TXT", "TP2", "TP3", "TPB", "TYE", "TRK", "TPA"}}}) {
        std::vector<Bytes> frames;
        for (size_t i = 0; i < c.ids.size(); ++i)
            frames.push_back(frame(c.version, c.ids[i], latin1(std::string(values[i].begin(), values[i].end()))));
        auto reader = readTag(tag(c.version, frames, 64));
        SCOPED_TRACE(c.version);
        EXPECT_EQ(reader->getName(), L"T");
        EXPECT_EQ(reader->getArtist(), L"A");
        EXPECT_EQ(reader->getAlbum(), L"Al");
        EXPECT_EQ(reader->getGenre(), L"Rock");
        EXPECT_EQ(reader->getComposer(), L"C");
        EXPECT_EQ(reader->getLyricist(), L"L");
        EXPECT_EQ(reader->getOrchestra(), L"O");
        EXPECT_EQ(reader->getConductor(), L"Co");
        EXPECT_EQ(reader->getPublisher(), L"P");
        EXPECT_EQ(reader->getYear(), 1999);
        EXPECT_EQ(reader->getYearString(), L"1999");
        // The number is the part of "3/12" before the slash, while getTrackString() keeps the text
        // whole.
        EXPECT_EQ(reader->getTrack(), 3);
        EXPECT_EQ(reader->getTrackString(), L"3/12");
        EXPECT_EQ(reader->getPartOfSet(), L"2:00");
        EXPECT_FALSE(reader->supportsComments());
    }
}

TEST_F(Id3ReaderTest, FirstFrameOfASlotWins) {
    // This holds for plain text frames. TXXX payloads follow the opposite rule, as
    // PayloadsAndUserTexts shows, where the last one replaces the one before.
    auto reader = readTag(tag(3, {frame(3, "TIT2", latin1("first")), frame(3, "TIT2", latin1("second"))}, 32));
    EXPECT_EQ(reader->getName(), L"first");
}

TEST_F(Id3ReaderTest, TextEncodings) {
    struct Case {
        const char* name;
        Bytes body;
        std::wstring expected;
    };
    // textBody() puts the encoding byte before the text; the last case spells its body out because
    // 7 is no valid encoding. In the surrogate case the units are D83D and DE00, giving 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. Byte 0x80 is the euro sign only in Windows-1252; in ISO
    // 8859-1 it is a control character, so that case tells the two apart.
    const Case cases[] = {
        {"latin1 read as Windows-1252", textBody(0, {'C', 'a', 'f', 0xE9, 0x80}), L"Caf\u00E9\u20AC"},
        {"latin1 stops at NUL", textBody(0, text(std::string("ab\0cd", 5))), L"ab"},
        {"utf16 little-endian mark", textBody(1, {0xFF, 0xFE, 'h', 0, 'i', 0}), L"hi"},
        {"utf16 big-endian mark", textBody(1, {0xFE, 0xFF, 0, 'h', 0, 'i'}), L"hi"},
        {"utf16 without mark starting with zero is big-endian", textBody(1, {0, 'h', 0, 'i'}), L"hi"},
        {"utf16 without mark otherwise little-endian", textBody(1, {'h', 0, 'i', 0}), L"hi"},
        {"utf16 odd last byte ignored", textBody(1, {0xFF, 0xFE, 'h', 0, 'i'}), L"h"},
        {"utf16BE", textBody(2, {0, 'o', 0, 'k'}), L"ok"},
        {"utf16 surrogate pair", textBody(1, {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), L"\U0001F600"},
        {"utf8 four bytes", textBody(3, {0xF0, 0x9F, 0x98, 0x80, '!'}), L"\U0001F600!"},
        {"utf8", textBody(3, {0xC3, 0xA9}), L"\u00E9"},
        {"an unknown encoding byte is passed over", Bytes{7, 'x'}, L"x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = readTag(tag(3, {frame(3, "TIT2", c.body)}, 16));
        EXPECT_EQ(reader->getName(), c.expected);
    }
}

TEST_F(Id3ReaderTest, GenreCleaning) {
    // A number in brackets that is in the list wins over the text after it, so "(17)Rockish" is
    // Rock. A number outside the list yields to that text, so "(200)Trance" is Trance. Where
    // neither gives a genre the input comes back untouched, as with "(RX)", "()" and blanks. The
    // list ends at 147, which is why "148" stays a plain text.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"(17)", L"Rock"},         {L"(17)Rockish", L"Rock"}, {L"(200)Trance", L"Trance"}, {L"(RX)", L"(RX)"},
        {L"  Jazz  ", L"Jazz"},     {L"()", L"()"},            {L"(147)", L"SynthPop"},     {L"(0)", L"Blues"},
        {L"   ", L"   "},           {L"Pop", L"Pop"},
        // Bare numbers name genres of the list too, as ID3v2.4 writes them.
        {L"12", L"Other"},          {L" 35 ", L"House"},       {L"0", L"Blues"},            {L"148", L"148"},
        {L"1990s", L"1990s"},       {L"-1", L"-1"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(Quillwater::cleanGenre(input), expected) << input;
    // The reader applies the same cleaning while filling its genre field, for bracketed numbers as
    // well as for the bare ones of version 4.
    auto reader = readTag(tag(3, {frame(3, "TCON", latin1("(17)"))}, 16));
    EXPECT_EQ(reader->getGenre(), L"Rock");
    EXPECT_EQ(readTag(tag(4, {frame(4, "TCON", textBody(3, text("13")))}, 16))->getGenre(), L"Pop");
}

TEST_F(Id3ReaderTest, Version4PlainSizesAreRead) {
    // A size with a byte of 0x80 or above cannot be syncsafe.
    Bytes title = latin1(std::string(199, 't'));
    // The encoding byte makes the body 200 bytes long, and 200 is 0xC8, so its top bit rules out a
    // syncsafe reading. The two zero bytes after the size are the frame flags.
    Bytes plainTitle = text("TIT2") + bigEndian(200, 4) + zeros(2) + title;
    // 256 read as syncsafe is 128, which leads into the frame's data; read
    // plain it leads to the next frame.
    Bytes artist = latin1(std::string(255, 'a'));
    // Here the size bytes are 00 00 01 00, valid in both readings, so only looking at where each
    // one lands can decide between 256 and 128.
    Bytes plainArtist = text("TPE1") + bigEndian(256, 4) + zeros(2) + artist;
    // This last frame is found only if both sizes before it were taken as plain; a wrong step over
    // either would land the walk in the middle of text.
    Bytes album = frame(4, "TALB", latin1("Album"));
    auto reader = readTag(tag(4, {plainTitle, plainArtist, album}, 20));
    EXPECT_EQ(reader->getName(), std::wstring(199, L't'));
    EXPECT_EQ(reader->getArtist(), std::wstring(255, L'a'));
    EXPECT_EQ(reader->getAlbum(), L"Album");
}

TEST_F(Id3ReaderTest, CommentsAndLyrics) {
    struct Case {
        const char* name;
        Bytes body;
        std::wstring lyrics;
        std::wstring comments;  // only a comment frame without a description is the comment
    };
    // A body is the encoding byte, three language bytes, a description with its terminator, then
    // the text. In the case with the described UTF-16 text, the bytes 'd' 0 0 0 hold two zeros in
    // a row one byte before the real terminator; a search that ignored unit boundaries would stop
    // there and read the text shifted by a byte. The length of 10 for "eng\0hello" counts the
    // literal's own closing NUL, which must not reach the result.
    const Case cases[] = {
        {"language and description", textBody(0, text(std::string("engdesc\0hello", 13))), L"hello", L""},
        {"language, no description", textBody(0, text(std::string("eng\0hello", 10))), L"hello", L"hello"},
        // Some writers leave the language zero: the text still stands after the description.
        {"language of zero bytes", textBody(0, text(std::string("\0\0\0\0Hi", 6))), L"Hi", L"Hi"},
        {"language of zero bytes in utf16",
         textBody(1, Bytes{0, 0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'e', 0, 'x', 0}), L"ex", L"ex"},
        {"zero language without room for a description refuses", textBody(0, text(std::string("\0Hi", 3))), L"", L""},
        {"utf16 description ends at an even zero unit",
         textBody(1, text("eng") + Bytes{0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 'x', 0}), L"x", L""},
        {"no terminator refuses", textBody(0, text("engdescription")), L"", L""},
        {"too short refuses", textBody(0, text("en")), L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both frames carry the same body, so the differing expectations come from the frame type
        // alone: lyrics accept a description, the comment does not.
        auto reader = readTag(tag(3, {frame(3, "COMM", c.body), frame(3, "USLT", c.body)}, 16));
        EXPECT_EQ(reader->getComments(), c.comments);
        EXPECT_EQ(reader->getLyrics(), c.lyrics);
    }
    // iTunes keeps numbers in described comments, often before the comment.
    auto itunes = readTag(tag(3, {frame(3, "COMM", latin1(std::string("engiTunes_CDDB_TrackNumber\0" "3", 28))),
                                  frame(3, "COMM", latin1(std::string("fra\0note", 8))),
                                  frame(3, "COMM", latin1(std::string("eng\0second", 10)))},
                          16));
    // The described number is passed over, and the first comment without a description wins
    // whatever its language: "fra" stands before "eng" here.
    EXPECT_EQ(itunes->getComments(), L"note");
}

TEST_F(Id3ReaderTest, PayloadsAndUserTexts) {
    // A payload is its key, a NUL and base64 text. Being built as std::string with an explicit NUL
    // keeps the separator, which a plain C string would cut off.
    const std::string analysis = QWDATA + std::string(1, '\0') + "AQIDBA==";
    const std::string older = QWDATA + std::string(1, '\0') + "b2xk";
    const std::string fingerprint = QWFP + std::string(1, '\0') + "ZmluZ2Vy";
    // The order matters: older comes before analysis to show that the later payload replaces it,
    // and play_count comes before POPM to show that the count already held is kept.
    auto reader = readTag(tag(3,
                              {frame(3, "TXXX", latin1(older)), frame(3, "TXXX", latin1(analysis)),
                               frame(3, "TXXX", textBody(3, text(fingerprint))),
                               frame(3, "TXXX", latin1(std::string("replaygain_track_gain\0-6.5 dB", 29))),
                               frame(3, "TXXX", latin1(std::string("replaygain_album_peak\0" "0.98", 26))),
                               frame(3, "TXXX", latin1(std::string("play_count\0" "12", 13))),
                               frame(3, "POPM", text(std::string("a@b\0", 4)) + Bytes{200, 0, 0, 0, 9})},
                              16));
    unsigned char* data = nullptr;
    int length = 0;
    bool separator = false;
    // The data returned still holds the key and the NUL, so it must be compared by length and not
    // as a C string. The test does not free the pointer, unlike the array from getImage().
    ASSERT_TRUE(reader->getAnalysis(data, length, separator));
    EXPECT_TRUE(separator);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), analysis);  // the last one wins
    ASSERT_TRUE(reader->getFingerprint(data, length, separator));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), fingerprint);
    EXPECT_DOUBLE_EQ(reader->getTrackGain(), -6.5);
    EXPECT_DOUBLE_EQ(reader->getAlbumPeak(), 0.98);
    // The play count read first shuts out the popularimeter.
    std::string email;
    // Starts at 1 so that the 0 expected below proves getPOPM() wrote to it. The 12 comes from
    // play_count; the frame's own rating of 200 and count of 9 are dropped together.
    uint8_t rating = 1;
    uint32_t counter = 0;
    reader->getPOPM(&email, &rating, &counter);
    EXPECT_EQ(email, "");
    EXPECT_EQ(rating, 0);
    EXPECT_EQ(counter, 12u);
}

TEST_F(Id3ReaderTest, PopularimeterAndUtf16PayloadIsNotSeen) {
    const std::string analysis = QWDATA + std::string(1, '\0') + "AQID";
    Bytes utf16{0xFF, 0xFE};
    // Widens each ASCII character to a little-endian unit. The key is then present as text but not
    // as consecutive bytes.
    for (char c : analysis) utf16 = utf16 + Bytes{static_cast<uint8_t>(c), 0};
    auto reader = readTag(tag(3, {frame(3, "TXXX", textBody(1, utf16)),
                                  frame(3, "POPM", text(std::string("a@b\0", 4)) + Bytes{200, 0, 0, 1, 2})}, 16));
    unsigned char* data = nullptr;
    int length = 0;
    bool separator = false;
    EXPECT_FALSE(reader->getAnalysis(data, length, separator));
    // The separator flag is set even when no payload is found, so it cannot be used to tell
    // whether the call succeeded.
    EXPECT_TRUE(separator);
    std::string email;
    uint8_t rating = 0;
    uint32_t counter = 0;
    reader->getPOPM(&email, &rating, &counter);
    EXPECT_EQ(email, "a@b");
    EXPECT_EQ(rating, 200);
    // The counter is big-endian: the bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
    EXPECT_EQ(counter, 258u);
}

TEST_F(Id3ReaderTest, ImagesSmallestPictureTypeWins) {
    // Builds a picture body in frame order: encoding, format with NUL, picture type, description
    // "d" with NUL, then the image bytes. The short format "jpeg" is reported as "image/jpeg" by
    // the reader.
    auto apic = [](uint8_t type, const std::string& bytes) {
        return frame(3, "APIC", textBody(0, text(std::string("jpeg\0", 5)) + Bytes{type} + text(std::string("d\0", 2)) + text(bytes)));
    };
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::string image;
    };
    // A later picture replaces the one held only if its type is smaller and it has bytes: 0 beats
    // 3, an equal 3 does not, and an empty type 0 does not either. The format "-->" means that the
    // data is a URL and not an image.
    const Case cases[] = {
        {"types 3 then 0", {apic(3, "three"), apic(0, "zero")}, "zero"},
        {"types 3 and 3", {apic(3, "first"), apic(3, "second")}, "first"},
        {"an empty picture leaves the one held", {apic(3, "kept"), apic(0, "")}, "kept"},
        {"a linked picture is refused", {frame(3, "APIC", textBody(0, text(std::string("-->\0\0\0url", 9))))}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = readTag(tag(3, c.frames, 16));
        int size = -1;
        std::string mime;
        // getImage() hands over an array that the caller must delete with delete[], hence the
        // array form of unique_ptr. It returns null when there is no picture.
        std::unique_ptr<unsigned char[]> image(reader->getImage(&size, mime));
        EXPECT_EQ(reader->hasImage(), !c.image.empty());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(image.get()), image ? size : 0), c.image);
        if (image) {
            EXPECT_EQ(mime, "image/jpeg");
        }
    }
}

TEST_F(Id3ReaderTest, Version22PictureHasAThreeLetterFormat) {
    // In version 2.2 the format is exactly three letters without a NUL, so the type byte follows
    // at once. The single NUL after it is an empty description. Reading this with the APIC layout
    // would search for a terminator inside the later fields.
    Bytes pic = frame(2, "PIC", textBody(0, text("PNG") + Bytes{3} + text(std::string("\0", 1)) + text("\x89PNG-bytes")));
    auto reader = readTag(tag(2, {frame(2, "TT2", latin1("Old")), pic}, 16));
    EXPECT_EQ(reader->getName(), L"Old");
    int size = 0;
    std::string mime;
    std::unique_ptr<unsigned char[]> image(reader->getImage(&size, mime));
    ASSERT_TRUE(image);
    EXPECT_EQ(mime, "image/png");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.get()), size), "\x89PNG-bytes");
}

TEST_F(Id3ReaderTest, Id3v1FillsWhatVersion2LeftEmpty) {
    // The merge goes field by field: the title is kept from version 2 while the rest is taken from
    // ID3v1. Track 200 also checks that the byte is read as unsigned, since a signed one would be
    // negative.
    auto reader = read(tag(3, {frame(3, "TIT2", latin1("From v2"))}, 16) + mpegFrames(30) +
                       v1Tag("From v1", "V1 Artist", "1987", "note", 200, 17));
    EXPECT_EQ(reader->getName(), L"From v2");
    EXPECT_EQ(reader->getArtist(), L"V1 Artist");
    EXPECT_EQ(reader->getAlbum(), L"Album");
    EXPECT_EQ(reader->getYearString(), L"1987");
    EXPECT_EQ(reader->getComments(), L"note");
    EXPECT_EQ(reader->getTrackString(), L"200");
    EXPECT_EQ(reader->getGenre(), L"Rock");

    // ID3v1.0: no track byte, and the comment runs over all 30 bytes. A year
    // of 0 is none.
    auto v10 = read(mpegFrames(30) + v1Tag("Caf\xE9", "", "0", "a thirty byte long comment, ok", -1, 250));
    EXPECT_EQ(v10->getName(), L"Caf\u00E9");
    EXPECT_EQ(v10->getComments(), L"a thirty byte long comment, ok");
    EXPECT_EQ(v10->getTrackString(), L"");
    EXPECT_EQ(v10->getYearString(), L"");
    // Genre byte 250 lies past the end of the list and gives an empty genre, not a lookup outside
    // the table.
    EXPECT_EQ(v10->getGenre(), L"");
    // Track byte 0 of an ID3v1.1 tag means no track.
    EXPECT_EQ(read(mpegFrames(30) + v1Tag("T", "", "", "", 0, 17))->getTrackString(), L"");
}

TEST_F(Id3ReaderTest, RefusedTagsLeaveTheFieldsToId3v1) {
    Bytes v1 = v1Tag("Fallback", "", "", "", 1, 0);
    // The flag 0x10 announces a footer, but none is written behind the tag.
    Bytes footer = tag(4, {frame(4, "TIT2", latin1("Footer"))}, 16, 0x10);
    Bytes future = tag(5, {frame(4, "TIT2", latin1("Future"))}, 16);
    Bytes empty = text("ID3") + Bytes{3, 0, 0} + syncsafe(0);
    // 0x0FFFFFFF is the largest number four syncsafe bytes can hold, far more than the file has.
    // The complete title frame behind the header must still not be read.
    Bytes huge = text("ID3") + Bytes{3, 0, 0} + syncsafe(0x0FFFFFFF) + frame(3, "TIT2", latin1("Huge"));
    // An extended header whose size points past the tag.
    Bytes extended = tag(3, {bigEndian(5000, 4), frame(3, "TIT2", latin1("Ext"))}, 16, 0x40);
    // The expected title comes from the ID3v1 tag at the end, so refusing the tag in front must
    // not end the reading of the file.
    for (const Bytes& t : {footer, future, empty, huge, extended}) {
        auto reader = read(t + mpegFrames(30) + v1);
        EXPECT_EQ(reader->getName(), L"Fallback");
    }
}

// A version 4 tag may close with a footer, the header again behind "3DI";
// the audio starts after it. A footer flag without that footer is a tag
// whose size or flags are wrong, and is refused.
TEST_F(Id3ReaderTest, Version4TagsWithAFooterAreRead) {
    const Bytes frames = frame(4, "TIT2", latin1("Footer")) + frame(4, "TPE1", latin1("Artist"));
    // The size counts the frames alone, without the 10 bytes of header or of footer. These 7 bytes
    // serve both, as only the three letters before them differ.
    const Bytes header = Bytes{4, 0, 0x10} + syncsafe(static_cast<uint32_t>(frames.size()));
    const Bytes v1 = v1Tag("Fallback", "", "", "", 1, 0);
    struct Case {
        const char* name;
        Bytes file;
        std::wstring title;
    };
    // The footer is looked for right behind the frames and must repeat the header's size. In the
    // last case only "3DI" is left before the end of the file, so 10 bytes do not fit; with no
    // ID3v1 tag to fall back on, the title stays empty.
    const Case cases[] = {
        {"footer", text("ID3") + header + frames + text("3DI") + header + mpegFrames(40), L"Footer"},
        {"footer and ID3v1 tag", text("ID3") + header + frames + text("3DI") + header + mpegFrames(40) + v1, L"Footer"},
        {"no footer behind the frames", text("ID3") + header + frames + mpegFrames(30) + v1, L"Fallback"},
        {"footer of another size", text("ID3") + header + frames + text("3DI") + Bytes{4, 0, 0x10} + syncsafe(9) +
                                       mpegFrames(30) + v1,
         L"Fallback"},
        {"footer past the end of the file", text("ID3") + header + frames + text("3DI"), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = read(c.file, true);
        EXPECT_EQ(reader->getName(), c.title);
        if (c.title == L"Footer") {
            EXPECT_EQ(reader->getArtist(), L"Artist");
            EXPECT_GT(reader->getLength(), 0);  // the frame scan starts at the audio
        }
    }
}

TEST_F(Id3ReaderTest, ExtendedHeadersAreSkipped) {
    // A version 3 extended header does not count its own size field: a size of 6 means 4 + 6 = 10
    // bytes to skip.
    Bytes v3 = tag(3, {bigEndian(6, 4), zeros(6), frame(3, "TIT2", latin1("Three"))}, 16, 0x40);
    // A version 4 one is syncsafe and counts itself: a size of 6 covers the 4 size bytes and the 2
    // that follow. Using the version 3 rule here would skip 4 bytes of the title frame.
    Bytes v4 = tag(4, {syncsafe(6), Bytes{1, 0}, frame(4, "TIT2", latin1("Four"))}, 16, 0x40);
    EXPECT_EQ(readTag(v3)->getName(), L"Three");
    EXPECT_EQ(readTag(v4)->getName(), L"Four");
}

TEST_F(Id3ReaderTest, FramesThatDoNotFitEndTheWalk) {
    // The size is just below the largest signed 32-bit number, so adding it to a position in that
    // type would overflow. The check has to compare it with the bytes left instead.
    Bytes past = text("TPE1") + bigEndian(0x7FFFFFF0, 4) + zeros(2) + latin1("x");
    auto reader = readTag(tag(3, {frame(3, "TIT2", latin1("Kept")), past}, 16));
    EXPECT_EQ(reader->getName(), L"Kept");
    EXPECT_EQ(reader->getArtist(), L"");

    // A zero-size frame is stepped over; an unknown identifier is walked over.
    Bytes zero = text("TALB") + zeros(6);
    auto walked = readTag(tag(3, {zero, frame(3, "ZZZZ", latin1("junk")), frame(3, "TPE1", latin1("After"))}, 16));
    EXPECT_EQ(walked->getArtist(), L"After");
}

TEST_F(Id3ReaderTest, UnsynchronisationIsUndone) {
    // 0xFF 0x00 pairs stand for 0xFF in unsynchronised tags.
    Bytes picture = text(std::string("\xFF\xD8\xFF\xE0", 4));
    Bytes apicBody = textBody(0, text(std::string("image/jpeg\0\0\0", 13)) + picture);
    auto unsync = [](const Bytes& in) {
        Bytes out;
        for (size_t i = 0; i < in.size(); ++i) {
            out.push_back(in[i]);
            // A zero is inserted after 0xFF when it ends the data or when the next byte is 0 or at
            // least 0xE0. In the picture FF D8 FF E0 only the second 0xFF qualifies, giving FF D8
            // FF 00 E0.
            if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || in[i + 1] >= 0xE0)) out.push_back(0);
        }
        return out;
    };
    // Version 3: the whole body; frame sizes count the plain bytes.
    Bytes body3 = frame(3, "APIC", apicBody) + frame(3, "TIT2", latin1("Three"));
    // The tag size counts the bytes as stored, with the inserted zeros and the 8 bytes of padding,
    // while the frame sizes inside were set before the zeros went in. The reader must therefore
    // undo the whole body before it walks the frames.
    Bytes v3 = text("ID3") + Bytes{3, 0, 0x80} + syncsafe(static_cast<uint32_t>(unsync(body3).size() + 8)) + unsync(body3) +
               zeros(8);
    // Version 4: per frame; sizes count the stored bytes.
    Bytes stored = unsync(apicBody);
    // The picture body is 18 bytes plain and 19 stored, and the size says 19. Undoing the tag
    // before the walk would make this size one too large and lose the title behind it.
    Bytes v4frame = text("APIC") + syncsafe(static_cast<uint32_t>(stored.size())) + Bytes{0, 0x02} + stored;
    Bytes v4 = tag(4, {v4frame, frame(4, "TIT2", latin1("Four"))}, 8);
    // Here the tag's flag 0x80 is set and the frame's own flag is not, yet the frame still has to
    // be undone and its size still counts stored bytes.
    Bytes v4all = tag(4, {text("APIC") + syncsafe(static_cast<uint32_t>(stored.size())) + Bytes{0, 0} + stored,
                          frame(4, "TIT2", latin1("All"))}, 8, 0x80);
    for (const auto& [bytes, title] : {std::pair{v3, L"Three"}, std::pair{v4, L"Four"}, std::pair{v4all, L"All"}}) {
        auto reader = readTag(bytes);
        EXPECT_EQ(reader->getName(), title);
        int size = 0;
        std::string mime;
        std::unique_ptr<unsigned char[]> image(reader->getImage(&size, mime));
        ASSERT_TRUE(image) << qwtest::hex(bytes);
        EXPECT_EQ(Bytes(image.get(), image.get() + size), picture);
    }
}

TEST_F(Id3ReaderTest, Version4FrameFlags) {
    // Data length indicator and grouping byte come before the data.
    Bytes withLength = text("TIT2") + syncsafe(10) + Bytes{0, 0x01} + syncsafe(6) + latin1("Title");
    // The size of 8 includes the grouping byte: 1 + 7 bytes of text body. In the frame above, 10
    // is likewise 4 bytes of data length plus 6 of body. Leaving these extra bytes in would put
    // them where the encoding byte belongs.
    Bytes grouped = text("TPE1") + syncsafe(8) + Bytes{0, 0x40} + Bytes{9} + latin1("Artist");
    // 0x09 joins compression (0x08) and data length (0x01). The body is really plain text, so a
    // reader that overlooked the compression flag would show "Album" and fail the check.
    Bytes compressed = text("TALB") + syncsafe(10) + Bytes{0, 0x09} + syncsafe(6) + latin1("Album");
    auto reader = readTag(tag(4, {withLength, grouped, compressed}, 16));
    EXPECT_EQ(reader->getName(), L"Title");
    EXPECT_EQ(reader->getArtist(), L"Artist");
    EXPECT_EQ(reader->getAlbum(), L"");  // compressed frames are kept, not read
}

TEST_F(Id3ReaderTest, LengthComesFromTheScanUnlessTheTagHasAPlausibleOne) {
    // 128 kbps frames: the length is (file size - tag size - 128) / 16 ms.
    for (const auto& [tlen, expected] : {std::pair{"240", -1}, std::pair{"240000", 240000}}) {
        Bytes t = tag(3, {frame(3, "TLEN", latin1(tlen))}, 16);
        auto reader = read(t + mpegFrames(100), true);
        const int64_t tagSize = static_cast<int64_t>(t.size()) - 10;
        // Each frame has 417 bytes, and 128 kbps is 16 bytes per millisecond. The tag's length
        // cancels out, leaving (41700 + 10 - 128) / 16 = 2598 ms; the 10 is the tag header, which
        // tagSize leaves out.
        const int scanned = static_cast<int>((static_cast<int64_t>(t.size() + 100 * 417) - tagSize - 128) / 16);
        EXPECT_EQ(reader->getLength(), scanned);
        // The stored length text is replaced by the scanned one for "240" but kept for "240000",
        // although getLength() gives the scanned value both times. The -1 in the table stands for
        // "use the scanned value".
        EXPECT_EQ(reader->getValue(Quillwater::slotLength), std::to_wstring(expected < 0 ? scanned : expected));
        // Whole seconds are cut, not rounded: 2598 ms gives 2. After a scan they follow the
        // scanned length even where the tag's text says 240000.
        EXPECT_EQ(reader->getSeconds(), scanned / 1000);
    }
    // Without the scan the seconds come from the length text.
    auto unscanned = readTag(tag(3, {frame(3, "TLEN", latin1("125000"))}, 16));
    EXPECT_EQ(unscanned->getSeconds(), 125);
}

TEST_F(Id3ReaderTest, ImagesFromFiles) {
    qwtest::writeFile(dir.file("cover.PNG"), std::string("png bytes"));
    qwtest::writeFile(dir.file("cover.txt"), std::string("text"));
    qwtest::writeFile(dir.file("empty.jpg"), std::string());
    // Read-only, so setImage() has to succeed without asking for write access to the picture. The
    // upper-case extension checks that case does not matter.
    chmod(dir.file("cover.PNG").c_str(), 0444);
    auto reader = readTag(tag(3, {frame(3, "TIT2", latin1("x"))}, 16));
    // A file is refused for an extension that is no picture type, for having no bytes and for not
    // existing.
    EXPECT_FALSE(reader->setImage(dir.wfile("cover.txt")));
    EXPECT_FALSE(reader->setImage(dir.wfile("empty.jpg")));
    EXPECT_FALSE(reader->setImage(dir.wfile("missing.jpg")));
    ASSERT_TRUE(reader->setImage(dir.wfile("cover.PNG")));
    int size = 0;
    std::string mime;
    std::unique_ptr<unsigned char[]> image(reader->getImage(&size, mime));
    EXPECT_EQ(mime, "image/png");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.get()), size), "png bytes");
    EXPECT_TRUE(reader->clearAllImages());
    EXPECT_FALSE(reader->hasImage());
    // The type is formed from the lower-cased extension, so ".jpg" gives "image/jpg" and is not
    // turned into "image/jpeg". A name that is nothing but an extension has no type.
    EXPECT_EQ(Quillwater::getImageType(L"a.jpg"), "image/jpg");
    EXPECT_EQ(Quillwater::getImageType(L".jpg"), "");
    EXPECT_EQ(Quillwater::getImageType(L"b.JPEG"), "image/jpeg");
}

TEST_F(Id3ReaderTest, UnreadableFilesGiveEmptyReaders) {
    // The false asks for the frame scan, so this also covers scanning a file that cannot be
    // opened. The getters must still work and the path must be kept.
    ID3Reader missing(dir.wfile("missing.mp3"), false);
    EXPECT_EQ(missing.getName(), L"");
    EXPECT_EQ(missing.getBitRate(), 0);
    EXPECT_EQ(missing.getFile(), dir.wfile("missing.mp3"));
    EXPECT_EQ(missing.savePendingChanges(false), 1);

    // Nothing but a header that claims a tag.
    auto truncated = read(text("ID3") + Bytes{3, 0, 0} + syncsafe(100) + text("TIT2"));
    // The header claims 100 bytes and only the 4 letters of a frame identifier follow, so there is
    // neither a frame to read nor an ID3v1 tag to use.
    EXPECT_EQ(truncated->getName(), L"");
}

TEST_F(Id3ReaderTest, TablesHaveTheirSizes) {
    EXPECT_TRUE(Quillwater::isValid("TIT2"));
    EXPECT_TRUE(Quillwater::isValid("XDOR"));
    EXPECT_TRUE(Quillwater::isValid("TT2"));
    EXPECT_FALSE(Quillwater::isValid("ABCD"));
    EXPECT_FALSE(Quillwater::isValid(""));
    // The position in the table is the genre number stored in tags, so an entry inserted or
    // removed in the middle would rename the genres after it. Checking index 147 as well as 17
    // catches such a shift.
    EXPECT_STREQ(Quillwater::getGenreNames()[17], L"Rock");
    EXPECT_STREQ(Quillwater::getGenreNames()[147], L"SynthPop");
    EXPECT_STREQ(Quillwater::getLanguages()[16].code, "eng");
    EXPECT_STREQ(Quillwater::getLanguages()[69].name, L"Zulu");
}

}  // namespace
