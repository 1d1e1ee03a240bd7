/*
 * Checks the binary streams byte for byte: values go out big-endian, strings in Java's modified
 * UTF-8, and both come back through memory and file readers. Expected bytes are written as hex
 * text, and a small Java program supplies an independent set of them. Failure is sticky: once a
 * reader has run out of bytes or was told to fail, it gives zeros and empty strings, so a test can
 * read on and check `failed` at the end. The global flags fixUTFBug and logex change how strings
 * are read and failures logged, and are switched on only for the scope of a test. The file tests
 * add buffering, write errors and writes interrupted by signals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using qwtest::Bytes;
using qwtest::fromHex;
using qwtest::hex;

namespace {

// Runs the writer on a fresh memory stream and returns its bytes as spaced hex, so that the tables
// below show the layout directly.
std::string written(const std::function<void(DataOutput&)>& write) {
    BufferDataOutput out;
    write(out);
    return hex(out.getBytes());
}

// readUTF() hands over an array that the caller must release with delete[]. The copy stops at the
// first zero character, so nothing behind one would be seen in a comparison.
std::wstring takeText(wchar_t* text) {
    std::wstring result(text);
    delete[] text;
    return result;
}

using qwtest::LogCapture;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Sets a flag and puts the old value back when the scope ends, also when a failed ASSERT leaves
// the test early. Without this the setting would leak into later tests.
struct FlagScope {
    bool& flag;
    bool old;
    FlagScope(bool& f, bool value) : flag(f), old(f) { flag = value; }
    ~FlagScope() { flag = old; }
};

}  // namespace

// ---- writing ----

TEST(DataOutput, WritesValuesBigEndian) {
    struct Case {
        const char* name;
        std::function<void(DataOutput&)> write;
        const char* bytes;
    };
    // Negative values are two's complement: -2 is FFFE in 16 bits. 258 is 0x0102, whose two
    // unequal bytes would show a swapped order. Doubles are their IEEE 754 bits, high byte first.
    const Case cases[] = {
        {"int 1", [](DataOutput& o) { o.writeInt(1); }, "00 00 00 01"},
        {"int -2", [](DataOutput& o) { o.writeInt(-2); }, "FF FF FF FE"},
        {"long", [](DataOutput& o) { o.writeLong(0x0123456789ABCDEFLL); }, "01 23 45 67 89 AB CD EF"},
        {"long -1", [](DataOutput& o) { o.writeLong(-1); }, "FF FF FF FF FF FF FF FF"},
        {"short -2", [](DataOutput& o) { o.writeShort(-2); }, "FF FE"},
        {"short 258", [](DataOutput& o) { o.writeShort(258); }, "01 02"},
        {"true", [](DataOutput& o) { o.writeBoolean(true); }, "01"},
        {"false", [](DataOutput& o) { o.writeBoolean(false); }, "00"},
        {"byte", [](DataOutput& o) { o.writeUnsignedByte(0xE9); }, "E9"},
        {"double 1", [](DataOutput& o) { o.writeDouble(1.0); }, "3F F0 00 00 00 00 00 00"},
        {"double -0.1", [](DataOutput& o) { o.writeDouble(-0.1); }, "BF B9 99 99 99 99 99 9A"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.write), c.bytes) << c.name;
}

// Each string starts with a two-byte count of its encoded bytes, not of its characters: the euro
// sign is one character but has the count 3.
TEST(DataOutput, WritesModifiedUtf8FromWideText) {
    struct Case {
        std::wstring text;
        const char* bytes;
    };
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the surrogate D83D and its
    // lower ten, 0x200, give DE00; each is then written in three bytes. For 0x110041 the low 16
    // bits are 0x0041, which the 3-byte form spreads over E0 81 81, although 41 alone would do for
    // a plain A.
    const Case cases[] = {
        {L"", "00 00"},
        {L"A", "00 01 41"},
        {L"\u00e9", "00 02 C3 A9"},
        {L"\u07ff", "00 02 DF BF"},
        {L"\u0800", "00 03 E0 A0 80"},
        {L"\u20ac", "00 03 E2 82 AC"},
        {L"\uffff", "00 03 EF BF BF"},
        // Above U+FFFF: a surrogate pair of two 3-byte forms, as Java writes it.
        {L"\U0001F600", "00 06 ED A0 BD ED B8 80"},
        {L"\U0010FFFF", "00 06 ED AF BF ED BF BF"},
        // A lone surrogate is written as it is.
        {std::wstring(1, wchar_t(0xD800)) + L"x", "00 04 ED A0 80 78"},
        // Beyond Unicode: the low 16 bits in the 3-byte form, as before.
        {std::wstring(1, wchar_t(0x110041)), "00 03 E0 81 81"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written([&](DataOutput& o) { o.writeUTF(c.text.c_str()); }), c.bytes) << c.bytes;
}

// Each narrow byte is taken as the code point of the same number, so E9 becomes U+00E9 and is
// written as C3 A9. Bytes from 0x80 up must not be sign-extended on the way where char is signed.
TEST(DataOutput, WritesNarrowTextAsLatin1) {
    EXPECT_EQ(written([](DataOutput& o) { o.writeUTF("\xe9"); }), "00 02 C3 A9");
    EXPECT_EQ(written([](DataOutput& o) { o.writeUTF("A\x80\xff"); }), "00 05 41 C2 80 C3 BF");
    EXPECT_EQ(written([](DataOutput& o) { o.writeUTF(""); }), "00 00");
}

TEST(DataOutput, StringsAreLimitedTo65535Bytes) {
    struct Case {
        const char* name;
        std::wstring wide;
        std::string narrow;
        bool fits;
    };
    // 21845 * 3 = 65535 fills the two-byte count exactly. 10922 pairs of 6 bytes make 65532 and
    // leave room for three ASCII letters, whereas one letter and another pair would come to 65539.
    const std::wstring euros(21845, L'\u20ac');          // 65535 bytes
    const std::wstring emoji(10922, wchar_t(0x1F600));  // 65532 bytes
    const Case cases[] = {
        {"65535 ASCII", std::wstring(65535, L'A'), "", true},
        {"65536 ASCII", std::wstring(65536, L'A'), "", false},
        {"3-byte forms to the limit", euros, "", true},
        {"one byte over", euros + L"A", "", false},
        {"pairs and ASCII to the limit", emoji + L"AAA", "", true},
        {"a pair across the limit", emoji + L"A" + wchar_t(0x1F600), "", false},
        {"narrow to the limit", L"", std::string(32767, '\xe9') + "A", true},
        {"narrow over", L"", std::string(32768, '\xe9'), false},
    };
    for (const Case& c : cases) {
        BufferDataOutput out;
        // The int in front gives the stream a known length of 4, so a refused string that left its
        // count or part of its text behind would show.
        out.writeInt(7);
        try {
            // An empty narrow text marks the cases that use the wide one.
            if (c.narrow.empty()) out.writeUTF(c.wide.c_str());
            else out.writeUTF(c.narrow.c_str());
            EXPECT_TRUE(c.fits) << c.name;
            // Every fitting case fills the limit exactly, so one length serves them all: the int,
            // the count and 65535 bytes.
            EXPECT_EQ(out.getLength(), 4 + 2 + 65535) << c.name;
        } catch (const char* error) {
            EXPECT_FALSE(c.fits) << c.name;
            EXPECT_STREQ(error, "UTFDataFormatException");
            EXPECT_EQ(out.getLength(), 4) << c.name << ": nothing of the string may be written";
        }
    }
}

// ---- reading ----

TEST(DataInput, ReadsValuesBigEndian) {
    // In order: short, boolean, double, int, long, byte, two shorts, boolean. The first boolean is
    // stored as 07, so any check for exactly 1 would misread it.
    Bytes bytes = fromHex("FF FE 07 3F F0 00 00 00 00 00 00 FF FF FF FE 01 23 45 67 89 AB CD EF FF 7F FF 80 00 00");
    BufferDataInput in(bytes.data(), int(bytes.size()));
    EXPECT_EQ(in.readShort(), -2);
    EXPECT_TRUE(in.readBoolean());
    EXPECT_EQ(in.readDouble(), 1.0);
    EXPECT_EQ(in.readInt(), -2);
    EXPECT_EQ(in.readLong(), 0x0123456789ABCDEFLL);
    EXPECT_EQ(in.readUnsignedByte(), 255);
    EXPECT_EQ(in.readShort(), 32767);
    EXPECT_EQ(in.readShort(), -32768);
    EXPECT_FALSE(in.readBoolean());
    EXPECT_FALSE(in.failed);
}

// Fingerprints and analysis values are read as whole arrays.
TEST(DataInput, ReadsArraysInOneGoOrNotAtAll) {
    Bytes bytes = fromHex("FF FE 00 01 80 00 7F FF 0A 0B 0C");
    BufferDataInput in(bytes.data(), int(bytes.size()));
    int16_t values[4];
    in.readShorts(values, 4);
    EXPECT_EQ(std::vector<int16_t>(values, values + 4), (std::vector<int16_t>{-2, 1, -32768, 32767}));
    uint8_t three[3];
    in.readBytes(three, 3);
    EXPECT_EQ(Bytes(three, three + 3), fromHex("0A 0B 0C"));
    EXPECT_FALSE(in.failed);

    // An array cut short by the end of the stream reads as zeros, and so
    // does every array once the stream has failed.
    BufferDataInput shortIn(bytes.data(), 5);
    // Filled with 7 first, so that the zeros must come from the reader.
    std::fill(values, values + 4, int16_t{7});
    shortIn.readShorts(values, 4);
    EXPECT_TRUE(shortIn.failed);
    EXPECT_EQ(std::vector<int16_t>(values, values + 4), (std::vector<int16_t>{0, 0, 0, 0}));
    three[0] = 9;
    shortIn.readBytes(three, 1);
    EXPECT_EQ(three[0], 0);
}

// After each string the next byte (0x43) must be read from its place: the
// reader consumes exactly the string's byte count whatever the bytes hold.
TEST(DataInput, ReadUtfConsumesExactlyItsByteCount) {
    struct Case {
        const char* bytes;
        std::wstring text;
    };
    const wchar_t high = 0xD83D, low = 0xDE00;
    // Without a check of the continuation byte, C3 41 still yields a character: the low five bits
    // of C3 are 3, the low six of 41 are 1, and 3 * 64 + 1 is 0xC1. Only a high surrogate directly
    // followed by a low one is joined, so low-high stays two characters, and in high-high-low the
    // first stays alone.
    const Case cases[] = {
        {"00 00", L""},
        {"00 03 41 42 43", L"ABC"},
        {"00 05 C3 A9 E2 82 AC", L"\u00e9\u20ac"},
        // A malformed lead byte ends the text; the rest of the string is skipped.
        {"00 03 41 80 42", L"A"},
        {"00 04 41 F0 42 43", L"A"},
        {"00 03 41 BF 42", L"A"},
        // A form cut off by the end of the count ends the text too.
        {"00 02 41 C3", L"A"},
        {"00 03 41 E2 82", L"A"},
        {"00 04 C3 A9 E2 82", L"\u00e9"},
        // Continuation bytes are not checked.
        {"00 02 C3 41", L"\u00c1"},
        // Surrogate pairs are joined; lone surrogates stay as they are.
        {"00 06 ED A0 BD ED B8 80", L"\U0001F600"},
        {"00 07 41 ED A0 BD ED B8 80", L"A\U0001F600"},
        {"00 03 ED A0 BD", std::wstring(1, high)},
        {"00 03 ED B8 80", std::wstring(1, low)},
        {"00 04 ED A0 BD 41", std::wstring(1, high) + L"A"},
        {"00 06 ED B8 80 ED A0 BD", std::wstring{low, high}},
        {"00 09 ED A0 BD ED A0 BD ED B8 80", std::wstring(1, high) + L"\U0001F600"},
        // A stray zero byte ends the text, but the whole count is consumed.
        {"00 03 41 00 42", L"A"},
        {"00 02 00 41", L""},
    };
    for (const Case& c : cases) {
        Bytes bytes = fromHex(std::string(c.bytes) + " 43");
        BufferDataInput in(bytes.data(), int(bytes.size()));
        EXPECT_EQ(takeText(in.readUTF()), c.text) << c.bytes;
        EXPECT_EQ(in.readUnsignedByte(), 0x43) << c.bytes;
        EXPECT_FALSE(in.failed) << c.bytes;
        // The standard-string form reads the same text.
        BufferDataInput again(bytes.data(), int(bytes.size()));
        EXPECT_EQ(again.readUTFText(), c.text) << c.bytes;
        EXPECT_EQ(again.readUnsignedByte(), 0x43) << c.bytes;
    }
}

// Texts of every length a record holds, plain and not, round the sizes where
// reading changes its buffer; a text cut short by the end of the stream fails
// it and reads as empty.
TEST(DataInput, ReadUtfOfEveryLength) {
    // The two-byte count limits the longest length, 65535, to plain text.
    for (size_t length : {1u, 255u, 256u, 257u, 4000u, 65535u}) {
        // The accented letter comes last in one text and first in another, so a reader that
        // handles plain runs separately has to change over at either end.
        for (const std::wstring& text :
             {std::wstring(length, L'q'), std::wstring(length - 1, L'q') + L"\u00e9",
              L"\u00e9" + std::wstring(length - 1, L'q')}) {
            // The accented letter takes two bytes, so this text is one byte over the limit and
            // writeUTF would throw.
            if (length == 65535 && text.find(L'\u00e9') != std::wstring::npos) continue;  // 65536 bytes
            BufferDataOutput out;
            out.writeUTF(text.c_str());
            // Written twice, once for each of the two reading functions.
            out.writeUTF(text.c_str());
            BufferDataInput in(out.getBytes().data(), out.getLength());
            EXPECT_EQ(takeText(in.readUTF()), text) << length;
            EXPECT_EQ(in.readUTFText(), text) << length;
            EXPECT_FALSE(in.failed) << length;

            // Half the length is one whole string with its count, so this cuts off its last byte.
            // For a single q that is 6 / 2 - 1 = 2 bytes: the count is there, the letter is not.
            BufferDataInput cut(out.getBytes().data(), out.getLength() / 2 - 1);
            EXPECT_EQ(takeText(cut.readUTF()), L"") << length;
            EXPECT_TRUE(cut.failed) << length;
        }
    }
}

TEST(DataInput, LegacyStringsOfOldCaches) {
    // The flag makes readUTF treat the characters it decoded as bytes of an older encoding and
    // decode those once more.
    FlagScope legacy(fixUTFBug, true);
    struct Case {
        const char* bytes;
        std::wstring text;
    };
    // C3 83 C2 A9 decodes to U+00C3 U+00A9; as bytes, C3 A9 is valid UTF-8 for one accented e. A
    // single E9 is not valid UTF-8 and is therefore read as Windows-1252. The euro sign, U+20AC,
    // keeps only AC.
    const Case cases[] = {
        // Latin-1 characters become bytes, read as Windows-1252 when not UTF-8...
        {"00 02 C3 A9", L"\u00e9"},
        // ...and as UTF-8 when they are: the bug this form repairs.
        {"00 04 C3 83 C2 A9", L"\u00e9"},
        // Wider characters fold their accents and keep the low 8 bits.
        {"00 04 C4 8D C5 99", L"cr"},
        {"00 03 E2 82 AC", L"\u00ac"},
        {"00 03 41 80 42", L"A"},
    };
    for (const Case& c : cases) {
        Bytes bytes = fromHex(std::string(c.bytes) + " 43");
        BufferDataInput in(bytes.data(), int(bytes.size()));
        EXPECT_EQ(takeText(in.readUTF()), c.text) << c.bytes;
        // The repair changes the text but not the number of bytes consumed.
        EXPECT_EQ(in.readUnsignedByte(), 0x43) << c.bytes;
    }
}

TEST(DataInput, ValuesReadAsZeroOnceFailed) {
    Bytes bytes = fromHex("00 00 00 01 02 00 01 41 05");
    BufferDataInput in(bytes.data(), int(bytes.size()));
    EXPECT_EQ(in.readInt(), 1);
    in.setFailed("Bad version");
    // The next byte in the data is 02, so the zero comes from the failure and not from the stream.
    EXPECT_EQ(in.readUnsignedByte(), 0);
    // Even a failed read returns an array that takeText can read and delete.
    EXPECT_EQ(takeText(in.readUTF()), L"");
    EXPECT_EQ(in.readInt(), 0);
    EXPECT_EQ(in.readLong(), 0);
    EXPECT_EQ(in.readDouble(), 0.0);
    EXPECT_FALSE(in.readBoolean());
    EXPECT_EQ(in.failMessage, "Bad version");

    // The read that runs out gives zero as well, not a half-filled value.
    Bytes two = fromHex("7F 7F");
    // A half-filled int would show up as 0x7F7F0000.
    BufferDataInput shortInput(two.data(), 2);
    EXPECT_EQ(shortInput.readInt(), 0);
    EXPECT_TRUE(shortInput.failed);
}

TEST(DataInput, FirstFailureMessageStays) {
    Bytes none;
    BufferDataInput in(none.data(), 0);
    in.setFailed("a");
    // Later failures usually follow from the first, so a second message must not replace the one
    // that names the cause.
    in.setFailed("b");
    EXPECT_EQ(in.failMessage, "a");

    BufferDataInput other(none.data(), 0);
    other.setInvalidVersion("Song", 7);
    EXPECT_EQ(other.failMessage, "Invalid version in Song: 7");
}

TEST(DataInput, FailuresAreLoggedOnlyWithLogex) {
    LogCapture capture;
    Bytes none;
    {
        // This part relies on logex being off when the test starts.
        BufferDataInput quiet(none.data(), 0);
        quiet.setFailed("Unsupported version (Profile)");
    }
    EXPECT_EQ(capture.text(), "");
    FlagScope on(logex, true);
    BufferDataInput loud(none.data(), 0);
    loud.setFailed("Unsupported version (Profile)");
    // The second failure adds neither a new message nor a log line.
    loud.setFailed("second");
    EXPECT_EQ(capture.text(), "Read failed:\nUnsupported version (Profile)\n");
}

TEST(DataInput, ReadCountRejectsImpossibleCounts) {
    struct Case {
        const char* bytes;
        int count;
        bool fails;
    };
    // A count passes if it is not negative and not larger than the number of bytes left: 2 with
    // two bytes behind it is accepted, 3 is not. A refused count reads as 0, so a loop over it
    // does nothing.
    const Case cases[] = {
        {"00 00 00 00", 0, false},
        {"00 00 00 02 01 02", 2, false},
        {"FF FF FF FF 01 02", 0, true},
        {"80 00 00 00", 0, true},
        {"00 00 00 03 01 02", 0, true},
        {"7F FF FF FF 01 02", 0, true},
    };
    for (const Case& c : cases) {
        Bytes bytes = fromHex(c.bytes);
        BufferDataInput in(bytes.data(), int(bytes.size()));
        EXPECT_EQ(in.readCount(), c.count) << c.bytes;
        EXPECT_EQ(in.failed, c.fails) << c.bytes;
        if (c.fails) {
            EXPECT_EQ(in.failMessage, "Bad count") << c.bytes;
        }
    }
}

TEST(BufferDataInput, ReadingPastTheEndGivesZerosAndFails) {
    const unsigned char two[] = {0x12, 0x34};
    BufferDataInput in(two, 2);
    // Prefilled with AA to show that the reader itself clears the part it could not fill.
    unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(in.read(buffer, 4), 2);
    EXPECT_EQ(hex(Bytes(buffer, buffer + 4)), "12 34 00 00");
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(in.failMessage, "Too few bytes");
    EXPECT_EQ(in.read(buffer, 1), 0);

    // A null buffer counts as empty whatever length is passed with it.
    BufferDataInput nothing(nullptr, 5);
    EXPECT_EQ(nothing.remaining(), 0);
    EXPECT_EQ(nothing.readUnsignedByte(), 0);
    EXPECT_TRUE(nothing.failed);
}

TEST(BufferDataOutput, WriteAppendsRawBlocks) {
    BufferDataOutput out;
    out.writeShort(1);
    const unsigned char block[] = {9, 8, 7};
    out.write(block, 3);
    out.write(block, 0);
    EXPECT_EQ(hex(out.getBytes()), "00 01 09 08 07");
    EXPECT_EQ(out.getLength(), 5);
    // The block begins directly behind the two bytes of the short.
    EXPECT_EQ(out.getStart()[2], 9);
}

// ---- against the Java platform's data streams ----

namespace {

const char* javaRecords = R"(
import java.io.*;
public class Records {
    public static void main(String[] args) throws Exception {
        try (DataOutputStream out = new DataOutputStream(new FileOutputStream(args[0]))) {
            out.writeInt(-2);
            out.writeLong(0x0123456789ABCDEFL);
            out.writeShort(-2);
            out.writeBoolean(true);
            out.writeByte(0xE9);
            out.writeDouble(1.0);
            out.writeDouble(-0.1);
            out.writeDouble(6.02214076e23);
            String[] texts = { "", "A", "\u00e9t\u00e9", "\u20ac 5", "\uD83D\uDE00",
                "mixed \u00C7a \u2713 \uD834\uDD1E end", "\uDBFF\uDFFF", "\uD800x", "\uDC00", "caf\u00e9" };
            for (String t : texts) out.writeUTF(t);
        }
    }
}
)";

// The same texts in the same order as in the Java source. What Java spells as a surrogate pair is
// a single wide character here.
const std::vector<std::wstring> javaTexts = {
    L"", L"A", L"\u00e9t\u00e9", L"\u20ac 5", L"\U0001F600", L"mixed \u00c7a \u2713 \U0001D11E end",
    L"\U0010FFFF", std::wstring(1, wchar_t(0xD800)) + L"x", std::wstring(1, wchar_t(0xDC00)), L"caf\u00e9"};

}  // namespace

TEST(DataStreams, MatchJavaDataOutputStream) {
    if (qwtest::run("command -v java").exitCode != 0) GTEST_SKIP() << "java is not installed";
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("Records.java"), std::string(javaRecords));
    // Given a source file, java compiles and runs it in one step, with the output path as args[0].
    auto result = qwtest::run("java " + dir.file("Records.java") + " " + dir.file("java.bin"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Bytes java = qwtest::readFile(dir.file("java.bin"));

    BufferDataOutput out;
    out.writeInt(-2);
    out.writeLong(0x0123456789ABCDEFLL);
    out.writeShort(-2);
    out.writeBoolean(true);
    out.writeUnsignedByte(0xE9);
    out.writeDouble(1.0);
    out.writeDouble(-0.1);
    out.writeDouble(6.02214076e23);
    // The last text is left out here and written from narrow characters next, which must give the
    // same bytes as Java's wide string.
    for (size_t i = 0; i + 1 < javaTexts.size(); ++i) out.writeUTF(javaTexts[i].c_str());
    out.writeUTF("caf\xe9");
    EXPECT_EQ(hex(out.getBytes()), hex(java));

    BufferDataInput in(java.data(), int(java.size()));
    EXPECT_EQ(in.readInt(), -2);
    EXPECT_EQ(in.readLong(), 0x0123456789ABCDEFLL);
    EXPECT_EQ(in.readShort(), -2);
    EXPECT_TRUE(in.readBoolean());
    EXPECT_EQ(in.readUnsignedByte(), 0xE9);
    EXPECT_EQ(in.readDouble(), 1.0);
    EXPECT_EQ(in.readDouble(), -0.1);
    EXPECT_EQ(in.readDouble(), 6.02214076e23);
    for (const std::wstring& text : javaTexts) EXPECT_EQ(takeText(in.readUTF()), text);
    EXPECT_EQ(in.remaining(), 0);
    EXPECT_FALSE(in.failed);
}

// ---- files ----

namespace {

// A record that crosses the 2048-byte buffer edges at varying offsets.
void writeRecord(DataOutput& out, int i) {
    out.writeInt(i * 7919);
    // The factor puts i into both halves of the long, so swapped or lost halves show. Subtracting
    // 5 makes record 0 negative.
    out.writeLong(int64_t(i) * 0x100000001LL - 5);
    out.writeDouble(i / 3.0);
    out.writeBoolean(i % 3 == 0);
    out.writeShort(int16_t(-i));
    out.writeUnsignedByte(static_cast<unsigned char>(i));
    std::wstring text(size_t(i % 40), L'x');
    text += L"\u00e9\u20ac\U0001F3B5" + std::to_wstring(i);
    out.writeUTF(text.c_str());
}

// Reads the fields in the order writeRecord wrote them and recomputes each value from i. A failed
// ASSERT only leaves this function, so the caller has to check for it.
void checkRecord(DataInput& in, int i) {
    ASSERT_EQ(in.readInt(), i * 7919) << i;
    ASSERT_EQ(in.readLong(), int64_t(i) * 0x100000001LL - 5) << i;
    ASSERT_EQ(in.readDouble(), i / 3.0) << i;
    ASSERT_EQ(in.readBoolean(), i % 3 == 0) << i;
    ASSERT_EQ(in.readShort(), -i) << i;
    // The writer's cast keeps the low 8 bits, so record 300 holds 44.
    ASSERT_EQ(in.readUnsignedByte(), i & 0xFF) << i;
    std::wstring text(size_t(i % 40), L'x');
    text += L"\u00e9\u20ac\U0001F3B5" + std::to_wstring(i);
    ASSERT_EQ(takeText(in.readUTF()), text) << i;
}

}  // namespace

TEST(FileDataStreams, RoundTripThroughAFile) {
    qwtest::TempDir dir;
    const int records = 3000;
    FileDataOutput out;
    ASSERT_TRUE(out.open(dir.wfile("records.bin").c_str()));
    BufferDataOutput memory;
    for (int i = 0; i < records; ++i) {
        writeRecord(out, i);
        writeRecord(memory, i);
    }
    out.close();
    // A second close must do nothing and must not count as a write failure.
    out.close();
    EXPECT_FALSE(out.writeFailed);
    // The file holds exactly what the memory stream holds.
    EXPECT_EQ(qwtest::readFile(dir.file("records.bin")), memory.getBytes());

    FileDataInput in;
    ASSERT_TRUE(in.open(dir.wfile("records.bin").c_str()));
    EXPECT_EQ(in.remaining(), memory.getLength());
    for (int i = 0; i < records; ++i) {
        checkRecord(in, i);
        // Stops at the first bad record, as all reads after it would be out of step.
        if (HasFatalFailure()) return;
    }
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(in.remaining(), 0);
    // Reading past the end of a file writes a log line, which is caught here.
    LogCapture capture;
    EXPECT_EQ(in.readUnsignedByte(), 0);
    EXPECT_TRUE(in.failed);
}

TEST(FileDataStreams, NamesInTheFileNameEncoding) {
    qwtest::TempDir dir;
    std::wstring path = qwtest::widen(dir.path()) + L"/caf\u00e9 \U0001F3B5.bin";
    FileDataOutput out;
    ASSERT_TRUE(out.open(path.c_str()));
    out.writeInt(42);
    out.close();
    // File names use ordinary UTF-8, where U+1F3B5 takes four bytes, unlike the six that writeUTF
    // produces.
    EXPECT_EQ(hex(qwtest::readFile(dir.path() + "/caf\xc3\xa9 \xf0\x9f\x8e\xb5.bin")), "00 00 00 2A");
    FileDataInput in;
    ASSERT_TRUE(in.open(path.c_str()));
    EXPECT_EQ(in.readInt(), 42);
}

TEST(FileDataOutput, CreatesOwnerOnlyAndNeverTruncates) {
    qwtest::TempDir dir;
    FileDataOutput fresh;
    ASSERT_TRUE(fresh.open(dir.wfile("new.bin").c_str()));
    fresh.close();
    struct stat info;
    ASSERT_EQ(stat(dir.file("new.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    qwtest::writeFile(dir.file("old.bin"), fromHex("01 02 03 04 05 06 07 08 09 0A"));
    FileDataOutput out;
    ASSERT_TRUE(out.open(dir.wfile("old.bin").c_str()));
    out.writeInt(-1);
    out.close();
    // Opening keeps the old content: four bytes are overwritten and the other six remain. Whoever
    // writes less than the file held before keeps its old tail.
    EXPECT_EQ(hex(qwtest::readFile(dir.file("old.bin"))), "FF FF FF FF 05 06 07 08 09 0A");
}

TEST(FileDataStreams, OpenFailsWithoutTheFile) {
    qwtest::TempDir dir;
    FileDataOutput out;
    // The directory itself is missing, and open does not create it.
    EXPECT_FALSE(out.open(dir.wfile("missing/x.bin").c_str()));
    FileDataInput in;
    EXPECT_FALSE(in.open(dir.wfile("missing.bin").c_str()));
    // A closed stream has nothing to read.
    LogCapture capture;
    EXPECT_EQ(in.readInt(), 0);
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(in.failMessage, "Too few bytes");
}

TEST(FileDataInput, ShortFileFailsAndLogsOnce) {
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("three.bin"), fromHex("01 02 03"));
    LogCapture capture;
    FileDataInput in;
    ASSERT_TRUE(in.open(dir.wfile("three.bin").c_str()));
    EXPECT_EQ(in.readInt(), 0);
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(in.failMessage, "Too few bytes");
    // These further reads give zero without adding to the log. The line appears although logex was
    // not switched on here, unlike the one from setFailed.
    EXPECT_EQ(in.readInt(), 0);
    unsigned char buffer[4];
    EXPECT_EQ(in.read(buffer, 4), 0);
    EXPECT_EQ(capture.text(), "Read failed: too few bytes\n");
}

TEST(FileDataInput, ReadReturnsWhatTheFileHad) {
    qwtest::TempDir dir;
    // 5000 bytes span more than two 2048-byte buffers.
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    qwtest::writeFile(dir.file("data.bin"), data);
    LogCapture capture;
    FileDataInput in;
    ASSERT_TRUE(in.open(dir.wfile("data.bin").c_str()));
    Bytes got(6000);
    // A read of nothing must not fail the stream, or the next read would return 0.
    EXPECT_EQ(in.read(got.data(), 0), 0);
    EXPECT_EQ(in.read(got.data(), 100), 100);
    // Starts inside data already buffered and runs past the end of the file: 5000 - 100 leaves
    // 4900 of the 5900 asked for, and that shortfall sets `failed`.
    EXPECT_EQ(in.read(got.data() + 100, 5900), 4900);
    got.resize(5000);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(in.failed);
}

TEST(FileDataOutput, WriteFailureIsLoggedOnceAndSticks) {
    // Every write to this Linux device fails with ENOSPC, which gives a write error without
    // filling a disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    LogCapture capture;
    FileDataOutput out;
    ASSERT_TRUE(out.open(L"/dev/full"));
    // Enough to fill the 2048-byte buffer twice with a rest left for close, so several failures
    // are possible but only one may be logged.
    for (int i = 0; i < 5000; ++i) out.writeUnsignedByte(1);
    out.close();
    EXPECT_TRUE(out.writeFailed);
    std::string log = capture.text();
    EXPECT_EQ(count(log, "Write failed"), 1u) << log;
    // rfind from position 0 tests for a prefix. The numbers are the bytes handed to write() and
    // its result; the line ends with errno.
    EXPECT_EQ(log.rfind("Write failed (2048 vs. -1) ", 0), 0u) << log;
    EXPECT_NE(log.find(" " + std::to_string(ENOSPC) + "\n"), std::string::npos) << log;
}

namespace {
// Atomic because the handler runs on the writer's thread while the test thread waits for the
// change.
std::atomic<int> signalsSeen{0};
void onSignal(int) { signalsSeen++; }
}  // namespace

// A writer blocked on a full pipe is interrupted by signals (installed without
// SA_RESTART, so write() returns EINTR); every byte must still arrive.
TEST(FileDataOutput, SignalsDuringWritesLoseNothing) {
    qwtest::TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A non-blocking open for reading succeeds without a writer. It has to come first, since
    // opening the other end would otherwise wait for a reader.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);

    struct sigaction action {}, old {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    // More than four times what the pipe holds, so the writer must block repeatedly. With a pipe
    // of 65536 bytes this is 262921; the odd 777 bytes do not fill a buffer and go out only on
    // close.
    const int total = 4 * capacity + 777;
    FileDataOutput out;
    ASSERT_TRUE(out.open(qwtest::widen(fifo).c_str()));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // A period of 251 does not divide the buffer size, so a lost or repeated block would shift
        // the pattern and be noticed.
        for (int i = 0; i < total; ++i) out.put(static_cast<unsigned char>(i % 251));
        out.close();
        done = true;
    });

    Bytes received;
    unsigned char chunk[8192];
    // Takes everything queued. The descriptor is non-blocking, so read ends the loop with -1 when
    // the pipe is empty and with 0 once the writer has closed.
    auto drain = [&] {
        ssize_t n;
        while ((n = read(reader, chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk, chunk + n);
    };
    // Once the pipe stops filling, the writer sits in write(): interrupt it,
    // then make room.
    int interruptions = 0, lastQueued = -1, unchanged = 0;
    for (int guard = 0; guard < 100000 && !done; ++guard) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        int queued = 0;
        ioctl(reader, FIONREAD, &queued);
        // Counts samples in a row with the same non-zero fill. Ten of them, about 2 ms, are taken
        // as a blocked writer.
        unchanged = queued > 0 && queued == lastQueued ? unchanged + 1 : 0;
        lastQueued = queued;
        if (unchanged < 10) continue;
        int before = signalsSeen;
        // Aimed at the writer's thread, since a signal to the whole process could be handled by
        // this one. The wait that follows lets the handler run before the drain makes room and
        // ends the blocking.
        pthread_kill(writer.native_handle(), SIGUSR1);
        while (signalsSeen == before) std::this_thread::yield();
        ++interruptions;
        drain();
        unchanged = 0;
    }
    // The loop above may give up before the writer is finished; without more draining, join would
    // wait forever.
    while (!done) {
        drain();
        std::this_thread::yield();
    }
    writer.join();
    // Collects what was written between the last drain and the close.
    drain();
    close(reader);
    // Restored only after the last signal was handled, as the default action of SIGUSR1 ends the
    // process.
    sigaction(SIGUSR1, &old, nullptr);

    // Without at least one interruption the checks below would prove nothing about signals.
    EXPECT_GT(interruptions, 0);
    EXPECT_FALSE(out.writeFailed);
    ASSERT_EQ(received.size(), size_t(total));
    for (int i = 0; i < total; ++i) ASSERT_EQ(received[size_t(i)], i % 251) << i;
}
