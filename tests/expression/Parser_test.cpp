// The language as texts: which texts parse, the trees they build (printed),
// the unknown-word bit, and the scanner's tokens.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExpressionTestSupport.h"
#include "expression/Grammar.h"
#include "expression/Operators.h"
#include "expression/SongExpressions.h"
#include "foundation/Lock.h"

using namespace Quillwater;
using namespace exprtest;

namespace {

// The printed form of the whole tree (dbg, no outer parentheses), or "null".
std::string tree(const std::string& text, int parseType = 0) {
    // The error bits are dropped here; tests that need them call parse() themselves.
    Parsed parsed = parse(text, parseType);
    return parsed.tree ? parsed.tree->dbg() : "null";
}

// The error bits add up: 1 for a text that doesn't parse, 2 for a word taken as plain text because
// nothing knows it. "x = 1" has both and gives 3, while "rock" parses and gives 2.
struct ParseCase {
    const char* text;
    const char* printed;  // "null" when the text must not parse
    int errors;           // expr_error afterwards
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Bit 2 alone doesn't stop a parse, so tree and errors are checked separately.
TEST_P(ParseTable, BuildsTree) {
    const ParseCase& c = GetParam();
    Parsed parsed = parse(c.text);
    EXPECT_EQ(parsed.tree ? parsed.tree->dbg() : "null", c.printed) << c.text;
    EXPECT_EQ(parsed.errors, c.errors) << c.text;
}

// "and" and "or" share one level and group from the left: "vbr or hasimage and haslyrics" is (vbr
// or hasimage) and haslyrics. "with" binds looser than both, and "not" takes a whole comparison
// but stops before "and". Units turn into a product, so 2 weeks is 2 * 604800. "year-1" fails
// because the scanner reads -1 as a number, which leaves two values side by side. The printed
// order can differ from the text, since the heavier operand of "and" and "or" moves to the left.
INSTANTIATE_TEST_SUITE_P(
    Language, ParseTable,
    ::testing::Values(
        // Empty texts and lone values.
        ParseCase{"", "null", 1}, ParseCase{"   \n\t", "null", 1},
        ParseCase{"rock", "\"rock\"", 2}, ParseCase{"'rock'", "\"rock\"", 0},
        ParseCase{"year", "year", 0}, ParseCase{"track", "song[4]", 0},
        ParseCase{"listsize", "listsize", 0}, ParseCase{"seedcount", "seedcount", 0},
        // Comparisons of numbers and field values.
        ParseCase{"year > 1990", "(year) > 1990", 0},
        ParseCase{"year = 2000", "(year) = 2000", 0},
        ParseCase{"year == 2000", "(year) = 2000", 0},
        ParseCase{"year = '2000'", "null", 1},
        ParseCase{"year is not 2000", "(year) != 2000", 0},
        ParseCase{"year != 2000", "(year) != 2000", 0},
        ParseCase{"track = 5", "(song[4]) = 5", 0},
        ParseCase{"track is track", "(song[4]) str= (song[4])", 0},
        ParseCase{"track is not track", "(song[4]) str!= (song[4])", 0},
        ParseCase{"track = track", "(song[4]) = (song[4])", 0},
        ParseCase{"track = '5'", "(song[4]) str= \"5\"", 0},
        ParseCase{"year <> 5", "null", 1},
        ParseCase{"year < 2000 < 3000", "null", 1},
        ParseCase{"year > 1 )", "null", 1}, ParseCase{"(year > 1", "null", 1},
        // Texts.
        ParseCase{"title = 'x'", "(song[3]) str= \"x\"", 0},
        ParseCase{"title != 'x'", "(song[3]) str!= \"x\"", 0},
        ParseCase{"title is not 'x'", "(song[3]) str!= \"x\"", 0},
        ParseCase{"title contains 'x' 'y'", "(song[3]) icontains \"x y\"", 0},
        ParseCase{"title casecontains 'X'", "song[3] contains \"X\"", 0},
        ParseCase{"title startswith 'a'", "song[3] startswith \"a\"", 0},
        ParseCase{"title endswith 'a'", "song[3] endswith \"a\"", 0},
        ParseCase{"'a' 'b'", "\"a b\"", 0},
        ParseCase{"artist ' - ' title", "((song[1]) strcat \" - \") strcat (song[3])", 0},
        ParseCase{"a & b", "\"a b\"", 2},
        ParseCase{"(title) = 'x'", "null", 1},
        ParseCase{"x = 1", "null", 3},
        // Arithmetic and units.
        ParseCase{"added > now - 2 weeks", "(dateadded) > (now - (2 * 604800))", 0},
        ParseCase{"2 weeks", "2 * 604800", 0},
        ParseCase{"2 + 3 days", "2 + (3 * 86400)", 0},
        ParseCase{"rating % 2 = 1", "((rating) % 2) = 1", 0},
        ParseCase{"abs(year - 2000) < 5", "abs((year) - 2000) < 5", 0},
        ParseCase{"|year - 2000| < 5", "abs((year) - 2000) < 5", 0},
        ParseCase{"strlen(title) > 10", "strlen(song[3]) > 10", 0},
        ParseCase{"overlap(title, 'rain spain') > 1", "overlap(song[3],\"rain spain\") > 1", 0},
        ParseCase{"x-5", "null", 3}, ParseCase{"year-1", "null", 1},
        ParseCase{"5 5", "null", 1}, ParseCase{"3-4", "null", 1},
        ParseCase{"2.5", "2.500000", 0}, ParseCase{"5.", "5", 0},
        ParseCase{"-.5", "-0.500000", 0},
        ParseCase{"3000000000", "2147483647", 0}, ParseCase{"-3000000000", "-2147483648", 0},
        ParseCase{"99999999999999999999999", "2147483647", 0},
        // Logic and its precedence.
        ParseCase{"vbr or hasimage and haslyrics", "((vbr) || (hasimage)) && (haslyrics)", 0},
        ParseCase{"vbr with hasimage or haslyrics", "(vbr) && ((hasimage) || (haslyrics))", 0},
        ParseCase{"not vbr and hasimage", "(!(vbr)) && (hasimage)", 0},
        ParseCase{"not year = 2000", "!((year) = 2000)", 0},
        ParseCase{"vbr without hasimage", "(vbr) && (!(hasimage))", 0},
        ParseCase{"vbr AND hasimage", "(vbr) && (hasimage)", 0},
        ParseCase{"vbr && hasimage", "(vbr) && (hasimage)", 0},
        ParseCase{"vbr || hasimage", "(vbr) || (hasimage)", 0},
        ParseCase{"! vbr", "!(vbr)", 0},
        ParseCase{"disabled", "!(enabled)", 0},
        ParseCase{"hasimage and track", "null", 1},
        ParseCase{"(year > 1) and (vbr)", "((year) > 1) && (vbr)", 0},
        ParseCase{"genre is rock and not artist contains 'live'",
                  "(!((song[1]) icontains \"live\")) && ((song[8]) str= \"rock\")", 2},
        // Phrases.
        ParseCase{"unplayed songs by men", "(((song[29]) = 0) && (1)) && ((artisttype) = 2)", 2},
        ParseCase{"songs by 'Beatles'", "((song[1]) icontains \"Beatles\") && (1)", 0},
        ParseCase{"songs not by men", "(1) && (!((artisttype) = 2))", 2},
        ParseCase{"tracks by 'Women'", "(1) && ((artisttype) = 3)", 0},
        ParseCase{"songs by artist", "((song[1]) icontains (song[1])) && (1)", 0},
        // Filters, playlists, fields, parameters, seeds.
        ParseCase{"filter 'Favourites' or playlist 'Party'", "(filter Favourites) || (playlist Party)", 0},
        ParseCase{"playlist Party", "playlist Party", 2},
        ParseCase{"filter title", "filter ", 0},  // names are read at once, with no song
        ParseCase{"param '@style' > 0.5", "param \"@style\" > 0.500000", 0},
        ParseCase{"field 'mood' = 'happy'", "(field \"mood\") str= \"happy\"", 0},
        ParseCase{"seed field 'mood' is field 'mood'", "seed field \"mood\" str= (field \"mood\")", 0},
        ParseCase{"seed genre = genre", "seed song[8] str= (song[8])", 0},
        ParseCase{"seed year - year", "seed year - (year)", 0},
        ParseCase{"seed unplayed songs", "seed ((song[29]) = 0) && (1)", 0},
        ParseCase{"seed 2 days", "null", 1},
        ParseCase{"listsize > 3", "listsize > 3", 0},
        // Bytes the scanner skips, and quotes.
        ParseCase{"@style", "\"style\"", 2},
        ParseCase{"'it''s'", "\"it s\"", 0},
        ParseCase{"\"don't\"", "\"don't\"", 0},
        ParseCase{"\"a\\b\" c", "\"a b c\"", 2},
        ParseCase{"caf\xC3\xA9", "\"caf\"", 2},
        ParseCase{"title = 'Caf\xC3\xA9'", "(song[3]) str= \"Caf\xC3\xA9\"", 0}));

TEST(Parser, GenreParseTypeReadsTheGenreName) {
    EXPECT_EQ(tree("name contains 'rock'", 1), "(name) icontains \"rock\"");
    // In a genre parse "title" and "name" mean the same field. "album" has no meaning there and
    // falls back to an unknown word, hence bit 2 below.
    EXPECT_EQ(tree("title", 1), "name");
    Parsed album = parse("album", 1);
    ASSERT_TRUE(album.tree);
    EXPECT_EQ(album.tree->dbg(), "\"album\"");
    EXPECT_EQ(album.errors, 2);
    // The normal language reads the song's field.
    EXPECT_EQ(tree("name", 0), "song[3]");
}

TEST(Parser, ParserTypesOfWholeExpressions) {
    // These are the token numbers that scan() shows further down: 273 for numbers, 274 for texts,
    // 276 for song fields. 272 marks a condition. A seed takes the type of what it wraps, so "seed
    // year" is a number and "seed genre" a field.
    EXPECT_EQ(parse("year > 1").tree->getParserType(), 272);
    EXPECT_EQ(parse("year + 1").tree->getParserType(), 273);
    EXPECT_EQ(parse("artist ' - ' title").tree->getParserType(), 274);
    EXPECT_EQ(parse("track").tree->getParserType(), 276);
    EXPECT_EQ(parse("seed year").tree->getParserType(), 273);
    EXPECT_EQ(parse("seed genre").tree->getParserType(), 276);
}

TEST(Parser, AndAndOrPutTheHeavierOperandFirst) {
    Parsed parsed = parse("genre is rock and not artist contains 'live'");
    // Borrowed from parsed; the cast gives access to the two operands.
    auto* node = dynamic_cast<AndExpression*>(parsed.tree.get());
    ASSERT_NE(node, nullptr);
    // The negated "contains" was written second but weighs 6 against 3, so it now stands on the
    // left. The node itself weighs the sum, 9.
    EXPECT_EQ(node->left->weight, 6);
    EXPECT_EQ(node->right->weight, 3);
    EXPECT_EQ(node->weight, 9);

    // Equal weights keep their order; the genre counts outweigh the rest.
    EXPECT_EQ(tree("vbr or hasimage"), "(vbr) || (hasimage)");
    EXPECT_EQ(tree("year > 1 and artistgenres > 1"), "((artistgenres) > 1) && ((year) > 1)");
    EXPECT_EQ(tree("albumgenres > 1 or artistgenres > 1"), "((artistgenres) > 1) || ((albumgenres) > 1)");
}

TEST(Parser, NestingWithinTheStackLimitParses) {
    // Brackets use up the parser's stack but leave no node behind, so the tree is still a single
    // "vbr".
    std::string text = std::string(9000, '(') + "vbr" + std::string(9000, ')');
    EXPECT_EQ(tree(text), "vbr");

    std::string negations;
    for (int i = 0; i < 9990; ++i) negations += "not ";
    Parsed parsed = parse(negations + "vbr");
    ASSERT_TRUE(parsed.tree);
    // 9990 negations and the "vbr" below them make 9991 levels.
    EXPECT_EQ(expressionDepth(parsed.tree.get()), 9991);
    ExpressionContext context(nullptr, nullptr, nullptr);
    EXPECT_EQ(context.as_double(parsed.tree.get()), 0);  // an even number of "not" over 0
    // Copying goes down as deep as the evaluation did, so the copy has to manage the same depth.
    Tree copy(parsed.tree->copy());
    EXPECT_EQ(expressionDepth(copy.get()), 9991);
}

TEST(Parser, NestingBeyondTheStackLimitFails) {
    Parsed brackets = parse(std::string(10000, '(') + "vbr" + std::string(10000, ')'));
    EXPECT_FALSE(brackets.tree);
    // Only the syntax bit is tested, so the check doesn't depend on whether bit 2 is set as well.
    EXPECT_EQ(brackets.errors & 1, 1);

    std::string negations;
    for (int i = 0; i < 10000; ++i) negations += "not ";
    EXPECT_EQ(tree(negations + "vbr"), "null");
}

// A chain of operators keeps the parser's stack short but makes a deep tree,
// which every evaluation walks recursively: it is held to the same limit.
TEST(Parser, DeepChainsAreBounded) {
    std::string sum = "1";
    // The loop adds 9999 operators to the first "1". Each puts one level above the chain so far,
    // which gives 9999 + 1 = 10000 levels, the deepest tree still accepted.
    for (int i = 1; i < 10000; ++i) sum += " + 1";
    Parsed parsed = parse(sum);
    ASSERT_TRUE(parsed.tree);
    ExpressionContext context(nullptr, nullptr, nullptr);
    EXPECT_EQ(context.as_double(parsed.tree.get()), 10000);
    Tree copy(parsed.tree->copy());
    EXPECT_EQ(copy->dbg().size(), parsed.tree->dbg().size());

    // One more operator makes 10001 levels, and the parse fails with the syntax bit instead of
    // returning a tree too deep to walk.
    Parsed tooDeep = parse(sum + " + 1");
    EXPECT_FALSE(tooDeep.tree);
    EXPECT_EQ(tooDeep.errors & 1, 1);

    std::string conjunction = "vbr";
    for (int i = 0; i < 20000; ++i) conjunction += " and vbr";
    EXPECT_EQ(tree(conjunction), "null");

    // Texts standing side by side are joined without an operator sign, yet each join is a node too
    // and falls under the same limit.
    std::string texts = "artist";
    for (int i = 0; i < 20000; ++i) texts += " title";
    EXPECT_EQ(tree(texts), "null");
}

TEST(Parser, ParsesFromManyThreadsAtOnce) {
    // The last text fails on purpose, so failed parses are mixed in with good ones on all threads.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"genre is rock and not artist contains 'live'",
         "(!((song[1]) icontains \"live\")) && ((song[8]) str= \"rock\")"},
        {"added > now - 2 weeks", "(dateadded) > (now - (2 * 604800))"},
        {"unplayed songs by 'x'", "((song[1]) icontains \"x\") && (((song[29]) = 0) && (1))"},
        {"year >", "null"},
    };
    std::vector<std::thread> threads;
    // One counter per thread: no two threads write the same element, and the totals are read only
    // after the joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // The thread number shifts the starting point, so at the same step the four
                // threads are on different texts.
                const auto& [text, expected] = texts[(t + i) % texts.size()];
                Expression* parsed = parseExpression(text.c_str(), 0);
                if ((parsed ? parsed->dbg() : "null") != expected) ++mismatches[t];
                // The caller owns the tree. A failed parse returns null, which delete accepts.
                delete parsed;
            }
        });
    // The threads hold references to the local vectors, so they must end before the vectors are
    // read or go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(Parser, FailedParseThenCleanParse) {
    // Breaks off in an open bracket, with operands already read. Nothing of that may reach the
    // next parse, neither nodes nor the error bit.
    EXPECT_EQ(tree("year > (1 +"), "null");
    EXPECT_EQ(tree("year > 1"), "(year) > 1");
    EXPECT_EQ(parse("year > 1").errors, 0);
}

