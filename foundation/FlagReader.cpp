/*
 * Matches parameters to a flag by the text before their first '='.
 */
#include "foundation/FlagReader.h"

#include <strings.h>

bool isFlag(std::string_view parameter, std::string_view name) {
    const std::string_view key = parameter.substr(0, parameter.find('='));
    // Without the size check "forced" would pass for "force".
    return key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0;
}

bool readFlag(std::span<const std::string> parameters, std::string_view name) {
    for (const std::string& parameter : parameters)
        if (isFlag(parameter, name)) return true;
    return false;
}
