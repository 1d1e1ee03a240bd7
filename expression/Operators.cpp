/*
 * Evaluates the operator nodes of an expression tree by asking their operands for a number or a
 * text and combining the answers. Results come back as plain doubles, with 1 and 0 for truth,
 * while trouble is reported beside them in the context's errorFlags, which the whole evaluation
 * shares. Numeric nodes read operands through numberOf and text nodes through textOf, so a missing
 * operand is handled in one place. Text equality first tries to compare a stored field in place
 * and converts only when that cannot decide. HasOverlapExpression needs its bootstrap call before
 * it can find anything.
 */
#include "expression/Operators.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "expression/ExpressionContext.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/lyrics/Lyrics.h"

namespace Quillwater {

namespace {

// A missing operand answers like a node that has no such value.
double numberOf(const std::unique_ptr<Expression>& node, ExpressionContext* ctx) {
    if (node == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return 1;
    }
    return node->as_double(ctx);
}

// A string of this thread's pool for one operand: a query compares a field
// of every song, and the pooled strings keep their room from song to song.
// Operands nest, so each use takes its own string.
class ScratchText {
public:
    // With an empty pool the string simply starts new; it joins the pool when this object ends.
    ScratchText() {
        if (pool().empty()) return;
        text = std::move(pool().back());
        pool().pop_back();
    }
    // The pool grows to the largest number of these strings alive at once on the thread: an
    // equality holds two, and another one evaluated inside its operand holds two more, making
    // four.
    ~ScratchText() {
        text.clear();
        pool().push_back(std::move(text));
    }
    // A copy would put two strings back for one taken out.
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;

    std::string text;

private:
    // One pool per thread, so taking and returning strings needs no lock.
    static std::vector<std::string>& pool() {
        thread_local std::vector<std::string> strings;
        return strings;
    }
};

// The reference points either into the node's own constant or into the caller's scratch string, so
// it is good only while both live. Two operands need two scratch strings, or the second text would
// overwrite the first.
const std::string& textOf(const std::unique_ptr<Expression>& node, ExpressionContext* ctx, ScratchText& into) {
    if (node == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        into.text.clear();
    } else if (const std::string* fixed = node->constantText()) {
        return *fixed;
    } else {
        node->as_str_into(ctx, into.text);
    }
    return into.text;
}

// Gives an independent string, for callers that build a new text or split it into words.
std::string textOf(const std::unique_ptr<Expression>& node, ExpressionContext* ctx) {
    if (node == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return {};
    }
    return node->as_str(ctx);
}

// A NaN is not 0, so it counts as true.
bool isTrue(double value) {
    return value != 0;
}

double truth(bool value) {
    return value ? 1 : 0;
}

// Independent of the locale, and bytes from 0x80 up stay as they are, so UTF-8 sequences are never
// altered.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both sides must have at least length readable bytes; the callers compare sizes first. A length
// of 0 is equal.
bool equalAnyCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool equalAnyCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && equalAnyCase(a.data(), b.data(), a.size());
}

// The third outcome is not an answer: it sends the caller to the full conversion.
enum class Comparison { equal, different, unknown };

// A stored wide text against a constant's UTF-8, without converting the
// stored side: decided while both are plain ASCII; unknown from the first
// other character, and for an empty constant or one longer than a converted
// text can be (a stored text too long to convert converts to nothing), so the
// caller converts as before.
Comparison compareAnyCase(const wchar_t* stored, const std::string& constant) {
    if (constant.empty() || constant.size() > maxUTF8Length) return Comparison::unknown;
    // The constant has at least one character here, so an absent text cannot equal it.
    if (stored == nullptr) return Comparison::different;
    for (const char c : constant) {
        const wchar_t w = *stored++;
        // The stored text ended first: "ab" against the constant "abc" stops here.
        if (w == 0) return Comparison::different;
        // Must come before the cast to char, which could turn 0x141 into 0x41, an "A", and report
        // a false match. Negative values are tested because wchar_t is signed on some platforms.
        if (w < 0 || w >= 0x80) return Comparison::unknown;
        if (lowerAscii(static_cast<char>(w)) != lowerAscii(c)) return Comparison::different;
    }
    // The constant is used up, so anything left in the stored text makes it longer: "abc" against
    // "ab" is different, whatever the remaining characters are.
    return *stored == 0 ? Comparison::equal : Comparison::different;
}

// Field against constant, either way round, in place; unknown when the
// operands are of other kinds.
Comparison compareInPlace(const std::unique_ptr<Expression>& left, const std::unique_ptr<Expression>& right,
                          ExpressionContext* ctx) {
    // Left to the slow path, where textOf sets the error bit for the missing operand.
    if (left == nullptr || right == nullptr) return Comparison::unknown;
    const wchar_t* stored = nullptr;
    if (const std::string* constant = right->constantText())
        return left->storedText(ctx, stored) ? compareAnyCase(stored, *constant) : Comparison::unknown;
    if (const std::string* constant = left->constantText())
        return right->storedText(ctx, stored) ? compareAnyCase(stored, *constant) : Comparison::unknown;
    return Comparison::unknown;
}

// Truncates toward zero; false for a NaN or a value outside 32 bits.
bool truncateToInt32(double value, int32_t& result) {
    if (!std::isfinite(value)) return false;
    // Cutting the fraction before the range test lets 2147483647.9 through as 2147483647. The test
    // itself must precede the cast, since converting a double that does not fit is undefined in
    // C++.
    double whole = std::trunc(value);
    if (whole < static_cast<double>(INT32_MIN) || whole > static_cast<double>(INT32_MAX)) return false;
    result = static_cast<int32_t>(whole);
    return true;
}

std::string infix(const std::unique_ptr<Expression>& left, const char* op, const std::unique_ptr<Expression>& right) {
    return show(left) + op + show(right);
}

std::string infixPlain(const std::unique_ptr<Expression>& left, const char* op, const std::unique_ptr<Expression>& right) {
    return dbgOf(left) + op + dbgOf(right);
}

}  // namespace

