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

// True when some decoded argument holds a NUL byte; such requests are refused.
bool anyArgumentHoldsNul(const std::vector<std::string>& arguments);
