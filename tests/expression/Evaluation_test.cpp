// Values and error flags of operators and context nodes, evaluated without a
// library: constants, parameters, seeds, the mix so far and "now".
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpressionTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "expression/ContextExpressions.h"
#include "expression/Operators.h"
#include "expression/SongExpressions.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/distance/SongCollector.h"
#include "library/model/Song.h"

using namespace Quillwater;
using namespace exprtest;

namespace {

// Evaluates short expressions and single nodes in contexts built by hand, without a library, and
// checks both the value and the errorFlags it leaves behind. The table rows go through evaluate(),
// which gives each text a new context. The later tests hold on to one context, so parameters,
// seeds, the stored time and the flags pass from one evaluation to the next, and the order of the
// statements matters. Probe nodes stand in for operands where the number or order of evaluations
// is the point.
struct ValueCase {
    const char* text;
    double value;
    int errors;  // errorFlags afterwards
};

class ValueTable : public ::testing::TestWithParam<ValueCase> {};

// The context behind the value is gone once evaluate() returns, so the flags are read from the
// copy it made. Texts in this table must parse: evaluate() doesn't look at the parse errors.
TEST_P(ValueTable, Evaluates) {
    const ValueCase& c = GetParam();
    Value value = evaluate(c.text);
    EXPECT_DOUBLE_EQ(value.number, c.value) << c.text;
    EXPECT_EQ(value.errors, c.errors) << c.text;
}

// A zero divisor gives 1 with error bit 2, not infinity. "%" joins that case when an operand
// doesn't survive as a 32-bit integer: 0.5 truncates to 0, and 2 weeks * 10000 is 12096000000,
// above 2147483647. -2147483648 % -1 belongs there too, because its quotient 2147483648 doesn't
// fit. Otherwise the remainder takes the sign of the left side, so -7 % 2 is -1 and 7 % -2 is 1.
// strlen counts bytes, which makes the two-byte letter 2.
INSTANTIATE_TEST_SUITE_P(
    Operators, ValueTable,
    ::testing::Values(
        // Arithmetic; "%" truncates both sides to 32-bit integers.
        ValueCase{"7 / 2", 3.5, 0}, ValueCase{"2 - 5 * 2", -8, 0}, ValueCase{"(2 - 5) * 2", -6, 0},
        ValueCase{"7 % 2", 1, 0}, ValueCase{"-7 % 2", -1, 0}, ValueCase{"7 % -2", 1, 0},
        ValueCase{"7.9 % 2.1", 1, 0},
        // Division by zero, and the remainders that behave like it.
        ValueCase{"1 / 0", 1, 2}, ValueCase{"5 % 0", 1, 2}, ValueCase{"5 % 0.5", 1, 2},
        ValueCase{"-2147483648 % -1", 1, 2}, ValueCase{"2 weeks * 10000 % 7", 1, 2},
        ValueCase{"7 % (2 weeks * 10000)", 1, 2},
        // Units are seconds.
        ValueCase{"2 weeks", 1209600, 0}, ValueCase{"2 + 3 days", 259202, 0},
        ValueCase{"90 minutes", 5400, 0}, ValueCase{"1.5 hours", 5400, 0}, ValueCase{"1 day", 86400, 0},
        ValueCase{"abs(-3)", 3, 0}, ValueCase{"|0 - 3|", 3, 0},
        // Comparisons and logic give 1 or 0.
        ValueCase{"1 < 2", 1, 0}, ValueCase{"2 <= 2", 1, 0}, ValueCase{"3 > 4", 0, 0},
        ValueCase{"3 >= 4", 0, 0}, ValueCase{"3 = 3", 1, 0}, ValueCase{"3 != 3", 0, 0},
        ValueCase{"not 3 = 4", 1, 0}, ValueCase{"1 = 1 and 2 = 3", 0, 0}, ValueCase{"1 = 2 or 2 = 2", 1, 0},
        ValueCase{"1 = 1 without 2 = 3", 1, 0},
        // Texts: "=" and "contains" ignore letter case, "casecontains" does not.
        ValueCase{"'Rock' = 'rock'", 1, 0}, ValueCase{"'Rock' != 'rock'", 0, 0},
        ValueCase{"'Rock' is not 'Pop'", 1, 0}, ValueCase{"'Rock' contains 'rock'", 1, 0},
        ValueCase{"'Rock' casecontains 'rock'", 0, 0}, ValueCase{"'Rock' casecontains 'ock'", 1, 0},
        ValueCase{"'Rock' contains ''", 1, 0}, ValueCase{"'ab' startswith 'abc'", 0, 0},
        ValueCase{"'ab' startswith ''", 1, 0}, ValueCase{"'abc' startswith 'AB'", 1, 0},
        ValueCase{"'abc' endswith 'BC'", 1, 0}, ValueCase{"'abc' endswith 'xabc'", 0, 0},
        ValueCase{"'\xC3\xA9' = '\xC3\x89'", 0, 0},  // only ASCII letters fold
        ValueCase{"strlen('abc')", 3, 0}, ValueCase{"strlen('\xC3\xA9')", 2, 0}, ValueCase{"strlen('')", 0, 0},
        ValueCase{"overlap('rain in spain', 'rain rain spain in')", 2, 0},
        ValueCase{"overlap('the rain', 'the')", 0, 0},
        // A text asked for a number is 1 with error bit 1; so is a join.
        ValueCase{"'a'", 1, 1}, ValueCase{"'a' 'b'", 1, 1}, ValueCase{"artist ' - ' title", 1, 1},
        // Context values without a context to read.
        ValueCase{"listsize", 0, 1}, ValueCase{"seedcount", 0, 0}, ValueCase{"param 'x'", 0, 1},
        ValueCase{"seed year", 0, 1}, ValueCase{"year", 0, 0}, ValueCase{"track", 0, 0}));

// Counts its evaluations; optionally throws or sets error bit 1.
class Probe : public Expression {
public:
    // The counter belongs to the test and has to outlive the probe and its copies, which all add
    // to the same one.
    Probe(double value, int* evaluations) : value(value), evaluations(evaluations) {}
    // Counting and noting the depth come before the throw, so a throwing evaluation is still
    // recorded.
    double as_double(ExpressionContext* ctx) override {
        ++*evaluations;
        seenDepth = ctx->seedDepth;
        if (throws) throw std::runtime_error("probe");
        if (missing) ctx->errorFlags |= ExpressionContext::missingValue;
        return value;
    }
    std::string dbg() const override { return "probe"; }
    // A copy shares the counter but starts with throws and missing off and with no depth seen.
    Expression* copy() const override { return new Probe(value, evaluations); }
    int getParserType() const override { return numberParserType; }