TEST(Parser, AcousticWordsNeedTheSwitch) {
    EXPECT_EQ(tree("tempo"), "\"tempo\"");
    // A global switch: while it is on, every parse in the program knows these words. It is turned
    // off at the end because the scanner test below expects "acoustic" to be unknown.
    acousticPowerWords = true;
    EXPECT_EQ(tree("tempo > 100"), "(param) > 100");
    EXPECT_EQ(tree("acoustic 0"), "param");
    // The number is truncated before the range check, so 34.9 becomes 34, the last index allowed,
    // while 35 and -1 are refused.
    EXPECT_EQ(tree("acoustic 34.9"), "param");
    EXPECT_EQ(tree("acoustic 35"), "null");
    EXPECT_EQ(tree("acoustic -1"), "null");
    EXPECT_EQ(tree("acoustic year"), "param");  // read in an empty context: 0
    Parsed parsed = parse("acoustic 12.7");
    ASSERT_TRUE(parsed.tree);
    // The printed form is "param" for any index, so the node itself has to show that 12.7 became
    // 12.
    EXPECT_EQ(dynamic_cast<AcousticParamExpression*>(parsed.tree.get())->index, 12);
    acousticPowerWords = false;
}

TEST(Parser, CreateByExpression) {
    // The text node is handed over with the call; the test keeps no pointer to it. Words for a
    // kind of artist match in any letter case and become a number to compare with the artist type.
    Tree women(create_by_expression(new StringExpression("WOMEN")));
    EXPECT_EQ(women->dbg(), "(artisttype) = 3");
    Tree groups(create_by_expression(new StringExpression("groups")));
    EXPECT_EQ(groups->dbg(), "(artisttype) = 10");
    Tree collaborations(create_by_expression(new StringExpression("Collaborations")));
    EXPECT_EQ(collaborations->dbg(), "(artisttype) = 20");
    // Begins with "Men", but only the whole text counts as such a word, so this becomes a search
    // in the artist field.
    Tree name(create_by_expression(new StringExpression("Men at Work")));
    EXPECT_EQ(name->dbg(), "(song[1]) icontains \"Men at Work\"");
    EXPECT_EQ(name->weight, 6);
}