double PlusExpression::as_double(ExpressionContext* ctx) {
    // A separate statement fixes the order, which C++ leaves open inside one sum. It matters
    // because operands share errorFlags: with a missing left operand and 6 / 2 on the right, the
    // left gives 1 and sets the bit, the division then gives 0, and the sum is 1. The other way
    // round it would be 4.
    double a = numberOf(left, ctx);
    return a + numberOf(right, ctx);
}

std::string PlusExpression::dbg() const {
    return infix(left, " + ", right);
}

double MinusExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    return a - numberOf(right, ctx);
}

std::string MinusExpression::dbg() const {
    return infix(left, " - ", right);
}

double MultExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    return a * numberOf(right, ctx);
}

std::string MultExpression::dbg() const {
    return infix(left, " * ", right);
}

double DivExpression::as_double(ExpressionContext* ctx) {
    double divisor = numberOf(right, ctx);
    // Also true for an error set earlier elsewhere in the same evaluation, not just by this
    // divisor. The left operand is then not evaluated at all.
    if (ctx->errorFlags != 0) return 0;
    if (divisor == 0) {
        ctx->errorFlags = ExpressionContext::divisionByZero;
        return 1;
    }
    return numberOf(left, ctx) / divisor;
}

std::string DivExpression::dbg() const {
    return infix(left, " / ", right);
}

double ModExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    double b = numberOf(right, ctx);
    int32_t dividend = 0;
    int32_t divisor = 0;
    // -7.9 % 3.2 becomes -7 % 3 and gives -1, while a divisor of 0.5 becomes 0 and fails. The last
    // pair is excluded because its quotient does not fit 32 bits, which makes % undefined.
    if (!truncateToInt32(a, dividend) || !truncateToInt32(b, divisor) || divisor == 0 ||
        (dividend == INT32_MIN && divisor == -1)) {
        // Assigned rather than added, so this replaces bits the operands have just set.
        ctx->errorFlags = ExpressionContext::divisionByZero;
        return 1;
    }
    return dividend % divisor;
}

std::string ModExpression::dbg() const {
    return infix(left, " % ", right);
}

double NegateExpression::as_double(ExpressionContext* ctx) {
    return -numberOf(operand, ctx);
}

std::string NegateExpression::dbg() const {
    return "-" + show(operand);
}

