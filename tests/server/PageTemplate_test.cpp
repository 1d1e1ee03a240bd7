// The page template: cutting a file into literal and slot pieces, filling
// slots by name, and the files it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/PageTemplate.h"
#include "tests/support/TestSupport.h"

namespace {

using Pieces = std::vector<std::string>;

// One row of the table: `file` is written and loaded, `fills` go through `replace` in order, and
// `getText` must then give `expected`. Each fill must name a slot the file has, since a false from
// `replace` fails the row.
struct TemplateCase {
    const char* name;
    std::string file;
    // Pairs in a vector, not a map: the row that fills "x" with "1" and then "2" needs both
    // entries, in that order.
    std::vector<std::pair<std::string, std::string>> fills;
    std::string expected;
};

class PageTemplateFile : public ::testing::Test {
protected:
    // A failed load is recorded but does not stop the test, because gtest's ASSERT macros cannot
    // be used in a function that returns a value.
    QWSSI loaded(const std::string& text) {
        qwtest::writeFile(folder.file("index.html"), text);
        QWSSI page;
        EXPECT_TRUE(page.load(folder.wfile("index.html")));
        return page;
    }

    qwtest::TempDir folder;
};

TEST_F(PageTemplateFile, FillsSlotsByName) {
    const std::vector<TemplateCase> cases = {
        {"filled slot", "A<?x?>B", {{"x", "1"}}, "A1B"},
        {"unfilled slot shows its name", "A<?x?>B", {}, "AxB"},
        {"second use of a name is the one filled", "<?x?>-<?x?>", {{"x", "1"}}, "x-1"},
        {"slot names keep their blanks", "<? a ?>", {{" a ", "v"}}, "v"},
        {"later replace wins", "<?x?>", {{"x", "1"}, {"x", "2"}}, "2"},
        {"unmatched start stays literal", "A<?x?>B<?y", {{"x", "1"}}, "A1B<?y"},
        {"end marker alone is literal", "a?>b<?c?>", {{"c", "C"}}, "a?>bC"},
        {"no markers", "<html>plain</html>", {}, "<html>plain</html>"},
        {"empty slot name", "[<?" "?>]", {{"", "e"}}, "[e]"},
        {"filled text is not escaped", "<?x?>", {{"x", "<b>&</b>"}}, "<b>&</b>"},
        {"marker text inside a fill is not a slot", "<?x?>", {{"x", "<?y?>"}}, "<?y?>"},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each row, so no fill carries over to the next.
        QWSSI page = loaded(c.file);
        for (const auto& [slot, text] : c.fills) EXPECT_TRUE(page.replace(slot, text));
        EXPECT_EQ(page.getText(), c.expected);
    }
}

TEST_F(PageTemplateFile, CutsAdjacentSlotsIntoEmptyLiteralPieces) {
    QWSSI page = loaded("<?a?><?b?>");
    // Literals stand at even indexes and slots at odd ones, with an empty literal where two slots
    // touch or the file begins or ends with one. Two slots thus make five pieces.
    EXPECT_EQ(page.pieces, (Pieces{"", "a", "", "b", ""}));
    // A slot's value is its index in `pieces`.
    EXPECT_EQ(page.slots.at("a"), 1);
    EXPECT_EQ(page.slots.at("b"), 3);
}

TEST_F(PageTemplateFile, UnmatchedStartKeepsTheRestAsOneLastPiece) {
    QWSSI page = loaded("A<?x?>B<?y");
    EXPECT_EQ(page.pieces, (Pieces{"A", "x", "B<?y"}));
    EXPECT_FALSE(page.slots.count("y"));
}

TEST_F(PageTemplateFile, ReplaceOfAnUnknownSlotChangesNothing) {
    QWSSI page = loaded("A<?x?>B");
    EXPECT_FALSE(page.replace("y", "1"));
    EXPECT_FALSE(page.replace("X", "1"));  // names are compared exactly
    EXPECT_EQ(page.getText(), "AxB");

    QWSSI blanks = loaded("<? a ?>");
    EXPECT_FALSE(blanks.replace("a", "1"));  // nor trimmed
    EXPECT_EQ(blanks.getText(), " a ");
}

TEST_F(PageTemplateFile, KeepsBytesThatAreNotText) {
    // The byte order mark is a literal of its own because c, a and f are hex digits and would be
    // taken into the \xBF escape. The zero byte is added as a string of length one, since a plain
    // literal would end at it.
    std::string file = std::string("\xEF\xBB\xBF") + "caf\xC3\xA9 <?x?>" + std::string(1, '\0') + "end\r\n";
    QWSSI page = loaded(file);
    EXPECT_TRUE(page.replace("x", "\xE2\x82\xAC"));
    EXPECT_EQ(page.getText(), std::string("\xEF\xBB\xBF") + "caf\xC3\xA9 \xE2\x82\xAC" + std::string(1, '\0') +
                                  "end\r\n");
}

TEST_F(PageTemplateFile, FailedLoadLeavesTheTemplateEmpty) {
    // Loaded with a slot first, so that the emptiness below comes from the failed load and not
    // from a new object.
    QWSSI page = loaded("A<?x?>B");
    EXPECT_FALSE(page.load(folder.wfile("missing.html")));
    EXPECT_TRUE(page.pieces.empty());
    EXPECT_TRUE(page.slots.empty());
    EXPECT_EQ(page.getText(), "");
    EXPECT_FALSE(page.replace("x", "1"));
}

TEST_F(PageTemplateFile, ReloadStartsFromNothing) {
    QWSSI page = loaded("<?old?>");
    qwtest::writeFile(folder.file("other.html"), "<?new?>");
    ASSERT_TRUE(page.load(folder.wfile("other.html")));
    EXPECT_FALSE(page.replace("old", "1"));
    // The new slot is unfilled and so shows its name; nothing of "old" is left before it.
    EXPECT_EQ(page.getText(), "new");
}

TEST(PageTemplate, FolderIsNotAPage) {
    qwtest::TempDir folder;
    QWSSI page;
    // On Linux a folder can be opened for reading and fail only when read, so a successful open
    // alone does not make a page.
    EXPECT_FALSE(page.load(qwtest::widen(folder.path())));
    EXPECT_EQ(page.getText(), "");
}

}  // namespace