    double value;
    int* evaluations;
    // -1 means not evaluated yet; a real depth is 0 or more.
    int seenDepth = -1;
    bool throws = false;
    bool missing = false;
};

// Enters through the context instead of calling the node directly, so an exception from a node is
// trapped there and comes back as 0.
double evaluateTree(Expression* tree, ExpressionContext& context) {
    return context.as_double(tree);
}

TEST(Operators, DivisionEvaluatesTheDivisorFirst) {
    int dividendRuns = 0;
    int divisorRuns = 0;
    auto divisor = std::make_unique<Probe>(0, &divisorRuns);
    // The missing bit separates this from a plain division by zero: a divisor of 0 with bit 1
    // raised gives 0 and leaves 1, where a clean 0 would give 1 and leave 2.
    divisor->missing = true;
    Tree division = make<DivExpression>(make<Probe>(6, &dividendRuns), std::move(divisor));
    ExpressionContext context(nullptr, nullptr, nullptr);
    EXPECT_EQ(evaluateTree(division.get(), context), 0);
    EXPECT_EQ(context.errorFlags, 1);
    EXPECT_EQ(divisorRuns, 1);
    // The dividend is skipped once the divisor has failed, so its own errors can't show up in the
    // flags.
    EXPECT_EQ(dividendRuns, 0);
}

TEST(Operators, DivisionByZeroReplacesTheFlags) {
    // The parameter lookup of the divisor clears the flags the left side raised;
    // the zero then leaves exactly 2.
    ExpressionContext context(nullptr, nullptr, nullptr);
    // The context owns the node from here on; setParam deletes it when the name is set again.
    context.setParam(L"zero", new NumberExpression(0));
    // 'missing' adds 0 and raises bit 1, looking up 'zero' clears it, and the zero divisor then
    // yields 1 with bit 2: 0 + 1 = 1.
    Parsed parsed = parse("param 'missing' + 1 / param 'zero'");
    ASSERT_TRUE(parsed.tree);
    EXPECT_EQ(context.as_double(parsed.tree.get()), 1);
    EXPECT_EQ(context.errorFlags, 2);

    // An error raised earlier and still standing makes the quotient 0.
    Parsed earlier = parse("param 'missing' + 1 / 0");
    // A literal divisor makes no lookup, so bit 1 from 'missing' is still up when the division
    // checks the flags: 0 + 0 = 0.
    EXPECT_EQ(context.as_double(earlier.tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 1);
}

TEST(Operators, LogicStopsAtTheDecidingOperand) {
    // One counter serves all three probes below, so the expected runs are running totals: 0, 0,
    // then 1.
    int runs = 0;
    auto right = std::make_unique<Probe>(1, &runs);
    // Would leave bit 1 in the flags if the right side were evaluated after all, a second sign
    // besides the counter.
    right->missing = true;
    Tree conjunction = make<AndExpression>(numberNode(0), std::move(right));
    ExpressionContext context(nullptr, nullptr, nullptr);
    EXPECT_EQ(context.as_double(conjunction.get()), 0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(context.errorFlags, 0);

    // Any number but 0 is true, and the result is brought to 1: the 2 on the left doesn't come
    // through as 2.
    Tree disjunction = make<OrExpression>(numberNode(2), make<Probe>(0, &runs));
    EXPECT_EQ(context.as_double(disjunction.get()), 1);
    EXPECT_EQ(runs, 0);

    // 0.5 counts as true, so operands are not cut to integers before the test, as "%" would do.
    Tree both = make<AndExpression>(numberNode(2), make<Probe>(0.5, &runs));
    EXPECT_EQ(context.as_double(both.get()), 1);
    EXPECT_EQ(runs, 1);
}

TEST(Operators, NotANumberCountsAsTrue) {
    ExpressionContext context(nullptr, nullptr, nullptr);
    // Builds a new node on every call, since each tree owns its operands and can't share one.
    auto nan = [] { return make<NumberExpression>(std::nan("")); };
    Tree conjunction = make<AndExpression>(nan(), numberNode(1));
    EXPECT_EQ(context.as_double(conjunction.get()), 1);
    Tree negation = make<NotExpression>(nan());
    EXPECT_EQ(context.as_double(negation.get()), 0);
    // The comparisons follow the usual floating-point rules: NaN differs from everything, itself
    // included, and is neither equal to nor greater than anything.
    Tree unequal = make<NotEqExpression>(nan(), nan());
    EXPECT_EQ(context.as_double(unequal.get()), 1);
    Tree equal = make<EqExpression>(nan(), nan());
    EXPECT_EQ(context.as_double(equal.get()), 0);
    Tree greater = make<GTExpression>(nan(), numberNode(0));
    EXPECT_EQ(context.as_double(greater.get()), 0);
    // NaN has no 32-bit integer value, so the remainder takes the division by zero result, 1 with
    // bit 2.
    Tree remainder = make<ModExpression>(nan(), numberNode(2));
    EXPECT_EQ(context.as_double(remainder.get()), 1);
    EXPECT_EQ(context.errorFlags, 2);
}

TEST(Operators, TextsOfOperators) {
    ExpressionContext context(nullptr, nullptr, nullptr);
    Parsed joined = parse("title ' x'");
    EXPECT_EQ(context.as_str(joined.tree.get()), "  x");  // no song: an empty title, a blank, " x"
    Tree join = make<StrCatExpression>(textNode("a"), textNode("b"));
    // A join puts one blank between its sides, whatever they contain.
    EXPECT_EQ(context.as_str(join.get()), "a b");
    EXPECT_EQ(context.errorFlags, 0);
    Tree sum = make<PlusExpression>(numberNode(1), numberNode(2));
    // The reverse of asking a text for a number: a sum has no text, so the result is empty and bit
    // 1 is raised.
    EXPECT_EQ(context.as_str(sum.get()), "");
    EXPECT_EQ(context.errorFlags, 1);
}

TEST(Operators, HasOverlapReadsItsWordList) {
    int runs = 0;
    Tree node = make<HasOverlapExpression>(textNode("Rain in Spain"), textNode("spain!"));
    // Borrowed from node, which stays the owner; the cast is needed to reach words and
    // bootstrap().
    auto* overlap = static_cast<HasOverlapExpression*>(node.get());
    ExpressionContext context(nullptr, nullptr, nullptr);
    EXPECT_EQ(context.as_double(node.get()), 0);  // no list before bootstrap
    // Has to run before the node can match: it splits the left side into the words that later
    // evaluations compare with.
    overlap->bootstrap(&context);
    // The list holds lower-case words and leaves out "in", so neither letter case nor such a short
    // word decides a match.
    EXPECT_EQ(overlap->words, (std::vector<std::string>{"rain", "spain"}));
    EXPECT_EQ(context.as_double(node.get()), 1);
    EXPECT_EQ(node->dbg(), "overlap(\"Rain in Spain\",\"spain!\") != 0");
    EXPECT_EQ(node->weight, 4);

    Tree copy(node->copy());
    // A copy doesn't take the word list along, so it answers 0 until it is bootstrapped itself.
    EXPECT_TRUE(static_cast<HasOverlapExpression*>(copy.get())->words.empty());
    EXPECT_EQ(context.as_double(copy.get()), 0);

    // The left side is read only by bootstrap.
    Tree probed = make<HasOverlapExpression>(make<Probe>(1, &runs), textNode("x"));
    context.as_double(probed.get());
    EXPECT_EQ(runs, 0);
}

TEST(Fields, LeadingNumberOfADisplayText) {
    // Reading stops at the first character that can't continue a decimal number. "-3.5e2x" is -3.5
    // * 100 = -350, while the "e" of "1e" has no digits after it and is dropped. Unlike strtod, it
    // doesn't accept "inf", "nan" or hexadecimal: "0x10" ends after the 0.
    const std::pair<const char*, double> cases[] = {
        {"  12abc", 12},  {"-3.5e2x", -350}, {"1e", 1},    {"7E+1", 70}, {"abc", 0},  {"", 0},
        {"+.5", 0.5},     {".", 0},          {"inf", 0},   {"nan", 0},   {"0x10", 0}, {"1,5", 1},
        {"\t4:05", 4},    {"2/12", 2},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(leadingNumber(text), value) << text;
}

TEST(Tree, PrintsNumbers) {
    EXPECT_EQ(NumberExpression(3).dbg(), "3");
    EXPECT_EQ(NumberExpression(2.5).dbg(), "2.500000");
    // Only whole numbers that fit 32 bits print without decimals; 3e10 is whole but too large.
    // -2147483648, the lowest that fits, still prints as an integer.
    EXPECT_EQ(NumberExpression(3e10).dbg(), "30000000000.000000");
    EXPECT_EQ(NumberExpression(-2147483648.0).dbg(), "-2147483648");
    Tree comparison = make<GTExpression>(make<YearExpression>(), numberNode(1990));
    // show() puts the whole comparison in parentheses, which dbg() leaves off.
    EXPECT_EQ(show(comparison.get()), "((year) > 1990)");
    EXPECT_EQ(show(nullptr), "");
}

// Every node's weight, in visiting order.
class WeightCollector : public ExpressionVisitor {
public:
    // Only collects; the order of the list is the order in which accept() walks the tree.
    void visit(Expression* node) override { weights.push_back(node->weight); }
    std::vector<int> weights;
};

// The tree must not be null, since accept() is called on it directly.
std::vector<int> weightsOf(Expression* tree) {
    WeightCollector collector;
    tree->accept(&collector);
    return collector.weights;
}

TEST(Tree, CopiesKeepWeightsAndText) {
    const char* texts[] = {
        "genre is rock and not artist contains 'live'",
        "unplayed songs by men or seed year - year > 3 and albumgenres > 1",
        "overlap(title, 'a b') > 1 or artist ' - ' title endswith 'x' with field 'mood' is 'up'",
        "filter 'Favourites' or playlist 'Party' or param '@style' * 2 > 1",
    };
    for (const char* text : texts) {
        Parsed parsed = parse(text);
        ASSERT_TRUE(parsed.tree) << text;
        Tree copy(parsed.tree->copy());
        // Comparing the whole lists catches a lost or moved node as well as a changed weight.
        EXPECT_EQ(weightsOf(copy.get()), weightsOf(parsed.tree.get())) << text;
        // Copying sorts the operands of "and" and "or" again, so equal texts also need the parser
        // to have put them in that order already.
        EXPECT_EQ(copy->dbg(), parsed.tree->dbg()) << text;
    }
}

TEST(Tree, AndOptimizesByWeight) {
    // The year stands first on purpose: a node built by hand keeps its written order until
    // optimize() moves the heavier lookup to the left.
    Tree lookupFirst = make<AndExpression>(make<YearExpression>(), make<LookupExpression>(0));
    static_cast<BinaryExpression*>(lookupFirst.get())->optimize();
    EXPECT_EQ(lookupFirst->dbg(), "(song[0]) && (year)");
    // Two lookups weigh the same, and a tie is not swapped.
    Tree kept = make<AndExpression>(make<LookupExpression>(1), make<LookupExpression>(0));
    static_cast<BinaryExpression*>(kept.get())->optimize();
    EXPECT_EQ(kept->dbg(), "(song[1]) && (song[0])");
    // Copies of "and" and "or" are optimized.
    Tree unoptimized = make<OrExpression>(make<YearExpression>(), make<LookupExpression>(0));
    Tree copy(unoptimized->copy());
    EXPECT_EQ(copy->dbg(), "(song[0]) || (year)");
}

TEST(Tree, SeedCount) {
    EXPECT_EQ(getSeedCount(nullptr), 0);
    // Each seed node counts, also one inside another, although both read the same seed.
    Tree nested = make<SeedExpression>(make<SeedExpression>(make<YearExpression>()));
    EXPECT_EQ(getSeedCount(nested.get()), 2);
    Parsed parsed = parse("seed year > year and seed genre = genre");
    EXPECT_EQ(getSeedCount(parsed.tree.get()), 2);
    Parsed none = parse("year > 1");
    EXPECT_EQ(getSeedCount(none.tree.get()), 0);
}

TEST(Context, ParametersAreLookedUpByName) {
    ExpressionContext context(nullptr, nullptr, nullptr);
    Parsed parsed = parse("param '@style' * 2");
    EXPECT_EQ(context.as_double(parsed.tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 1);
    // A failed lookup leaves an entry with a null node, so a name found in params need not have a
    // value. The count has to come before the next line, because operator[] would add the entry
    // itself.
    ASSERT_EQ(context.params.count(L"@style"), 1u);
    EXPECT_EQ(context.params[L"@style"], nullptr);

    context.setParam(L"@style", new NumberExpression(0.25));
    context.setParam(L"@style", new NumberExpression(0.75));  // deletes the first
    EXPECT_EQ(context.as_double(parsed.tree.get()), 1.5);
    // The error of the first evaluation is gone: 0.75 * 2 = 1.5 with clean flags, from the same
    // tree.
    EXPECT_EQ(context.errorFlags, 0);

    context.setParam(L"who", new StringExpression("Nina"));
    Parsed text = parse("param 'who' startswith 'NI'");
    EXPECT_EQ(context.as_double(text.tree.get()), 1);
}

TEST(Context, GetStringPrintsAnyValue) {
    ExpressionContext context(nullptr, nullptr, nullptr);
    // The parsed tree is a temporary that lives until the end of this statement, long enough for
    // getString to read it.
    auto text = [&](const char* expression) { return getString(parse(expression).tree.get(), &context); };
    EXPECT_EQ(text("3"), "3");
    EXPECT_EQ(text("5 / 2"), "2.500000");
    EXPECT_EQ(text("'up' 'beat'"), "up beat");
    EXPECT_EQ(text("year > 1"), "0");
    // A value that raised an error prints as empty text, not as "0". A year without a song is no
    // error, so the comparison above does print "0".
    EXPECT_EQ(text("param 'missing'"), "");
    EXPECT_EQ(text("listsize"), "");
}

TEST(Context, NowIsReadOncePerContext) {
    ExpressionContext context(nullptr, nullptr, nullptr);
    Parsed now = parse("now");
    double first = context.as_double(now.tree.get());
    // A rough lower bound: enough to show that "now" counts seconds since 1970, not milliseconds
    // or the time since start.
    EXPECT_GT(first, 1.6e9);
    EXPECT_EQ(context.time, static_cast<int64_t>(first));
    // Overwriting the stored time proves that the next evaluation reads it and not the clock. "now
    // - 1 minute" is then 1234 - 60 = 1174.
    context.time = 1234;
    EXPECT_EQ(context.as_double(now.tree.get()), 1234);
    EXPECT_EQ(context.as_double(parse("now - 1 minute").tree.get()), 1174);
}

TEST(Context, ListSizeCountsTheMixSoFar) {
    ExpressionContext context(nullptr, nullptr, nullptr);
    SongCollector collector(10, 0);
    Song a;
    Song b;
    collector.songs = {&a, &b};
    context.collector = &collector;
    Parsed parsed = parse("listsize");
    // Two songs in the collector give 3: the value is one more than the length of the list.
    EXPECT_EQ(context.as_double(parsed.tree.get()), 3);
    EXPECT_EQ(context.errorFlags, 0);
    // The node keeps nothing from its last evaluation, so without a collector the same tree gives
    // 0 with bit 1.
    context.collector = nullptr;
    EXPECT_EQ(context.as_double(parsed.tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 1);
}

TEST(Context, ExceptionsDuringEvaluationAreLoggedAsZero) {
    // Has to exist before the evaluation, or the message would be written before anything captures
    // it.
    qwtest::LogCapture log;

    int runs = 0;
    auto probe = std::make_unique<Probe>(5, &runs);
    probe->throws = true;
    Tree tree = make<PlusExpression>(numberNode(1), std::move(probe));
    ExpressionContext context(nullptr, nullptr, nullptr);
    // The exception ends the whole evaluation, not just the throwing operand: the result is 0, not
    // 1 + 0.
    EXPECT_EQ(context.as_double(tree.get()), 0);

    std::string logged = log.text();
    // The message names the outermost tree, so the log shows the full expression and not only the
    // node that threw.
    EXPECT_NE(logged.find("Trapped exception in Expression evaluation error: 1 + (probe)"), std::string::npos)
        << logged;
}

// A seed that is not a song.
class MoodSeed : public MusicData {
public:
    const Profile* getProfile() const override { return nullptr; }
    void* getProfileAssociation() const override { return nullptr; }
    int getProfileType() const override { return 0; }
    bool hasData() const override { return true; }
    // The type is what makes a seed node pass this seed over; the profile methods above are there
    // because the base class asks for them.
    int getMusicDataType() const override { return moodData; }
};

class SeedContext : public ::testing::Test {
protected:
    void SetUp() override {
        seedSong.year = 1999;
        candidate.year = 2004;
        context.song = &candidate;
    }

    Song seedSong;
    Song candidate;
    MoodSeed mood;
    // Declared last, so it is destroyed before the songs and the mood it points to.
    ExpressionContext context{nullptr, nullptr, nullptr};
};

TEST_F(SeedContext, SeedNodesReadTheSeedAtTheIndex) {
    context.seeds = {&seedSong, &mood};
    Parsed difference = parse("year - seed year");
    EXPECT_EQ(context.as_double(difference.tree.get()), 5);
    EXPECT_EQ(context.errorFlags, 0);

    context.seedIndex = 1;  // a mood is no song
    // The seed year fails and counts as 0, so the difference is 2004 - 0. Only bit 1 tells this
    // from a real result.
    EXPECT_EQ(context.as_double(difference.tree.get()), 2004);
    EXPECT_EQ(context.errorFlags, 1);
    // An index past the end is handled like a seed that is no song, without reading outside the
    // list.
    context.seedIndex = 7;  // beyond the list
    EXPECT_EQ(context.as_double(difference.tree.get()), 2004);
    EXPECT_EQ(context.errorFlags, 1);
    // Counts every seed, the mood included, and doesn't depend on the index, which is still out of
    // range here.
    EXPECT_EQ(context.as_double(parse("seedcount").tree.get()), 2);
}

TEST_F(SeedContext, SeedInsideSeedReadsTheSameSeed) {
    context.seeds = {&seedSong};
    int runs = 0;
    auto owned = std::make_unique<Probe>(1, &runs);
    // Taken before the move; it stays valid as long as nested lives, which owns the probe from
    // then on.
    Probe* probe = owned.get();
    Tree nested = make<SeedExpression>(make<SeedExpression>(std::move(owned)));
    context.as_double(nested.get());
    EXPECT_EQ(probe->seenDepth, 2);
    EXPECT_EQ(context.seedDepth, 0);
    Tree years = make<SeedExpression>(make<SeedExpression>(make<YearExpression>()));
    // The inner seed doesn't look for a seed of the seed: both levels read seedSong, hence 1999.
    EXPECT_EQ(context.as_double(years.get()), 1999);

    // A throwing operand still leaves the depth balanced.
    probe->throws = true;
    context.as_double(nested.get());
    EXPECT_EQ(context.seedDepth, 0);
}

TEST_F(SeedContext, TestConditionOverSeeds) {
    std::vector<MusicData*> seeds = {&seedSong, &mood};
    context.seeds = seeds;
    Parsed condition = parse("seed year < 2000");
    EXPECT_TRUE(testCondition(&context, condition.tree.get(), seeds, true));
    // The last argument decides how the seeds combine: true needs one that passes, false needs all
    // of them. The mood's seed year is 0, and 0 < 2000 would hold, so it is the raised error that
    // makes it fail.
    EXPECT_FALSE(testCondition(&context, condition.tree.get(), seeds, false));  // the mood fails
    // The index is not put back: it stays on the seed that settled the answer, here the mood at 1.
    EXPECT_EQ(context.seedIndex, 1u);
    EXPECT_EQ(context.song, &candidate);

    std::vector<MusicData*> none;
    // With no seeds the condition is never tried: "one passes" is false and "all pass" is true.
    EXPECT_FALSE(testCondition(&context, condition.tree.get(), none, true));
    EXPECT_TRUE(testCondition(&context, condition.tree.get(), none, false));

    std::vector<MusicData*> moods = {&mood, &seedSong};
    // The seed nodes read the context's list, not the argument, so both must hold the same seeds
    // in the same order.
    context.seeds = moods;
    // A failing first seed doesn't end the search, and its error doesn't spoil the song after it.
    EXPECT_TRUE(testCondition(&context, condition.tree.get(), moods, true));
    EXPECT_FALSE(testCondition(&context, condition.tree.get(), moods, false));
}

TEST_F(SeedContext, ConditionWithoutSeedsIsEvaluatedOnceWithoutASong) {
    std::vector<MusicData*> seeds = {&seedSong};
    context.seeds = seeds;
    // "year = 0" can only hold if the candidate from 2004 is taken out of the context; "seedcount
    // = 1" shows that the seeds stay. seedcount itself doesn't make this a condition on seeds.
    Parsed condition = parse("year = 0 and seedcount = 1");
    EXPECT_TRUE(testCondition(&context, condition.tree.get(), seeds, false));
    // The song is not restored afterwards, so a caller that goes on with this context has to set
    // it again.
    EXPECT_EQ(context.song, nullptr);
    EXPECT_FALSE(testCondition(nullptr, condition.tree.get(), seeds, false));
}

}  // namespace
