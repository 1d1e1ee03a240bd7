// The running server in Chromium at the names a home network gives the
// machine (tests/browser/hostnames.mjs): a name made up for it on the router
// stays refused with a page that says how to get in; the router's name for
// the machine itself works.
#include <gtest/gtest.h>

#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

TEST(ServerHostNames, AMadeUpNameIsToldHowToGetInAndTheRoutersNameWorks) {
    ServerFolders folders;
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    qwtest::CommandResult browsed = qwtest::run("/usr/bin/node " QW_SOURCE_DIR "/tests/browser/hostnames.mjs " +
                                                std::to_string(server.port) + " 2>&1");
    EXPECT_EQ(browsed.exitCode, 0) << browsed.output;
    EXPECT_NE(browsed.output.find(" passed, 0 failed"), std::string::npos) << browsed.output;
    EXPECT_EQ(server.shutdown().status, 0);
}

}  // namespace
