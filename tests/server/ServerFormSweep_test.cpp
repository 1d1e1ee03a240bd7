// Every /server command and every parameter it reads, from the program's
// own table, sent to the running server with a table of values: each
// answer is carried out, or refused with 4xx naming the parameter while the
// settings file and the page stay as they were; none is a 500. After it
// all, a restart reads back from the file what the server showed.
#include <gtest/gtest.h>

#ifdef QW_SERVER_LIBRARY

#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "server/UIImplementation.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

// The settings forms of the status page, where every setting it shows is.
std::string settingsShown(const std::string& page) {
    const size_t forms = page.find("<form action=\"/server/updateMixSettings\"");
    return forms == std::string::npos ? "" : page.substr(forms);
}

// Overlong "/" and an encoded surrogate: never taken as the character they hide.
const std::string disguisedSlash = "\xC0\xAF";

bool isDisguised(const std::string& value) {
    return value == disguisedSlash || value == "a\xED\xA0\x80";
}

std::vector<std::string> valuesFor(const Parameter& parameter) {
    std::vector<std::string> values = {
        "", "abc", "3abc", "-5", "0", "1", "on", "1099511627776", std::string(1, '\0'), "5" + std::string(1, '\0'),
        std::string(70000, '7'), " 5 ", "5\r\n", "\xEF\xBB\xBF" "5", "Start Validation", "+5", "5.0", "0x10", "1e3",
        "\xEF\xBC\x95", disguisedSlash, "a\xED\xA0\x80",
        std::to_string(parameter.lowest - 1), std::to_string(parameter.highest + 1),
    };
    return values;
}

TEST(ServerFormSweep, EveryParameterIsCarriedOutOrRefusedByName) {
    ServerFolders folders;
    TestServer server(folders, "user=alice\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    int refused = 0;
    for (const ServerCommand& command : serverCommands()) {
        for (const Parameter* row : command.parameters) {
            const Parameter& parameter = *row;
            for (const std::string& value : valuesFor(parameter)) {
                const std::string request = "/server/" + std::string(command.name);
                const std::string form = std::string(parameter.name) + "=" + URLEncode(value);
                SCOPED_TRACE(request + "?" + form.substr(0, 60));
                const std::string fileBefore = readText(folders.settings());
                const std::string pageBefore = settingsShown(settledPage(server));
                ASSERT_FALSE(pageBefore.empty());
                // Long values in a body, as a form sends them.
                Reply reply = value.size() > 1000 ? post(server.port, request, form) : server.get(request + "?" + form);
                const std::string status = reply.status();
                EXPECT_NE(status.substr(0, 13), "HTTP/1.0 500 ") << reply.body;
                if (isDisguised(value)) {
                    EXPECT_EQ(status, "HTTP/1.0 400 Bad Request") << reply.body;
                }
                if (status.compare(0, 10, "HTTP/1.0 4") == 0) {
                    ++refused;
                    EXPECT_NE(reply.body.find(": " + std::string(parameter.name) + " "), std::string::npos)
                        << reply.body;
                    EXPECT_EQ(readText(folders.settings()), fileBefore);
                    EXPECT_EQ(settingsShown(settledPage(server)), pageBefore);
                } else {
                    EXPECT_TRUE(status == "HTTP/1.0 302 Found" || status == "HTTP/1.0 200 OK") << status;
                }
            }
        }
    }
    EXPECT_GT(refused, 0);
    const std::string shown = settingsShown(settledPage(server));
    EXPECT_EQ(server.shutdown().status, 0);

    ServerRun again(folders, {"-home", folders.install(), "start"});
    ASSERT_TRUE(again.waitUntilListening(server.port)) << again.errors();
    EXPECT_EQ(settingsShown(get(server.port, "/server").body), shown);
    httptest::get(server.port, "/shutdown");
    EXPECT_EQ(again.finish().status, 0);
}

// A form's "=" or "&" sent encoded is no separator: the parameter is not
// read, so each command answers and stores as it does without it.
TEST(ServerFormSweep, AnEncodedSeparatorSeparatesNothing) {
    ServerFolders folders;
    TestServer server(folders, "user=alice\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    for (const ServerCommand& command : serverCommands()) {
        const std::string request = "/server/" + std::string(command.name);
        for (const Parameter* row : command.parameters) {
            const Parameter& parameter = *row;
            const std::string value = parameter.kind == ValueKind::number ? std::to_string(parameter.highest)
                                                                            : URLEncode(folders.root());
            SCOPED_TRACE(request + "?" + parameter.name + "%3D" + value);
            // A form without its switches turns them off: the state is the one without.
            const std::string without = server.get(request + "?z=1").status();
            const std::string fileWithout = readText(folders.settings());
            const std::string pageWithout = settingsShown(settledPage(server));
            for (const std::string& query : {parameter.name + std::string("%3D") + value,
                                             "z=1%26" + std::string(parameter.name) + "%3D" + value}) {
                EXPECT_EQ(server.get(request + "?" + query).status(), without) << query;
                EXPECT_EQ(readText(folders.settings()), fileWithout) << query;
                EXPECT_EQ(settingsShown(settledPage(server)), pageWithout) << query;
            }
        }
    }
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace

#endif
