#include "http/ApiReference.h"

#include "http/ApiCommands.h"
#include "http/ApiExamples.h"

namespace {

const char* const introduction =
    "# The /api commands\n"
    "\n"
    "<!-- Printed by `build/api-reference` from the command table (http/ApiCommands.cpp)\n"
    "     and the examples (http/ApiExamples.cpp); a test compares this file with it,\n"
    "     another asks every example of the server: change the tables, then run\n"
    "     `build/api-reference > docs/api.md`. -->\n"
    "\n"
    "A command is asked as `/api/<command>?<parameter>=<value>&...` with GET, or\n"
    "with POST and the parameters as the body (long values such as lyrics); a\n"
    "POST may have parameters in its query too, and the two lists count as one.\n"
    "HEAD is answered as GET without the body, except for a command that\n"
    "changes something (501). For every command:\n"
    "\n"
    "- Command words and parameter names count in any letter case. The query\n"
    "  is split at each `&` and each parameter at its first `=` before its name\n"
    "  and value are URL-decoded: an encoded `%26` or `%3D` is part of the name\n"
    "  or value, never a separator. A parameter the command does not list is\n"
    "  passed over.\n"
    "- A request the server cannot carry out as asked is refused with a 4xx\n"
    "  status. The reply's first line is\n"
    "  `Tervola API error - invalid request or internal error.` and its second\n"
    "  line says why, naming the parameter; nothing was changed.\n"
    "- A number is digits only (a leading `-` only where its range reaches below\n"
    "  0), within the range the table gives: `abc`, `3abc`, an empty value or\n"
    "  one out of range is refused with 400 before the command runs.\n"
    "- A value holding a NUL byte (`%00`), an overlong UTF-8 form (`%C0%AF`) or\n"
    "  an encoded surrogate is refused with 400; other bytes that are no UTF-8\n"
    "  are read as Windows-1252.\n"
    "- A flag counts by its presence: `force`, `force=`, `FORCE` and `force=0`\n"
    "  alike set it.\n"
    "- `content` is one of text, m3u, xspf and json; any other word, or none,\n"
    "  is refused with 400.\n"
    "- A command that changes something is refused with 403 when a page of\n"
    "  another site sent it, and with 503 while the library is being reloaded\n"
    "  (send it again).\n"
    "- A body that ends before its Content-Length is refused with 400; one\n"
    "  that does not arrive in time while the connection stays open, with 408.\n"
    "- The path is matched by its whole segment: `/apiX...` or `/api_...` is\n"
    "  404. A request head that is not read one way only is refused: 400 for a\n"
    "  folded header line, a CR inside a line, a blank before a colon, two Host\n"
    "  headers or a request line of more or fewer than three words; 405 (with\n"
    "  Allow) for a method served on other paths only (UPnP's SUBSCRIBE), 501\n"
    "  for any other method than GET, HEAD and POST (`get` included); 505 for\n"
    "  an HTTP version other than 1.x.\n"
    "- 500 is left for the server's own faults.\n"
    "\n"
    "A reply is plain text (UTF-8) unless the command says otherwise.\n";

std::string valueOf(const ApiParameter& parameter) {
    switch (parameter.kind) {
        case ApiValueKind::number:
            return "number, " + std::to_string(parameter.lowest) + " to " + std::to_string(parameter.highest);
        case ApiValueKind::flag: return "none (present or not)";
        default: return "text";
    }
}

// The examples shown in a command's section, each as one block.
std::string examplesOf(const char* command) {
    std::string text;
    for (const ApiExample& example : apiExamples())
        if (std::string_view(example.command) == command)
            text += "\n```\n> GET /api/" + std::string(example.request) + "\n" +
                    (*example.header != '\0' ? "> " + std::string(example.header) + "\n" : "") + "< " +
                    example.answer + "\n```\n";
    return text.empty() ? text : "\nExamples:\n" + text;
}

}  // namespace

std::string apiReference() {
    std::string text = std::string(introduction) + apiExampleLibrary;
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
        text += examplesOf(command.name);
    }
    return text;
}
