#include "http/ApiArguments.h"

#include <climits>
#include <cstdlib>
#include <strings.h>

#include "foundation/Encoders.h"

bool ApiArgument::is(const char* name) const {
    return strcasecmp(key.c_str(), name) == 0;
}

ApiArgument splitArgument(const std::string& argument) {
    ApiArgument result;
    size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        result.key = argument;
        return result;
    }
    result.key = argument.substr(0, equals);
    result.value = argument.substr(equals + 1);
    result.hasValue = true;
    return result;
}

int readNumber(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool anyArgumentHoldsNul(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (containsNul(argument)) return true;
    return false;
}

int readSizeUnit(const std::string& word) {
    if (strcasecmp(word.c_str(), "tracks") == 0) return 0;
    if (strcasecmp(word.c_str(), "min") == 0) return 1;
    if (strcasecmp(word.c_str(), "mbytes") == 0) return 2;
    return -1;
}

bool isNegativeWord(const std::string& word) {
    for (const char* no : {"0", "no", "off", "false"})
        if (strcasecmp(word.c_str(), no) == 0) return true;
    return false;
}
