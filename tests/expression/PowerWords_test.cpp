// Loading the power-word file: aliases, power words with their kinds, and
// expression fields.
#include <gtest/gtest.h>

#include <string>

#include "ExpressionTestSupport.h"
#include "support/LongLines.h"
#include "support/TestSupport.h"
#include "expression/PowerWords.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"

using namespace Quillwater;
using namespace exprtest;

namespace {

// Writes small vocabulary files, has loadPowerWords read them, and checks the shared tables it
// fills: powerwords, aliases and the exprField arrays. load() does the writing and loading,
// kindOf() and definitionOf() look into powerwords, and tree() parses a phrase against whatever
// vocabulary is loaded at that moment, so it has to follow load(). The tables outlive a test, so
// SetUp resets the expression fields and TearDown clears both them and the vocabulary; otherwise
// one test's words would change how the next one parses.
class PowerWordFile : public ::testing::Test {
protected:
    void SetUp() override { resetExprFields(); }

    void TearDown() override {
        clearVocabulary();
        resetExprFields();
    }

    // Writes the lines and loads them; the loader's result.
    int load(const std::string& lines) {
        std::string path = dir.file("powerwords.txt");
        qwtest::writeFile(path, lines);
        return loadPowerWords(qwtest::widen(path));
    }

    // Gives 0 for a name without an entry, which stays apart from the kinds expected here, 273 to
    // 279.
    int kindOf(const std::string& name) {
        auto entry = powerwords.find(name);
        return entry == powerwords.end() ? 0 : entry->second.kind;
    }

    // A missing name gives none without quotes, while a definition that is a text prints inside
    // quotes.
    std::string definitionOf(const std::string& name) {
        auto entry = powerwords.find(name);
        return entry == powerwords.end() ? "none" : entry->second.expression->dbg();
    }

    std::string tree(const std::string& text) {
        Parsed parsed = parse(text);
        return parsed.tree ? parsed.tree->dbg() : "null";
    }

