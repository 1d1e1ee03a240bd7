// Every header value the server sends that is not a constant of its own
// code goes through here: a value holding a carriage return, a line feed or
// a NUL would end its line and start a header of its own (or cut the head
// short), so such a value is never written.
#pragma once

#include <string>
#include <string_view>

// A value that can stand on its header line as it is.
bool isHeaderValue(std::string_view value);

// "name: value" and CR LF; nothing, the header left out, when the value
// cannot stand on its line (logged, naming the header).
std::string headerLine(std::string_view name, std::string_view value);