double AbsExpression::as_double(ExpressionContext* ctx) {
    return std::fabs(numberOf(operand, ctx));
}

std::string AbsExpression::dbg() const {
    return "abs(" + dbgOf(operand) + ")";
}

double GTExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    return truth(a > numberOf(right, ctx));
}

std::string GTExpression::dbg() const {
    return infix(left, " > ", right);
}

double GEExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    return truth(a >= numberOf(right, ctx));
}

std::string GEExpression::dbg() const {
    return infix(left, " >= ", right);
}

double LTExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    return truth(a < numberOf(right, ctx));
}

std::string LTExpression::dbg() const {
    return infix(left, " < ", right);
}

double LEExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    return truth(a <= numberOf(right, ctx));
}

std::string LEExpression::dbg() const {
    return infix(left, " <= ", right);
}

double EqExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    // Exact comparison without tolerance: in doubles, 0.1 + 0.2 = 0.3 gives 0.
    return truth(a == numberOf(right, ctx));
}

std::string EqExpression::dbg() const {
    return infix(left, " = ", right);
}

double NotEqExpression::as_double(ExpressionContext* ctx) {
    double a = numberOf(left, ctx);
    // The strict opposite of the = node, so for the same two values exactly one of them gives 1.
    return truth(!(a == numberOf(right, ctx)));
}

std::string NotEqExpression::dbg() const {
    return infix(left, " != ", right);
}

double AndExpression::as_double(ExpressionContext* ctx) {
    // A missing left operand counts as true, so the right one still decides. The result is made 1
    // or 0: 5 and 3 give 1, not 3.
    if (!isTrue(numberOf(left, ctx))) return 0;
    return truth(isTrue(numberOf(right, ctx)));
}

std::string AndExpression::dbg() const {
    return "(" + dbgOf(left) + ") && (" + dbgOf(right) + ")";
}

// The operands are copied first, so optimize works on a complete node. The caller owns the
// returned tree.
Expression* AndExpression::copy() const {
    AndExpression* node = newCopy<AndExpression>(copyOf(left), copyOf(right));
    node->optimize();
    return node;
}

double OrExpression::as_double(ExpressionContext* ctx) {
    // A missing left operand decides here with 1, its error bit set and the right operand
    // untouched.
    if (isTrue(numberOf(left, ctx))) return 1;
    return truth(isTrue(numberOf(right, ctx)));
}

std::string OrExpression::dbg() const {
    return "(" + dbgOf(left) + ") || (" + dbgOf(right) + ")";
}

Expression* OrExpression::copy() const {
    OrExpression* node = newCopy<OrExpression>(copyOf(left), copyOf(right));
    node->optimize();
    return node;
}

double NotExpression::as_double(ExpressionContext* ctx) {
    return truth(numberOf(operand, ctx) == 0);
}

std::string NotExpression::dbg() const {
    return "!" + show(operand);
}

double StreqExpression::as_double(ExpressionContext* ctx) {
    const Comparison quick = compareInPlace(left, right, ctx);
    // The in-place answer has to agree with what the conversion below would give; anything
    // doubtful must arrive as unknown.
    if (quick != Comparison::unknown) return truth(quick == Comparison::equal);
    ScratchText a, b;
    const std::string& text = textOf(left, ctx, a);
    return truth(equalAnyCase(text, textOf(right, ctx, b)));
}

std::string StreqExpression::dbg() const {
    return infix(left, " str= ", right);
}

double StrneExpression::as_double(ExpressionContext* ctx) {
    const Comparison quick = compareInPlace(left, right, ctx);
    // Unknown has to be ruled out first, or an undecided pair would count as not different and
    // give 0.
    if (quick != Comparison::unknown) return truth(quick == Comparison::different);
    ScratchText a, b;
    const std::string& text = textOf(left, ctx, a);
    return truth(!equalAnyCase(text, textOf(right, ctx, b)));
}

std::string StrneExpression::dbg() const {
    return infix(left, " str!= ", right);
}

double ContainsExpression::as_double(ExpressionContext* ctx) {
    ScratchText a, b;
    const std::string& text = textOf(left, ctx, a);
    // An empty right text is found at position 0, so every left text contains it.
    return truth(text.find(textOf(right, ctx, b)) != std::string::npos);
}