// Scanning one text on its own, as the parser would.
std::vector<std::string> scan(const char* text) {
    // The scanner keeps its position, value and error bits in globals, so the lock has to be held
    // from the first assignment to the last token.
    LockOn guard(parserLock, parserLockSite, 0);
    buf_cur = text;
    // Cleared here and not at the end, so a test can read the bits of the latest scan after it
    // returns.
    expr_error = 0;
    setup_lex_buffer();
    std::vector<std::string> tokens;
    for (;;) {
        // Not every token sets a value; without the reset an operator could be printed with the
        // value of the token before it.
        _expr = nullptr;
        int kind = adhoclex();
        // Kind 0 is the end of the text.
        if (kind == 0) break;
        std::string token = std::to_string(kind);
        if (_expr != nullptr) token += ":" + _expr->dbg();
        // Frees the value once it is printed, so nothing is left over for the next parse.
        _expr.reset();
        tokens.push_back(token);
    }
    return tokens;
}

using Tokens = std::vector<std::string>;

TEST(Scanner, KeywordsAndIdentifiers) {
    EXPECT_EQ(scan("AND And and"), (Tokens{"262", "262", "262"}));
    // A keyword has to be the whole word: "andy" and "and1" only begin with one and stay unknown
    // texts.
    EXPECT_EQ(scan("andy and1 seedcount"), (Tokens{"274:\"andy\"", "274:\"and1\"", "273:seedcount"}));
    EXPECT_EQ(scan("WITHOUT with Is BY"), (Tokens{"258", "257", "268", "280"}));
    EXPECT_EQ(scan("year YEAR Track"), (Tokens{"273:year", "273:year", "276:song[4]"}));
    // Some words arrive with a finished node: "unplayed" brings its comparison along and "songs"
    // the constant 1, which is why "unplayed songs" prints as a comparison joined with 1.
    EXPECT_EQ(scan("listsize unplayed songs"), (Tokens{"293", "278:(song[29]) = 0", "279:1"}));
    EXPECT_EQ(scan("acoustic"), (Tokens{"274:\"acoustic\""}));
}

