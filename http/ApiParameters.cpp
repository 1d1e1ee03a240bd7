#include "http/ApiParameters.h"

#include "http/ApiArguments.h"
#include "http/ApiRefusal.h"

namespace {

// A value is shown in the cause line up to this many bytes: a request may
// carry megabytes in one.
constexpr size_t mostValueShown = 40;

}  // namespace

std::string numberRefusal(const ApiParameter& parameter, const std::string& value, const std::string& problem) {
    const std::string shown =
        value.size() > mostValueShown ? quoted(value.substr(0, mostValueShown) + "...") : quoted(value);
    return std::string("The parameter \"") + parameter.name + "\" " + problem + ": " + shown +
           ". Nothing was changed.";
}

bool readNumberArgument(const ApiArgument& argument, const ApiParameter& parameter, int& number) {
    const ParameterValue read = readParameter(parameter, argument.value);
    if (!read) return refuseRequest(ApiMistake::badRequest, numberRefusal(parameter, argument.value, read.problem));
    number = static_cast<int>(read.number);
    return true;
}
