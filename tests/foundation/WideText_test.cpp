/*
 * Checks the conversions between wide text, UTF-8, UTF-16, UTF-32, Windows-1252 and Latin-1, along
 * with small helpers for numbers, copies and joined strings. Most tests run a table of inputs
 * written as hex and compare the result as a hex or code listing, so a failure shows the exact
 * units. Large ranges are compared with Python's codecs and iconv, which run as child processes on
 * files in a temporary directory. Several functions return arrays that the caller must release
 * with delete[]. The expectations rely on a wchar_t wide enough for a whole code point and on a
 * 64-bit long.
 */
#include "foundation/WideText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "foundation/ConvertUTF.h"
#include "foundation/Log.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using qwtest::Bytes;
using qwtest::bytesOf;
using qwtest::fromHex;
using qwtest::hex;

namespace {

// Builds a string from a hex listing, so "C3 A9" becomes two bytes. Malformed sequences can then
// be written in the tables without depending on the encoding of the source.
std::string bytesText(const std::string& hexText) {
    Bytes bytes = fromHex(hexText);
    return std::string(bytes.begin(), bytes.end());
}

// Lists the characters as hex codes of at least four digits with spaces between, so 0x41 followed
// by 0x1F600 gives "0041 1F600". The longest entry, a space and eight digits, fits the buffer with
// its terminator.
std::string codesOf(const std::wstring& text) {
    std::string out;
    char buffer[16];
    for (wchar_t ch : text) {
        snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(ch));
        out += buffer;
    }
    return out;
}

}  // namespace

// The rows sit on the edges of the encoded lengths: U+07FF is the last two-byte character (DF BF)
// and U+10FFFF the last of all. Values past it, including -1, become the replacement character EF
// BF BD instead of failing. The three functions must agree on every row.
TEST(WideToUTF8, EncodesEachCharacter) {
    struct Case {
        std::wstring text;
        const char* utf8;
    } cases[] = {
        {L"A", "41"},
        {L"\u00E9", "C3 A9"},
        {L"\u07FF", "DF BF"},
        {L"\u20AC", "E2 82 AC"},
        {L"\uFFFD", "EF BF BD"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), "F0 9F 98 80"},
        {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), "F4 8F BF BF"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "EF BF BD"},
        {std::wstring(1, static_cast<wchar_t>(-1)), "EF BF BD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(squash(c.text.c_str())), c.utf8) << codesOf(c.text);
        EXPECT_EQ(hex(toUTF8(c.text.c_str())), c.utf8);
        EXPECT_EQ(hex(squashFile(c.text.c_str())), c.utf8);
    }
    EXPECT_EQ(squash(nullptr), "");
    // toUTF8 also takes narrow text, so the cast picks the wide overload.
    EXPECT_EQ(toUTF8(static_cast<const wchar_t*>(nullptr)), "");
}

// A reused string holds exactly the last text: nothing of a longer one
// before it, and nothing at all for a null or overlong text.
TEST(WideToUTF8, IntoAReusedStringReplacesWhatItHeld) {
    std::string reused;
    squashInto(L"a much longer text than the next one", reused);
    squashInto(L"caf\u00e9", reused);
    EXPECT_EQ(hex(reused), "63 61 66 C3 A9");
    squashInto(nullptr, reused);
    EXPECT_EQ(reused, "");
    // Puts text back first, so the empty result below shows the overlong input clearing the string
    // and not the null before it.
    squashInto(L"x", reused);
    std::wstring tooLong(maxUTF8Length + 1, L'a');
    squashInto(tooLong.c_str(), reused);
    EXPECT_EQ(reused, "");
}