TEST(Scanner, NumbersAndMinusSigns) {
    // A minus directly before a digit belongs to the number, even after a word. Only with a blank
    // in between does it become the operator, 45, the code of "-".
    EXPECT_EQ(scan("x-5"), (Tokens{"274:\"x\"", "273:-5"}));
    EXPECT_EQ(scan("x - 5"), (Tokens{"274:\"x\"", "45", "273:5"}));
    EXPECT_EQ(scan("3-4"), (Tokens{"273:3", "273:-4"}));
    // A second point can't continue the number, so it starts a new one, 0.3.
    EXPECT_EQ(scan("1.2.3"), (Tokens{"273:1.200000", "273:0.300000"}));
    EXPECT_EQ(scan("5. .5 -.5"), (Tokens{"273:5", "273:0.500000", "273:-0.500000"}));
    EXPECT_EQ(scan("1e3"), (Tokens{"273:1", "274:\"e3\""}));
    // Values outside the 32-bit range are held at its ends: 2147483648 becomes 2147483647.
    EXPECT_EQ(scan("-2147483648 2147483648"), (Tokens{"273:-2147483648", "273:2147483647"}));
    // A point without digits is skipped and the minus before it stays an operator, so one token is
    // left.
    EXPECT_EQ(scan(". -."), (Tokens{"45"}));
}

