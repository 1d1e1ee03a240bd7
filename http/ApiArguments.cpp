#include "http/ApiArguments.h"

#include <strings.h>

#include "foundation/DataStream.h"
#include "foundation/Encoders.h"
#include "foundation/WideText.h"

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

const std::string* argumentHoldingNul(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (containsNul(argument)) return &argument;
    return nullptr;
}

int readSizeUnit(const std::string& word) {
    if (strcasecmp(word.c_str(), "tracks") == 0) return 0;
    if (strcasecmp(word.c_str(), "min") == 0) return 1;
    if (strcasecmp(word.c_str(), "mbytes") == 0) return 2;
    return -1;
}

bool readSizeUnitArgument(const ApiArgument& argument, int& unit) {
    const int read = readSizeUnit(argument.value);
    if (read < 0)
        return refuseRequest(ApiMistake::badRequest, "The parameter " + quoted(argument.key) +
                                                         " is not one of tracks, min and mbytes: " +
                                                         quoted(argument.value.substr(0, 40)) + ". Nothing was changed.");
    unit = read;
    return true;
}

bool readContentForm(const ApiArgument& argument) {
    for (const char* form : {"text", "m3u", "xspf", "json"})
        if (strcasecmp(argument.value.c_str(), form) == 0) return true;
    return refuseRequest(ApiMistake::badRequest, "The parameter " + quoted(argument.key) +
                                                     " is not one of text, m3u, xspf and json: " +
                                                     quoted(argument.value.substr(0, 40)) + ". Nothing was changed.");
}

bool isNegativeWord(const std::string& word) {
    for (const char* no : {"0", "no", "off", "false"})
        if (strcasecmp(word.c_str(), no) == 0) return true;
    return false;
}

namespace {

// The cache keeps a user field's name and text as record texts: a longer
// one would come back cut after a restart, and could not be read back whole.
std::string tooLongForTheLibrary(const char* what, const char* parameter, const std::wstring& text) {
    const size_t bytes = recordTextBytes(text);
    if (bytes <= maxRecordTextBytes) return std::string();
    return std::string("The field's ") + what + " is too long to be kept (parameter \"" + parameter +
           "\"): the library holds at most " +
           std::to_string(maxRecordTextBytes) + " bytes (UTF-8, a character above U+FFFF counting 6), it has " +
           std::to_string(bytes) + ". Nothing was changed.";
}

}  // namespace

bool readFieldAssignment(const std::vector<std::string>& arguments, FieldAssignment& assignment) {
    std::string key;
    std::string value;
    bool valueGiven = false;
    for (const std::string& text : arguments) {
        ApiArgument argument = splitArgument(text);
        if (argument.is("key")) {
            key = argument.value;
        } else if (argument.is("value")) {
            value = argument.value;
            valueGiven = true;
        }
    }
    if (key.empty()) return refuseRequest(ApiMistake::badRequest, missingParameter("key"));
    if (!valueGiven) return refuseRequest(ApiMistake::badRequest, missingParameter("value"));
    assignment.name = expand(key.c_str());
    assignment.text = expand(value.c_str());
    assignment.refusal = tooLongForTheLibrary("name", "key", assignment.name);
    if (assignment.refusal.empty()) assignment.refusal = tooLongForTheLibrary("value", "value", assignment.text);
    return true;
}
