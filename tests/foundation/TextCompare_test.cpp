/*
 * Checks the free functions that fold, compare, search and tidy wide and narrow text. Many of the
 * tests walk a table of inputs and expected results in one loop and print the input on failure, so
 * that the failing row can be found. The ordering test instead compares random strings with one
 * another, and the HTML test writes to a temporary file and reads the bytes back.
 */
#include "foundation/TextCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/TestSupport.h"

namespace {

// A comparison may return any positive or negative number, so its result is reduced to -1, 0 or 1
// before it is checked: for -23 this gives 0 - 1 = -1.
int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

// Folding keeps the case of the letter: 192 gives 'A' and 224 gives 'a'. A code without an entry
// must come back unchanged.
TEST(RemoveAccents, FoldsTheTable) {
    struct Case {
        int code;
        int folded;
    } cases[] = {
        {154, 's'}, {180, 'a'}, {224, 'a'}, {228, 'a'}, {192, 'A'}, {196, 'A'}, {199, 'C'}, {200, 'E'},
        {203, 'E'}, {204, 'I'}, {207, 'I'}, {209, 'N'}, {210, 'O'}, {214, 'O'}, {217, 'U'}, {220, 'U'},
        {221, 'Y'}, {231, 'c'}, {269, 'c'}, {232, 'e'}, {235, 'e'}, {236, 'i'}, {239, 'i'}, {241, 'n'},
        {242, 'o'}, {246, 'o'}, {249, 'u'}, {252, 'u'}, {253, 'y'}, {255, 'y'}, {345, 'r'},
    };
    for (const Case& c : cases) EXPECT_EQ(removeAccents(c.code), c.folded) << c.code;
    // These codes sit between or beside folded ones, such as 197 after 196 and 198 before 199, so
    // a fold written as too wide a range fails here. 0x1F600 checks a code far above the table.
    for (int same : {65, 197, 198, 208, 215, 216, 222, 223, 229, 230, 240, 247, 248, 254, 0x1F600})
        EXPECT_EQ(removeAccents(same), same) << same;
    // mash folds the accent and the case together: 201 becomes 'E' and then 'e'. getChar gives the
    // same form for the character at an index.
    EXPECT_EQ(mash(201), 'e');
    EXPECT_EQ(mash('Q'), 'q');
    EXPECT_EQ(getChar(L"x\u00C9", 1), 'e');
}

// Equality here means equal after folding case and accents, dropping punctuation and treating a
// run of spaces as one. A trailing space doesn't count, but a space followed by more text does, so
// "abc" sorts before "abc d". Null compares like empty text.
TEST(CompareToIgnorePunctuation, NameOrder) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {
        {L"abc ", L"abc", 0},
        {L"abc", L"abc ", 0},
        {L"abc", L"abc d", -1},
        {L"abc d", L"abc", 1},
        {L"a-b", L"ab", 0},
        {L"\u00C9mile", L"emile", 0},
        {L"Zoe", L"zo\u00EB", 0},
        {L"The Beatles", L"the beatles", 0},
        {L"The Beatles.", L"The Beatles", 0},
        {L"The  Beatles", L"The Beatles", 0},
        {L"AC/DC", L"ACDC", 0},
        {L"Caf\u00E9", L"cafe", 0},
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"?!", L"", 0},
        {L"abc", L"abd", -1},
        {nullptr, L"", 0},
        {nullptr, L"x", -1},
    };
    for (const Case& c : cases) {
        // The wide text is cut to one byte per character and shown as hex, so accented letters
        // stay readable in the message. The null rows need the guard, because wcslen can't take
        // null.
        EXPECT_EQ(sign(compareToIgnorePunctuation(c.a, c.b)), c.sign)
            << (c.a ? qwtest::hex(qwtest::bytesOf(std::string(c.a, c.a + wcslen(c.a)))) : "null");
    }
    // The result is the difference of the first two codes that differ. A tab is not turned into a
    // space, so this gives 9 - 32 = -23.
    EXPECT_EQ(compareToIgnorePunctuation(L"a\tb", L"a b"), 9 - 32);
}