TEST(Scanner, QuotedTexts) {
    // A doubled quote is no escape: it closes one text and opens the next. The parser then joins
    // the two with a blank, as "it s".
    EXPECT_EQ(scan("'it''s'"), (Tokens{"274:\"it\"", "274:\"s\""}));
    EXPECT_EQ(scan("\"a'b\""), (Tokens{"274:\"a'b\""}));
    EXPECT_EQ(scan("'two\nlines'"), (Tokens{"274:\"two\nlines\""}));
    EXPECT_EQ(scan("\"a\\b\""), (Tokens{"274:\"a\"", "274:\"b\""}));
    // A missing closing quote is no error; the text runs to the end of the input.
    EXPECT_EQ(scan("'open"), (Tokens{"274:\"open\""}));
    // An empty text still gives a token, so comparing with '' works.
    EXPECT_EQ(scan("''"), (Tokens{"274:\"\""}));
}

TEST(Scanner, OperatorsAndSkippedBytes) {
    // "<>" is not an operator but two tokens, 60 and 62, so "year <> 5" can't parse. "=" and "=="
    // give the same token, so the grammar sees no difference.
    EXPECT_EQ(scan("<> >= <= != = == | || ! &&"),
              (Tokens{"60", "62", "269", "270", "271", "61", "61", "124", "263", "264", "262"}));
    EXPECT_EQ(scan("( ) , + * / %"), (Tokens{"40", "41", "44", "43", "42", "47", "37"}));
    // These bytes vanish without a token or an error. A single "&" is among them, while "&&" means
    // "and".
    EXPECT_EQ(scan("\r@#$;:?[]{}\\&\x80\xff"), Tokens{});
    // The longer operator is taken first, so three bars are "||" and then a single "|".
    EXPECT_EQ(scan("|||"), (Tokens{"263", "124"}));
}

