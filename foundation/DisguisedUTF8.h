// UTF-8 forms that decode to a character but are not its one form: an
// overlong encoding ("%C0%AF" for "/") and an encoded UTF-16 surrogate.
// Decoded, they would pass a check on the plain character and arrive as it
// anyway, so text from outside holding one is refused, not decoded. Other
// bytes that are no UTF-8 are still read as Windows-1252 (expand).
#pragma once

#include <string_view>

// True when the bytes hold an overlong form or an encoded surrogate.
bool holdsDisguisedUTF8(std::string_view bytes);
