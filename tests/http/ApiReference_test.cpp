// docs/api.md is what the command table prints: a command, a parameter or an
// answer changed in the table and not in the document fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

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

// Every refusal a command's section documents is shown by an example, which
// the server program answers as shown (server_ApiReferenceExamples). Left
// out are those the example library's server cannot give to a request from
// its own machine.
TEST(ApiReference, ShowsAnExampleOfEveryDocumentedRefusal) {
    const std::set<std::string> unreachable = {
        "shutdown 403",                                          // from another machine only
        "getImage 404", "getAudio 404",                          // with -remoteaccess only
        "replace 400", "replace 404", "moreLike 400", "moreLike 404",  // with a mix kept only,
        "lessLike 400", "lessLike 404",                          // which needs analysed songs
        "player 404", "getNowPlaying 404",                       // a player of the network named
    };
    std::set<std::string> shown;
    for (const ApiExample& example : apiExamples())
        shown.insert(std::string(example.command) + " " + std::string(example.answer).substr(9, 3));
    const std::regex status("\\b[45][0-9][0-9]\\b");
    for (const ApiCommand& command : apiCommandTable()) {
        const std::string errors = command.description.errors;
        for (auto found = std::sregex_iterator(errors.begin(), errors.end(), status); found != std::sregex_iterator();
             ++found) {
            const std::string refusal = std::string(command.name) + " " + found->str();
            if (unreachable.count(refusal) == 0) {
                EXPECT_EQ(shown.count(refusal), 1u) << refusal << ": " << errors;
            }
        }
    }
    // The list holds only refusals no example shows.
    for (const std::string& refusal : unreachable) EXPECT_EQ(shown.count(refusal), 0u) << refusal;
}
