/*
 * Pins down scanners that walk tagged text with an int cursor, and readers that load a whole file
 * or HTTP reply. A successful getTag or getExtendedTag leaves the cursor on the tag's "<", getBody
 * on the next "<", and getText past the end tag. A caller therefore follows getTag with getBody,
 * or steps on by one itself, to make progress. A cursor of -1 says that nothing was found, and
 * scans started from it find nothing again. The readers are checked for exact bytes, and for
 * outputs and descriptors left as they were on failure.
 */
#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/TagScanner.h"
#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"

using namespace std::string_literals;

namespace {

using qwtest::openDescriptors;

std::string describe(const std::string& text, int cursor) { return "text '" + text + "' from " + std::to_string(cursor); }

}  // namespace

// ---- walking with getTag and getBody ----

TEST(TagScanner, TagThenBodyWalksAFlatDocument) {
    // The "x" stands at 4 and the next "<" at 5. getTag does not move past the tag it returns, so
    // a second getTag without getBody between them would give "ab" again; getBody is what carries
    // the cursor from 0 to 5.
    std::string doc = "<ab>x</ab>";
    int cursor = 0;
    EXPECT_EQ(getTag(&cursor, doc), "ab");
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(getBody(&cursor, doc), "x");
    EXPECT_EQ(cursor, 5);
    EXPECT_EQ(getTag(&cursor, doc), "/ab");
    EXPECT_EQ(cursor, 5);
    EXPECT_EQ(getBody(&cursor, doc), "");  // nothing after the last tag is returned
    EXPECT_EQ(cursor, -1);
}

TEST(TagScanner, WalkLoopEndsAndSeesEveryTag) {
    std::string doc = "<?xml version=\"1.0\"?>\n<list>\n<title>One</title>\n<title>Two</title>\n</list>\n";
    std::vector<std::pair<std::string, std::string>> seen;
    int cursor = 0;
    // The guard ends the loop after 100 rounds, so a cursor that never reaches -1 fails the check
    // below instead of hanging the test.
    for (int guard = 0; cursor != -1 && guard < 100; ++guard) {
        std::string tag = getTag(&cursor, doc);
        // When getTag finds nothing there is no pair to record; going on would add an empty one.
        if (cursor == -1) break;
        seen.emplace_back(tag, getBody(&cursor, doc));
    }
    EXPECT_EQ(cursor, -1);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"?xml version=\"1.0\"?", "\n"}, {"list", "\n"}, {"title", "One"}, {"/title", "\n"},
        {"title", "Two"}, {"/title", "\n"}, {"/list", ""}};  // text after the last tag is never returned
    EXPECT_EQ(seen, expected);
}

// On success the cursor ends on the "<" of the tag returned, counted from the start of the text
// and not from where the scan began: "<ab><cd>" scanned from 1 gives "cd" at 4.
TEST(TagScanner, GetTagCases) {
    struct Case {
        std::string text;
        int cursor;
        std::string tag;
        int after;
    } cases[] = {
        {"<a>x</a><bc>y</bc>", 0, "", -1},  // a one-letter tag stops the scan at once
        {"<>", 0, "", -1},
        {"<ab", 0, "", -1},                 // no ">"
        {"no tags", 0, "", -1},
        {"", 0, "", -1},
        {"xx<img src=\"a\"/>", 0, "img src=\"a\"/", 2},
        {"<ab><cd>", 1, "cd", 4},
        {"<ab>", 4, "", -1},                // cursor at the end
        {"<ab>", 99, "", -1},               // cursor past the end
        // A "<" before the ">" opens no tag: the later "<" does, so a
        // text of many "<" is walked once, not once per "<".
        {"<<<<ab>", 0, "ab", 3},
        {"x<a<bc>d", 0, "bc", 3},
        {"<ab<", 0, "", -1},
    };
    for (const Case& c : cases) {
        int cursor = c.cursor;
        EXPECT_EQ(getTag(&cursor, c.text), c.tag) << describe(c.text, c.cursor);
        EXPECT_EQ(cursor, c.after) << describe(c.text, c.cursor);
    }
}

