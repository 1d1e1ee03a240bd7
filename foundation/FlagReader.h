// The one reader of flags that come from outside: a parameter such as
// "force" or "showpuid" counts by its presence alone. Given bare ("force"),
// empty ("force=") or with any value ("force=0"), in any letter case, it is
// on; its value is never read, so no spelling of it is taken as "off".
#pragma once

#include <span>
#include <string>
#include <string_view>

// True when the parameter ("name", "name=" or "name=value", undecoded or
// decoded) is the flag `name`, in any letter case of the name.
bool isFlag(std::string_view parameter, std::string_view name);

// True when any of the parameters is the flag `name`.
bool readFlag(std::span<const std::string> parameters, std::string_view name);
