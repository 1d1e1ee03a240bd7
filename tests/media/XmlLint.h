// xmllint's verdict on a reply document.
#pragma once

#include <string>

#include "tests/support/TestSupport.h"

namespace mediatest {

// Empty when xmllint finds the document well-formed, else its complaint.
inline std::string lint(const std::string& document) {
    qwtest::TempDir scratch;
    qwtest::writeFile(scratch.file("reply.xml"), document);
    qwtest::CommandResult result = qwtest::run("xmllint --noout '" + scratch.file("reply.xml") + "' 2>&1");
    return result.exitCode == 0 ? std::string() : result.output;
}

}  // namespace mediatest