TEST(WideToUTF8, OverLongTextBecomesEmpty) {
    // The limit is inclusive: 65535 bytes still convert, and one more gives an empty string, not a
    // shortened one.
    std::wstring fits(maxUTF8Length, L'a');
    EXPECT_EQ(squash(fits.c_str()).size(), 65535u);
    std::wstring tooLong(maxUTF8Length + 1, L'a');
    EXPECT_EQ(squash(tooLong.c_str()), "");
    // Overlong text gives an allocated empty string, not null, so the caller can read it and must
    // still free it.
    char* empty = createUTF8String(tooLong.c_str());
    EXPECT_EQ(empty[0], 0);
    delete[] empty;

    // Four-byte characters count four bytes each.
    std::wstring emoji(16384, static_cast<wchar_t>(0x1F600));
    // 16384 characters of four bytes make 65536, one byte over the limit, although the character
    // count is far below it.
    EXPECT_EQ(squash(emoji.c_str()), "");
    // 16383 characters make 65532 bytes, and the three letters bring that to exactly 65535, which
    // is still accepted.
    emoji.resize(16383);
    emoji += L"abc";
    EXPECT_EQ(squash(emoji.c_str()).size(), 65535u);
}

// Every character of Unicode, written by us and by Python's codec.
TEST(WideToUTF8, AgreesWithPythonOnAllOfUnicode) {
    qwtest::TempDir dir;
    std::string script = dir.file("encode.py");
    qwtest::writeFile(script,
                      "import sys\n"
                      "s=''.join(chr(c) for c in range(1,0x110000) if not 0xD800<=c<=0xDFFF)\n"
                      "open(sys.argv[1],'wb').write(s.encode('utf-8'))\n"
                      "open(sys.argv[2],'wb').write(s.encode('utf-16-be'))\n");
    // The script writes UTF-8 to its first argument and big-endian UTF-16 to its second. The
    // "utf-16-be" codec adds no byte order mark, so both files hold characters alone.
    auto result = qwtest::run(std::string(qwtest::systemPython) + " " + script + " " + dir.file("u8") + " " +
                              dir.file("u16"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Bytes expected8 = qwtest::readFile(dir.file("u8"));
    Bytes expected16 = qwtest::readFile(dir.file("u16"));

    // The same set in the same order as the script's. Zero is left out because it would end the
    // null-terminated wide pieces below, and the surrogates D800 to DFFF because they are not
    // characters and have no valid UTF-8 form.
    std::vector<UTF32> codes;
    for (UTF32 c = 1; c < 0x110000; ++c)
        if (c < 0xD800 || c > 0xDFFF) codes.push_back(c);

    // The wide conversion, in pieces below its length limit.
    std::string ours;
    // 10000 characters need at most 40000 bytes, below the 65535 at which squash would return an
    // empty string.
    for (size_t start = 0; start < codes.size(); start += 10000) {
        std::wstring piece;
        for (size_t i = start; i < std::min(codes.size(), start + 10000); ++i) piece += static_cast<wchar_t>(codes[i]);
        ours += squash(piece.c_str());
    }
    // The sizes must match before memcmp runs, since it reads the same number of bytes from both
    // buffers.
    ASSERT_EQ(ours.size(), expected8.size());
    EXPECT_TRUE(memcmp(ours.data(), expected8.data(), ours.size()) == 0);

    // The reference conversions, both ways.
    std::vector<UTF8> utf8(codes.size() * 4);
    // The conversions take the addresses of these pointers and move them along. Afterwards target8
    // minus the start of the buffer is the number of bytes written.
    const UTF32* source32 = codes.data();
    UTF8* target8 = utf8.data();
    ASSERT_EQ(ConvertUTF32toUTF8(&source32, source32 + codes.size(), &target8, target8 + utf8.size(), strictConversion),
              conversionOK);
    ASSERT_EQ(static_cast<size_t>(target8 - utf8.data()), expected8.size());
    EXPECT_TRUE(memcmp(utf8.data(), expected8.data(), expected8.size()) == 0);

    // A character takes at most two UTF-16 units, a surrogate pair.
    std::vector<UTF16> utf16(codes.size() * 2);
    source32 = codes.data();
    UTF16* target16 = utf16.data();
    ASSERT_EQ(ConvertUTF32toUTF16(&source32, source32 + codes.size(), &target16, target16 + utf16.size(),
                                  strictConversion),
              conversionOK);
    size_t units = static_cast<size_t>(target16 - utf16.data());
    ASSERT_EQ(units * 2, expected16.size());
    // Each unit is joined from two file bytes, high byte first, so 20 AC gives 0x20AC. One flag
    // collects the outcome, so a mismatch reports one failure and not one for each unit.
    bool same16 = true;
    for (size_t i = 0; i < units; ++i)
        same16 &= utf16[i] == (expected16[2 * i] << 8 | expected16[2 * i + 1]);
    EXPECT_TRUE(same16);

    // Sized for exactly one code per character. Comparing the whole vector also catches a short
    // result, because an unwritten tail would be zero and codes holds no zero.
    std::vector<UTF32> back(codes.size());
    const UTF8* source8 = expected8.data();
    UTF32* target32 = back.data();
    ASSERT_EQ(ConvertUTF8toUTF32(&source8, source8 + expected8.size(), &target32, target32 + back.size(),
                                 strictConversion),
              conversionOK);
    EXPECT_EQ(back, codes);

    std::vector<UTF16> viaUtf8(codes.size() * 2);
    source8 = expected8.data();
    target16 = viaUtf8.data();
    ASSERT_EQ(ConvertUTF8toUTF16(&source8, source8 + expected8.size(), &target16, target16 + viaUtf8.size(),
                                 strictConversion),
              conversionOK);
    // Both buffers were sized for the worst case, so each is cut to the units really written
    // before they are compared.
    viaUtf8.resize(static_cast<size_t>(target16 - viaUtf8.data()));
    utf16.resize(units);
    EXPECT_EQ(viaUtf8, utf16);

    // Exactly as large as the result, so the conversion must succeed without any spare room at the
    // end of its target.
    std::vector<UTF8> fromUtf16(expected8.size());
    const UTF16* source16 = utf16.data();
    target8 = fromUtf16.data();
    ASSERT_EQ(ConvertUTF16toUTF8(&source16, source16 + units, &target8, target8 + fromUtf16.size(), strictConversion),
              conversionOK);
    ASSERT_EQ(static_cast<size_t>(target8 - fromUtf16.data()), expected8.size());
    EXPECT_TRUE(memcmp(fromUtf16.data(), expected8.data(), expected8.size()) == 0);
}

// Each unit gives one byte. 0x41 gives its low byte, 'A'; 0x4200 has a zero low byte, so its high
// byte gives 'B'; 0x0143 gives 0x43, 'C', and its high byte is dropped.
TEST(Squash16, TakesLowByteOrHighWhenLowIsZero) {
    const short text[] = {0x41, 0x4200, 0x0143, 0};
    EXPECT_EQ(squash16(text), "ABC");
    EXPECT_EQ(squash16(nullptr), "");
}

// The answer covers the whole text up to its terminator, so one bad form anywhere makes it false.
// Empty text counts as UTF-8. F4 8F BF BF is U+10FFFF, the last value allowed, and F4 90 80 80 is
// the next one.
TEST(IsUTF8, WalksLeadBytes) {
    struct Case {
        const char* hex;
        bool utf8;
    } cases[] = {
        {"", true},
        {"43 61 66 C3 A9", true},
        {"C3 41", false},            // every byte of a form must continue it
        {"43 61 66 E9 20 42 61 72", false},  // Latin-1 "Café Bar": E9 looks like a lead byte
        {"E2 82 41", false},
        {"E2 41 AC", false},
        {"43 61 66 E9", false},      // a form cut short by the end is not UTF-8
        {"C3", false},
        {"E2 82", false},
        {"80", false},
        {"41 BF", false},
        {"F0 9F 98 80", true},       // four-byte forms are UTF-8
        {"F4 8F BF BF", true},
        {"F4 90 80 80", false},      // above U+10FFFF
        {"F0 8F BF BF", false},      // overlong
        {"41 F1 6F 20 6E 75 65", false},  // Latin-1 "Año nue"
        {"F0 9F 98", false},
        {"F5 80 80 80", false},
        {"FF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUTF8(bytesText(c.hex).c_str()), c.utf8) << c.hex;
}

// Decoding stops at the first malformed sequence. The characters before it are kept, and ok turns
// false, so "41 80 42" gives only 0041 and the 42 after the bad byte is not reached.
TEST(Utf8ToWide, DecodesAndReportsMalformedInput) {
    struct Case {
        const char* hex;
        const char* codes;
        bool ok;
    } cases[] = {
        {"41 62", "0041 0062", true},
        {"43 61 66 C3 A9", "0043 0061 0066 00E9", true},
        {"E2 82 AC", "20AC", true},
        {"F0 9F 98 80 41", "1F600 0041", true},
        {"41 C3 41", "0041", false},  // a lead byte without its continuation
        {"41 E2 20 AC", "0041", false},
        {"41 80 42", "0041", false},
        {"41 F8 42", "0041", false},
        {"41 C3", "0041", false},  // cut short by the end: stops without reading further
        {"41 E2 82", "0041", false},
        {"41 F0 9F 98", "0041", false},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy, so a read past the terminator shows under ASan.
        std::string text = bytesText(c.hex);
        char* exact = copyString(text.c_str());
        // Starts as the opposite of the expected verdict, so the call must write ok on success as
        // well as on failure.
        bool ok = !c.ok;
        wchar_t* wide = utf8_to_TCHAR(exact, ok);
        EXPECT_EQ(codesOf(wide), c.codes) << c.hex;
        EXPECT_EQ(ok, c.ok) << c.hex;
        delete[] wide;
        delete[] exact;
    }
}

// Text that is valid UTF-8 is decoded as such; otherwise it is read as Windows-1252. In "41 F1 6F"
// the F1 would need a continuation byte but 6F is none, so it becomes 00F1. Byte 80 becomes 20AC,
// while 81, which Windows-1252 leaves unassigned, keeps its own number.
TEST(Expand, ReadsUTF8OrWindows1252) {
    struct Case {
        const char* hex;
        const char* codes;
    } cases[] = {
        {"43 61 66 C3 A9", "0043 0061 0066 00E9"},
        {"43 61 66 E9", "0043 0061 0066 00E9"},
        {"80", "20AC"},
        {"81", "0081"},
        {"9F", "0178"},
        {"F0 9F 98 80", "1F600"},
        {"41 F1 6F", "0041 00F1 006F"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = bytesText(c.hex);
        char* exact = copyString(text.c_str());
        EXPECT_EQ(codesOf(expand(exact)), c.codes) << c.hex;
        EXPECT_EQ(codesOf(expandUTF8(exact)), c.codes) << c.hex;
        delete[] exact;
    }
    EXPECT_EQ(expand(nullptr), L"");

    bool ok = true;
    EXPECT_EQ(expandEncoding(nullptr, false, ok), L"");
    // Null gives empty text like an empty string would, and only ok tells the two apart. It went
    // in true, so the call itself cleared it.
    EXPECT_FALSE(ok);
    // Callers that know the text is 8-bit skip the UTF-8 test.
    EXPECT_EQ(codesOf(expandEncoding(bytesText("C3 A9").c_str(), true, ok)), "00C3 00A9");
    // The null call above left ok false, so this shows that a successful call sets it again.
    EXPECT_TRUE(ok);
}

TEST(Windows1252, MatchesIconvForEveryAssignedByte) {
    // Collects the bytes that have a character in Windows-1252. The five skipped ones have none,
    // so iconv is no reference for them and they are checked by hand below. Zero is left out
    // because it would end the C string.
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) all += static_cast<char>(b);
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("in"), all);
    auto result = qwtest::run("iconv -f WINDOWS-1252 -t UTF-8 " + dir.file("in") + " > " + dir.file("out"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Bytes expected = qwtest::readFile(dir.file("out"));
    EXPECT_EQ(hex(Win1252toUTF8(all.c_str())), hex(expected));

    // The five unassigned bytes keep their own code points.
    EXPECT_EQ(hex(Win1252toUTF8(bytesText("81 8D 8F 90 9D").c_str())), "C2 81 C2 8D C2 8F C2 90 C2 9D");
    EXPECT_EQ(Win1252toUTF8(nullptr), "");
}

// Latin-1 has no gaps: each byte is the code point of the same number, so E9 becomes C3 A9 and 80
// becomes C2 80, not the euro sign as in Windows-1252. That is why no byte but zero is skipped
// here.
TEST(Latin1, MatchesIconv) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("in"), all);
    auto result = qwtest::run("iconv -f ISO-8859-1 -t UTF-8 " + dir.file("in") + " > " + dir.file("out"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(hex(Latin1toUTF8(all.c_str())), hex(qwtest::readFile(dir.file("out"))));
}

// Only the first sequence is judged, and empty text has none, so it is false here although isUTF8
// accepts it. The rows sit on the edges: C0 80 and E0 9F BF are longer than their values need, E0
// A0 80 is U+0800, the first three-byte character, ED 9F BF is the last character before the
// surrogates, and ED A0 80 is a surrogate.
TEST(IsLegalUTF8Sequence, ChecksTheFirstSequenceWithinTheText) {
    struct Case {
        const char* hex;
        bool legal;
    } cases[] = {
        {"41", true},          {"C3 A9", true},       {"C3", false},          {"C0 80", false},
        {"C1 BF", false},      {"ED A0 80", false},   {"ED 9F BF", true},     {"ED 41 80", false},
        {"E0 9F BF", false},   {"E0 A0 80", true},    {"F0 9F 98 80", true},  {"F0 8F BF BF", false},
        {"F4 90 80 80", false}, {"F4 41 80 80", false}, {"F5 80 80 80", false}, {"80", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string text = bytesText(c.hex);
        char* exact = copyString(text.c_str());
        EXPECT_EQ(isLegalUTF8Sequence(reinterpret_cast<const unsigned char*>(exact)), c.legal) << c.hex;
        delete[] exact;
    }
    EXPECT_FALSE(isLegalUTF8Sequence(static_cast<const unsigned char*>(nullptr)));
}

TEST(ReferenceConversions, IllegalAndCutInput) {
    // From UTF-8: illegal sequences stop both modes; a cut sequence is exhaustion.
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        Bytes illegal = fromHex("41 C0 80");
        UTF16 out[8];
        const UTF8* source = illegal.data();
        UTF16* target = out;
        EXPECT_EQ(ConvertUTF8toUTF16(&source, source + illegal.size(), &target, out + 8, flags), sourceIllegal);
        // The source stays on C0, the start of the bad sequence, and the 41 before it is already
        // written. The caller can thus tell how much was converted and where it stopped.
        EXPECT_EQ(source - illegal.data(), 1);
        EXPECT_EQ(target - out, 1);

        // E2 opens a three-byte form of which only two bytes are there. That counts as exhausted,
        // not illegal, and the source stays on E2, so a caller could go on from there once the
        // rest has arrived.
        Bytes cut = fromHex("41 E2 82");
        UTF32 out32[8];
        source = cut.data();
        UTF32* target32 = out32;
        EXPECT_EQ(ConvertUTF8toUTF32(&source, source + cut.size(), &target32, out32 + 8, flags), sourceExhausted);
        EXPECT_EQ(source - cut.data(), 1);
    }

    // From UTF-16: a lone low surrogate fails when strict, passes when lenient.
    const UTF16 lone[] = {0x41, 0xDC00, 0x42};
    UTF32 out32[8];
    const UTF16* source16 = lone;
    UTF32* target32 = out32;
    EXPECT_EQ(ConvertUTF16toUTF32(&source16, lone + 3, &target32, out32 + 8, strictConversion), sourceIllegal);
    // Strict mode stops on the lone surrogate itself, after converting the 41.
    EXPECT_EQ(source16 - lone, 1);
    source16 = lone;
    target32 = out32;
    EXPECT_EQ(ConvertUTF16toUTF32(&source16, lone + 3, &target32, out32 + 8, lenientConversion), conversionOK);
    EXPECT_EQ(target32 - out32, 3);
    // Lenient mode copies the lone surrogate through as a code of its own, so the three units give
    // three codes.
    EXPECT_EQ(out32[1], 0xDC00u);

    // From UTF-32: surrogates and values beyond Unicode.
    const UTF32 odd[] = {0xD800, 0x110000, 0x41};
    UTF16 out16[8];
    const UTF32* source32 = odd;
    UTF16* target16 = out16;
    // Lenient mode replaces both the surrogate and the value beyond Unicode with FFFD and still
    // reports conversionOK, so the status does not show that anything was lost.
    EXPECT_EQ(ConvertUTF32toUTF16(&source32, odd + 3, &target16, out16 + 8, lenientConversion), conversionOK);
    ASSERT_EQ(target16 - out16, 3);
    EXPECT_EQ(out16[0], 0xFFFD);
    EXPECT_EQ(out16[1], 0xFFFD);
    // Starts behind 0xD800, so that only the value beyond Unicode and the letter after it are
    // tested.
    source32 = odd + 1;
    target16 = out16;
    // Strict reports the value beyond Unicode and goes on.
    EXPECT_EQ(ConvertUTF32toUTF16(&source32, odd + 3, &target16, out16 + 8, strictConversion), sourceIllegal);
    EXPECT_EQ(source32, odd + 3);
    // Two values were read and one unit was written, although the status is sourceIllegal. This
    // status therefore does not always mean that the source pointer rests on the bad value.
    EXPECT_EQ(target16 - out16, 1);

    UTF8 out8[16];
    source32 = odd;
    UTF8* target8 = out8;
    // Toward UTF-8, lenient mode writes the surrogate as the three bytes ED A0 80 and the value
    // beyond Unicode as EF BF BD. It reports sourceIllegal here but runs on to the 41 at the end,
    // unlike the UTF-16 form above.
    EXPECT_EQ(ConvertUTF32toUTF8(&source32, odd + 3, &target8, out8 + 16, lenientConversion), sourceIllegal);
    EXPECT_EQ(hex(Bytes(out8, target8)), "ED A0 80 EF BF BD 41");
    source32 = odd;
    target8 = out8;
    EXPECT_EQ(ConvertUTF32toUTF8(&source32, odd + 3, &target8, out8 + 16, strictConversion), sourceIllegal);
    // Strict mode stops at the surrogate, which comes first, so the source has not moved.
    EXPECT_EQ(source32, odd);

    // No room for the second unit of a pair: the character stays unconverted.
    const UTF32 emoji[] = {0x41, 0x1F600};
    source32 = emoji;
    target16 = out16;
    // The target has room for two units. The letter takes one, and the pair D83D DE00 needs two
    // where one is left, so nothing of it is written and the source stays on it.
    EXPECT_EQ(ConvertUTF32toUTF16(&source32, emoji + 2, &target16, out16 + 2, lenientConversion), targetExhausted);
    EXPECT_EQ(source32, emoji + 1);
    EXPECT_EQ(target16 - out16, 1);
}

TEST(Utf16, Convert16to32) {
    // D83D carries 0x3D as its upper ten bits and DE00 carries 0x200 as its lower ten: 0x10000 +
    // 0xF400 + 0x200 is 0x1F600.
    unsigned short pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(codesOf(convert16to32(pair)), "1F600");
    unsigned short lone[] = {0xDC00, 0};
    EXPECT_EQ(codesOf(convert16to32(lone)), "DC00");
    // Counts units up to the terminator, not characters, so a pair counts as two.
    EXPECT_EQ(strlen16(pair), 2);
    EXPECT_EQ(convert16to32(nullptr), L"");

    qwtest::LogCapture captured;
    unsigned short cut[] = {0x41, 0xD83D, 0};
    // A high surrogate right before the terminator has lost its other half. The whole result is
    // then empty, the 'A' before it included, and the reason goes to the log.
    EXPECT_EQ(convert16to32(cut), L"");
    EXPECT_EQ(captured.text(), "Error converting UTF16 to UTF32: sourceExhausted\n");
}

// The expected units include the terminating zero, so comparing units.size() of them also checks
// that each result is terminated.
TEST(Utf16, Convert32to16And8to16) {
    struct Case {
        std::wstring text;
        std::vector<unsigned short> units;
    } cases[] = {
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), {0xD83D, 0xDE00, 0}},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), {0xFFFD, 0}},
        {L"a\u00E9", {0x61, 0xE9, 0}},
        {L"", {0}},
    };
    for (const Case& c : cases) {
        unsigned short* units = convert32to16(c.text);
        EXPECT_EQ(std::vector<unsigned short>(units, units + c.units.size()), c.units) << codesOf(c.text);
        delete[] units;
    }

    unsigned short* units = convert8to16(bytesText("C3 A9 F0 9F 98 80"));
    // C3 A9 gives one unit and the four-byte form gives two, so with the terminator there are four
    // to compare.
    EXPECT_EQ(std::vector<unsigned short>(units, units + 4), (std::vector<unsigned short>{0xE9, 0xD83D, 0xDE00, 0}));
    delete[] units;

    qwtest::LogCapture captured;
    units = convert8to16(bytesText("41 C0 80"));
    // Illegal input gives an allocated array holding just the terminator. The 41 before the bad
    // bytes is dropped, whereas utf8_to_TCHAR keeps what it decoded before the error.
    EXPECT_EQ(units[0], 0);
    delete[] units;
    EXPECT_EQ(captured.text(), "Error converting UTF8 to UTF16: sourceIllegal\n");
}

TEST(JavaUnits, CharactersAboveFFFFSurviveTheTrip) {
    // Only a high surrogate followed by a low one forms a pair. D83D DE00 is joined, while DC00
    // followed by D800 is in the wrong order, so both stay single. Five units become four wide
    // characters and then five units again.
    const uint16_t units[] = {0x41, 0xD83D, 0xDE00, 0xDC00, 0xD800};
    wchar_t* wide = unitsToWide(units, 5);
    EXPECT_EQ(codesOf(wide), "0041 1F600 DC00 D800");
    EXPECT_EQ(wideToUnits(wide), std::vector<uint16_t>(units, units + 5));
    delete[] wide;

    // A null source is treated as empty whatever count comes with it, and the result is still an
    // array to free.
    wchar_t* empty = unitsToWide(nullptr, 3);
    EXPECT_EQ(empty[0], 0);
    delete[] empty;
    EXPECT_TRUE(wideToUnits(nullptr).empty());
    const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(wideToUnits(beyond), std::vector<uint16_t>{0xFFFD});
}

// The sign does not count as a digit, so -999 gets no comma and -1000 gets one. LONG_MIN has its
// own row because its positive value does not fit in a long, so a formatter cannot simply negate
// it.
TEST(Numbers, L2acGroupsThousands) {
    struct Case {
        long value;
        const wchar_t* text;
    } cases[] = {
        {0, L"0"},
        {100, L"100"},
        {999, L"999"},
        {1000, L"1,000"},
        {-999, L"-999"},
        {-1000, L"-1,000"},
        {-1234567, L"-1,234,567"},
        {12345, L"12,345"},
        {5000000000L, L"5,000,000,000"},
        {LONG_MAX, L"9,223,372,036,854,775,807"},
        {LONG_MIN, L"-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) {
        wchar_t out[l2acBufferSize];
        // Fills the buffer first, so a terminator that is missing or misplaced shows up as '#'
        // characters in the comparison.
        wmemset(out, L'#', l2acBufferSize);
        l2ac(out, c.value);
        EXPECT_STREQ(out, c.text) << c.value;
    }
}

// Leading spaces and one sign are accepted, reading ends at the first character that is no digit,
// and text without digits gives 0. Values too large for an int are held at INT_MAX or INT_MIN
// instead of wrapping; _wtol keeps the same digits because a long has room for them.
TEST(Numbers, WtoiAndWtol) {
    EXPECT_EQ(_wtoi(L"  -42abc"), -42);
    EXPECT_EQ(_wtoi(L"+7"), 7);
    EXPECT_EQ(_wtoi(L"abc"), 0);
    EXPECT_EQ(_wtoi(nullptr), 0);
    EXPECT_EQ(_wtoi(L"99999999999"), INT_MAX);
    EXPECT_EQ(_wtoi(L"-99999999999"), INT_MIN);
    EXPECT_EQ(_wtol(L"99999999999"), 99999999999L);
}

TEST(SmallUtilities, CopiesAndLengths) {
    wchar_t* wide = copyString(L"h\u00E9");
    EXPECT_STREQ(wide, L"h\u00E9");
    EXPECT_EQ(_wcslen(wide), 2);
    delete[] wide;
    char* narrow = copyString("abc");
    EXPECT_STREQ(narrow, "abc");
    delete[] narrow;
    EXPECT_EQ(_wcslen(nullptr), 0);
    // Both cvtString and copyString have narrow and wide overloads, so a null needs the cast to
    // choose one.
    EXPECT_EQ(cvtString(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(cvtString(static_cast<const wchar_t*>(nullptr)), L"");
    EXPECT_EQ(cvtString(L"x"), L"x");
    EXPECT_EQ(toUTF8("bytes\xE9"), "bytes\xE9");  // narrow text is copied unchanged
    EXPECT_EQ(getChar(L'\u00C9'), 0xC9);
    // The value is beyond 16 bits and must come back whole, not cut to a single UTF-16 unit.
    EXPECT_EQ(ungetChar(0x1F600), 0x1F600);
}

TEST(StringConcatenator, AppendsPiecesInOrderOnce) {
    StringConcatenator pieces;
    pieces.add("alpha ");
    // The explicit size of 6 keeps the NUL and the "ta " behind it; a plain C string would end
    // after "be".
    pieces.add(std::string("be\0ta ", 6));
    pieces.pieces.push_back("gamma");  // a user filling the vector itself
    // add was bypassed, so whoever fills the vector keeps the total right by hand: 6 + 6 + 5 is
    // 17, as expected below.
    pieces.length += 5;
    std::string target = "> ";
    pieces.appendTo(target);
    // The two characters already in the target stay in front, which makes 2 + 17 = 19.
    EXPECT_EQ(target, std::string("> alpha be\0ta gamma", 19));
    EXPECT_EQ(pieces.length, 17);
    EXPECT_EQ(pieces.pieces.size(), 3u);  // the pieces stay

    // A total that disagrees with the pieces cannot overrun anything.
    pieces.length = 1;
    std::string again;
    pieces.appendTo(again);
    // All 17 characters arrive despite the total of 1, so the pieces decide what is appended and
    // the total sets no limit.
    EXPECT_EQ(again, std::string("alpha be\0ta gamma", 17));
}
