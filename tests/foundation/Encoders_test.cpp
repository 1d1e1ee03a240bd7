/*
 * Checks the text encoders against fixed strings and, where a standard covers the format, against
 * Python's own libraries. Several tests build an input that covers a whole range of bytes or
 * characters, encode it, pass it to a short script through qwtest::runPython and compare the
 * printed output with an expectation computed here. The script opens its input as a file, so cases
 * sent together are split by bytes that no case contains. The scrambling test changes a global key
 * that the encoder reads, and puts the old value back before it ends.
 */
#include "foundation/Encoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/TestSupport.h"

using qwtest::Bytes;
using qwtest::bytesOf;
using qwtest::hex;

TEST(UrlEncoding, EncodesAllButTheSafeCharacters) {
    const std::string safe = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()";
    EXPECT_EQ(URLEncode(safe), safe);
    EXPECT_EQ(URLEncodeB(safe), safe);
    // The two encoders differ in the space: this one writes a plus, URLEncodeB writes %20. Both
    // write their hex digits in lower case.
    EXPECT_EQ(URLEncode("a b&c/\xC3\xA9"), "a+b%26c%2f%c3%a9");
    EXPECT_EQ(URLEncodeB("a b&c/\xC3\xA9"), "a%20b%26c%2f%c3%a9");
    // The length 3 is passed because the literal starts with a NUL, which would otherwise end the
    // string at once. A literal plus must become %2b, since a bare plus decodes to a space.
    EXPECT_EQ(URLEncode(std::string("\0+%", 3)), "%00%2b%25");
    // A wide character is turned into UTF-8 first and each byte is then escaped, so U+00E9 gives
    // two escapes and U+1F600 gives four.
    EXPECT_EQ(URLEncodeW(L"a \u00E9\U0001F600"), L"a+%c3%a9%f0%9f%98%80");
}

TEST(UrlEncoding, DecodeUndoesEncodeForEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Holds for both the plus and the space, because only the encoded space appears as a bare plus
    // in the text.
    EXPECT_EQ(URLDecode(URLEncode(all)), all);
    EXPECT_EQ(URLDecode(URLEncodeB(all)), all);
}

TEST(UrlEncoding, PathKeepsSlashesAndUnreservedCharacters) {
    EXPECT_EQ(percentEncodePath("/Music/A-Z_0.9~/x"), "/Music/A-Z_0.9~/x");
    // Unlike URLEncode, the path form writes upper-case hex digits and %20 for a space. The two
    // bytes of U+00E9 are escaped one by one.
    EXPECT_EQ(percentEncodePath("/a b/+%&?#\xC3\xA9"), "/a%20b/%2B%25%26%3F%23%C3%A9");
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // URLDecode reads a plus as a space, so this round trip works only because the path form
    // escapes the plus as %2B.
    EXPECT_EQ(URLDecode(percentEncodePath(all)), all);
}

