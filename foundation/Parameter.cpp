#include "foundation/Parameter.h"

#include <climits>
#include <strings.h>

#include "foundation/WholeNumber.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A blank a line may hold: a line break is refused on its own.
bool isLineBlank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

bool sameWord(std::string_view text, const char* word) {
    const std::string_view other(word);
    return text.size() == other.size() && strncasecmp(text.data(), word, other.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isChoice(const Parameter& parameter, std::string_view text) {
    for (const char* choice : parameter.choices)
        if (sameWord(text, choice)) return true;
    return false;
}

ParameterValue taken(long long number = 0) {
    ParameterValue value;
    value.read = true;
    value.number = number;
    return value;
}

ParameterValue refused(std::string problem) {
    ParameterValue value;
    value.problem = std::move(problem);
    return value;
}

ParameterValue readNumber(std::string_view text, long long lowest, long long highest) {
    WholeNumber number = readWholeNumber(text, lowest, highest);
    return number ? taken(number.value) : refused(std::move(number.problem));
}

// "12 tracks", "30min": the number read whole, then the word after it.
ParameterValue readSize(const Parameter& parameter, std::string_view text) {
    size_t digits = text.starts_with('-') ? 1 : 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    ParameterValue value = readNumber(text.substr(0, digits), parameter.lowest, parameter.highest);
    if (!value) return value;
    const std::string_view word = trimmed(text.substr(digits));
    if (word.empty()) return refused("has no unit after its number");
    if (!parameter.choices.empty() && !isChoice(parameter, word)) return refused("has a unit it does not know");
    value.word = word;
    return value;
}

}  // namespace

ParameterValue readParameter(const Parameter& parameter, std::string_view text) {
    switch (parameter.kind) {
        case ValueKind::number:
            return readNumber(text, parameter.lowest, parameter.highest);
        case ValueKind::clamped: {
            ParameterValue value = readNumber(text, INT_MIN, INT_MAX);
            if (value.number < parameter.lowest) value.number = parameter.lowest;
            if (value.number > parameter.highest) value.number = parameter.highest;
            return value;
        }
        case ValueKind::switched: {
            ParameterValue value = readNumber(text, parameter.lowest, parameter.highest);
            value.number = value.number != 0 ? 1 : 0;
            return value;
        }
        case ValueKind::box:
            if (sameWord(text, "on") || text == "1") return taken(1);
            if (sameWord(text, "off") || text == "0") return taken(0);
            return refused("is neither on (on, 1) nor off (off, 0)");
        case ValueKind::flag:
        case ValueKind::text:
            return taken();
        case ValueKind::line:
        case ValueKind::secret:
            if (text.find_first_of("\r\n") != std::string_view::npos) return refused("holds a line break");
            if (parameter.kind == ValueKind::secret && !text.empty() &&
                (isLineBlank(text.front()) || isLineBlank(text.back())))
                return refused("begins or ends with a blank");
            return taken();
        case ValueKind::folder:
            return text.empty() ? refused("is empty, where a folder is needed") : taken();
        case ValueKind::choice:
            if (isChoice(parameter, text)) return taken();
            return refused(std::string("is none of ") + (parameter.meaning != nullptr ? parameter.meaning : "its choices"));
        case ValueKind::size:
            return readSize(parameter, text);
    }
    return refused("is of no kind this program reads");
}

const Parameter* findParameter(std::span<const Parameter* const> rows, std::string_view name) {
    for (const Parameter* row : rows)
        if (sameWord(name, row->name)) return row;
    return nullptr;
}
