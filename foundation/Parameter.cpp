/*
 * Checks a text against the kind and limits of a Parameter and turns it into a ParameterValue,
 * which either is marked read or carries a problem phrase. readParameter picks the rule by kind;
 * numbers go through readWholeNumber, and words are matched without regard to case. Nothing here
 * keeps state between calls. findParameter picks a row by name, which a caller can then pass to
 * readParameter.
 */
#include "foundation/Parameter.h"

#include <climits>
#include <strings.h>

#include "foundation/WholeNumber.h"

namespace {

bool isOuterBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A blank a line may hold: a line break is unreadValue on its own.
bool isBlankInLine(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// The sizes are compared first, so "on" does not match "online", and strncasecmp stays inside a
// view that need not end in a null.
bool isSameWord(std::string_view text, const char* word) {
    const std::string_view other(word);
    return text.size() == other.size() && strncasecmp(text.data(), word, other.size()) == 0;
}

// Narrows the view without copying, so the result points into the caller's text.
std::string_view withoutOuterBlanks(std::string_view text) {
    while (!text.empty() && isOuterBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isOuterBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The place of the text among the parameter's choices, or -1.
long long placeAmongChoices(const Parameter& parameter, std::string_view text) {
    // The first match wins, and its index becomes the value's number: the third choice gives 2.
    for (size_t place = 0; place < parameter.choices.size(); ++place)
        if (isSameWord(text, parameter.choices[place])) return static_cast<long long>(place);
    return -1;
}

// Kinds that only accept or refuse a text leave the number at 0; the text itself is not put in the
// result.
ParameterValue readValue(long long number = 0) {
    ParameterValue value;
    value.read = true;
    value.number = number;
    return value;
}

ParameterValue unreadValue(std::string problem) {
    ParameterValue value;
    value.problem = std::move(problem);
    return value;
}

ParameterValue readNumberValue(std::string_view text, long long lowest, long long highest) {
    WholeNumber number = readWholeNumber(text, lowest, highest);
    return number ? readValue(number.value) : unreadValue(std::move(number.problem));
}

// "12 tracks", "30min": the number read whole, then the word after it.
ParameterValue readSizeValue(const Parameter& parameter, std::string_view text) {
    // For "-30 min" this starts past the minus and stops at 3, so "-30" is read as the number and
    // "min" is left as the word.
    size_t digits = text.starts_with('-') ? 1 : 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    ParameterValue value = readNumberValue(text.substr(0, digits), parameter.lowest, parameter.highest);
    // A problem with the number is reported before the unit is looked at.
    if (!value) return value;
    const std::string_view word = withoutOuterBlanks(text.substr(digits));
    if (word.empty()) return unreadValue("has no unit after its number");
    // A parameter without choices takes any word as its unit.
    if (!parameter.choices.empty() && placeAmongChoices(parameter, word) < 0)
        return unreadValue("has a unit it does not know");
    value.word = word;
    return value;
}

}  // namespace

ParameterValue readParameter(const Parameter& parameter, std::string_view text) {
    switch (parameter.kind) {
        case ValueKind::number:
            return readNumberValue(text, parameter.lowest, parameter.highest);
        case ValueKind::clamped: {
            // Read against the range of int, not the parameter's, so a number outside its limits
            // reaches the clamp: with limits 1 to 10, 50 becomes 10.
            ParameterValue value = readNumberValue(text, INT_MIN, INT_MAX);
            if (value.number < parameter.lowest) value.number = parameter.lowest;
            if (value.number > parameter.highest) value.number = parameter.highest;
            return value;
        }
        case ValueKind::switched: {
            // The limits apply before the number is reduced: with 0 to 5, 3 is accepted and
            // becomes 1.
            ParameterValue value = readNumberValue(text, parameter.lowest, parameter.highest);
            value.number = value.number != 0 ? 1 : 0;
            return value;
        }
        case ValueKind::box:
            if (isSameWord(text, "on") || text == "1") return readValue(1);
            if (isSameWord(text, "off") || text == "0") return readValue(0);
            return unreadValue("is neither on (on, 1) nor off (off, 0)");
        case ValueKind::flag:
        case ValueKind::text:
            return readValue();
        case ValueKind::line:
        case ValueKind::secret:
            // Line breaks are refused first, so the check on a secret's ends need only look for
            // blanks within a line. Such blanks are refused, not trimmed; an empty secret passes.
            if (text.find_first_of("\r\n") != std::string_view::npos) return unreadValue("holds a line break");
            if (parameter.kind == ValueKind::secret && !text.empty() &&
                (isBlankInLine(text.front()) || isBlankInLine(text.back())))
                return unreadValue("begins or ends with a blank");
            return readValue();
        case ValueKind::folder:
            return text.empty() ? unreadValue("is empty, where a folder is needed") : readValue();
        case ValueKind::choice:
            if (const long long place = placeAmongChoices(parameter, text); place >= 0) return readValue(place);
            return unreadValue(std::string("is none of ") +
                               (parameter.meaning != nullptr ? parameter.meaning : "its choices"));
        case ValueKind::size:
            return readSizeValue(parameter, text);
    }
    // Every case returns, so only a kind without a case gets here.
    return unreadValue("is of no kind this program reads");
}

bool namesParameter(const Parameter& parameter, std::string_view name) {
    return isSameWord(name, parameter.name);
}

// The first matching row wins, and null means none matched. Rows must hold no null pointers, as
// each is dereferenced.
const Parameter* findParameter(std::span<const Parameter* const> rows, std::string_view name) {
    for (const Parameter* row : rows)
        if (namesParameter(*row, name)) return row;
    return nullptr;
}