TEST(UrlEncoding, DecodeLeavesMalformedEscapes) {
    // A percent sign without two hex digits after it is copied as it stands, and decoding goes on
    // at the very next character. In "%%41" the first sign is followed by "%4", so it stays, and
    // the second starts a valid escape that gives "A".
    struct Case {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"a+b%41%4", "a bA%4"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"100%", "100%"},
        {"%%41", "%A"},
        {"%C3%a9", "\xC3\xA9"},
        {"%", "%"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(URLDecode(c.text), c.decoded) << c.text;

    // Python's unquote_plus agrees on all of them.
    std::string joined;
    // Each text ends in a line feed, so the empty case still makes a line of its own. The script
    // drops the empty piece that split leaves after the last one.
    for (const Case& c : cases) joined += c.text + "\n";
    // The plus signs are replaced before unquoting, the order unquote_plus uses, so that an
    // escaped plus would survive. Hex output keeps bytes such as C3 A9 readable and free of line
    // breaks.
    auto result = qwtest::runPython(
        "import sys, urllib.parse\n"
        "for line in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]:\n"
        "    print(urllib.parse.unquote_to_bytes(line.replace(b'+', b' ')).hex())\n",
        joined);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::string expected;
    for (const Case& c : cases) {
        // The loop variable is unsigned so that a byte such as C3 is not sign-extended, which
        // would make the format print the digits of a negative int.
        for (unsigned char ch : c.decoded) {
            char buffer[3];
            snprintf(buffer, sizeof buffer, "%02x", ch);
            expected += buffer;
        }
        expected += "\n";
    }
    EXPECT_EQ(result.output, expected);

    // %00 becomes a real NUL inside the string, so the size is 3. Code that passes the result on
    // as a C string would see just "a", which is what containsNul can detect.
    std::string withNul = URLDecode("a%00b");
    EXPECT_EQ(withNul.size(), 3u);
    EXPECT_TRUE(containsNul(withNul));
    EXPECT_FALSE(containsNul(URLDecode("a%20b")));
}

TEST(Markup, EscapesTheFourCharacters) {
    // The apostrophe stays as it is, so the escaped text fits an attribute in double quotes but
    // not one in single quotes.
    EXPECT_EQ(XMLEncode(std::string("1 < 2 & \"x\" 'y' >")), "1 &lt; 2 &amp; &quot;x&quot; 'y' &gt;");
    EXPECT_EQ(XMLEncode(std::wstring(L"1 < 2 & \"\u00E9\"")), L"1 &lt; 2 &amp; &quot;\u00E9&quot;");
    EXPECT_EQ(stringToHTML("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
    EXPECT_EQ(stringToHTML(nullptr), "");
}

// Whatever goes in, the escaped text parses as XML and keeps every allowed character.
TEST(Markup, XMLEncodeOutputIsWellFormed) {
    std::wstring wide;
    for (wchar_t c = 1; c < 0x3000; ++c) wide += c;
    // These sit on the edges of what XML allows: the first and last surrogate, the two code points
    // after U+FFFD, U+FFFD itself, one character beyond the 16-bit range, and the first value past
    // U+10FFFF. That last value needs a wchar_t of more than 16 bits.
    for (wchar_t c : {0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0xFFFD, 0x1F600, 0x110000}) wide += c;

    std::wstring expectedWide;
    for (wchar_t c : wide) {
        auto code = static_cast<uint32_t>(c);
        bool allowed = code == 9 || code == 10 || code == 13 || (code >= 0x20 && code < 0xD800) ||
                       (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        // Of codes 1 to 0x2FFF, 28 control characters drop out, leaving 12259. U+FFFD and U+1F600
        // from the extra list make it 12261.
        if (allowed) expectedWide += c;
    }

    std::wstring encoded = XMLEncode(wide);
    std::string utf8;
    for (wchar_t c : encoded) {
        auto code = static_cast<uint32_t>(c);
        // A surrogate or a value above 0x10FFFF has no valid UTF-8 form, so the conversion below
        // may run only once both are ruled out.
        ASSERT_FALSE(code >= 0xD800 && code <= 0xDFFF);
        ASSERT_LE(code, 0x10FFFFu);
        // The lead byte carries the top bits and each following byte carries six more. For U+00E9,
        // 0xE9 >> 6 is 3, giving C3, and the low six bits are 0x29, giving A9.
        if (code < 0x80) utf8 += static_cast<char>(code);
        else if (code < 0x800) utf8 += {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
        else if (code < 0x10000)
            utf8 += {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                     static_cast<char>(0x80 | (code & 0x3F))};
        else
            utf8 += {static_cast<char>(0xF0 | code >> 18), static_cast<char>(0x80 | (code >> 12 & 0x3F)),
                     static_cast<char>(0x80 | (code >> 6 & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
    // The narrow form of the same text (its UTF-8) must give the same bytes.
    std::string narrowInput;
    for (int b = 1; b < 0x80; ++b) narrowInput += static_cast<char>(b);
    // Adds U+FFFE and U+FFFF, which must vanish, and U+00E9, which must stay. With 99 of the 127
    // ASCII codes allowed, 100 characters should remain.
    narrowInput += "\xEF\xBF\xBE\xEF\xBF\xBF\xC3\xA9";
    std::string narrowEncoded = XMLEncode(narrowInput);

    // Each part is parsed both as an attribute and as element text, because a quote or a less-than
    // sign can break one and not the other. The separator holds NULs, which neither input
    // contains, so the split yields exactly two parts.
    auto result = qwtest::runPython(
        "import sys, xml.dom.minidom\n"
        "data = open(sys.argv[1],'rb').read()\n"
        "wide, narrow = data.split(b'\\x00SPLIT\\x00')\n"
        "for part in (wide, narrow):\n"
        "    doc = xml.dom.minidom.parseString(b'<a x=\"' + part + b'\">' + part + b'</a>')\n"
        "    text = doc.documentElement.firstChild.data if doc.documentElement.firstChild else ''\n"
        "    attr = doc.documentElement.getAttribute('x')\n"
        "    print(len(text), len(attr), ' '.join('%x' % ord(c) for c in text if ord(c) < 0x20 or ord(c) > 0xFFF0))\n",
        utf8 + std::string("\0SPLIT\0", 7) + narrowEncoded);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    // Character data keeps tab, line feed and carriage return (written as a
    // reference, which the parser does not turn into a line feed).
    std::string lines = result.output;
    // Attribute and text must have the same length. The codes after the lengths are the survivors
    // below 0x20 or above 0xFFF0, in input order.
    size_t expectedLength = expectedWide.size();
    EXPECT_EQ(lines.substr(0, lines.find('\n')),
              std::to_string(expectedLength) + " " + std::to_string(expectedLength) + " 9 a d fffd 1f600");
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), "100 100 9 a d\n");
}

// UTF-8 text as the one XML writer takes it: what XML 1.0 forbids is left
// out, bytes that are no character read as U+FFFD, and what it writes parses
// back (expat, through Python) to the same text. The Latin-1 form keeps every
// byte that is a character.
TEST(Markup, OneWriterKeepsEveryDocumentXml) {
    // The xml and html columns part only at the carriage return, which XMLEncode writes as a
    // reference and stringToHTML leaves raw. A broken sequence yields one U+FFFD for the whole
    // sequence, not one per byte, so the eight bytes of the last row give three.
    struct Case {
        std::string in, xml, html;
    } cases[] = {
        {"a\x01" "b\x1F\x7F", "ab\x7F", "ab\x7F"},
        {"t\tl\nc\r", "t\tl\nc&#13;", "t\tl\nc\r"},
        {"<\xEF\xBF\xBE\xEF\xBF\xBF>", "&lt;&gt;", "&lt;&gt;"},                 // U+FFFE, U+FFFF
        {"s\xED\xA0\x80\xED\xBF\xBF" "e", "se", "se"},                                // lone surrogates
        {"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD", "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD",
         "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD"},                                    // kept whole
        {"x\x80y\xC3z", "x\xEF\xBF\xBDy\xEF\xBF\xBDz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},  // stray, cut short
        {"\xC0\xAF\xF4\x90\x80\x80\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                                    // overlong, too high, at the end
    };
    std::string documents;
    for (const Case& c : cases) {
        EXPECT_EQ(XMLEncode(c.in), c.xml) << c.in;
        EXPECT_EQ(stringToHTML(c.in.c_str()), c.html) << c.in;
        // The NUL is added through the count constructor because appending the literal "\0" would
        // add nothing. It can serve as a separator since no case holds one.
        documents += "<a x=\"" + c.xml + "\">" + c.xml + "</a>" + std::string(1, '\0');
    }
    // The bytes E9, FF and 85 are not valid UTF-8 here, yet they pass unchanged because each
    // counts as one Latin-1 character. Only the control byte 01 is dropped.
    EXPECT_EQ(XMLEncodeLatin1("\xE9\x01<\xFF\x85"), "\xE9&lt;\xFF\x85");
    // A document that does not parse raises an exception, which ends the script before the last
    // print. The word "parsed" therefore stands for all of the documents.
    auto result = qwtest::runPython(
        "import sys, xml.dom.minidom\n"
        "for document in open(sys.argv[1],'rb').read().split(b'\\0')[:-1]:\n"
        "    xml.dom.minidom.parseString(document)\n"
        "print('parsed')\n",
        documents);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "parsed\n");
}

// JSON has no raw control characters: every one is escaped, and the result parses back to the input.
TEST(Markup, StringToJSGivesValidJson) {
    EXPECT_EQ(stringToJS("\t\"\\"), "\\t\\\"\\\\");
    // Control characters with a short JSON escape use it, and others take the four-digit form. The
    // apostrophe needs no escape inside double quotes.
    EXPECT_EQ(stringToJS("a\x01\r'b"), "a\\u0001\\r'b");
    EXPECT_EQ(stringToJS(nullptr), "");

    std::string all;
    // Starts at 1 because stringToJS takes a C string, where a NUL would end the input.
    for (int b = 1; b < 0x80; ++b) all += static_cast<char>(b);
    all += "\xC3\xA9\xF0\x9F\x98\x80";
    std::string json = "\"" + stringToJS(all.c_str()) + "\"";
    // With strict=True the parser refuses raw control characters inside a string, so a missing
    // escape fails here and does not slip through.
    auto result = qwtest::runPython(
        "import sys, json\n"
        "raw = open(sys.argv[1],'rb').read()\n"
        "value = json.loads(raw.decode('utf-8'), strict=True)\n"
        "print(value.encode('utf-8').hex())\n",
        json);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::string expected;
    for (unsigned char ch : all) {
        char buffer[3];
        snprintf(buffer, sizeof buffer, "%02x", ch);
        expected += buffer;
    }
    EXPECT_EQ(result.output, expected + "\n");
}

TEST(Markup, XMLDecode) {
    // Numbers up to 255 and the named entities give one Latin-1 byte, while larger numbers give
    // UTF-8, so &#233; is E9 but &#8364; is E2 82 AC. The text is decoded in a single pass:
    // &amp;lt; ends as &lt; and is not read again. Hex references and &apos; are left as written.
    struct Case {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"caf&eacute; &amp; &#65;&#66", "caf\xE9 & AB"},
        {"&foo; bar", "&foo; bar"},
        {"a & b", "a & b"},
        {"a & b &amp; c", "a & b & c"},
        {"&#x41; &apos;", "&#x41; &apos;"},
        {"&#233;", "\xE9"},
        {"&#8364;", "\xE2\x82\xAC"},            // above 255: UTF-8
        {"&#128512;x", "\xF0\x9F\x98\x80x"},
        {"&#55296;", "\xEF\xBF\xBD"},           // a surrogate is no character
        {"&#99999999999999999999;", "\xEF\xBF\xBD"},
        {"&#;", "&#;"},
        {"&#", "&#"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&nbsp;&yuml;", std::string("<>\"\xA0\xFF")},
        {"tail &", "tail &"},
    };
    // Compared as hex because the results mix Latin-1 and UTF-8 bytes, which would print badly in
    // a failure message.
    for (const Case& c : cases) EXPECT_EQ(hex(XMLDecode(c.text)), hex(c.decoded)) << c.text;
}

TEST(Markup, GetRepresentation) {
    // Names come without the ampersand and semicolon, and an empty result means the name is not
    // known. Matching is exact and case matters: "eacute" and "Eacute" give different bytes, while
    // "AMP" and "Eacute2" give nothing.
    struct Case {
        std::string name;
        std::string character;
    } cases[] = {
        {"nbsp", "\xA0"}, {"#65", "A"},          {"#", ""}, {"#x41", ""}, {"Eacute2", ""},
        {"apos", ""},     {"alpha", ""},        {"AMP", ""}, {"#12a", ""}, {"#8364", "\xE2\x82\xAC"},
        {"amp", "&"},     {"eacute", "\xE9"},   {"Eacute", "\xC9"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(getRepresentation(c.name)), hex(c.character)) << c.name;
}

// The Latin-1 entities are exactly those of HTML 4, with their codes.
TEST(Markup, EntityTableMatchesHtml4) {
    auto result = qwtest::runPython(
        "import html.entities as e\n"
        "for name, code in sorted(e.name2codepoint.items()):\n"
        "    if 160 <= code <= 255: print(name, code)\n",
        "");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    int count = 0;
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        std::string line = result.output.substr(start, end - start);
        start = end + 1;
        std::string name = line.substr(0, line.find(' '));
        int code = std::stoi(line.substr(line.find(' ') + 1));
        // The cast keeps the code as one byte, so 233 is expected as E9 and not as its two UTF-8
        // bytes.
        EXPECT_EQ(getRepresentation(name), std::string(1, static_cast<char>(code))) << name;
        ++count;
    }
    // Codes 160 to 255 make 96 entries. The count also keeps the test from passing on empty
    // output, when the loop would check nothing.
    EXPECT_EQ(count, 96);
}

TEST(Base64, EncodesLikePython) {
    EXPECT_EQ(base64encode("Man", 3), "TWFu");
    EXPECT_EQ(base64encode("Ma", 2), "TWE=");
    // "M" is 01001101: its first six bits are 19, "T", and the last two, filled up with zeros, are
    // 16, "Q". Two padding signs complete the group of four.
    EXPECT_EQ(base64encode("M", 1), "TQ==");
    EXPECT_EQ(base64encode("", 0), "");
    EXPECT_EQ(base64encode(nullptr, 0), "");

    // The fixed seed gives the same inputs on every run, and lengths 0 to 39 meet each remainder
    // of division by three, and so each kind of padding.
    std::mt19937 random(7);
    std::string joined;
    std::vector<std::string> inputs;
    for (int length = 0; length < 40; ++length) {
        std::string bytes;
        for (int i = 0; i < length; ++i) bytes += static_cast<char>(random() & 0xFF);
        inputs.push_back(bytes);
        // Sent as hex because the random bytes may include line feeds, which would break the
        // one-input-per-line format.
        joined += hex(bytes) + "\n";
    }
    auto result = qwtest::runPython(
        "import sys, base64\n"
        "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
        "    print(base64.b64encode(bytes.fromhex(line)).decode())\n",
        joined);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::string ours;
    for (const std::string& bytes : inputs) ours += base64encode(bytes.data(), static_cast<int>(bytes.size())) + "\n";
    EXPECT_EQ(ours, result.output);

    // And back again.
    for (const std::string& bytes : inputs) {
        std::string text = base64encode(bytes.data(), static_cast<int>(bytes.size()));
        std::vector<unsigned char> buffer(text.begin(), text.end());
        // Starts at -1, which no decode can yield, so a size left unset is noticed.
        int size = -1;
        unsigned char* decoded = base64decode(buffer.data(), static_cast<int>(buffer.size()), size);
        ASSERT_EQ(size, static_cast<int>(bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(size)), bytes);
        // The decoder hands over an array made with new[], which the caller must release with
        // delete[].
        delete[] decoded;
    }
}

TEST(Base64, DecodeSkipsForeignCharactersAndStaysInItsInput) {
    // Characters outside the alphabet are skipped without breaking a group. Unpadded input still
    // gives its whole bytes: "TQ" holds 12 bits, so one byte comes out and four bits are dropped,
    // while the six bits of "T" make no byte at all.
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFu", "Man"},
        {"TWFu\r\nTWFu\n", "ManMan"},
        {"TW Fu", "Man"},
        {"TWE", "Ma"},   // unpadded
        {"TQ", "M"},
        {"T", ""},
        {"====", ""},
        {"!!!!", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // An exact-size heap buffer without terminator: a read past it shows under ASan.
        auto* buffer = new unsigned char[c.text.size() + 1];
        memcpy(buffer, c.text.data(), c.text.size());
        int size = -1;
        unsigned char* decoded = base64decode(buffer, static_cast<int>(c.text.size()), size);
        // Input that decodes to nothing still returns an array, which must be freed. Only the null
        // input below returns null.
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(size)), c.bytes) << c.text;
        delete[] decoded;
        delete[] buffer;
    }
    int size = -1;
    EXPECT_EQ(base64decode(nullptr, 4, size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(Scrambling, Rot13AndObfuscate) {
    EXPECT_EQ(rot13("Hello, World!"), "Uryyb, Jbeyq!");
    EXPECT_EQ(rot13(rot13("AZaz09 mnMN")), "AZaz09 mnMN");

    EXPECT_EQ(obfuscationKey, "Rk9#vT2mQ!x7Lp4%Wz8&Hn5");
    std::string text = "a secret that is longer than the twenty-three key characters";
    std::string scrambled = obfuscate(text);
    EXPECT_NE(scrambled, text);
    // Scrambling combines each character with the key by exclusive or, so a second pass undoes the
    // first. This holds only while no character equals the key character at its position, since
    // that would cut the text short.
    EXPECT_EQ(obfuscate(scrambled), text);
    std::wstring wide = L"wide secret \u00E9\u20AC that wraps around the key twice over";
    EXPECT_EQ(obfuscate(obfuscate(wide)), wide);

    // A character equal to its key character ends the result.
    EXPECT_EQ(obfuscate(std::string("Rk")), "");
    // The second character equals the second key character, so only the scrambled first one is
    // left.
    EXPECT_EQ(obfuscate(std::string("ak9x")).size(), 1u);
    EXPECT_EQ(obfuscate(std::wstring(L"xk")).size(), 1u);

    // The key is a setting.
    std::string saved = obfuscationKey;
    obfuscationKey = "K";
    // 0x2A combined with "K", 0x4B, is 0x61, the letter "a". The one-character key repeats for the
    // second byte.
    EXPECT_EQ(obfuscate(std::string("\x2A\x2A")), "aa");
    obfuscationKey = saved;
}

TEST(RecordOwners, Texts) {
    EXPECT_EQ(QWDATA, "Quillwater Data");
    EXPECT_EQ(QWFP, "Quillwater Fingerprint");
}
