/*
 * Checks that a grammar of TinyContext objects picks the wanted parts out of an XML document and
 * builds a TinyNode tree from them. A grammar names the attributes and child texts to keep as
 * values, and its child contexts name the elements that open nodes of their own. The tests parse
 * from strings, buffers and files, then inspect the values, the children and the error text. The
 * caller owns the returned root and holds it in a unique_ptr; the nodes found through it are
 * borrowed and must not be used after it is gone.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TinyXml.h"
#include "foundation/XmlParser.h"
#include "support/TestSupport.h"

namespace {

using qwtest::openDescriptors;

using Tree = std::unique_ptr<TinyNode>;

// For documents that must parse. The error starts with old text, so the check also proves that a
// successful parse clears it.
Tree parse(TinyContext& grammar, const std::string& text) {
    std::string error = "stale";
    Tree root(tinyParse(&grammar, text, error));
    EXPECT_EQ(error, "") << text;
    return root;
}

// A grammar keeping the given names at the top level.
std::unique_ptr<TinyContext> keeping(std::vector<std::string> names) {
    auto grammar = std::make_unique<TinyContext>();
    grammar->names = std::move(names);
    return grammar;
}

}  // namespace

// ---- what the grammar keeps ----

TEST(TinyXml, KeepsNamedAttributesAndChildTexts) {
    // Attributes and child texts share one map, so "a" from an attribute and "x" from an element
    // stand side by side. Without a child context the element y opens no node, and its text is
    // dropped.
    auto grammar = keeping({"a", "x"});
    Tree root = parse(*grammar, "<r a='1' b='2'><x>hi</x><y>skip</y></r>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "r");
    EXPECT_EQ(root->values, (std::map<std::string, std::string>{{"a", "1"}, {"x", "hi"}}));
    EXPECT_TRUE(root->children.empty());
}

TEST(TinyXml, ChildGrammarOpensANodeWithItsText) {
    auto grammar = keeping({"a", "x"});
    auto y = new TinyContext;
    // The node's own text is stored under a key of one space, which can't clash with an XML name.
    y->keepText = true;
    // Each context made with new in these tests is passed with true exactly once. Further links to
    // the same context pass false.
    grammar->addContext("y", y, true);
    Tree root = parse(*grammar, "<r a='1' b='2'><x>hi</x><y>skip</y></r>");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0]->name, "y");
    EXPECT_EQ(root->children[0]->values, (std::map<std::string, std::string>{{" ", "skip"}}));
    EXPECT_EQ(root->get("x"), "hi");
}

// Trace of the third row: "a" is collected, the unlisted element i lets "b" join it, and its end
// tag stops the collecting, so "z" is lost. With keepText, as in the fourth row, "z" goes to the
// node's own text instead. Elements without text leave no entry, not even an empty one.
TEST(TinyXml, KeptTextCases) {
    struct Case {
        std::string document;
        bool keepText;
        std::map<std::string, std::string> values;
    } cases[] = {
        {"<r><wrap><x>v</x></wrap></r>", false, {{"x", "v"}}},              // unlisted elements are transparent
        {"<r><x>a</x><x>b</x></r>", false, {{"x", "ab"}}},                  // repeats are joined
        {"<r><x>a<i>b</i>z</x></r>", false, {{"x", "ab"}}},                 // any end tag stops collecting
        {"<r><x>a<i>b</i>z</x></r>", true, {{"x", "ab"}, {" ", "z"}}},
        {"<r>\n <x>v</x>\n</r>", true, {{"x", "v"}, {" ", "\n \n"}}},       // white space is text too
        {"<r x='attr'><x>+text</x></r>", false, {{"x", "attr+text"}}},      // appends to the attribute
        {"<r><x/></r>", false, {}},
        {"<r><x></x></r>", false, {}},
    };
    for (const Case& c : cases) {
        auto grammar = keeping({"x"});
        grammar->keepText = c.keepText;
        Tree root = parse(*grammar, c.document);
        ASSERT_TRUE(root) << c.document;
        EXPECT_EQ(root->values, c.values) << c.document;
    }
}

// wrap and x open no nodes, so their id attributes are dropped, although "id" is a kept name. The
// item inside wrap becomes a direct child of the root.
TEST(TinyXml, OnlyNodeOpeningElementsGiveAttributes) {
    auto grammar = keeping({"id", "x"});
    auto item = new TinyContext;
    item->names = {"id", "title"};
    grammar->addContext("item", item, true);
    Tree root = parse(*grammar, "<r id='top'><wrap id='lost'><item id='1' other='o'><title>T</title></item></wrap>"
                                "<x id='also lost'>v</x></r>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->values, (std::map<std::string, std::string>{{"id", "top"}, {"x", "v"}}));
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0]->values, (std::map<std::string, std::string>{{"id", "1"}, {"title", "T"}}));
}

// The root gets a node whether or not the grammar names it.
TEST(TinyXml, RootIsAlwaysANodeAndMayOpenItsOwnNamesake) {
    auto grammar = keeping({});
    Tree plain = parse(*grammar, "<doc><nothing>x</nothing></doc>");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name, "doc");
    EXPECT_TRUE(plain->values.empty());
    EXPECT_TRUE(plain->children.empty());

    auto inner = new TinyContext;
    inner->names = {"v", "t"};
    // The grammar now has a context for the root element's own name, so that one element gives two
    // nodes: the root, which stays empty, and a child that takes the attribute and the text.
    grammar->addContext("doc", inner, true);
    Tree twice = parse(*grammar, "<doc v='1'><t>x</t></doc>");
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->values.empty());
    ASSERT_EQ(twice->children.size(), 1u);
    EXPECT_EQ(twice->children[0]->name, "doc");
    EXPECT_EQ(twice->children[0]->values, (std::map<std::string, std::string>{{"t", "x"}, {"v", "1"}}));
}

TEST(TinyXml, TreeQueries) {
    auto grammar = keeping({});
    auto item = new TinyContext;
    item->names = {"n"};
    grammar->addContext("item", item, true);
    // Names are matched with their case, so "Item" needs an entry of its own, though it can use
    // the same context.
    grammar->addContext("Item", item, false);
    Tree root = parse(*grammar, "<r><item n='1'/><Item n='2'/><item n='3'/></r>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get("missing"), "");
    EXPECT_EQ(root->getChild("missing"), nullptr);
    ASSERT_NE(root->getChild("Item"), nullptr);
    EXPECT_EQ(root->getChild("Item")->get("n"), "2");
    // With several matches the first one wins: n is 1, not 3.
    EXPECT_EQ(root->getChild("item")->get("n"), "1");

    // getChildren appends and returns the new size of the list: two entries already there plus two
    // items make 4. A name without matches adds nothing, so the count is still 4 and not 0.
    std::vector<TinyNode*> list = {nullptr, nullptr};
    EXPECT_EQ(root->getChildren("item", list), 4);
    EXPECT_EQ(list[2]->get("n"), "1");
    EXPECT_EQ(list[3]->get("n"), "3");
    EXPECT_EQ(root->getChildren("none", list), 4);
}

TEST(TinyXml, RecursiveGrammarFollowsNesting) {
    auto grammar = keeping({});
    auto spice = new TinyContext;
    spice->names = {"kind"};
    // The context refers to itself, so one object describes any depth of nesting. Here a holds b
    // and c, and c holds d.
    spice->addContext("spice", spice, false);  // nested spices read with the same grammar
    grammar->addContext("spice", spice, true);
    Tree root = parse(*grammar, "<recipe><spice kind='a'><spice kind='b'/><spice kind='c'><spice kind='d'/></spice></spice></recipe>");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children.size(), 1u);
    TinyNode* a = root->children[0];
    EXPECT_EQ(a->get("kind"), "a");
    ASSERT_EQ(a->children.size(), 2u);
    EXPECT_EQ(a->children[0]->get("kind"), "b");
    EXPECT_EQ(a->children[1]->get("kind"), "c");
    ASSERT_EQ(a->children[1]->children.size(), 1u);
    EXPECT_EQ(a->children[1]->children[0]->get("kind"), "d");
}

// A tree as deep as the reader takes is built and freed; one level more is
// refused, whatever the grammar keeps of it.
TEST(TinyXml, DeepNestingBuildsToItsBoundAndIsRefusedPastIt) {
    auto grammar = keeping({});
    auto level = new TinyContext;
    level->names = {"t"};
    level->addContext("n", level, false);
    grammar->addContext("n", level, true);

    // For a depth of 2 this gives <r><n><n><t>bottom</t></n></n></r>.
    auto nested = [](size_t depth) {
        std::string doc = "<r>";
        for (size_t i = 0; i < depth; ++i) doc += "<n>";
        doc += "<t>bottom</t>";
        for (size_t i = 0; i < depth; ++i) doc += "</n>";
        return doc + "</r>";
    };
    // The root and the text element stand around the levels.
    const size_t depth = XmlLimits{}.deepest - 2;
    Tree root = parse(*grammar, nested(depth));
    ASSERT_TRUE(root);
    size_t levels = 0;
    const TinyNode* node = root.get();
    // Each level has a single child, so following the first one counts them. The text element adds
    // a value and not a node, so it isn't counted.
    while (!node->children.empty()) {
        node = node->children[0];
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(node->get("t"), "bottom");
    // Frees the deepest tree here, so trouble in freeing it shows apart from the refusals below.
    root.reset();

    // One level past the bound checks the exact limit, and 200000 checks that a far deeper
    // document is refused with the same message.
    for (const size_t deeper : {depth + 1, size_t{200000}}) {
        std::string error;
        EXPECT_EQ(tinyParse(grammar.get(), nested(deeper), error), nullptr) << deeper;
        EXPECT_EQ(error, "The document nests elements deeper than " + std::to_string(XmlLimits{}.deepest) + " levels.");
    }
}

// Whatever the document's encoding or way of writing a character, the value is UTF-8: the
// reference &#233; and the ISO-8859-1 byte E9 both become C3 A9. Inside CDATA a reference stays as
// written, and a CR LF pair becomes a single LF.
TEST(TinyXml, TextsArriveAsUtf8) {
    auto grammar = keeping({"x", "a"});
    struct Case {
        std::string document;
        std::string x;
    } cases[] = {
        {"<r><x>a &amp; b &lt;c&gt; &quot;&apos;</x></r>", "a & b <c> \"'"},
        {"<r><x>&#65;&#x42;&#233;</x></r>", "AB\xC3\xA9"},
        {"<r><x>&#x1F3B5;</x></r>", "\xF0\x9F\x8E\xB5"},                      // above U+FFFF
        {"<r><x>\xF0\x9F\x8E\xB5 \xE2\x99\xAB</x></r>", "\xF0\x9F\x8E\xB5 \xE2\x99\xAB"},
        {"<!DOCTYPE r [<!ENTITY me \"Quill\">]><r><x>&me;water</x></r>", "Quillwater"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><r><x>caf\xE9</x></r>", "caf\xC3\xA9"},
        {"<r><x><![CDATA[<raw>&amp;]]></x></r>", "<raw>&amp;"},
        {"<r><x>line1\r\nline2</x></r>", "line1\nline2"},
    };
    for (const Case& c : cases) {
        Tree root = parse(*grammar, c.document);
        ASSERT_TRUE(root) << c.document;
        EXPECT_EQ(root->get("x"), c.x) << c.document;
    }
    Tree root = parse(*grammar, "<r a='&#x1F3B5;&amp;'/>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get("a"), "\xF0\x9F\x8E\xB5&");
}

TEST(TinyXml, MalformedDocumentsFail) {
    struct Case {
        std::string document;
        std::string error;
    } cases[] = {
        {"<r><x>v</r>", "mismatched tag at line 1"},
        {"<r>\n<x>\n</r>", "mismatched tag at line 3"},
        {"", "no element found at line 1"},
        {"<r>", "no element found at line 1"},
        {"<r></r><r2/>", "junk after document element at line 1"},
        {"<r>&nope;</r>", "undefined entity at line 1"},
        {"<r><x>\xFF</x></r>", "not well-formed (invalid token) at line 1"},
    };
    for (const Case& c : cases) {
        auto grammar = keeping({"x"});
        std::string error;
        Tree root(tinyParse(grammar.get(), c.document, error));
        EXPECT_EQ(root, nullptr) << c.document;
        EXPECT_EQ(error, c.error) << c.document;
    }
}

TEST(TinyXml, BufferAndContextEntryPoints) {
    auto grammar = keeping({"x"});
    const char data[] = "<r><x>12</x></r>trailing bytes not passed";
    std::string error = "stale";
    // The first 16 characters are exactly the document: 3 + 3 + 2 + 4 + 4. Reading beyond them
    // would meet the trailing text and fail.
    Tree root(tinyParse(grammar.get(), data, 16, error));
    ASSERT_TRUE(root);
    EXPECT_EQ(error, "");
    EXPECT_EQ(root->get("x"), "12");

    // The context's own parse methods leave the message in its error field. The grammar can be
    // used again after a failed parse.
    Tree bad(grammar->parse("<r>"));
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(grammar->error, "no element found at line 1");
    Tree good(grammar->parse(data, 16));
    ASSERT_TRUE(good);
    EXPECT_EQ(grammar->error, "");  // cleared by the next parse
    Tree text(grammar->parse(std::string("<r><x>t</x></r>")));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->get("x"), "t");

    // Null data counts as an empty document, whatever size is given with it.
    Tree none(tinyParse(grammar.get(), nullptr, 5, error));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(error, "no element found at line 1");
}

// ---- files ----

TEST(TinyXmlFile, ParsesFilesAcrossReadBoundaries) {
    qwtest::TempDir dir;
    auto grammar = keeping({"x"});
    // Sizes around the 8192-byte reads; the long text reaches the handler in pieces.
    for (size_t size : {100u, 8191u, 8192u, 8193u, 16384u, 50000u}) {
        const std::string head = "<r><x>";
        const std::string tail = "</x></r>";
        // The tags take 6 + 8 = 14 bytes, so a document of 100 bytes gets a body of 86.
        std::string body(size - head.size() - tail.size(), 'a');
        // A 'b' at every 97th place makes a lost or swapped piece visible. As 8192 is no multiple
        // of 97, the marks fall at different places in each block.
        for (size_t i = 0; i < body.size(); i += 97) body[i] = 'b';
        std::string doc = head + body + tail;
        ASSERT_EQ(doc.size(), size);
        std::string path = dir.file("doc" + std::to_string(size) + ".xml");
        qwtest::writeFile(path, doc);

        std::string error = "stale";
        Tree root(tinyParseFile(grammar.get(), path, error));
        ASSERT_TRUE(root) << size << ": " << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(root->get("x"), body) << size;
    }
}

TEST(TinyXmlFile, RecipeLikeFileWithUtf8AndEntities) {
    qwtest::TempDir dir;
    std::string path = dir.file("recipes.xml");
    qwtest::writeFile(path,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<recipes>\n"
                      "  <recipe name=\"Caf\xC3\xA9 \xF0\x9F\x8E\xB5\" id=\"7\">\n"
                      "    <description>Rock &amp; roll &#x1F3B8;</description>\n"
                      "    <spice type=\"weight\"><value>12</value></spice>\n"
                      "  </recipe>\n"
                      "  <recipe name=\"Two\"/>\n"
                      "</recipes>\n");
    // The grammar mirrors the nesting of the document: recipe opens a node under the root, and
    // spice opens one under recipe. No names are set for the root, so it holds just children.
    TinyContext grammar;
    auto recipe = new TinyContext;
    recipe->names = {"name", "description"};
    auto spice = new TinyContext;
    spice->names = {"type", "value"};
    recipe->addContext("spice", spice, true);
    grammar.addContext("recipe", recipe, true);

    std::string error;
    Tree root(tinyParseFile(&grammar, path, error));
    ASSERT_TRUE(root) << error;
    std::vector<TinyNode*> recipes;
    ASSERT_EQ(root->getChildren("recipe", recipes), 2);
    EXPECT_EQ(recipes[0]->get("name"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    // The id is in the document but not among the kept names, so asking for it gives empty text.
    EXPECT_EQ(recipes[0]->get("id"), "");
    EXPECT_EQ(recipes[0]->get("description"), "Rock & roll \xF0\x9F\x8E\xB8");
    ASSERT_NE(recipes[0]->getChild("spice"), nullptr);
    EXPECT_EQ(recipes[0]->getChild("spice")->get("type"), "weight");
    EXPECT_EQ(recipes[0]->getChild("spice")->get("value"), "12");
    EXPECT_EQ(recipes[1]->get("name"), "Two");
}

TEST(TinyXmlFile, FailuresReportAndCloseTheFile) {
    qwtest::TempDir dir;
    auto grammar = keeping({"x"});
    std::string big = "<r>";
    while (big.size() < 30000) big += "<x>filler</x>\n";
    struct Case {
        std::string name;
        std::string content;
        std::string error;
    } cases[] = {
        {"broken.xml", "<r>\n<x>v</r>\n", "mismatched tag at line 2"},
        {"late.xml", big + "</wrong>", "mismatched tag at line " + std::to_string(2144)},
        {"empty.xml", "", "no element found at line 1"},
        {"unfinished.xml", big, "no element found at line " + std::to_string(2144)},
    };
    // Taken before the first failure. A parse that left its file open would raise the count.
    const int before = openDescriptors();
    for (const Case& c : cases) {
        qwtest::writeFile(dir.file(c.name), c.content);
        std::string error;
        Tree root(tinyParseFile(grammar.get(), dir.file(c.name), error));
        EXPECT_EQ(root, nullptr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(openDescriptors(), before) << c.name;
    }

    std::string missing = dir.file("missing.xml");
    std::string error;
    EXPECT_EQ(tinyParseFile(grammar.get(), missing, error), nullptr);
    // A missing file and a folder each get a message of their own that holds the path, with no
    // line number, since no XML was read.
    EXPECT_EQ(error, "File does not exist: " + missing);

    error.clear();
    EXPECT_EQ(tinyParseFile(grammar.get(), dir.path(), error), nullptr);
    EXPECT_EQ(error, "Cannot read " + dir.path() + ": it is a folder, not a regular file");
    EXPECT_EQ(openDescriptors(), before);

    // The same grammar still works after the failures, and the error text left by the last one is
    // cleared.
    qwtest::writeFile(dir.file("good.xml"), "<r><x>fine</x></r>");
    Tree root(tinyParseFile(grammar.get(), dir.file("good.xml"), error));
    ASSERT_TRUE(root);
    EXPECT_EQ(error, "");
    EXPECT_EQ(openDescriptors(), before);
}
