// The reference of the /api commands (docs/api.md), printed from the
// command table, so that it lists what the server answers.
#pragma once

#include <string>

// The whole document, in Markdown.
std::string apiReference();
