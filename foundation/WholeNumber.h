// The one reader of whole numbers that come from outside: /api arguments,
// form fields, settings lines and command-line words all go through it, so a
// value is either read whole or refused with its cause, never taken in part.
#pragma once

#include <string>
#include <string_view>

struct WholeNumber {
    bool read = false;
    long long value = 0;
    // Why the text is no number of the range, for a reply or a log line
    // ("is not a whole number", "is not a number from 1 to 65535"); empty
    // when read.
    std::string problem;

    explicit operator bool() const noexcept { return read; }
};

// Digits only, with a leading '-' only where the range reaches below zero: no
// blanks, no '+', no other text before or after, and within [lowest, highest].
// Callers that allow blanks around a value (settings lines) trim them first.
WholeNumber readWholeNumber(std::string_view text, long long lowest, long long highest);

// The same for a value that must fit an int: read wide, then checked.
bool readWholeNumber(std::string_view text, long long lowest, long long highest, int& number,
                               std::string* problem = nullptr);

// An ID this program handed out, read back: the digits exactly as it wrote
// them, so "05", "+5" or "5abc" name nothing rather than object 5. IDs are
// from 1 up; "0" reads only where the caller allows it (a top level).
// False, with id untouched, for anything else.
bool readId(std::string_view text, long long& id, bool zeroAllowed = false);

// A decimal number read whole: an optional '-', digits with at most one '.'
// (".5" and "5." too), and an optional exponent ("1e3", "2.5E-2"); no blanks,
// no '+' in front, no hexadecimal, infinity or NaN, and the same in every
// locale. False, with value untouched, for anything else or a value beyond
// the range of a double.
bool readDecimal(std::string_view text, double& value);

// Hexadecimal digits alone (either case, no "0x", no sign), at most sixteen
// of them, as this program writes a digest; false for anything else.
bool readHexNumber(std::string_view text, unsigned long long& value);
