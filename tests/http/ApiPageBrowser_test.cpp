// The /api page in Chromium, reached by the machine's host name: its buttons
// and links answer, and a page of another site cannot change the library
// through the API.
#include <gtest/gtest.h>

#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;

namespace {

TEST(ApiPageBrowser, ButtonsAndLinksAnswerAndOtherSitesChangeNothing) {
    registerApiOnce();
    MixClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    for (int k = 0; k < 5; ++k)
        addSong(engine, {L"/lib", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                         L"Artist " + std::to_wstring(k), L"Album", L"Rock", k + 1, 100 * k});
    Song* seed = engine.songs[2];
    httptest::RunningListener listener{&engine};

    qwtest::CommandResult result = qwtest::run("/usr/bin/node " QW_SOURCE_DIR "/tests/browser/apipage.mjs " +
                                               httptest::baseByHostName(listener.port()) + " /lib/s2.mp3 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;
    EXPECT_EQ(seed->getIntField(Quillwater::SongCustomField::rating), 0);
    EXPECT_EQ(seed->getIntField(Quillwater::SongCustomField::playCount), 0);
    EXPECT_EQ(seed->getMapField(Quillwater::SongCustomField::userFields, L"evil"), L"");
}

}  // namespace