TEST(Scanner, UnknownWordsSetBitTwo) {
    scan("year");
    EXPECT_EQ(expr_error, 0);
    scan("year rock");
    EXPECT_EQ(expr_error, 2);
}

TEST(Scanner, AliasesAndPowerWords) {
    aliases["also"] = "AND";
    // An alias for several words is scanned as one text, not word by word, and counts as unknown.
    aliases["phrase"] = "a b c";
    // Replaces a word the language already has: aliases are applied before the built-in fields are
    // looked up.
    aliases["artist"] = "composer";
    aliases["nothing"] = "";
    aliases["upto"] = "listsize";
    // The second part is the kind of token the word comes back as, so "Happy" can stand where
    // "unplayed" can.
    powerwords.emplace("Happy", PowerWord(make<GTExpression>(make<RatingExpression>(), numberNode(3)), Token::ADJECTIVE));
    powerwords.emplace("year", PowerWord(numberNode(1), Token::NUMBER));

    EXPECT_EQ(scan("also"), (Tokens{"262"}));
    EXPECT_EQ(scan("phrase"), (Tokens{"274:\"a b c\""}));
    EXPECT_EQ(expr_error, 2);
    EXPECT_EQ(scan("artist"), (Tokens{"274:song[14]"}));
    // An alias with an empty definition is ignored and the word keeps its own text.
    EXPECT_EQ(scan("nothing"), (Tokens{"274:\"nothing\""}));
    EXPECT_EQ(scan("upto"), (Tokens{"293"}));
    // Unlike keywords, these words must match in letter case, so "happy" is just an unknown text.
    EXPECT_EQ(scan("Happy happy"), (Tokens{"278:(rating) > 3", "274:\"happy\""}));
    EXPECT_EQ(scan("year"), (Tokens{"273:year"}));  // built-in words win

    // Every use owns its own copy of the definition.
    EXPECT_EQ(tree("Happy songs"), "((rating) > 3) && (1)");
    // Two scans of "Happy" give two separate trees, and an alias for a keyword works inside a full
    // parse as well.
    EXPECT_EQ(tree("vbr also Happy songs"), "(vbr) && (((rating) > 3) && (1))");
    // Both tables are global and would otherwise change how later tests read "artist" or "also".
    clearVocabulary();
    EXPECT_EQ(scan("also"), (Tokens{"274:\"also\""}));
}

}  // namespace
