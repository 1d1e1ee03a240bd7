// A long mix does not stall the rest: while one mix holds the engine lock,
// read-only commands and other mixes answer, and a change waiting for the
// lock does not hold them back either, as the long mix gives way to it. The
// long mix is held inside its song filter until the test lets it go, so the
// test does not depend on how fast the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;
using httptest::RunningListener;

namespace {

// Long enough for any loaded machine to answer a small request; a request
// stalled behind the long mix would wait until the test gives up on it.
constexpr auto patience = std::chrono::seconds(20);

// A song filter that holds the first mix testing a song with it until
// released; once released, it holds the mix a second time when the library
// is as holdAgain asks.
class HeldFilter : public Quillwater::SongFilter {
public:
    HeldFilter() : SongFilter(userType) { name = L"held"; }

    bool _applyFilter(Engine* engine, const Song*) override {
        std::unique_lock<std::mutex> hold(lock);
        const bool holds = entered == 0 || (entered == 1 && released == 1 && holdAgain && holdAgain(*engine));
        if (!holds) return true;
        const int mine = ++entered;
        changed.notify_all();
        changed.wait(hold, [&] { return released >= mine; });
        return true;
    }
    bool waitUntilEntered(int times = 1) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, patience, [&] { return entered >= times; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        ++released;
        changed.notify_all();
    }
    void releaseAll() {
        std::lock_guard<std::mutex> hold(lock);
        released = 2;
        changed.notify_all();
    }

    std::function<bool(Engine&)> holdAgain;  // set before the mix starts

private:
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    int released = 0;
};

// A change waits for the engine lock.
bool writerWaits() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!Quillwater::innerLock.writerWaiting()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
        held->releaseAll();
        if (longMix.valid()) longMix.wait();
    }

    // A mix of every song seeded by every song: more seeds than one pass scores.
    std::future<std::string> askLongMix() {
        std::string target = "/api/mix?filter=held&size=40";
        for (int k = 0; k < 40; ++k) target += "&song=%2Flib%2Fs" + std::to_string(k) + ".mp3";
        return ask(target);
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

TEST_F(NoStallTest, AWaitingChangeHoldsNoReaderBackWhileAMixHoldsTheLibrary) {
    held->holdAgain = [](Engine& library) {
        return library.getSong(L"/lib/s7.mp3")->getIntField(Quillwater::SongCustomField::rating) == 3;
    };
    longMix = askLongMix();
    ASSERT_TRUE(held->waitUntilEntered());
    std::future<std::string> change = ask("/api/setRating?song=%2Flib%2Fs7.mp3&rating=3");
    ASSERT_TRUE(writerWaits());
    // New readers queue behind the waiting change, which waits for the mix.
    std::future<std::string> count = ask("/api/getSongCount");
    std::future<std::string> oneSeed = ask("/api/mix?song=%2Flib%2Fs7.mp3&size=1");

    // The mix ends its first pass over the songs and gives way: the change,
    // then the readers, go through while the mix goes on.
    held->release();
    ASSERT_EQ(count.wait_for(patience), std::future_status::ready) << "getSongCount waited for the long mix";
    EXPECT_EQ(bodyOf(count.get()), "40\n");
    ASSERT_EQ(oneSeed.wait_for(patience), std::future_status::ready) << "a one-seed mix waited for the long mix";
    EXPECT_EQ(bodyOf(oneSeed.get()), "/lib/s7.mp3\n");
    ASSERT_EQ(change.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(change.get().rfind("HTTP/1.0 200", 0), 0u);
    ASSERT_EQ(longMix.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Held again past the change: the mix started over with the rating in place.
    EXPECT_TRUE(held->waitUntilEntered(2));

    held->release();
    ASSERT_EQ(longMix.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(linesOf(bodyOf(longMix.get())).size(), 40u);
}

TEST_F(NoStallTest, ASongRemovedWhileAMixGivesWayIsNotInTheMix) {
    longMix = askLongMix();
    ASSERT_TRUE(held->waitUntilEntered());
    std::future<void> removal = std::async(std::launch::async, [this] {
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.remove(engine.getSong(L"/lib/s5.mp3"), nullptr);
    });
    ASSERT_TRUE(writerWaits());
    held->release();
    ASSERT_EQ(removal.wait_for(patience), std::future_status::ready) << "the mix never gave way";

    // The mix had scored the removed song as a seed and a candidate: it
    // starts over and answers from the songs left.
    ASSERT_EQ(longMix.wait_for(patience), std::future_status::ready);
    const std::vector<std::string> songs = linesOf(bodyOf(longMix.get()));
    EXPECT_EQ(songs.size(), 39u);
    for (const std::string& path : songs) {
        EXPECT_NE(path, "/lib/s5.mp3");
        EXPECT_NE(engine.getSong(expand(path.c_str())), nullptr) << path;
    }
}

}  // namespace