// A body lies between the next ">" and the "<" after it. Without that "<" the scan fails, so
// "tail" is not returned. An empty body and a failure both return "", and only the cursor tells
// them apart: 3 for "<a></a>", -1 for a failure. No opening "<" is needed, as ">x<" shows.
TEST(TagScanner, GetBodyCases) {
    struct Case {
        std::string text;
        int cursor;
        std::string body;
        int after;
    } cases[] = {
        {"<ab>tail", 0, "", -1},
        {"<a>x</a>", 0, "x", 4},
        {"<a></a>", 0, "", 3},              // an empty body is found, not a failure
        {"<a> spaced  <", 0, " spaced  ", 12},
        {"text only", 0, "", -1},
        {">x<", 0, "x", 2},
    };
    for (const Case& c : cases) {
        int cursor = c.cursor;
        EXPECT_EQ(getBody(&cursor, c.text), c.body) << describe(c.text, c.cursor);
        EXPECT_EQ(cursor, c.after) << describe(c.text, c.cursor);
    }
}

// ---- getText, getInt, getLong ----

TEST(TagScanner, GetTextCases) {
    // The cursor ends just past the end tag and counts the text as written, not as decoded:
    // "a&amp;b" takes 7 characters after the 3 of "<t>", and "</t>" takes 4 more, which makes 14
    // although the value has only 3. Starting the next search from there finds the next element,
    // as the case from 8 to 16 shows.
    struct Case {
        std::string text;
        const char* tag;
        int cursor;
        std::string value;
        int after;
    } cases[] = {
        {"<t>v</t>", "t", 0, "v", 8},
        {"<t></t><t>v</t>", "t", 0, "", -1},    // the empty element ends the search
        {"<t>v", "t", 0, "", -1},               // no end tag
        {"<t>a&amp;b</t>", "t", 0, "a&b", 14},
        {"<t>&lt;x&gt; &#65;</t>", "t", 0, "<x> A", 22},
        {"<t a=\"1\">v</t>", "t", 0, "", -1},   // attributes do not match
        {"<t>1</t><t>2</t>", "t", 8, "2", 16},
        {"<T>v</T>", "t", 0, "", -1},           // case-sensitive
        {"<title>x</title><t>y</t>", "t", 0, "y", 24},
        {"<t>v</t>", "t", 8, "", -1},
    };
    for (const Case& c : cases) {
        int cursor = c.cursor;
        EXPECT_EQ(getText(&cursor, c.text, c.tag), c.value) << describe(c.text, c.cursor);
        EXPECT_EQ(cursor, c.after) << describe(c.text, c.cursor);
    }
}

// A null cursor is allowed and means a single search from the start, with no position handed back.
TEST(TagScanner, GetTextWithoutCursorSearchesFromTheStart) {
    EXPECT_EQ(getText(nullptr, "<a>1</a><b>2</b>", "b"), "2");
    EXPECT_EQ(getText(nullptr, "<a>1</a>", "b"), "");
}

// Both readers give 0 for text that is not wholly a number. They differ in range: getInt holds a
// value too wide for it at INT_MAX or INT_MIN, while getLong returns 5000000000 whole.
TEST(TagScanner, NumbersFromElements) {
    struct Case {
        std::string text;
        int asInt;
        int64_t asLong;
    } cases[] = {
        {"<n>42</n>", 42, 42},
        {"<n> 42x</n>", 0, 0},  // read whole or not at all
        {"<n>-17</n>", -17, -17},
        {"<n>abc</n>", 0, 0},
        {"<m>5</m>", 0, 0},                                   // missing element
        {"<n>5000000000</n>", INT_MAX, 5000000000LL},         // wide parse, saturated int
        {"<n>-5000000000</n>", INT_MIN, -5000000000LL},
    };
    for (const Case& c : cases) {
        int cursor = 0;
        EXPECT_EQ(getInt(&cursor, c.text, "n"), c.asInt) << c.text;
        // Set back so that getLong reads the same element and does not search from where getInt
        // ended.
        cursor = 0;
        EXPECT_EQ(getLong(&cursor, c.text, "n"), c.asLong) << c.text;
    }
    int cursor = 0;
    getInt(&cursor, "<m>5</m>", "n");
    // A missing element and an element holding 0 return the same number, so the cursor is what
    // tells them apart.
    EXPECT_EQ(cursor, -1);
}

// ---- getExtendedTag and getAttribute ----

