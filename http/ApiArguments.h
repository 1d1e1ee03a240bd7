// Reading the key=value arguments of an API request.
#pragma once

#include <string>
#include <vector>

struct ApiArgument {
    std::string key;    // the text before the first "=", or the whole argument
    std::string value;  // the text after it; empty without "="
    bool hasValue = false;

    // Keys are compared without regard to letter case.
    bool is(const char* name) const;
};

ApiArgument splitArgument(const std::string& argument);

// strtol in base 10: an empty or non-numeric text reads as 0; values beyond
// the range of int are held at its ends.
int readNumber(const std::string& text);

// Size units of mix requests: "tracks" 0, "min" 1, "mbytes" 2 in any
// letter case; -1 for any other word.
int readSizeUnit(const std::string& word);

// "0", "no", "off" and "false" in any letter case.
bool isNegativeWord(const std::string& word);

// The user field a setter writes: "key" names it, "value" is its text (the
// last of each counts; an empty value removes the field).
struct FieldAssignment {
    std::wstring name;
    std::wstring text;
    // Why the library cannot keep the field; empty when it can.
    std::string refusal;
};
// False without a key or without a value argument.
bool readFieldAssignment(const std::vector<std::string>& arguments, FieldAssignment& assignment);

// True when some decoded argument holds a NUL byte; such requests are refused.
bool anyArgumentHoldsNul(const std::vector<std::string>& arguments);
