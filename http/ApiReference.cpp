#include "http/ApiReference.h"

#include "http/ApiCommands.h"

namespace {

const char* const introduction =
    "# The /api commands\n"
    "\n"
    "<!-- Printed by `build/api-reference` from the command table (http/ApiCommands.cpp);\n"
    "     a test compares this file with it: change the table, then run\n"
    "     `build/api-reference > docs/api.md`. -->\n"
    "\n"
    "A command is asked as `/api/<command>?<parameter>=<value>&...` with GET, or\n"
    "with POST and the parameters as the body (long values such as lyrics). For\n"
    "every command:\n"
    "\n"
    "- Command words and parameter names count in any letter case; values are\n"
    "  URL-decoded. A parameter the command does not list is passed over.\n"
    "- A request the server cannot carry out as asked is refused with a 4xx\n"
    "  status. The reply's first line is\n"
    "  `Tervola API error - invalid request or internal error.` and its second\n"
    "  line says why, naming the parameter; nothing was changed.\n"
    "- A number is digits only (a leading `-` only where its range reaches below\n"
    "  0), within the range the table gives: `abc`, `3abc`, an empty value or\n"
    "  one out of range is refused with 400 before the command runs.\n"
    "- A value holding a NUL byte (`%00`) is refused with 400.\n"
    "- A command that changes something is refused with 403 when a page of\n"
    "  another site sent it, and with 503 while the library is being reloaded\n"
    "  (send it again).\n"
    "- A body that ends before its Content-Length is refused with 400.\n"
    "- 500 is left for the server's own faults.\n"
    "\n"
    "A reply is plain text (UTF-8) unless the command says otherwise.\n";

std::string valueOf(const ApiParameter& parameter) {
    switch (parameter.kind) {
        case ApiValueKind::number:
            return "number, " + std::to_string(parameter.lowest) + " to " + std::to_string(parameter.highest);
        case ApiValueKind::text: return "text";
        case ApiValueKind::flag: return "none (present or not)";
    }
    return "text";
}

}  // namespace

std::string apiReference() {
    std::string text = introduction;
    for (const ApiCommand& command : apiCommandTable()) {
        const ApiDescription& description = command.description;
        text += "\n## " + std::string(command.name) + "\n\n" + description.does + "\n";
        if (!description.parameters.empty()) {
            text += "\n| parameter | value | meaning |\n| --- | --- | --- |\n";
            for (const ApiParameter* parameter : description.parameters)
                text += "| `" + std::string(parameter->name) + "` | " + valueOf(*parameter) + " | " +
                        parameter->meaning + " |\n";
        }
        if (*description.answers != '\0') text += "\nAnswers: " + std::string(description.answers) + ".\n";
        if (*description.errors != '\0') text += "\nRefused: " + std::string(description.errors) + ".\n";
    }
    return text;
}
