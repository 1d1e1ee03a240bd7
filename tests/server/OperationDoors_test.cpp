// Every row of tests/operation-doors: its door answers (an /api command or a
// page of the running server, a native or an exported operation of
// libmixerengine.so, a word of TervolaServer's command line), and the test
// it names is there to go through it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/support/TestSupport.h"

using namespace servertest;

namespace {

struct Door {
    int line = 0;
    std::string operation;
    std::string kind;
    std::string door;
    std::string testFile;
    std::string test;  // Suite.Name
};

std::string withoutBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The rows of the table; a row that does not have its five fields fails.
std::vector<Door> readDoors() {
    std::ifstream in(std::string(QW_SOURCE_DIR) + "/tests/operation-doors");
    std::vector<Door> doors;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (withoutBlanks(text).empty() || text[0] == '#') continue;
        std::vector<std::string> fields;
        for (size_t begin = 0;;) {
            const size_t bar = text.find(" | ", begin);
            fields.push_back(withoutBlanks(text.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin)));
            if (bar == std::string::npos) break;
            begin = bar + 3;
        }
        EXPECT_EQ(fields.size(), 5u) << "tests/operation-doors:" << line << ": " << text;
        if (fields.size() != 5) continue;
        doors.push_back({line, fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return doors;
}

std::string where(const Door& door) {
    return "tests/operation-doors:" + std::to_string(door.line) + ": " + door.operation + " | " + door.kind + " | " +
           door.door;
}

// Whether the file defines the test Suite.Name.
bool definesTest(const std::string& file, const std::string& test) {
    const size_t dot = test.find('.');
    if (dot == std::string::npos) return false;
    const std::string text = readText(std::string(QW_SOURCE_DIR) + "/tests/" + file);
    const std::regex definition("TEST(_F|_P)?\\(\\s*" + test.substr(0, dot) + ",\\s*" + test.substr(dot + 1) +
                                "\\s*\\)");
    return std::regex_search(text, definition);
}

// Answers that say no such door is there: a path no route names, a command
// no table lists, a page of /server or of the remote that is not.
bool noSuchDoor(const std::string& reply) {
    for (const char* refusal : {"No page at", "No command at", "There is no page", "No skin named"})
        if (reply.find(refusal) != std::string::npos) return true;
    return reply.rfind("HTTP/1.", 0) != 0;
}

class OperationDoors : public ::testing::Test {
protected:
    static void SetUpTestSuite() { doors = new std::vector<Door>(readDoors()); }
    static void TearDownTestSuite() {
        delete doors;
        doors = nullptr;
    }
    static inline std::vector<Door>* doors = nullptr;
};

TEST_F(OperationDoors, EveryRowNamesAKnownDoorAndATestThatIsThere) {
    ASSERT_GT(doors->size(), 100u);
    const std::set<std::string> kinds = {"api", "page", "native", "export", "program"};
    for (const Door& door : *doors) {
        EXPECT_EQ(kinds.count(door.kind), 1u) << where(door);
        EXPECT_TRUE(definesTest(door.testFile, door.test)) << where(door) << ": no test " << door.test << " in tests/"
                                                           << door.testFile;
    }
}

TEST_F(OperationDoors, EveryNativeAndExportedOperationIsOffered) {
    const std::string library = std::string(QW_BINARY_DIR) + "/libmixerengine.so";
    const qwtest::CommandResult listed = qwtest::run("nm -D --defined-only " + qwtest::shellQuoted(library));
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    std::set<std::string> natives;
    std::istringstream symbols(listed.output);
    for (std::string line; std::getline(symbols, line);) {
        const size_t at = line.find("Java_music_cpp_client_");
        if (at != std::string::npos) natives.insert(line.substr(at + std::strlen("Java_music_cpp_client_")));
    }
    // The interface table's entries are what the library exports (checked
    // against the library by embedding_interface_table).
    std::set<std::string> entries;
    std::istringstream table(readText(std::string(QW_SOURCE_DIR) + "/tests/embedding/interface-table"));
    for (std::string line; std::getline(table, line);)
        if (!line.empty() && line[0] != '#') entries.insert(line);
    int asked = 0;
    for (const Door& door : *doors) {
        if (door.kind == "native") {
            ++asked;
            EXPECT_EQ(natives.count(door.door), 1u) << where(door) << ": not exported";
        } else if (door.kind == "export") {
            ++asked;
            EXPECT_EQ(entries.count(door.door), 1u) << where(door) << ": no entry of the interface table";
        }
    }
    EXPECT_GT(asked, 50);
}

TEST_F(OperationDoors, EveryCommandLineWordIsTheProgramsOwn) {
    const qwtest::CommandResult help = qwtest::run(qwtest::shellQuoted(serverBinary()) + " -help 2>&1");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    for (const Door& door : *doors) {
        if (door.kind != "program") continue;
        EXPECT_TRUE(std::regex_search(help.output, std::regex("(^|[ \\[])" + door.door + "( |$)",
                                                              std::regex::multiline)))
            << where(door) << "\n" << help.output;
    }
}

// The running server, with every service on, answers each /api command and
// page of the table, each as written.
TEST_F(OperationDoors, EveryCommandAndPageOfTheServerAnswers) {
    ServerFolders folders;
    folders.installMediaServices();
    TestServer server(folders, "upnp=1\ntivo=1\nssdpaddress=127.0.0.1\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    int asked = 0;
    for (const Door& door : *doors) {
        if (door.kind != "api" && door.kind != "page") continue;
        ++asked;
        const std::string reply = httptest::roundTrip(server.port, "GET " + door.door + " HTTP/1.0\r\n\r\n");
        EXPECT_FALSE(noSuchDoor(reply)) << where(door) << "\n" << reply.substr(0, 400);
    }
    EXPECT_GT(asked, 50);
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace
