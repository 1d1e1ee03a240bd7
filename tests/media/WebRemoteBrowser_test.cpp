// The web remote in a real browser: Debian's Chromium, driven by
// playwright-core, opens the default skin's start page on a small library
// (by the machine's host name, where the browser sends no fetch metadata),
// navigates, mixes and plays, also after a UPnP control point browsed the
// same library (tests/browser/webui.mjs does the clicking and the browsing).
#include <gtest/gtest.h>

#include <cstdlib>

#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "media/PlayerImplementation.h"
#include "media/Ssdp.h"
#include "media/UPnPImplementation.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/support/FakeClient.h"

namespace {

using apitest::addSong;

class PlayingClient : public qwtest::PreferencesClient {
public:
    void playSong(const Quillwater::Song* song) override { played.push_back(song); }
    std::vector<const Quillwater::Song*> played;
};

TEST(WebRemoteBrowser, NavigatesMixesAndPlaysWithoutScriptErrors) {
    PlayingClient client;
    apitest::ClientListener engineListener{&client};
    Quillwater::Engine engine{&engineListener, false, false};
    const wchar_t* titles[] = {L"Northern Lights", L"Harbour", L"Slow River", L"Glass Town", L"Evening"};
    for (int k = 0; k < 5; ++k)
        addSong(engine, {L"/lib", L"s" + std::to_wstring(k) + L".mp3", titles[k],
                         k < 3 ? L"Aurora Lane" : L"Brass & Co", k < 3 ? L"First Light" : L"Second Wind",
                         k % 2 ? L"Jazz" : L"Pop", k + 1, 400 * k});
    addSong(engine, {L"/lib", L"x1.mp3", L"<img src=x onerror=alert(1)><script>alert(2)</script>", L"<b>Mallory</b>",
                     L"Strange Songs", L"Pop", 1, 500});
    addSong(engine, {L"/lib", L"x2.mp3", L"Plain & Simple", L"<b>Mallory</b>", L"Strange Songs", L"Pop", 2, 700});
    // The artist's second album, alone in its genre.
    addSong(engine, {L"/lib", L"n1.mp3", L"Night Train", L"Aurora Lane", L"Night Drive", L"Folk", 1, 900});
    engine.resetFilter();
    initializeWebUI(nullptr, QW_BINARY_DIR "/skins/", &client);
    // A UPnP control point browses the same library beside the remote.
    ssdpInterface.set("127.0.0.1");
    ssdpPort = 0;
    initializeUPnP(nullptr, qwtest::widen(QW_SOURCE_DIR) + L"/media/upnp", "");
    httptest::RunningListener listener{&engine};

    std::string command =
        "/usr/bin/node " QW_SOURCE_DIR "/tests/browser/webui.mjs " + httptest::baseByHostName(listener.port());
    if (const char* shots = std::getenv("QW_SCREENSHOTS")) command += std::string(" ") + shots;
    qwtest::CommandResult result = qwtest::run(command + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;
    ASSERT_EQ(client.played.size(), 1u) << result.output;
    EXPECT_NE(client.played[0], nullptr);
}

}  // namespace
