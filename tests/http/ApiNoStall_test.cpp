// A long mix does not stall the rest: while one mix holds the engine lock,
// read-only commands and other mixes answer. The long mix is held inside its
// song filter until the test lets it go, so the test does not depend on how
// fast the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "foundation/Encoders.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;
using httptest::RunningListener;

namespace {

// Long enough for any loaded machine to answer a small request; a request
// stalled behind the long mix would wait until the test gives up on it.
constexpr auto patience = std::chrono::seconds(20);

// A song filter that holds the first mix testing a song with it until released.
class HeldFilter : public Quillwater::SongFilter {
public:
    HeldFilter() : SongFilter(userType) { name = L"held"; }

    bool _applyFilter(Engine*, const Song*) override {
        std::unique_lock<std::mutex> hold(lock);
        if (!entered) {
            entered = true;
            changed.notify_all();
        }
        changed.wait(hold, [this] { return released; });
        return true;
    }
    bool waitUntilEntered() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, patience, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

class NoStallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    NoStallTest() {
        for (int k = 0; k < 40; ++k)
            addSong(engine, {L"/lib", L"s" + std::to_wstring(k) + L".mp3", L"Song " + std::to_wstring(k),
                             L"Artist " + std::to_wstring(k % 5), L"Album " + std::to_wstring(k % 8), L"Rock", 1,
                             100 + 10 * k});
        engine.filters.push_back(held);
        auto* favourites = new Quillwater::UserPlaylist();
        favourites->setName(L"Favourites");
        favourites->loaded = true;
        favourites->add(engine.getSong(L"/lib/s3.mp3"));
        engine.playlists.push_back(favourites);
        client.mixSize = 5;
    }
    ~NoStallTest() override {
        held->release();
        if (longMix.valid()) longMix.wait();
    }

    std::future<std::string> ask(const std::string& target) {
        return std::async(std::launch::async, [this, target] { return httptest::get(listener.port(), target); });
    }

    MixClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    HeldFilter* held = new HeldFilter();  // the engine owns it
    RunningListener listener{&engine};
    std::future<std::string> longMix;
};

TEST_F(NoStallTest, ReadsAndOtherMixesAnswerWhileAMixHoldsTheLibrary) {
    longMix = ask("/api/mix?song=%2Flib%2Fs0.mp3&filter=held&store");
    ASSERT_TRUE(held->waitUntilEntered());

    // Asked one after another, as the stall showed: a reader that waited for
    // the long mix held every later request behind it.
    struct Question {
        std::string target;
        std::string answer;  // the body's start
    } questions[] = {
        {"/api/getSongCount", "40\n"},
        {"/api/mix?song=%2Flib%2Fs7.mp3&size=1", "/lib/s7.mp3\n"},
        {"/api/getRating?song=%2Flib%2Fs7.mp3", "0\n"},
        {"/api/songs?results=1", "40\r\n/lib/s0.mp3\n"},
        {"/api/getPlaylist?name=Favourites", "/lib/s3.mp3\n"},
        {"/api/mix?playlist=Favourites&size=1", "/lib/s3.mp3\n"},
        {"/api/playlists", "Favourites\n"},
    };
    for (const Question& question : questions) {
        std::future<std::string> reply = ask(question.target);
        ASSERT_EQ(reply.wait_for(patience), std::future_status::ready) << question.target << " waited for the long mix";
        EXPECT_EQ(bodyOf(reply.get()), question.answer) << question.target;
    }
    EXPECT_EQ(longMix.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    held->release();
    ASSERT_EQ(longMix.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(bodyOf(longMix.get()).substr(0, 12), "/lib/s0.mp3\n");
}

}  // namespace
