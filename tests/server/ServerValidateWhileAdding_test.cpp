// "Start Validation" pressed at any moment of an add, as a user does from
// the /server page: every song the add brought is analysed once the add and
// the lookups that follow it end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LoopbackHttp.h"

using namespace servertest;

namespace {

using Clock = std::chrono::steady_clock;

// The lookup service's proxy, holding every exchange until released; after
// that it closes each at once, so the lookups fail and the run goes on.
class HoldingProxy {
public:
    // Runs before any member is destroyed, so a test that leaves early at a failed ASSERT still
    // wakes every serve() waiting on the condition.
    ~HoldingProxy() { release(); }

    int port() const { return acceptor.port(); }
    // Since begun only grows, an exchange that came before this call counts too and it returns at
    // once; false means that none came within 90 seconds.
    bool waitForExchange() {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(90), [this] { return begun > 0; });
    }
    // Nothing sets released back to false, so a second call, as from the destructor, changes
    // nothing.
    void release() {
        std::lock_guard<std::mutex> hold(mutex);
        released = true;
        changed.notify_all();
    }

private:
    // The wait gives up the mutex, so further connections can be counted and held beside the
    // first. After release() the predicate is already true and the call returns straight away.
    void serve(int) {
        std::unique_lock<std::mutex> hold(mutex);
        ++begun;
        changed.notify_all();
        changed.wait(hold, [this] { return released; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int begun = 0;
    bool released = false;
    // Declared last because its handler uses the members above: they exist before the first
    // connection is taken and outlive the acceptor.
    qwtest::LoopbackAcceptor acceptor{8, [this](int connection) { serve(connection); }};
};

constexpr int songCount = 24;

// The text from the task paragraph's opening tag up to its closing one, or an empty string when
// the page shows no task.
std::string taskShown(const std::string& page) {
    size_t start = page.find("<p class=\"task\">");
    if (start == std::string::npos) return "";
    size_t end = page.find("</p>", start);
    return page.substr(start, end - start);
}

enum class Moment { asTheAddStarts, whileTheLookupsWait, afterEverythingEnded };

struct Case {
    const char* name;
    Moment moment;
};

class ValidationPressed : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        // Long enough to be looked up by name; copies of one song.
        ASSERT_EQ(makeSongs(source.path(), {{"song.mp3", "Low Hum", "Ada Drone", "Tones", "sine 110"}}, 12), "");
    }

    // Made once for the suite and only copied from, so the three cases share one encoded song.
    static qwtest::TempDir source;
};

qwtest::TempDir ValidationPressed::source;

TEST_P(ValidationPressed, EverySongIsAnalysedOnceTheAddEnds) {
    ServerFolders folders;
    const std::string music = folders.file("music");
    std::filesystem::create_directories(music);
    for (int i = 0; i < songCount; ++i)
        std::filesystem::copy_file(source.file("song.mp3"), music + "/" + std::to_string(i) + ".mp3");
    // Comes before the server, whose settings need the port it listens on.
    HoldingProxy proxy;
    TestServer server(folders, "[server]\nproxyport=" + std::to_string(proxy.port()) +
                                   "\n[services]\nexchangedeadline=120\nrefresh=0\n");
    ASSERT_TRUE(server.listening) << server.run->errors();

    ASSERT_EQ(server.get("/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    switch (GetParam().moment) {
        // No wait here: the press follows directly on the reply that took the add.
        case Moment::asTheAddStarts:
            break;
        case Moment::whileTheLookupsWait: {
            // The add has ended and its lookups wait on the service.
            ASSERT_TRUE(proxy.waitForExchange());
            const std::string page = server.get("/server").body;
            ASSERT_NE(taskShown(page).find("Validating tracks..."), std::string::npos) << page;
            ASSERT_EQ(counter(page, "Songs"), std::to_string(songCount));
            break;
        }
        case Moment::afterEverythingEnded:
            // Without this the lookups would stay held and the page would not settle.
            proxy.release();
            ASSERT_FALSE(settledPage(server).empty());
            break;
    }
    const Reply pressed = server.get("/server/validate?action=Start+Validation");
    ASSERT_EQ(pressed.status(), "HTTP/1.0 302 Found") << pressed.body;
    // Looks only for the ending "tracks...", which the adding and the validating line share, as
    // either may be showing, depending on the moment.
    EXPECT_NE(taskShown(server.get("/server").body).find("tracks..."), std::string::npos)
        << "the page shows no task right after the press";
    // Let go only after the page was checked, so in the first two cases held lookups cannot end
    // before it. In the third this does nothing more.
    proxy.release();

    const std::string page = settledPage(server, 120);
    ASSERT_FALSE(page.empty()) << "the validation did not end";
    EXPECT_EQ(counter(page, "Songs"), std::to_string(songCount));
    // The count of songs alone would pass with none analysed; 24 ready of 24 shows that the press
    // missed no song.
    EXPECT_EQ(counter(page, "Ready to mix"), std::to_string(songCount)) << page;
    EXPECT_EQ(server.shutdown().status, 0);
}

// The last argument names each test after its case; googletest needs these names unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(AtEveryMoment, ValidationPressed,
                         ::testing::Values(Case{"AsTheAddStarts", Moment::asTheAddStarts},
                                           Case{"WhileTheLookupsWait", Moment::whileTheLookupsWait},
                                           Case{"AfterEverythingEnded", Moment::afterEverythingEnded}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