    qwtest::TempDir dir;
};

TEST_F(PowerWordFile, KindsOfPowerWords) {
    EXPECT_EQ(load("happy : adj genre is 'pop' and rating >= 4\n"
                   "oldies : year < 1970\n"
                   "decade : num year - year % 10\n"
                   "sad:ADJ rating < 2\n"
                   "mood : mor field 'mood'\n"
                   "hits : noun playcount > 10\n"
                   "greeting : str 'hello'\n"
                   "plain : none year > 1\n"
                   "lonely : adj\n"
                   "nounish : noun\tvbr\n"),
              0);
    EXPECT_EQ(kindOf("happy"), 278);
    EXPECT_EQ(definitionOf("happy"), "((song[8]) str= \"pop\") && ((rating) >= 4)");
    EXPECT_EQ(kindOf("oldies"), 278);  // a condition becomes an adjective
    EXPECT_EQ(kindOf("decade"), 273);
    EXPECT_EQ(kindOf("sad"), 278);
    EXPECT_EQ(kindOf("mood"), 276);
    EXPECT_EQ(kindOf("hits"), 279);
    EXPECT_EQ(kindOf("greeting"), 274);
    // "none" names no kind, so the condition year > 1 decides, as it does for the undeclared
    // "oldies".
    EXPECT_EQ(kindOf("plain"), 278);
    EXPECT_EQ(kindOf("lonely"), 274);  // "adj" alone is the expression: a text
    EXPECT_EQ(definitionOf("lonely"), "\"adj\"");
    EXPECT_EQ(kindOf("nounish"), 279);

    // Each word plays its role in the grammar.
    EXPECT_EQ(tree("happy songs"), "(((song[8]) str= \"pop\") && ((rating) >= 4)) && (1)");
    EXPECT_EQ(tree("oldies sad songs by men"), "((((year) < 1970) && ((rating) < 2)) && (1)) && ((artisttype) = 2)");
    EXPECT_EQ(tree("decade = 1980"), "((year) - ((year) % 10)) = 1980");
    EXPECT_EQ(tree("mood = 'calm'"), "(field \"mood\") str= \"calm\"");
    EXPECT_EQ(tree("unplayed hits"), "((song[29]) = 0) && ((playcount) > 10)");
    // Neighbouring texts are joined with a space, and the second one starts with its own, hence
    // the two spaces in the single folded constant.
    EXPECT_EQ(tree("greeting ' world'"), "\"hello  world\"");
    EXPECT_EQ(tree("Happy songs"), "null");  // names match exactly as written
}

TEST_F(PowerWordFile, PowerWordsEvaluateForASong) {
    load("decade : num year - year % 10\nhappy : adj genre is 'pop' and rating >= 4\n");
    Song song;
    song.year = 1984;
    song.setIntField(SongCustomField::rating, 5);
    ExpressionContext context(nullptr, &song, nullptr);
    EXPECT_EQ(context.as_double(parse("decade").tree.get()), 1980);
    EXPECT_EQ(context.as_double(parse("decade = 1980 and rating > 4").tree.get()), 1);
}

TEST_F(PowerWordFile, AliasesAndOddLines) {
    load("# a comment: with a colon\n"
         "\n"
         "favourite : rating >= 5\n"
         "fave = favourite\n"
         "also = and\n"
         "a = b:z\n"
         "x y : 1\n"
         "1abc : 2\n"
         "_under : num 7\n"
         "empty :\n"
         " = nothing\n"
         "spaced   =   two words  \n");
    // Indexing adds an empty entry for a missing name and would disturb the size checked below;
    // the absent "a" is therefore tested with count().
    EXPECT_EQ(aliases["fave"], "favourite");
    EXPECT_EQ(aliases["spaced"], "two words");
    EXPECT_EQ(tree("fave songs"), "((rating) >= 5) && (1)");
    EXPECT_EQ(tree("vbr also fave songs"), "(vbr) && (((rating) >= 5) && (1))");
    EXPECT_EQ(definitionOf("a = b"), "\"z\"");  // the colon is looked for first
    EXPECT_EQ(kindOf("x y"), 273);
    EXPECT_EQ(kindOf("1abc"), 0);
    EXPECT_EQ(kindOf("_under"), 273);
    EXPECT_EQ(kindOf("empty"), 0);
    EXPECT_EQ(aliases.count("a"), 0u);
    // These are "fave", "also" and "spaced". The comment line, the line with no name before its
    // equals sign and the line taken as a power word add nothing.
    EXPECT_EQ(aliases.size(), 3u);
    EXPECT_EQ(tree("spaced"), "\"two words\"");
}

TEST_F(PowerWordFile, LaterAndFailedDefinitions) {
    load("dup : num 1\n"
         "dup : num 2\n"
         "dup : year >\n"
         "early : later\n"
         "later : num 3\n"
         "veryhappy : happy songs by women\n"
         "happy : adj rating > 4\n"
         "happier : happy songs by women\n");
    // The second line replaces the first, and the third, which does not parse, leaves that 2 in
    // place.
    EXPECT_EQ(definitionOf("dup"), "2");
    EXPECT_EQ(kindOf("early"), 274);  // "later" was not known yet: a text
    EXPECT_EQ(definitionOf("early"), "\"later\"");
    EXPECT_EQ(kindOf("veryhappy"), 0);  // "happy" was a text, and a text is no phrase
    EXPECT_EQ(kindOf("happier"), 278);
    EXPECT_EQ(tree("happier tracks"), "((((rating) > 4) && (1)) && ((artisttype) = 3)) && (1)");
}

TEST_F(PowerWordFile, LongLinesAreReadWhole) {
    std::string sum = "1";
    for (int i = 0; i < 700; ++i) sum += " + 1";
    // The sum is 1 + 700 * 4 = 2801 characters long. Cutting at 401 = 1 + 100 * 4 ends just after
    // a whole " + 1", so the short one parses too.
    load("long : num " + sum + "\nshort : num " + sum.substr(0, 401) + "\n");
    EXPECT_EQ(kindOf("long"), 273);
    EXPECT_EQ(kindOf("short"), 273);
    // The tail of a long line, cut off, would be an alias of its own.
    for (const size_t length : qwtest::longLineLengths) {
        const std::string line = qwtest::lineEndingIn("note = ", " happy = favourite", length);
        load(line + "\nsad : adj rating < 2\n");
        ASSERT_EQ(aliases.size(), 1u) << length;
        EXPECT_EQ(aliases.begin()->first, "note");
        // The text starts after the 7 characters of "note = "; the second equals sign stays part
        // of it.
        EXPECT_EQ(aliases.begin()->second, line.substr(7));
        EXPECT_NE(kindOf("sad"), 0) << length;
        // Every load starts from empty tables, so the counts hold for each length and do not add
        // up.
        EXPECT_EQ(powerwords.size(), 1u) << length;
    }
}

TEST_F(PowerWordFile, ExpressionFields) {
    load("[Decade]#year - year % 10\n"
         "[Artist: Title]artist ' - ' title\n"
         "[Broken]year >\n"
         "[Unclosed year\n");
    EXPECT_EQ(exprFieldLabel[0], L"Decade");
    // The # after the bracket gives type 1; the next field has no mark and gets 0.
    EXPECT_EQ(exprFieldType[0], 1);
    ASSERT_NE(exprFieldExpression[0], nullptr);
    EXPECT_EQ(exprFieldExpression[0]->dbg(), "(year) - ((year) % 10)");
    EXPECT_EQ(exprFieldLabel[1], L"Artist: Title");
    EXPECT_EQ(exprFieldType[1], 0);
    EXPECT_EQ(exprFieldExpression[2], nullptr);
    // The colon inside "[Artist: Title]" must not turn that line into a power word.
    EXPECT_TRUE(powerwords.empty());
    EXPECT_TRUE(aliases.empty());
}

TEST_F(PowerWordFile, ReloadingReplacesTheVocabulary) {
    load("fave = favourite\nhappy : adj rating > 4\n");
    EXPECT_EQ(powerwords.size(), 1u);
    load("sad : adj rating < 2\n");
    EXPECT_EQ(kindOf("happy"), 0);
    EXPECT_EQ(kindOf("sad"), 278);
    EXPECT_TRUE(aliases.empty());

    // A file that cannot be opened leaves nothing.
    EXPECT_EQ(loadPowerWords(qwtest::widen(dir.file("missing.txt"))), 0);
    // The earlier "sad" has to go even though there was no file to replace it, and the loader's 0
    // is the same result as for a good load.
    EXPECT_TRUE(powerwords.empty());
    EXPECT_EQ(tree("sad songs"), "null");
}

TEST(PowerWordTrim, CutsWhiteSpaceInPlace) {
    char text[] = " \t name \n";
    char* trimmed = pwtrim(text);
    EXPECT_STREQ(trimmed, "name");
    // Nothing but blanks leaves an empty text, not a null pointer.
    char blank[] = "   ";
    EXPECT_STREQ(pwtrim(blank), "");
}

}  // namespace
