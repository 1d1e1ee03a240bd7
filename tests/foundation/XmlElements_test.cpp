// The element reader over foundation's one XML parser: each element with
// its place, its namespace as the declarations in scope bind its prefix,
// and its own text; a document refused whole when it is not well-formed,
// declares a type, nests deeper or holds more elements than the reader
// takes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/XmlElements.h"
#include "foundation/XmlParser.h"

namespace {

constexpr size_t none = XmlElementText::noParent;

std::vector<XmlElementText> elementsOf(const std::string& document) {
    std::vector<XmlElementText> elements;
    std::string error = "stale";
    EXPECT_TRUE(readXmlElements(document, elements, error)) << error;
    EXPECT_EQ(error, "");
    return elements;
}

std::string uriOf(const XmlElementText& element) {
    return element.uri == nullptr ? "(none)" : *element.uri;
}

}  // namespace

TEST(XmlElements, EachElementKnowsItsPlaceAndItsOwnText) {
    const auto elements = elementsOf("<r>a<x>1<!-- c --><y/>2</x>&#98;<![CDATA[<c>]]><z>3</z></r>");
    struct Expected {
        const char* name;
        size_t parent;
        size_t depth;
        const char* text;
        bool hasChildren;
    } expected[] = {
        {"r", none, 0, "ab<c>", true},
        {"x", 0, 1, "12", true},
        {"y", 1, 2, "", false},
        {"z", 0, 1, "3", false},
    };
    ASSERT_EQ(elements.size(), std::size(expected));
    for (size_t at = 0; at < elements.size(); ++at) {
        SCOPED_TRACE(expected[at].name);
        EXPECT_EQ(elements[at].name, expected[at].name);
        EXPECT_EQ(elements[at].parent, expected[at].parent);
        EXPECT_EQ(elements[at].depth, expected[at].depth);
        EXPECT_EQ(elements[at].text, expected[at].text);
        EXPECT_EQ(elements[at].hasChildren, expected[at].hasChildren);
    }
}

// A prefix means the namespace the innermost declaration in scope binds it
// to; a default namespace holds unprefixed elements; a prefix nothing binds
// (control points are not all strict) and a default undeclared are none.
TEST(XmlElements, NamespacesAreThoseTheDeclarationsInScopeBind) {
    const auto elements = elementsOf(
        "<s:E xmlns:s='urn:soap' xmlns='urn:default'>"
        "<s:B><u:A xmlns:u='urn:first'><u:In xmlns:u='urn:second'/><u:After/><plain/><x:Unbound/></u:A></s:B>"
        "<free xmlns=''/><s:Last/></s:E><!-- after -->");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"E", "urn:soap"},     {"B", "urn:soap"},         {"A", "urn:first"}, {"In", "urn:second"},
        {"After", "urn:first"}, {"plain", "urn:default"}, {"Unbound", "(none)"}, {"free", "(none)"},
        {"Last", "urn:soap"},
    };
    ASSERT_EQ(elements.size(), expected.size());
    for (size_t at = 0; at < elements.size(); ++at) {
        EXPECT_EQ(elements[at].name, expected[at].first);
        EXPECT_EQ(uriOf(elements[at]), expected[at].second) << expected[at].first;
    }
    EXPECT_TRUE(elements[0].isIn("urn:soap"));
    EXPECT_FALSE(elements[6].isIn(""));
}

// A namespace's URI is kept once however many elements stand in it: a long
// URI on the root costs once, not once per element.
TEST(XmlElements, ANamespaceIsSharedByItsElements) {
    const std::string uri = "urn:" + std::string(60000, 'u');
    std::string document = "<p:r xmlns:p='" + uri + "'>";
    for (int i = 0; i < 2000; ++i) document += "<p:e/>";
    const auto elements = elementsOf(document + "</p:r>");
    ASSERT_EQ(elements.size(), 2001u);
    for (const XmlElementText& element : elements) EXPECT_EQ(element.uri.get(), elements[0].uri.get());
    EXPECT_EQ(*elements[0].uri, uri);
}

// A document past a bound, or one XML or its reader refuses, gives no
// elements and says why.
TEST(XmlElements, ADocumentPastItsBoundsOrMalformedIsRefusedWhole) {
    auto nested = [](size_t levels) {
        std::string document;
        for (size_t i = 0; i < levels; ++i) document += "<a>";
        for (size_t i = 0; i < levels; ++i) document += "</a>";
        return document;
    };
    auto wide = [](size_t count) {
        std::string document = "<r>";
        for (size_t i = 0; i < count; ++i) document += "<a" + std::to_string(i) + "/>";
        return document + "</r>";
    };
    struct Case {
        std::string document;
        size_t deepest;
        size_t mostElements;
        const char* error;  // empty when it is read
    } cases[] = {
        {nested(4), 4, 100, ""},
        {nested(5), 4, 100, "The document nests elements deeper than 4 levels."},
        {nested(100000), XmlLimits{}.deepest, static_cast<size_t>(-1), "The document nests elements deeper than 256 levels."},
        {wide(99), 4, 100, ""},
        {wide(100), 4, 100, "The document holds more than 100 elements."},
        {"<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", 4, 100, "The document declares a document type."},
        {"<r><a></r>", 4, 100, "mismatched tag at line 1"},
        {"<r>\n<a>&nosuch;</a></r>", 4, 100, "undefined entity at line 2"},
        {"", 4, 100, "no element found at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document.substr(0, 60));
        std::vector<XmlElementText> elements{XmlElementText{}};
        std::string error = "stale";
        EXPECT_EQ(readXmlElements(c.document, elements, error, c.deepest, c.mostElements), *c.error == '\0');
        EXPECT_EQ(error, c.error);
        if (*c.error != '\0') {
            EXPECT_TRUE(elements.empty());
        }
    }
}

// A handler's exception ends the parse as refused and never unwinds
// through the parser; a document fed in pieces reads as one.
TEST(XmlParser, AHandlerExceptionRefusesAndPiecesReadAsOne) {
    struct Counting : XmlHandler {
        int started = 0;
        std::string text;
        bool throwAtSecond = false;
        void startElement(const char*, const char**) override {
            if (++started == 2 && throwAtSecond) throw std::runtime_error("no");
        }
        void endElement(const char*) override {}
        void characters(const char* data, size_t length) override { text.append(data, length); }
    };
    Counting throwing;
    throwing.throwAtSecond = true;
    std::string error;
    EXPECT_FALSE(parseXml("<r><a/><b/></r>", throwing, {}, error));
    EXPECT_EQ(error, "The document could not be read.");
    EXPECT_EQ(throwing.started, 2);

    const std::string document = "<r>caf\xC3\xA9 &amp; <a/>t&#233;</r>";
    Counting whole, pieces;
    ASSERT_TRUE(parseXml(document, whole, {}, error)) << error;
    XmlParser parser(pieces);
    for (size_t at = 0; at < document.size(); ++at)
        ASSERT_TRUE(parser.feed(std::string_view(document).substr(at, 1), false)) << parser.error();
    ASSERT_TRUE(parser.feed({}, true)) << parser.error();
    EXPECT_EQ(pieces.text, whole.text);
    EXPECT_EQ(whole.text, "caf\xC3\xA9 & t\xC3\xA9");
    EXPECT_EQ(pieces.started, 2);

    // A type is taken where the reader allows one.
    Counting typed;
    EXPECT_TRUE(parseXml("<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", typed, XmlLimits{16, true}, error)) << error;
    EXPECT_EQ(typed.text, "x");
}