// Sorting relies on a consistent order: reflexive, antisymmetric and transitive.
TEST(CompareToIgnorePunctuation, IsATotalPreorder) {
    // The small alphabet makes strings that are equal after folding likely: it mixes both cases,
    // accents, white space and punctuation.
    const wchar_t alphabet[] = L"aAbB \t.-/'\u00E9\u00C9e\u00E5";
    // With a fixed seed and plain remainders instead of a library distribution, each run builds
    // the same 400 texts, so a failure can be repeated.
    std::mt19937 random(12345);
    std::vector<std::wstring> texts;
    for (int n = 0; n < 400; ++n) {
        std::wstring text;
        int length = static_cast<int>(random() % 6);
        // One is taken off the size for the terminating null. Drawing that would put a null inside
        // the text, and c_str() would then compare only the part before it.
        for (int i = 0; i < length; ++i) text += alphabet[random() % (std::size(alphabet) - 1)];
        texts.push_back(text);
    }
    for (const auto& a : texts) {
        EXPECT_EQ(compareToIgnorePunctuation(a.c_str(), a.c_str()), 0);
        // Swapping the arguments must flip the sign. The magnitudes are left out, since only the
        // sign decides the order.
        for (const auto& b : texts)
            ASSERT_EQ(sign(compareToIgnorePunctuation(a.c_str(), b.c_str())),
                      -sign(compareToIgnorePunctuation(b.c_str(), a.c_str())));
    }
    // std::sort requires a consistent strict order; with a comparison that breaks this its
    // behaviour is undefined.
    std::sort(texts.begin(), texts.end(), [](const std::wstring& a, const std::wstring& b) {
        return compareToIgnorePunctuation(a.c_str(), b.c_str()) < 0;
    });
    // Checks each pair and not just neighbours: if the order weren't transitive, neighbours could
    // look right while two distant texts were the wrong way round.
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            ASSERT_LE(compareToIgnorePunctuation(texts[i].c_str(), texts[j].c_str()), 0) << i << " " << j;
}

