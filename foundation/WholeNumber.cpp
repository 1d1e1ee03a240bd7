/*
 * Turns text into numbers, refusing the whole text when any part of it does not fit the accepted
 * form. The int and ID readers narrow the range and leave the work to the long long reader, while
 * decimals are checked for their form before from_chars converts them. The readers with an output
 * parameter write it only on success, so a caller's default survives a refusal.
 */
#include "foundation/WholeNumber.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace {

std::string rangeText(long long lowest, long long highest) {
    return "is not a number from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

}  // namespace

WholeNumber readWholeNumber(std::string_view text, long long lowest, long long highest) {
    WholeNumber result;
    if (text.empty()) {
        result.problem = "is empty, where a number from " + std::to_string(lowest) + " to " +
                         std::to_string(highest) + " is needed";
        return result;
    }
    size_t at = 0;
    // Where the range has no negatives the sign is left for the digit loop, so -5 read for 1 to 10
    // is reported as not a whole number, not as out of range.
    const bool negative = text[0] == '-' && lowest < 0;
    if (negative) ++at;
    if (at == text.size()) {
        result.problem = "is not a whole number";
        return result;
    }
    // Accumulated as a negative value, whose range is the wider one.
    long long value = 0;
    bool overflow = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') {
            result.problem = "is not a whole number";
            return result;
        }
        const int digit = c - '0';
        // Division rounds toward zero, which gives the exact limit. With value at
        // -922337203685477580, a digit 8 still fits and makes LLONG_MIN, while a 9 overflows. The
        // loop runs on after an overflow, so a later letter is still reported as not a whole
        // number.
        if (value < (LLONG_MIN + digit) / 10) overflow = true;
        if (!overflow) value = value * 10 - digit;
    }
    if (!negative) {
        // LLONG_MIN has no positive counterpart: too large, and never negated.
        if (value == LLONG_MIN)
            overflow = true;
        else
            value = -value;
    }
    if (overflow || value < lowest || value > highest) {
        result.problem = rangeText(lowest, highest);
        return result;
    }
    result.read = true;
    result.value = value;
    return result;
}

bool readWholeNumber(std::string_view text, long long lowest, long long highest, int& number, std::string* problem) {
    // Narrowing the bounds first makes the cast below lossless and lets the problem text name the
    // limits that really apply.
    if (lowest < INT_MIN) lowest = INT_MIN;
    if (highest > INT_MAX) highest = INT_MAX;
    WholeNumber read = readWholeNumber(text, lowest, highest);
    if (!read) {
        if (problem != nullptr) *problem = read.problem;
        return false;
    }
    number = static_cast<int>(read.value);
    return true;
}

bool readId(std::string_view text, long long& id, bool zeroAllowed) {
    // One leading zero would make two spellings of one ID.
    if (text.size() > 1 && text[0] == '0') return false;
    // A lone 0 is left to the lower bound, and a minus sign is refused because neither bound is
    // below zero.
    const WholeNumber number = readWholeNumber(text, zeroAllowed ? 0 : 1, LLONG_MAX);
    if (!number) return false;
    id = number.value;
    return true;
}

bool readDecimal(std::string_view text, double& value) {
    // The forms from_chars takes beyond these ("inf", "nan", a leading
    // blank in some libraries) are refused before it reads.
    size_t at = text.starts_with('-') ? 1 : 0;
    size_t digits = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses texts such as a lone point or minus sign.
    if (digits == 0) return false;
    if (at < text.size()) {
        if (text[at] != 'e' && text[at] != 'E') return false;
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
        const size_t exponentStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // An exponent needs at least one digit and must end the text, so 1e and 1e3x are both
        // refused.
        if (at == exponentStart || at != text.size()) return false;
    }
    double read = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    // Form alone does not bound the size: 1e999 passes the checks above and is refused here as out
    // of range.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(read)) return false;
    value = read;
    return true;
}

bool readHexNumber(std::string_view text, unsigned long long& value) {
    // Sixteen digits of four bits fill 64 bits exactly, so the loop cannot overflow.
    if (text.empty() || text.size() > 16) return false;
    unsigned long long read = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // For ff, read becomes 15 and then 15 * 16 + 15 = 255.
        read = read * 16 + static_cast<unsigned long long>(digit);
    }
    value = read;
    return true;
}