TEST(TagScanner, GetExtendedTagCases) {
    // The name ends at the first white space after at least one character, or at the closing ">".
    // The attributes are what follows that white space, with the closing "/>" or ">" still on
    // them; getAttribute copes with that ending. A tag without white space has no attributes and
    // keeps its slash in the name, as "br/" does.
    struct Case {
        std::string text;
        int cursor;
        bool ok;
        std::string name;
        std::string attributes;
        int after;
    } cases[] = {
        {"<enclosure url=\"a b\" type=\"x\"/>", 0, true, "enclosure", "url=\"a b\" type=\"x\"/>", 0},
        {"<item>", 0, true, "item", "", 0},
        {"<b>", 0, true, "b", "", 0},                         // one letter is enough here
        {"<br/>", 0, true, "br/", "", 0},
        {"< a>", 0, true, " a", "", 0},                       // white space first
        {"<a t=\"x>y\">z", 0, true, "a", "t=\"x>y\">", 0},    // quoted ">" does not end the tag
        {"xx<a\tb=1>", 0, true, "a", "b=1>", 2},
        {"<>", 0, false, "", "", -1},
        {"abc<", 0, false, "", "", -1},
        {"none", 0, false, "", "", -1},
        {"<a><bc>", 1, true, "bc", "", 3},
        {"<ab c", 0, true, "ab", "c", 0},                     // unterminated: nothing is cut off
        {"<abc", 0, true, "abc", "", 0},
        // A "<" before the end begins the tag again, quoted or not.
        {"<<<a b=1>", 0, true, "a", "b=1>", 2},
        {"<a t=\"<b c>", 0, true, "b", "c>", 6},
        {"<a t=\"x\" <bc", 0, true, "bc", "", 9},
    };
    for (const Case& c : cases) {
        int cursor = c.cursor;
        // Filled beforehand, so a success that forgets to set one of them shows: "<item>" must
        // turn the old attributes into an empty string.
        std::string name = "old", attributes = "old";
        EXPECT_EQ(getExtendedTag(&cursor, c.text, name, attributes), c.ok) << describe(c.text, c.cursor);
        EXPECT_EQ(cursor, c.after) << describe(c.text, c.cursor);
        if (c.ok) {
            EXPECT_EQ(name, c.name) << describe(c.text, c.cursor);
            EXPECT_EQ(attributes, c.attributes) << describe(c.text, c.cursor);
        }
    }
}