// The result points into the name that was passed, so subtracting gives the number of skipped
// characters: "the\t who" skips 3 letters, a tab and a space, which is 5. An article with nothing
// after it is kept, so "The " gives 0.
TEST(GetSortName, SkipsALeadingArticle) {
    struct Case {
        const wchar_t* name;
        int offset;
    } cases[] = {
        {L"The Who", 4}, {L"the\t who", 5}, {L"Theatre", 0}, {L"The", 0},   {L"The ", 0},
        {L"A", 0},       {L"A Band", 2},    {L"An  Evening", 4}, {L"Annie", 0}, {L"AN X", 3},
        {L"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(getSortName(c.name) - c.name, c.offset) << c.name;
}

// Accents are folded as well as case, so "CAFE" is found in the accented word. An empty part is
// found at 0, and null text gives -1.
TEST(Search, IndexOfIgnoreCase) {
    EXPECT_EQ(indexOfIgnoreCase(L"Caf\u00E9 Tacuba", L"CAFE"), 0);
    EXPECT_EQ(indexOfIgnoreCase(L"Caf\u00E9 Tacuba", L"tacu"), 5);
    EXPECT_EQ(indexOfIgnoreCase(L"abc", L""), 0);
    EXPECT_EQ(indexOfIgnoreCase(L"abc", L"abcd"), -1);
    EXPECT_EQ(indexOfIgnoreCase(L"abc", L"x"), -1);
    EXPECT_EQ(indexOfIgnoreCase(nullptr, L"x"), -1);
}

// The index counts characters of the original text, punctuation included. "-abc" gives 1 and not
// 0, so the match begins at the letter and not at the punctuation before it.
TEST(Search, IndexOfIgnorePunctuation) {
    struct Case {
        const wchar_t* text;
        const wchar_t* part;
        int index;
    } cases[] = {
        {L"a-b-c", L"abc", 0},
        {L"xA.B,C", L"abc", 1},
        {L"ab-", L"abc", -1},       // the widened window passes the end
        {L"abd abc", L"abc", 4},
        {L"-abc", L"abc", 1},
        {L"abc", L"", 0},
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"\u00C9T\u00C9", L"ete", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(indexOfIgnorePunctuation(c.text, c.part), c.index) << c.text;
}

TEST(Search, NarrowAndEndings) {
    EXPECT_TRUE(endsWithIgnoreCase(L"song.MP3", L".mp3"));
    EXPECT_FALSE(endsWithIgnoreCase(L"mp3", L".mp3"));
    EXPECT_TRUE(endsWithIgnoreCase(L"x", L""));

    const char* text = "Hello World";
    EXPECT_EQ(strichr(text, 'w'), text + 6);
    // Searching for 0 finds the terminator, as strchr does: "Hello World" has 11 characters, so it
    // stands at text + 11.
    EXPECT_EQ(strichr(text, 0), text + 11);
    EXPECT_EQ(strichr(text, 'z'), nullptr);
    // The low byte of 0x1F600 is 0. If the code were cut to a char, this search would wrongly find
    // the terminator.
    EXPECT_EQ(strichr(text, 0x1F600), nullptr);
    EXPECT_EQ(stristr(text, "WORLD"), text + 6);
    EXPECT_EQ(stristr(text, ""), text);
    EXPECT_EQ(stristr(text, "worlds"), nullptr);
    EXPECT_EQ(ifind("Hello World", "lo w"), 3);
    EXPECT_EQ(ifind("Hello World", "xyz"), -1);

    unsigned char a[] = {1, 2, 3};
    unsigned char b[] = {1, 2, 3};
    unsigned char c[] = {1, 2, 4};
    EXPECT_TRUE(matches(a, 3, b, 3));
    EXPECT_FALSE(matches(a, 3, c, 3));
    // The lengths must agree too; a matching prefix is not enough.
    EXPECT_FALSE(matches(a, 3, b, 2));
}

// The length includes the last shared slash: "/music/" is 7. Identical paths are also cut back to
// their last slash, so "/a/b" gives 3, and -1 means that no slash is shared.
TEST(Search, CommonPrefixEndsAtASlash) {
    struct Case {
        const char* a;
        const char* b;
        bool ignoreCase;
        int length;
    } cases[] = {
        {"/music/a/x.mp3", "/music/b/y.mp3", false, 7},
        {"/Music/A/x.mp3", "/music/a/y.mp3", true, 9},
        {"/Music/A/x.mp3", "/music/a/y.mp3", false, 1},
        {"abc", "abd", false, -1},
        {"/a/b", "/a/b", false, 3},
        {"", "/", false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getCommonPrefixA(c.a, c.b, c.ignoreCase), c.length) << c.a << " " << c.b;
        // The wide form must agree with the narrow one on each row.
        EXPECT_EQ(getCommonPrefixW(qwtest::widen(c.a).c_str(), qwtest::widen(c.b).c_str(), c.ignoreCase), c.length);
    }
}

TEST(TrimAndNumbers, TrimsWhiteSpace) {
    EXPECT_EQ(trim(L" \t a b \n"), L"a b");
    // The cast chooses the wide or the narrow form. Null trims to empty text.
    EXPECT_EQ(trim(static_cast<const wchar_t*>(nullptr)), L"");
    EXPECT_EQ(trim(L"   "), L"");
    EXPECT_EQ(trim(" x y\r\n"), "x y");
    EXPECT_EQ(trim(std::string("\t\t")), "");
    EXPECT_EQ(trim(static_cast<const char*>(nullptr)), "");

    // A missing or unreadable number counts as 0, on either side of the slash. Spaces and leading
    // zeros are accepted, so " 04 / 10" gives 4 and 10.
    struct Case {
        const wchar_t* text;
        int first;
        int second;
    } cases[] = {
        {L"3/12", 3, 12}, {L"7", 7, 0}, {L"", 0, 0}, {L"/5", 0, 5}, {L" 04 / 10", 4, 10}, {L"x/y", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getFirstNumber(c.text), c.first) << c.text;
        EXPECT_EQ(getSecondNumber(c.text), c.second) << c.text;
    }
}

TEST(Cleaning, SearchFormAndFileNames) {
    EXPECT_EQ(clean(L"  The   Beatles!"), L"the beatles");
    EXPECT_EQ(clean(L"Caf\u00E9 (Live)"), L"cafe live");
    EXPECT_EQ(clean(L"a \t b"), L"a b");

    EXPECT_EQ(cleanFilenameToMetadata(L"__My__Song_"), L"My Song");
    // White space within the name is kept as it is; just the ends are trimmed. Underscores, in
    // contrast, become spaces, and a run of them becomes one.
    EXPECT_EQ(cleanFilenameToMetadata(L"  a \tb  "), L"a \tb");
    EXPECT_EQ(cleanFilenameToMetadata(L"___"), L"");

    // Each special character is replaced by one question mark, so the length stays at 17.
    EXPECT_EQ(getCleanMBQuery(L"a!(b)*+:[c]{d}~e?"), L"a??b?????c??d??e?");
}

// The marker counts towards the width: width 6 leaves 6 - 2 = 4 letters. Mode 0 keeps the end, 1
// both ends, 2 the start and 3 the middle between two markers. With an odd number left the front
// gets more: width 5 leaves 3, giving "ab" and "j". Text that fits, a width with no room for
// letters and an unknown mode leave the text unchanged.
TEST(Cleaning, Truncate) {
    struct Case {
        int mode;
        int width;
        const wchar_t* result;
    } cases[] = {
        {0, 6, L"..ghij"}, {1, 6, L"ab..ij"},   {2, 6, L"abcd.."},    {3, 6, L"..ef.."},
        {1, 5, L"ab..j"},  {0, 10, L"abcdefghij"}, {2, 11, L"abcdefghij"}, {0, 2, L"abcdefghij"},
        {3, 4, L"abcdefghij"}, {7, 6, L"abcdefghij"}, {0, -1, L"abcdefghij"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truncate(L"abcdefghij", c.mode, c.width, L".."), c.result) << c.mode << " " << c.width;
}

// A capital at the start or after a letter gets a space before it, hence the leading space in the
// first result. After a space or a digit none is added.
TEST(Cleaning, SeparateWords) {
    EXPECT_EQ(separateWords(L"HelloWorld"), L" Hello World");
    EXPECT_EQ(separateWords(L"the BIG one"), L"the B I G one");
    EXPECT_EQ(separateWords(L"a 1B"), L"a 1B");
}

// With useCommon, small words such as "the" go lower case unless they come first or last, which is
// why "song for the" ends in "The". Capitals also follow a hyphen, a dot or a digit, but not an
// apostrophe. Outer white space is trimmed and inner runs become one space.
TEST(Cleaning, GuessCase) {
    struct Case {
        const wchar_t* text;
        bool useCommon;
        const wchar_t* result;
    } cases[] = {
        {L"  a tribute to the king  ", true, L"A Tribute to the King"},
        {L"  a tribute to the king  ", false, L"A Tribute To The King"},
        {L"dj shadow vs. mc hammer", true, L"DJ Shadow vs. MC Hammer"},
        {L"the best OF the beatles", true, L"The Best of the Beatles"},
        {L"live at the bbc", true, L"Live at the Bbc"},
        {L"o'neil jean-luc r.e.m. 3rd", false, L"O'neil Jean-Luc R.E.M. 3Rd"},
        {L"song for the", true, L"Song for The"},
        {L"rhythm  and\tblues", true, L"Rhythm and Blues"},
        {L"   ", true, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(guessCase(c.text, c.useCommon), c.result) << c.text;
    EXPECT_EQ(guessWordCase(L"r&b", false, true), L"R&B");
    EXPECT_EQ(guessWordCase(L"DE", true, true), L"De");
}

// A quote groups words only at the start of a token; inside one it is an ordinary character. The
// closing quote ends the token even without a space after it, a missing one lets the token run to
// the end, and an empty pair gives no token.
TEST(Tokens, Qstrtok) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"mix \"two words\" size 5", {L"mix", L"two words", L"size", L"5"}},
        {L"  a\"b c\"d  ", {L"a\"b", L"c\"d"}},
        {L"\"\" x", {L"x"}},
        {L"\"open end", {L"open end"}},
        {L"\"q\"next", {L"q", L"next"}},
        {L"a\u3000b", {L"a\u3000b"}},  // only narrow white space separates
        {L"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(qstrtok(c.text), c.tokens) << c.text;
}

TEST(Html, PrintHTMLString) {
    qwtest::TempDir dir;
    FILE* file = fopen(dir.file("out").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // 128 and 129 stand on either side of the limit: the first goes out as the single byte 0x80,
    // the second as a decimal reference. 0x20AC is 8364 in decimal.
    const wchar_t text[] = {L'a', L'<', 128, 129, 0x20AC, 0};
    printHTMLString(file, text);
    // Closing flushes the buffered output; reading the file before this could miss it.
    fclose(file);
    EXPECT_EQ(qwtest::hex(qwtest::readFile(dir.file("out"))),
              qwtest::hex(qwtest::bytesOf(std::string("a<\x80&#129;&#8364;"))));
}