std::string ContainsExpression::dbg() const {
    return infixPlain(left, " contains ", right);
}

double IContainsExpression::as_double(ExpressionContext* ctx) {
    ScratchText a, b;
    const std::string& text = textOf(left, ctx, a);
    const std::string& part = textOf(right, ctx, b);
    // Only pointers are passed, so unlike the exact search this one cannot see past a zero byte
    // inside a text.
    return truth(stristr(text.c_str(), part.c_str()) != nullptr);
}

std::string IContainsExpression::dbg() const {
    return infix(left, " icontains ", right);
}

double StartsWithExpression::as_double(ExpressionContext* ctx) {
    ScratchText a, b;
    const std::string& text = textOf(left, ctx, a);
    const std::string& start = textOf(right, ctx, b);
    // The size test keeps the comparison from reading past the shorter text. An empty start
    // matches every text.
    return truth(text.size() >= start.size() && equalAnyCase(text.data(), start.data(), start.size()));
}

std::string StartsWithExpression::dbg() const {
    return infixPlain(left, " startswith ", right);
}

double EndsWithExpression::as_double(ExpressionContext* ctx) {
    ScratchText a, b;
    const std::string& text = textOf(left, ctx, a);
    const std::string& end = textOf(right, ctx, b);
    // The size test also guards the subtraction, which is unsigned and would wrap. For
    // "chorus.mp3" and ".MP3" the comparison starts at 10 - 4 = 6 and matches.
    return truth(text.size() >= end.size() &&
                 equalAnyCase(text.data() + (text.size() - end.size()), end.data(), end.size()));
}

std::string EndsWithExpression::dbg() const {
    return infixPlain(left, " endswith ", right);
}

std::string StrCatExpression::as_str(ExpressionContext* ctx) {
    std::string text = textOf(left, ctx);
    // The blank is added even beside an empty text, so two empty operands give " ".
    return text + " " + textOf(right, ctx);
}

std::string StrCatExpression::dbg() const {
    return infix(left, " strcat ", right);
}

double StrlenExpression::as_double(ExpressionContext* ctx) {
    // A letter such as "é" counts as 2 in UTF-8. A missing operand gives 0 along with its error
    // bit.
    return static_cast<double>(textOf(operand, ctx).size());
}

std::string StrlenExpression::dbg() const {
    return "strlen(" + dbgOf(operand) + ")";
}

double OverlapExpression::as_double(ExpressionContext* ctx) {
    std::vector<std::string> leftWords;
    std::vector<std::string> rightWords;
    // Only the left side is stripped of common words; that is enough, because a word must be in
    // both lists to count.
    getWords(textOf(left, ctx), leftWords, true);
    getWords(textOf(right, ctx), rightWords, false);
    std::set<std::string> known(leftWords.begin(), leftWords.end());
    // A set, so repeats count once: left words red, moon and right words moon, moon, sun give 1.
    std::set<std::string> counted;
    for (const std::string& word : rightWords)
        if (known.count(word) != 0) counted.insert(word);
    return static_cast<double>(counted.size());
}

std::string OverlapExpression::dbg() const {
    return "overlap(" + dbgOf(left) + "," + dbgOf(right) + ")";
}

// Stops at the first shared word instead of counting them all. Before bootstrap has run the list
// is empty and the answer is 0.
double HasOverlapExpression::as_double(ExpressionContext* ctx) {
    std::vector<std::string> rightWords;
    getWords(textOf(right, ctx), rightWords, false);
    for (const std::string& word : rightWords)
        for (const std::string& entry : words)
            if (word == entry) return 1;
    return 0;
}

// Shows the left operand, not the word list actually searched.
std::string HasOverlapExpression::dbg() const {
    return "overlap(" + dbgOf(left) + "," + dbgOf(right) + ") != 0";
}

// Run this before evaluating, and again when the left text would change, since as_double reads
// only the list. It changes the node, so no other thread may be evaluating it meanwhile.
void HasOverlapExpression::bootstrap(ExpressionContext* ctx) {
    words.clear();
    getWords(textOf(left, ctx), words, true);
}

}  // namespace Quillwater
