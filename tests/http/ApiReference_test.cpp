// docs/api.md is what the command table prints: a command, a parameter or an
// answer changed in the table and not in the document fails here.
#include <gtest/gtest.h>

#include "http/ApiCommands.h"
#include "http/ApiExamples.h"
#include "http/ApiReference.h"
#include "tests/support/TestSupport.h"

TEST(ApiReference, TheCommittedDocumentIsTheTablesOwn) {
    EXPECT_EQ(qwtest::readText(std::string(QW_SOURCE_DIR) + "/docs/api.md"), apiReference())
        << "run build/api-reference > docs/api.md";
}

// Every command has its section, and every parameter its row.
TEST(ApiReference, ListsEveryCommandAndParameter) {
    const std::string text = apiReference();
    for (const ApiCommand& command : apiCommandTable()) {
        const size_t section = text.find("\n## " + std::string(command.name) + "\n");
        ASSERT_NE(section, std::string::npos) << command.name;
        const size_t next = text.find("\n## ", section + 1);
        const std::string own = text.substr(section, next - section);
        EXPECT_NE(own.find(command.description.does), std::string::npos) << command.name;
        for (const ApiParameter* parameter : command.description.parameters)
            EXPECT_NE(own.find("| `" + std::string(parameter->name) + "` |"), std::string::npos)
                << command.name << " " << parameter->name;
    }
}

// Every example is shown: its section is a command of the table, and its
// answer starts with a status line.
TEST(ApiReference, ShowsEveryExampleInACommandsSection) {
    for (const ApiExample& example : apiExamples()) {
        EXPECT_NE(findApiCommand(example.command), nullptr) << example.command;
        EXPECT_EQ(std::string(example.answer).rfind("HTTP/1.0 ", 0), 0u) << example.request;
    }
}