// The name must follow white space or begin the text, and "=" must follow it directly. A quoted
// value ends at the next double quote. An unquoted one runs to the end less the tag's own ending,
// so "ab/>" gives "ab", while the inner slash of "a/b>" stays.
TEST(TagScanner, GetAttributeCases) {
    struct Case {
        std::string attributes;
        const char* name;
        std::string value;
    } cases[] = {
        {"xid=\"1\" id=\"2\"", "id", "2"},     // the first match is not after white space
        {"id =\"2\"", "id", ""},
        {"v=\"a>b\"", "v", "a>b"},
        {"v=ab/>", "v", "ab"},
        {"a=1 b=2", "a", "1 b=2"},              // unquoted runs to the end
        {"a='x y'", "a", "'x y'"},              // single quotes are ordinary bytes
        {"url=\"a b\" type=\"x\"/>", "type", "x"},
        {"url=\"a b\" type=\"x\"/>", "url", "a b"},
        {"v=\"&amp;\"", "v", "&amp;"},          // not decoded
        {"v=\"open", "v", "open"},              // ends with the text
        {"\nv=\"1\"", "v", "1"},
        {"", "v", ""},
        {"v=a/b>", "v", "a/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getAttribute(c.attributes, c.name), c.value) << c.attributes << " / " << c.name;
    }
}

TEST(TagScanner, ExtendedTagAndAttributesTogether) {
    std::string feed = "<rss><item><enclosure url=\"http://h/a b.mp3\" length=\"12\" type=\"audio/mpeg\"/></item></rss>";
    int cursor = 0;
    std::string name, attributes;
    std::vector<std::string> names;
    // End tags come back as names too, with their slash, so the loop sees five names for three
    // elements.
    while (getExtendedTag(&cursor, feed, name, attributes)) {
        names.push_back(name);
        if (name == "enclosure") {
            EXPECT_EQ(getAttribute(attributes, "url"), "http://h/a b.mp3");
            EXPECT_EQ(getAttribute(attributes, "length"), "12");
            EXPECT_EQ(getAttribute(attributes, "type"), "audio/mpeg");
        }
        // getExtendedTag leaves the cursor on the tag it returned, so without this step the loop
        // would return "rss" for ever.
        ++cursor;  // step over the "<" the cursor was left on
    }
    EXPECT_EQ(cursor, -1);
    EXPECT_EQ(names, (std::vector<std::string>{"rss", "item", "enclosure", "/item", "/rss"}));
}

// ---- getExtendedBody ----

TEST(TagScanner, GetExtendedBodyCases) {
    const std::string nested = "<a x=\"1\">hello<b/>world</a>";
    // The body runs to the end tag that closes the first element, with levels counted on the way:
    // in "<a><a>in</a></a>!" the first "</a>" closes only the inner one, and the cursor stops at
    // 16, before the "!". A self-closed "<b/>" adds no level. An element that never closes gives
    // "" with the cursor at the end of the text, 11 for "<a>unclosed", and not -1.
    struct Case {
        std::string text;
        int cursor;
        std::string body;
        int after;
    } cases[] = {
        {nested, 0, "hello<b/>world", static_cast<int>(nested.size())},
        {nested + "tail", 0, "hello<b/>world", static_cast<int>(nested.size())},
        {"<a/>rest", 0, "", 4},
        {"<a></a>", 0, "", 7},
        {"<a>unclosed", 0, "", 11},
        {"<a>x\"y</a>", 0, "", 10},                             // a lone quote hides the end tag
        {"<a><a>in</a></a>!", 0, "<a>in</a>", 16},
        {"<a><!-- c --><b>t</b></a>", 0, "", 25},                // a comment opens a level that never closes
        {"<a t=\"</a>\">v</a>", 0, "v", 17},                    // quoted "</a>" is not an end tag
        {"x<p>q</p>", 0, "q", 9},
        {"<a>v</a>", 8, "", -1},                                // nothing left to scan
    };
    for (const Case& c : cases) {
        int cursor = c.cursor;
        EXPECT_EQ(getExtendedBody(&cursor, c.text), c.body) << describe(c.text, c.cursor);
        EXPECT_EQ(cursor, c.after) << describe(c.text, c.cursor);
    }
}

// The result is the index of the first white space, or -1. A vertical tab counts, but the byte A0
// does not, since in UTF-8 it can be part of another character.
TEST(TagScanner, FindWhitespaceCases) {
    struct Case {
        std::string text;
        int index;
    } cases[] = {{"ab cd", 2}, {"abc", -1}, {"", -1}, {" a", 0}, {"a\tb", 1}, {"a\nb", 1}, {"a\vb\fc", 1}, {"\xA0x", -1}};
    for (const Case& c : cases) EXPECT_EQ(findWhitespace(c.text), c.index) << c.text;
}

// ---- the cursor convention and the end of the text ----

TEST(TagScanner, NegativeCursorFindsNothingAgain) {
    // The text holds something for each scanner to find, so one that took a negative cursor for 0
    // would return it and fail here.
    const std::string doc = "<ab x=\"1\">body<cd>v</cd></ab><t>5</t>";
    // Any negative cursor counts as "nothing left" and comes back as exactly -1. INT_MIN is the
    // extreme, where taking one away would overflow.
    for (int start : {-1, -7, INT_MIN}) {
        std::string name = "keep", attributes = "keep";
        int cursor = start;
        EXPECT_EQ(getTag(&cursor, doc), "");
        EXPECT_EQ(cursor, -1);
        cursor = start;
        EXPECT_EQ(getBody(&cursor, doc), "");
        EXPECT_EQ(cursor, -1);
        cursor = start;
        EXPECT_EQ(getText(&cursor, doc, "t"), "");
        EXPECT_EQ(cursor, -1);
        cursor = start;
        EXPECT_EQ(getInt(&cursor, doc, "t"), 0);
        EXPECT_EQ(cursor, -1);
        cursor = start;
        EXPECT_EQ(getLong(&cursor, doc, "t"), 0);
        EXPECT_EQ(cursor, -1);
        cursor = start;
        EXPECT_FALSE(getExtendedTag(&cursor, doc, name, attributes));
        EXPECT_EQ(cursor, -1);
        cursor = start;
        EXPECT_EQ(getExtendedBody(&cursor, doc), "");
        EXPECT_EQ(cursor, -1);
    }
}

TEST(TagScanner, ScansStopAtNul) {
    // The s suffix keeps the bytes after the NUL in the string; a plain literal turned into a
    // std::string would end at it and test nothing.
    const std::string hidden = "<ab>x\0</ab><t>v</t>"s;
    int cursor = 0;
    EXPECT_EQ(getTag(&cursor, hidden), "ab");
    EXPECT_EQ(getBody(&cursor, hidden), "");  // the "<" after "x" lies beyond the NUL
    EXPECT_EQ(cursor, -1);

    cursor = 0;
    EXPECT_EQ(getText(&cursor, hidden, "t"), "");
    EXPECT_EQ(cursor, -1);
    cursor = 0;
    EXPECT_EQ(getText(&cursor, "<t>a\0b</t>"s, "t"), "");
    EXPECT_EQ(cursor, -1);

    cursor = 0;
    EXPECT_EQ(getTag(&cursor, "<a\0b>"s), "");
    EXPECT_EQ(cursor, -1);

    std::string name, attributes;
    cursor = 0;
    // The NUL acts as the end of the text, so this is an unterminated tag: it is still found, and
    // its attributes stop before the NUL.
    EXPECT_TRUE(getExtendedTag(&cursor, "<ab c=\"x\0>\">"s, name, attributes));
    EXPECT_EQ(name, "ab");
    EXPECT_EQ(attributes, "c=\"x");

    EXPECT_EQ(getAttribute("v=\"ab\0cd\""s, "v"), "ab");
    EXPECT_EQ(getAttribute("x=1\0 v=2"s, "v"), "");
    EXPECT_EQ(findWhitespace("ab\0 c"s), -1);

    cursor = 0;
    EXPECT_EQ(getExtendedBody(&cursor, "<a>x\0</a>"s), "");
    // The element counts as unclosed, and the cursor stops at the NUL, index 4, not at the
    // string's full size.
    EXPECT_EQ(cursor, 4);
}

TEST(TagScanner, ScansDoNotReadPastTheEndOfTheText) {
    // Every prefix of a document, copied into exactly sized storage: under the
    // address sanitizer a read past the end is caught.
    const std::string doc = "<a x=\"1\" y=z/><b>t&amp;</b><c/>";
    // The document has 31 characters, so 32 prefixes are tried, the empty one included. The cursor
    // starts at every place up to one past the prefix's end, which is 32 for the whole text.
    for (size_t n = 0; n <= doc.size(); ++n) {
        const std::string text = doc.substr(0, n);
        std::string name, attributes;
        for (int start = 0; start <= static_cast<int>(n) + 1; ++start) {
            int cursor = start;
            getTag(&cursor, text);
            cursor = start;
            getBody(&cursor, text);
            cursor = start;
            getText(&cursor, text, "b");
            cursor = start;
            if (getExtendedTag(&cursor, text, name, attributes)) getAttribute(attributes, "y");
            cursor = start;
            getExtendedBody(&cursor, text);
            // Only the cursor left by getExtendedBody is checked here; the scans before it are run
            // for what they read. A start beyond the end must also come back within the text or as
            // -1.
            EXPECT_GE(cursor, -1);
            EXPECT_LE(cursor, static_cast<int>(n));
        }
        getAttribute(text, "x");
        findWhitespace(text);
    }
}

// ---- whole-file readers ----

TEST(FileContents, ReadsFilesExactly) {
    qwtest::TempDir dir;
    qwtest::Bytes binary;
    // i * 7 alone repeats every 256 bytes. Adding i >> 9 changes the pattern from one 512-byte
    // block to the next, so neighbouring blocks in the wrong order would show. The odd 17 bytes
    // keep the size off any block boundary.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) binary.push_back(static_cast<uint8_t>(i * 7 + (i >> 9)));
    struct Case {
        std::string name;
        qwtest::Bytes bytes;
    } cases[] = {
        {"empty.bin", {}},
        {"small.txt", qwtest::bytesOf("<t>hello</t>\n")},
        {"nul.bin", qwtest::bytesOf("a\0b\0"s)},
        {"large.bin", binary},
        {"caf\xC3\xA9 \xE2\x99\xAB.txt", qwtest::bytesOf("bmp name")},
        {"song \xF0\x9F\x8E\xB5.txt", qwtest::bytesOf("astral name")},  // a name above U+FFFF
    };
    for (const Case& c : cases) {
        qwtest::writeFile(dir.file(c.name), c.bytes);
        unsigned char* data = nullptr;
        // An empty file must set the length to 0, which a starting value of 0 could not show.
        int length = -1;
        ASSERT_TRUE(getBinaryFileContents(dir.wfile(c.name), data, length)) << c.name;
        ASSERT_EQ(length, static_cast<int>(c.bytes.size())) << c.name;
        EXPECT_TRUE(qwtest::Bytes(data, data + length) == c.bytes) << c.name;
        // The buffer belongs to the caller and is released as an array.
        delete[] data;

        // The old text must be replaced, not added to.
        std::string text = "old";
        ASSERT_TRUE(getFileContents(dir.wfile(c.name), text)) << c.name;
        EXPECT_TRUE(qwtest::bytesOf(text) == c.bytes) << c.name;
    }
}

TEST(FileContents, FailuresLeaveOutputsAndDescriptorsAlone) {
    qwtest::TempDir dir;
    mkdir(dir.file("folder").c_str(), 0755);
    qwtest::writeFile(dir.file("locked.txt"), "secret");
    chmod(dir.file("locked.txt").c_str(), 0);
    // File permissions do not stop root from reading, so the locked file is left out when the
    // tests run as root.
    bool rootCanReadAnything = geteuid() == 0;

    const int before = openDescriptors();
    // On Linux a folder can be opened for reading though not read, so a reader can fail after it
    // already holds a descriptor.
    for (const std::string& name : {"missing.txt"s, "folder"s, "locked.txt"s}) {
        if (name == "locked.txt" && rootCanReadAnything) continue;
        unsigned char sentinel[1] = {0};
        // Pointing at a local array makes any change to the pointer visible. It must not be
        // deleted, since it was never allocated.
        unsigned char* data = sentinel;
        int length = 1234;
        EXPECT_FALSE(getBinaryFileContents(dir.wfile(name), data, length)) << name;
        EXPECT_EQ(data, sentinel) << name;
        EXPECT_EQ(length, 1234) << name;

        std::string text = "unchanged";
        EXPECT_FALSE(getFileContents(dir.wfile(name), text)) << name;
        EXPECT_EQ(text, "unchanged") << name;
    }
    qwtest::writeFile(dir.file("ok.txt"), "x");
    std::string text;
    EXPECT_TRUE(getFileContents(dir.wfile("ok.txt"), text));
    // Covers the failed reads and the successful one just above: none may keep a descriptor open.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(FileContents, HttpAddressesAreFetched) {
    {
        qwtest::LoopbackHttpServer server;
        // The body holds a NUL, so the 4 bytes come through only if the length is carried along
        // and the data is not treated as a C string.
        server.reply("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\na\0bc"s);
        std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/list.xspf";
        unsigned char* data = nullptr;
        int length = 0;
        ASSERT_TRUE(getBinaryFileContents(url, data, length));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "a\0bc"s);
        delete[] data;
        // With a start position of 0, rfind can match only at the very beginning, so this checks
        // that the request starts with that line.
        EXPECT_EQ(server.onlyRequest().rfind("GET /list.xspf HTTP/1.0\r\n", 0), 0u);
    }
    {
        qwtest::LoopbackHttpServer server;
        server.reply("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope");
        std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/missing";
        std::string text = "unchanged";
        // The reply has a body, but a 404 counts as a failure, so "nope" must not reach the text.
        EXPECT_FALSE(getFileContents(url, text));
        EXPECT_EQ(text, "unchanged");
    }
}

TEST(FileContents, OnlyTheExactPrefixIsAnAddress) {
    // Any other spelling is a file name, and no such file exists.
    std::string text = "unchanged";
    EXPECT_FALSE(getFileContents(L"HTTP://127.0.0.1:1/x", text));
    EXPECT_FALSE(getFileContents(L"http:/127.0.0.1:1/x", text));
    // One check after both calls is enough: a write by either would remain visible here.
    EXPECT_EQ(text, "unchanged");
}
